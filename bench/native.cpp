/*
 * The listing's own cost where registry calls are cheap, as on Windows:
 * the benchmark's fixture built in the in-memory registry, listed by
 * regvalues' walk to the null device and to a file, and by a bare walk
 * that makes only the calls any lister of every value name must make (an
 * open, one query, the enumerations and a close a key; no output, no
 * checks), in interleaved rounds within one process.  Prints, for each,
 * the median time a value, the calls a value and the median of the
 * rounds' ratios to the bare walk.
 *
 *   native_bench [--values N] [--rounds R] [--dir DIR] [--only K]
 *                [--order made|sorted|both]
 *   native_bench --count 1 [--values N] [--order made|sorted|both]
 *
 * --values  fixture size, rounded down to 1,000s (default 200000)
 * --rounds  interleaved rounds (default 15)
 * --dir     where the listing's file is written (default /tmp)
 * --only    runs only the Kth of the five (0 the bare walk), for a profile
 * --order   values in the order made (as Windows keeps them), sorted (as
 *           Wine does), or both, one table each (default both)
 * --count   instead, for a run under callgrind (scripts/bench): in each
 *           order one listing to warm the tables, then the bare walk and
 *           the listing to the null device once each, in counted_bare()
 *           and counted_listing(), the functions callgrind is told to
 *           count and to dump the counts after
 *
 * The last, the listing's bytes written alone in its buffer-fulls, is what
 * writing a file costs whatever writes it.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "changes.h"
#include "fixture.h"
#include "memregistry_control.h"
#include "output.h"
#include "roots.h"

namespace {

void *create_key(void *parent, const char *name)
{
	return memreg::subkey((memreg::Key *)parent, std::string(name));
}

void set_value(void *key, const char *name, unsigned)
{
	memreg::add_value((memreg::Key *)key, std::string(name), REG_DWORD);
}

void close_key(void *) {}

// A group's random names can meet, so the fixture can hold a few values
// fewer than asked for.
size_t values_below(const memreg::Key *k)
{
	size_t n = k->values.size();
	for (const auto &s : k->subkeys)
		n += values_below(s.get());
	return n;
}

// The double logs what each query answered; the rounds need none of it.
void forget_answers(memreg::Key *k)
{
	k->answers.clear();
	for (const auto &s : k->subkeys)
		forget_answers(s.get());
}

// Every value name below key, in no order, and every subkey's: what any
// lister must ask.  Returns the values seen.
size_t bare_walk(HKEY key)
{
	WCHAR name[16384];
	DWORD subkeys = 0, values = 0, i, n;
	size_t seen = 0;
	HKEY sub;

	if (RegQueryInfoKeyW(key, NULL, NULL, NULL, &subkeys, NULL, NULL, &values,
	    NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
		return 0;
	for (i = 0; i < subkeys; i++) {
		n = 257;
		if (RegEnumKeyExW(key, i, name, &n, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
			continue;
		if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS)
			continue;
		seen += bare_walk(sub);
		RegCloseKey(sub);
	}
	for (i = 0; i < values; i++) {
		n = 16384;
		if (RegEnumValueW(key, i, name, &n, NULL, NULL, NULL, NULL) == ERROR_SUCCESS)
			seen++;
	}
	return seen;
}

size_t bare_roots()
{
	static const HKEY roots[] = {
		HKEY_CURRENT_CONFIG, HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS,
	};
	static const WCHAR no_name[1] = { 0 };
	size_t seen = 0;
	HKEY k;
	for (HKEY r : roots)
		if (RegOpenKeyExW(r, no_name, 0, KEY_READ, &k) == ERROR_SUCCESS) {
			seen += bare_walk(k);
			RegCloseKey(k);
		}
	return seen;
}

double seconds()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	size_t n = v.size();
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int null_fd = -1;

// The bytes of a listing, for writing them alone.
std::string listed;

struct Run {
	const char *name;
	int fd;		// where the listing goes, or -1 for the bare walk
	bool checks;	// whether keys changing while read are checked for
	bool bytes_only;	// the listing's bytes written alone, as the listing writes them
	std::vector<double> times, ratios;
	size_t calls = 0;
};

// Writes the listing's bytes to fd in the listing's buffer-fulls.
void write_alone(int fd)
{
	for (size_t at = 0; at < listed.size(); at += OUTPUT_BUFFER_SIZE) {
		size_t n = std::min((size_t)OUTPUT_BUFFER_SIZE, listed.size() - at);
		if (write(fd, listed.data() + at, n) != (ssize_t)n)
			exit(1);
	}
}

// One listing, or the bare walk; its time, and the calls it made.
double time_one(Run &r, size_t values)
{
	size_t calls = memreg::call_count();
	double start = seconds();
	if (r.bytes_only) {
		if (lseek(r.fd, 0, SEEK_SET) != 0 || ftruncate(r.fd, 0) != 0)
			exit(1);
		write_alone(r.fd);
	} else if (r.fd < 0) {
		if (bare_roots() != values) {
			fprintf(stderr, "native_bench: the bare walk saw other than %zu values\n", values);
			exit(1);
		}
	} else {
		// The null device takes no truncation.
		if (lseek(r.fd, 0, SEEK_SET) != 0 || (ftruncate(r.fd, 0) != 0 && r.fd != null_fd))
			exit(1);
		output_fd = r.fd;
		check_changes = r.checks;
		line_counter = 0;
		if (list_roots() != 0 || line_counter != (long long)values) {
			fprintf(stderr, "native_bench: %s listed %lld lines, not %zu\n", r.name, line_counter, values);
			exit(1);
		}
		check_changes = 1;
	}
	double t = seconds() - start;
	r.calls = memreg::call_count() - calls;
	forget_answers(memreg::key(HKEY_CURRENT_USER));
	return t;
}

}

// What callgrind counts: each called once an order, and kept out of line
// so that it has a name to be counted by.
__attribute__((noinline)) size_t counted_bare()
{
	return bare_roots();
}

__attribute__((noinline)) long long counted_listing()
{
	line_counter = 0;
	if (list_roots() != 0)
		return -1;
	return line_counter;
}

namespace {

// The fixture in the in-memory registry, its values kept in the order
// made (as on Windows) or sorted (as on Wine); the values it holds.
size_t build_fixture(size_t values, bool sorted)
{
	memreg::reset();
	memreg::keep_calls(false);
	memreg::set_values_sorted(sorted);
	const struct fixture_ops ops = { create_key, set_value, close_key };
	void *top = memreg::key(HKEY_CURRENT_USER, "Software\\regvalues-bench");
	for (unsigned g = 0; g < values / 1000; g++)
		add_group(&ops, top, g);
	// Written long before the listings, as a machine's registry mostly is.
	memreg::advance(1000);
	return values_below((memreg::Key *)top);
}

// Times every run in interleaved rounds on a fixture in one order, and
// prints its table.  The listing to a file is also given less its bytes
// written alone, round by round: the program's share of that figure.
int bench_order(size_t asked, int rounds, const std::string &dir, int only, bool sorted)
{
	size_t values = build_fixture(asked, sorted);
	std::string file = dir + "/native-bench-listing.txt";
	null_fd = open("/dev/null", O_WRONLY);
	int file_fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
	if (null_fd < 0 || file_fd < 0) {
		perror("native_bench");
		return 1;
	}
	std::vector<Run> runs = {
		{ "bare walk", -1, false, false, {}, {} },
		{ "plain listing, to the null device", null_fd, false, false, {}, {} },
		{ "listing, to the null device", null_fd, true, false, {}, {} },
		{ "listing, to a file", file_fd, true, false, {}, {} },
		{ "its bytes written alone, to a file", file_fd, false, true, {}, {} },
	};
	const size_t to_file = 3, alone = 4;
	time_one(runs[to_file], values);
	listed.resize((size_t)lseek(file_fd, 0, SEEK_END));
	if (pread(file_fd, &listed[0], listed.size(), 0) != (ssize_t)listed.size())
		return 1;
	if (only >= 0 && only < (int)runs.size()) {
		for (int round = 0; round < rounds; round++)
			time_one(runs[only], values);
		return 0;
	}
	// A round untimed, to warm the caches; then each round in another
	// order, so that no run always follows the same one.
	for (Run &r : runs)
		time_one(r, values);
	std::vector<double> less_alone;
	for (int round = 0; round < rounds; round++) {
		std::vector<double> t(runs.size());
		for (size_t j = 0; j < runs.size(); j++) {
			size_t i = (j + (size_t)round) % runs.size();
			t[i] = time_one(runs[i], values);
		}
		for (size_t i = 0; i < runs.size(); i++) {
			runs[i].times.push_back(t[i]);
			runs[i].ratios.push_back(t[i] / t[0]);
		}
		less_alone.push_back((t[to_file] - t[alone]) / t[0]);
	}
	output_fd = 1;
	close(null_fd);
	close(file_fd);
	unlink(file.c_str());

	printf("\nValues %s: %zu values, %d rounds; medians\n\n",
	    sorted ? "sorted, as Wine keeps them" : "in the order made, as Windows keeps them", values, rounds);
	printf("| | time a value | calls a value | times the bare walk |\n");
	printf("| --- | ---: | ---: | ---: |\n");
	for (Run &r : runs)
		printf("| %s | %.0f ns | %.3f | %.2f |\n", r.name, median(r.times) / (double)values * 1e9,
		    (double)r.calls / (double)values, median(r.ratios));
	printf("| listing, to a file, less its bytes written alone | | | %.2f |\n", median(less_alone));
	// What the listing spends beyond its calls, at the bare walk's cost a
	// call, and the ratio that gives where a call costs what it does on
	// Windows.
	double per_call = median(runs[0].times) / (double)runs[0].calls;
	double own = median(runs[2].times) / (double)values - per_call * (double)runs[2].calls / (double)values;
	printf("\nOwn work a value (to the null device, less its calls at %.0f ns a call): %.0f ns\n", per_call * 1e9, own * 1e9);
	printf("Estimate where a call costs 0.5 / 1 / 3 us:");
	for (double c : { 0.5e-6, 1e-6, 3e-6 })
		printf(" %.3f", ((double)runs[2].calls / (double)values * c + own) / ((double)runs[0].calls / (double)values * c));
	printf("\n");
	return 0;
}

// One listing untimed, so that the tables have grown as they do for a
// machine's registry, then the counted bare walk and listing.
int count_order(size_t asked, bool sorted)
{
	size_t values = build_fixture(asked, sorted);
	null_fd = open("/dev/null", O_WRONLY);
	if (null_fd < 0) {
		perror("native_bench");
		return 1;
	}
	output_fd = null_fd;
	line_counter = 0;
	if (list_roots() != 0)
		return 1;
	forget_answers(memreg::key(HKEY_CURRENT_USER));
	size_t seen = counted_bare();
	forget_answers(memreg::key(HKEY_CURRENT_USER));
	long long lines = counted_listing();
	output_fd = 1;
	close(null_fd);
	if (seen != values || lines != (long long)values) {
		fprintf(stderr, "native_bench: %zu values walked and %lld listed, not %zu\n", seen, lines, values);
		return 1;
	}
	printf("%s %zu\n", sorted ? "sorted" : "made", values);
	return 0;
}

}

int main(int argc, char **argv)
{
	size_t values = 200000;
	int rounds = 15;
	std::string dir = "/tmp";
	int only = -1;
	const char *order = "both";
	bool count = false;
	for (int i = 1; i + 1 < argc; i += 2) {
		if (strcmp(argv[i], "--values") == 0)
			values = strtoul(argv[i + 1], NULL, 10) / 1000 * 1000;
		else if (strcmp(argv[i], "--rounds") == 0)
			rounds = atoi(argv[i + 1]);
		else if (strcmp(argv[i], "--dir") == 0)
			dir = argv[i + 1];
		else if (strcmp(argv[i], "--only") == 0)
			only = atoi(argv[i + 1]);
		else if (strcmp(argv[i], "--order") == 0)
			order = argv[i + 1];
		else if (strcmp(argv[i], "--count") == 0)
			count = atoi(argv[i + 1]) != 0;
	}
	bool made = strcmp(order, "both") == 0 || strcmp(order, "made") == 0;
	bool sorted = strcmp(order, "both") == 0 || strcmp(order, "sorted") == 0;
	if (argc % 2 == 0 || values == 0 || rounds < 1 || (!made && !sorted)) {
		fprintf(stderr, "usage: native_bench [--values N] [--rounds R] [--dir DIR] [--only K] [--order made|sorted|both] [--count 1]\n");
		return 2;
	}
	if (count)
		return (made && count_order(values, false) != 0) || (sorted && count_order(values, true) != 0);
	if (made && bench_order(values, rounds, dir, only, false) != 0)
		return 1;
	if (sorted && bench_order(values, rounds, dir, only, true) != 0)
		return 1;
	return 0;
}
