// A hive and its two logs of any bytes, from one input, listed by rvhive as
// a user would run it.  The input's first byte says what to make of it, two
// pairs of bytes the lengths of the logs; the logs follow, then the hive,
// made dirty unless the input says clean.  Besides no crash: an exit status
// rvhive has, and a message with any but 0; the files only read; a clean
// hive lists as it stands, its logs unread; and every value name listed
// lies in the hive or in a log, as ASCII or UTF-16, so that no recovery
// makes up a value.  Entries' hashes and the logs' checksums can be put
// right after mutation, so that the fuzzer reaches what they guard.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "logwriter.h"
#include "memregistry_control.h"
#include "output.h"
#include "rvhive.h"

namespace {

// What the first byte of an input asks.
enum {
	REHASH = 1,	// the entries' hashes put right
	LOG_SUM = 2,	// the logs' header checksums put right
	CLEAN = 4,	// the hive clean: its logs must not change what it lists
	BROKEN = 8,	// the hive's header checksum wrong
	NO_LOGS = 16,	// --no-logs
	SWAP = 32,	// the logs given the other way round
};

int memory_file(const char *name)
{
	int fd = memfd_create(name, 0);
	if (fd < 0)
		abort();
	return fd;
}

void put(int fd, const std::string &b)
{
	ftruncate(fd, 0);
	if (!b.empty() && pwrite(fd, b.data(), b.size(), 0) != (ssize_t)b.size())
		abort();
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

void check(bool ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "recover fuzzer: %s\n", what);
		abort();
	}
}

// Each entry of a new-format log rehashed where its size lets it.
void rehash_log(std::string &log)
{
	for (size_t at = 512; at + 40 <= log.size() && log.compare(at, 4, "HvLE") == 0;) {
		uint32_t n = le32_at(log, at + 4);
		if (n < 40 || n % 512 != 0 || n > log.size() - at)
			break;
		std::string e = log.substr(at, n);
		rehash(e);
		log.replace(at, n, e);
		at += n;
	}
}

bool lies_in(const std::string &name, const std::string &b)
{
	if (b.find(name) != std::string::npos)
		return true;
	std::string wide;
	for (char c : name)
		wide += std::string(1, c) + '\0';
	return b.find(wide) != std::string::npos;
}

struct Run {
	int status;
	std::string out, err;
};

Run run(int hive, int log1, int log2, bool no_logs, bool swap)
{
	static int out = memory_file("listing"), err = memory_file("errors");
	static int saved_err = dup(2);
	ftruncate(out, 0);
	ftruncate(err, 0);
	std::string h = "/proc/self/fd/" + std::to_string(hive), a = "/proc/self/fd/" + std::to_string(log1),
	    b = "/proc/self/fd/" + std::to_string(log2);
	if (swap)
		std::swap(a, b);
	arg with[] = { { "rvhive", nullptr }, { "--code-page", nullptr }, { "65001", nullptr }, { "--log", nullptr },
		{ a.c_str(), nullptr }, { "--log", nullptr }, { b.c_str(), nullptr }, { h.c_str(), nullptr },
		{ "HKLM\\R", nullptr } };
	arg without[] = { { "rvhive", nullptr }, { "--code-page", nullptr }, { "65001", nullptr },
		{ "--no-logs", nullptr }, { h.c_str(), nullptr }, { "HKLM\\R", nullptr } };
	memreg::reset();
	line_counter = 0;
	output_fd = out;
	lseek(out, 0, SEEK_SET);
	fflush(stderr);
	dup2(err, 2);
	int st = no_logs ? rvhive_main(6, without) : rvhive_main(9, with);
	fflush(stderr);
	dup2(saved_err, 2);
	output_fd = 1;
	check(memreg::open_now() == 0 && memreg::hives_open() == 0, "a key left open");
	return { st, contents(out), contents(err) };
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static int hive = memory_file("hive"), log1 = memory_file("log1"), log2 = memory_file("log2");
	if (size < 5)
		return 0;
	int flags = data[0];
	size_t n1 = (size_t)data[1] | (size_t)data[2] << 8, n2 = (size_t)data[3] | (size_t)data[4] << 8;
	n1 = n1 > size - 5 ? size - 5 : n1;
	n2 = n2 > size - 5 - n1 ? size - 5 - n1 : n2;
	std::string a((const char *)data + 5, n1), b((const char *)data + 5 + n1, n2);
	std::string primary((const char *)data + 5 + n1 + n2, size - 5 - n1 - n2);
	if (flags & REHASH) {
		rehash_log(a);
		rehash_log(b);
	}
	if (flags & LOG_SUM) {
		if (a.size() >= 512)
			fix_checksum(a);
		if (b.size() >= 512)
			fix_checksum(b);
	}
	if (primary.size() >= 4096 && primary.compare(0, 4, "regf") == 0) {
		primary = (flags & CLEAN) ? with_sequence(primary, 10, 10) : with_sequence(primary, 11, 10);
		if (flags & BROKEN)
			primary[0x40] ^= 1;
	}
	put(hive, primary);
	put(log1, a);
	put(log2, b);
	std::string as_it_stands;
	if ((flags & (CLEAN | BROKEN)) == CLEAN)
		as_it_stands = run(hive, log1, log2, true, false).out;
	Run r = run(hive, log1, log2, flags & NO_LOGS, flags & SWAP);
	check(r.status == HV_OK || r.status == HV_NAMES || r.status == HV_DAMAGED || r.status == HV_NO_HIVE ||
	    r.status == HV_DIRTY, "an exit status of no kind it has");
	check(r.status == HV_OK || !r.err.empty(), "a fault without a message");
	check(contents(hive) == primary && contents(log1) == a && contents(log2) == b, "the evidence written");
	if ((flags & (CLEAN | BROKEN)) == CLEAN && primary.size() >= 4096 && primary.compare(0, 4, "regf") == 0) {
		check(r.status != HV_DIRTY && r.err.find("dirty") == std::string::npos, "a clean hive taken for dirty");
		check(r.out == as_it_stands, "a clean hive listed other than as it stands");
		return 0;
	}
	// Every value name listed (the part of a line after its last TAB), in the hive or in a log.
	for (size_t at = 0; at < r.out.size();) {
		size_t end = r.out.find("\r\n", at);
		end = end == std::string::npos ? r.out.size() : end;
		/*
		 * A name's line feed splits its line: what follows the last TAB
		 * of a piece with two (a number's and a path's) is the end of a
		 * name, of a value or of a key; one holding a backslash may join
		 * two keys' names, and is left out.
		 */
		size_t tab = r.out.rfind('\t', end);
		bool two = tab != std::string::npos && tab > at && r.out.rfind('\t', tab - 1) != std::string::npos &&
		    r.out.rfind('\t', tab - 1) >= at;
		std::string name = two ? r.out.substr(tab + 1, end - tab - 1) : "";
		bool ascii = !name.empty() && name != "@";
		for (char c : name)
			ascii = ascii && c >= 0x20 && c < 0x7F && c != '\\';
		if (ascii && !lies_in(name, primary) && !lies_in(name, a) && !lies_in(name, b)) {
			fprintf(stderr, "recover fuzzer: listed: %s\n", name.c_str());
			check(false, "a value listed that neither the hive nor a log holds");
		}
		at = end + 2;
	}
	return 0;
}
