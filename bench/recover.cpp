// rvhive's cost of recovering a dirty hive from its log, natively, beside
// the listing of the same hive clean.  `make` writes a hive of KEYS keys of
// VALUES values each with hivex (as hive_bench does) at FILE, and beside it
// FILE.dirty, the same hive dirty, with FILE.dirty.LOG1, a new-format log
// whose entries of 16 pages each rewrite every page of its bins, so that
// the hive recovered is the hive clean; `software` does the same with the
// hive shaped like a real SOFTWARE one (software.cpp).  The other modes run
// ROUNDS times and say medians and the peak memory of the process, one
// mode a process:
//
//   recover_bench make FILE [KEYS [VALUES]]
//   recover_bench software FILE
//   recover_bench clean FILE [ROUNDS]   rvhive FILE, to the null device
//   recover_bench dirty FILE [ROUNDS]   rvhive FILE.dirty, its log applied
//   recover_bench apply FILE [ROUNDS]   the recovery alone, in memory, and
//                                       its floor: hashing and copying the
//                                       entries' bytes
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logwriter.h"
#include "maker.h"
#include "memregistry_control.h"
#include "output.h"
#include "recover.h"
#include "rvhive.h"
#include "software.h"

static double seconds()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec + t.tv_nsec / 1e9;
}

static std::string bytes_of(const std::string &file)
{
	std::ifstream f(file, std::ios::binary);
	std::ostringstream s;
	s << f.rdbuf();
	return s.str();
}

// A file's size, without reading it: its bytes would count in the peak.
static double size_of(const std::string &file)
{
	struct stat st;
	return stat(file.c_str(), &st) == 0 ? (double)st.st_size : 0;
}

static double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

static double peak_mb()
{
	struct rusage ru;
	getrusage(RUSAGE_SELF, &ru);
	return ru.ru_maxrss / 1e3;
}

// FILE.dirty and its log beside the clean hive at file.
static int make_dirty(const std::string &file)
{
	std::string hive = bytes_of(file), dirty = with_sequence(hive, 101, 100);
	std::vector<Page> pages = changed_pages(std::string(4096, '\0'), hive);
	std::vector<Entry> entries;
	for (size_t i = 0; i < pages.size(); i += 16) {
		Entry e = { (uint32_t)(100 + entries.size()), bins_of(hive), {} };
		for (size_t k = i; k < i + 16 && k < pages.size(); k++)
			e.pages.push_back(pages[k]);
		entries.push_back(e);
	}
	std::ofstream(file + ".dirty", std::ios::binary) << dirty;
	std::ofstream(file + ".dirty.LOG1", std::ios::binary) << new_log(dirty, 100, entries);
	fprintf(stderr, "recover_bench: wrote %s, %zu entries of %zu pages\n", file.c_str(), entries.size(),
	    pages.size());
	return 0;
}

static int make(const std::string &file, long keys, long values)
{
	std::vector<ShapeKey> shape;
	for (long k = 0; k < keys; k++) {
		shape.push_back({ "group " + std::to_string(k / 100) + "\\key " + std::to_string(k), {} });
		for (long v = 0; v < values; v++)
			shape.back().values.push_back("value " + std::to_string((v * 7 + k) % values));
	}
	std::string why;
	if (!write_hive(file, shape, "bench.hiv", &why)) {
		fprintf(stderr, "recover_bench: %s\n", why.c_str());
		return 1;
	}
	return make_dirty(file);
}

static int make_software(const std::string &file)
{
	std::string why;
	if (!write_software_hive(file, &why)) {
		fprintf(stderr, "recover_bench: %s\n", why.c_str());
		return 1;
	}
	return make_dirty(file);
}

// rvhive on file ROUNDS times, to the null device.
static int list(const std::string &file, int rounds, double log_mb)
{
	int null = open("/dev/null", O_WRONLY), saved = dup(2);
	std::vector<double> t;
	long long lines = 0;
	for (int r = 0; r < rounds; r++) {
		arg argv[] = { { "rvhive", nullptr }, { file.c_str(), nullptr }, { "HKLM\\BENCH", nullptr } };
		memreg::reset();
		line_counter = 0;
		output_fd = null;
		dup2(null, 2);
		double t0 = seconds();
		int st = rvhive_main(3, argv);
		t.push_back(seconds() - t0);
		dup2(saved, 2);
		if (st != 0) {
			fprintf(stderr, "recover_bench: rvhive %s ended with %d\n", file.c_str(), st);
			return 1;
		}
		lines = line_counter;
	}
	double m = median(t);
	printf("%s: %lld values listed in %.3f s (median of %d), peak memory %.0f MB\n", file.c_str(), lines, m,
	    rounds, peak_mb());
	if (log_mb > 0)
		printf("  %.1f MB of log entries, %.0f MB a second of the whole run\n", log_mb, log_mb / m);
	return 0;
}

// The recovery alone on the hive and log in memory, and its floor.
static int apply_log(const std::string &file, int rounds)
{
	std::string hive = bytes_of(file + ".dirty"), log = bytes_of(file + ".dirty.LOG1");
	std::vector<double> t, floor;
	volatile uint64_t sink = 0;
	for (int r = 0; r < rounds; r++) {
		struct image im = {};
		struct rlog l = {};
		im.b = (unsigned char *)malloc(hive.size());
		memcpy(im.b, hive.data(), hive.size());
		im.size = im.cap = hive.size();
		l.b = (const unsigned char *)log.data();
		l.size = log.size();
		double t0 = seconds();
		if (recover_hive(&im, &l, 1) != 0 || !im.whole) {
			fprintf(stderr, "recover_bench: the log does not apply whole\n");
			return 1;
		}
		t.push_back(seconds() - t0);
		// The least any recovery does: hash every entry's bytes, copy its pages.
		std::string out(hive.size(), '\0');
		t0 = seconds();
		for (size_t at = 512; at + 40 <= log.size();) {
			uint32_t n = le32_at(log, at + 4);
			sink = sink + marvin32((const unsigned char *)log.data() + at + 40, n - 40, 1) +
			    marvin32((const unsigned char *)log.data() + at, 32, 1);
			memcpy(&out[0], log.data() + at, std::min<size_t>(n, out.size()));
			at += n;
		}
		floor.push_back(seconds() - t0);
		free(im.b);
	}
	double mb = (log.size() - 512) / 1e6, m = median(t), f = median(floor);
	printf("recovery in memory of %.1f MB of log entries: %.3f s (median of %d), %.0f MB a second\n", mb, m,
	    rounds, mb / m);
	printf("  floor, hashing and copying the entries: %.3f s, %.0f MB a second\n", f, mb / f);
	printf("  peak memory %.0f MB: the hive, its log and the image\n", peak_mb());
	return 0;
}

int main(int argc, char **argv)
{
	if (argc < 3) {
		fprintf(stderr, "usage: recover_bench make|software|clean|dirty|apply FILE [N...]\n");
		return 2;
	}
	std::string mode = argv[1], file = argv[2];
	if (mode == "make")
		return make(file, argc > 3 ? atol(argv[3]) : 100000, argc > 4 ? atol(argv[4]) : 10);
	if (mode == "software")
		return make_software(file);
	int rounds = argc > 3 ? atoi(argv[3]) : 5;
	if (mode == "clean")
		return list(file, rounds, 0);
	if (mode == "dirty")
		return list(file + ".dirty", rounds, (size_of(file + ".dirty.LOG1") - 512) / 1e6);
	if (mode == "apply")
		return apply_log(file, rounds);
	fprintf(stderr, "recover_bench: %s is no mode\n", mode.c_str());
	return 2;
}
