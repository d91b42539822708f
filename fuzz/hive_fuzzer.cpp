// Hive files of any bytes, listed by rvhive as a user would run it: it
// must end with one of its statuses, list every value of what it loaded
// once with numbers that run on, say why when it lists nothing or part,
// and leave no key open.  The input is written to a file in memory, which hivex reads.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "memregistry_control.h"
#include "output.h"
#include "rooms.h"
#include "rvhive.h"

namespace {

int memory_file(const char *name)
{
	int fd = memfd_create(name, 0);
	if (fd < 0)
		abort();
	return fd;
}

std::string contents(int fd)
{
	std::string s;
	char buf[65536];
	ssize_t n;
	lseek(fd, 0, SEEK_SET);
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		s.append(buf, (size_t)n);
	return s;
}

long long values_below(memreg::Key *k)
{
	memreg::read_in(k);
	long long n = (long long)k->values.size();
	for (const auto &s : k->subkeys)
		n += values_below(s.get());
	return n;
}

void check(bool ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "hive fuzzer: %s\n", what);
		abort();
	}
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static int in = memory_file("hive"), out = memory_file("listing"), err = memory_file("errors");
	static int saved_err = dup(2);
	ftruncate(in, 0);
	ftruncate(out, 0);
	ftruncate(err, 0);
	pwrite(in, data, size, 0);
	std::string file = "/proc/self/fd/" + std::to_string(in);
	// In UTF-8 no two names print alike but the default value and "@".
	arg argv[] = { { "rvhive", nullptr }, { "--code-page", nullptr }, { "65001", nullptr },
		{ file.c_str(), nullptr }, { "HKLM\\H", nullptr } };

	memreg::reset();
	line_counter = 0;
	output_fd = out;
	lseek(out, 0, SEEK_SET);
	fflush(stderr);
	dup2(err, 2);
	int st = rvhive_main(5, argv);
	fflush(stderr);
	dup2(saved_err, 2);
	output_fd = 1;

	std::string listing = contents(out), said = contents(err);
	check(st == HV_OK || st == HV_NAMES || st == HV_DAMAGED || st == HV_NO_HIVE || st == HV_NO_FILE ||
	    st == HV_DIRTY, "an exit status of no kind it has");
	check((st == HV_OK) == said.empty(), "a message without a fault, or a fault without one");
	// A dirty hive (its sequence numbers differ) ends with 7 even where it
	// is then refused, the highest status met; its refusal is said.
	bool refused = st == HV_NO_HIVE || st == HV_NO_FILE ||
	    (st == HV_DIRTY && (said.find("nothing of it is listed") != std::string::npos ||
	    said.find(": cannot be read: ") != std::string::npos));
	check(!refused || listing.empty(), "a hive refused, yet listed");
	check(memreg::open_now() == 0 && memreg::hives_open() == 0, "a key left open");
	// Names may hold line feeds, so a value begins where the next number does.
	long long n = 0;
	size_t at = 0;
	const std::string top = "\tHKEY_LOCAL_MACHINE\\H";
	while (at < listing.size()) {
		std::string num = std::to_string(++n) + top;
		check(listing.compare(at, num.size(), num) == 0, "a value's line that does not begin as the next");
		size_t next = listing.find("\r\n" + std::to_string(n + 1) + top, at + num.size());
		next = next == std::string::npos ? listing.size() - 2 : next;
		check(listing.compare(next, 2, "\r\n") == 0, "a listing not ending with a line's end");
		at = next + 2;
	}
	// A name prints up to its first NUL, as the narrow calls give it, so
	// two values can print alike; so each is held to be listed once by
	// the count: as many lines as the tree loaded holds values.
	if (st < HV_NO_HIVE) {
		std::u16string w(file.begin(), file.end());
		HKEY key;
		check(RegLoadAppKeyW(w.c_str(), &key, KEY_READ, 0, 0) == ERROR_SUCCESS, "a hive listed that loads no more");
		check(n == (long long)values_below(memreg::resolve(key).get()), "values listed other than the hive's");
		RegCloseKey(key);
	}
	return 0;
}
