// rvhive's cost on a large hive, natively: writes a hive of KEYS keys of
// VALUES values each with hivex (once, kept at FILE), then loads it and
// walks it ROUNDS times, timing the load (hivex reading the file into the
// in-memory registry) apart from the walk of what was loaded (the same
// walk as of any in-memory registry of that shape), and says the peak
// memory of the process beside the file's size.  With --software, the
// hive is one shaped like a real SOFTWARE hive (software.cpp) instead.
//
//   hive_bench FILE [KEYS [VALUES [ROUNDS]]]
//   hive_bench --software FILE [ROUNDS]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "maker.h"
#include "software.h"
#include "memregistry_control.h"
#include "output.h"
#include "walk.h"

static double seconds()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
	bool software = argc > 2 && std::string(argv[1]) == "--software";
	if (argc < 2 || (argc == 2 && software)) {
		fprintf(stderr, "usage: hive_bench FILE [KEYS [VALUES [ROUNDS]]]\n"
		    "       hive_bench --software FILE [ROUNDS]\n");
		return 2;
	}
	if (software) {
		argv++;
		argc--;
	}
	std::string file = argv[1];
	long keys = argc > 2 && !software ? atol(argv[2]) : 100000, values = argc > 3 ? atol(argv[3]) : 10;
	int rounds = software ? argc > 2 ? atoi(argv[2]) : 5 : argc > 4 ? atoi(argv[4]) : 5;
	struct stat st;
	if (stat(file.c_str(), &st) != 0 && software) {
		std::string why;
		if (!write_software_hive(file, &why)) {
			fprintf(stderr, "hive_bench: %s\n", why.c_str());
			return 1;
		}
		stat(file.c_str(), &st);
	}
	if (stat(file.c_str(), &st) != 0) {
		std::vector<ShapeKey> shape;
		for (long k = 0; k < keys; k++) {
			shape.push_back({ "group " + std::to_string(k / 100) + "\\key " + std::to_string(k), {} });
			for (long v = 0; v < values; v++)
				shape.back().values.push_back("value " + std::to_string((v * 7 + k) % values));
		}
		double t0 = seconds();
		std::string why;
		if (!write_hive(file, shape, "bench.hiv", &why)) {
			fprintf(stderr, "hive_bench: %s\n", why.c_str());
			return 1;
		}
		fprintf(stderr, "hive_bench: wrote %s in %.1f s\n", file.c_str(), seconds() - t0);
		stat(file.c_str(), &st);
	}
	std::u16string wide(file.begin(), file.end());
	int null = open("/dev/null", O_WRONLY);
	std::vector<double> load, walk;
	long long lines = 0;
	for (int r = 0; r < rounds; r++) {
		memreg::reset();
		memreg::keep_calls(false);
		line_counter = 0;
		output_fd = null;
		HKEY key;
		double t0 = seconds();
		if (RegLoadAppKeyW(wide.c_str(), &key, KEY_READ, 0, 0) != ERROR_SUCCESS) {
			fprintf(stderr, "hive_bench: %s does not load\n", file.c_str());
			return 1;
		}
		double t1 = seconds();
		current_root_name = "HKEY_LOCAL_MACHINE";
		walk_hive(key, "BENCH");
		flush_output();
		double t2 = seconds();
		load.push_back(t1 - t0);
		walk.push_back(t2 - t1);
		lines = line_counter;
	}
	std::sort(load.begin(), load.end());
	std::sort(walk.begin(), walk.end());
	double l = load[load.size() / 2], w = walk[walk.size() / 2];
	struct rusage ru;
	getrusage(RUSAGE_SELF, &ru);
	printf("%lld values, hive of %.1f MB; medians of %d rounds\n", lines, st.st_size / 1e6, rounds);
	printf("  load (hivex into the in-memory registry): %.3f s\n", l);
	printf("  walk of what was loaded, to the null device: %.3f s, %.0f ns a value\n", w, w * 1e9 / lines);
	printf("  listed, load and walk: %.3f s, %.0f values a second\n", l + w, lines / (l + w));
	printf("  peak memory: %.0f MB, %.2f times the hive's size\n", ru.ru_maxrss / 1e3,
	    ru.ru_maxrss * 1e3 / st.st_size);
	return 0;
}
