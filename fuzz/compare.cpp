// Decodes fuzz inputs into the in-memory registry and, beside it, into the
// platform's own, lists both, and says where they differ: the model's
// listing of the in-memory registry (which the native fuzzer holds the
// walk to) against the walk's listing of the platform's.  Every input is
// compared without the faults and changes it asks for, which no other
// registry can be made to show, and without the keys no registry call can
// make.
//
//   wine_compare [--keep-going] [--ops] FILE|DIR...               the inputs named
//   wine_compare [--keep-going] [--ops] --fresh N [--seed S] DIR  N fresh inputs, saved in DIR
//
// With --ops, each input is read by the second generator instead (ops.h):
// operations made by the platform's calls, each compared for what it did
// (made, opened or refused, with the status, and which key), then the tree
// afterwards, then the listing.
//
// It stops at the first input whose listings differ, or where the platform
// refused a key, value or link the in-memory registry took, or took one
// it did not, and exits 1; with --fresh that input is DIR/differs.  With
// --keep-going it goes on, and counts the inputs that differed by kind.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "decode.h"
#include "model.h"
#include "ops.h"
#include "wine.h"

namespace {

struct Tally {
	std::map<std::string, int> differ;	// inputs whose listings differ, by kind
	int compared = 0;
	int injected = 0;	// compared without their faults and changes
	int crafted = 0;	// compared without keys no call makes
};

std::vector<std::string> lines(const std::string &s)
{
	std::vector<std::string> v;
	size_t at = 0, end;
	while ((end = s.find("\r\n", at)) != std::string::npos) {
		v.push_back(s.substr(at, end - at));
		at = end + 2;
	}
	if (at < s.size())
		v.push_back(s.substr(at));
	return v;
}

std::string printable(const std::string &s)
{
	std::string out;
	char b[8];
	for (unsigned char c : s) {
		if (c >= 0x20 && c < 0x7F) {
			out += (char)c;
		} else {
			snprintf(b, sizeof b, c == '\t' ? "\\t" : "\\x%02X", c);
			out += b;
		}
	}
	return out;
}

// What kind of difference: the same lines in another order, lines that
// differ only where a name converts, a link listed as itself on one side
// only, or other lines.
std::string kind(const std::vector<std::string> &got, const std::vector<std::string> &want)
{
	static const std::string link = "\tSymbolicLinkValue";
	auto is_link = [](const std::vector<std::string> &v, size_t i) {
		return i < v.size() && v[i].size() > link.size() &&
		    v[i].compare(v[i].size() - link.size(), link.size(), link) == 0;
	};
	auto texts = [](std::vector<std::string> v) {
		for (std::string &l : v)
			l = l.substr(l.find('\t') + 1);
		std::sort(v.begin(), v.end());
		return v;
	};
	if (texts(got) == texts(want))
		return "order";
	if (got.size() == want.size()) {
		bool converts = true;
		for (size_t i = 0; i < got.size() && converts; i++) {
			if (got[i].size() != want[i].size())
				converts = false;
			for (size_t j = 0; converts && j < got[i].size(); j++)
				if (got[i][j] != want[i][j] && !((unsigned char)got[i][j] >= 0x80 ||
				    (unsigned char)want[i][j] >= 0x80 || got[i][j] == '?' || want[i][j] == '?'))
					converts = false;
		}
		if (converts)
			return "conversion";
	}
	size_t i = 0;
	while (i < got.size() && i < want.size() && got[i] == want[i])
		i++;
	return is_link(got, i) || is_link(want, i) ? "links" : "lines";
}

void report(const std::string &name, const std::string &got, const std::string &want,
    const std::vector<std::string> &differences, Tally *t)
{
	std::vector<std::string> g = lines(got), w = lines(want);
	// Keys that are one on one side and two on the other are told by
	// the calls that made them, whatever the listings show.
	std::string k = !differences.empty() ? "keys" : kind(g, w);
	t->differ[k]++;
	printf("%s: the listings differ (%s): Wine %zu lines, in-memory %zu\n", name.c_str(), k.c_str(),
	    g.size(), w.size());
	for (const std::string &d : differences)
		printf("  %s\n", d.c_str());
	size_t i = 0;
	while (i < g.size() && i < w.size() && g[i] == w[i])
		i++;
	for (size_t j = i; j < i + 6 && (j < g.size() || j < w.size()); j++) {
		if (j < g.size())
			printf("  Wine:      %s\n", printable(g[j]).c_str());
		if (j < w.size())
			printf("  in-memory: %s\n", printable(w[j]).c_str());
	}
}

// Lists one input both ways; false when they differ, or the platform did
// what the in-memory registry did not.
bool compare(const std::string &name, const uint8_t *data, size_t size, unsigned code_page, Tally *t)
{
	std::vector<std::string> differences;
	Build b;
	if ((b.mirror = wine_start(&differences)) == nullptr) {
		printf("%s: cannot make the scratch key\n", name.c_str());
		exit(2);
	}
	Input in = { data, size };
	t->crafted += decode_as_on_wine(in, b, code_page);
	t->compared++;
	t->injected += b.injects();
	std::string want = model_listing(0).out;
	std::vector<std::pair<const void *, const char *>> roots;
	for (const auto &r : listed_roots())
		roots.push_back({ memreg::key(r.first), r.second });
	std::string got = wine_list(roots);
	if (got == want && differences.empty())
		return true;
	report(name, got, want, differences, t);
	return false;
}

// The operation an outcome line tells of: its first words, before the
// handle's number.
std::string operation(const std::string &line)
{
	size_t end = line.find_first_of("0123456789\"");
	std::string op = line.substr(0, end == std::string::npos ? line.size() : end);
	while (!op.empty() && op.back() == ' ')
		op.pop_back();
	while (!op.empty() && op[0] == ' ')
		op.erase(0, 1);
	return op;
}

// Runs one input's operations on both registries; false when any call
// did otherwise, or the trees or listings differ.
bool compare_ops(const std::string &name, const uint8_t *data, size_t size, unsigned code_page, Tally *t)
{
	OpsRun want = ops_on_double(data, size, code_page), got;
	if (!ops_on_wine(data, size, &got)) {
		printf("%s: cannot make the scratch key\n", name.c_str());
		exit(2);
	}
	t->compared++;
	size_t i = 0;
	while (i < got.said.size() && i < want.said.size() && got.said[i] == want.said[i])
		i++;
	std::string k;
	if (i < got.said.size() || i < want.said.size()) {
		k = operation(i < want.said.size() ? want.said[i] : got.said[i]);
		printf("%s: call %zu did otherwise (%s)\n", name.c_str(), i, k.c_str());
		for (size_t j = i > 3 && getenv("FUZZ_WHOLE") == nullptr ? i - 3 : 0; j < i; j++)
			printf("  both:      %s\n", printable(want.said[j]).c_str());
		printf("  Wine:      %s\n", i < got.said.size() ? printable(got.said[i]).c_str() : "(none)");
		printf("  in-memory: %s\n", i < want.said.size() ? printable(want.said[i]).c_str() : "(none)");
		k = "calls: " + k;
	} else if (got.tree != want.tree) {
		k = "tree";
		printf("%s: the trees differ\n  Wine:\n%s  in-memory:\n%s", name.c_str(), printable(got.tree).c_str(),
		    printable(want.tree).c_str());
	} else if (got.listing != want.listing) {
		std::vector<std::string> d;
		report(name, got.listing, want.listing, d, t);
		return false;
	} else {
		return true;
	}
	t->differ[k]++;
	return false;
}

std::vector<uint8_t> read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool write_file(const std::string &path, const std::vector<uint8_t> &data)
{
	std::ofstream f(path, std::ios::binary);
	f.write((const char *)data.data(), (std::streamsize)data.size());
	return (bool)f;
}

std::vector<std::string> inputs(const std::string &arg)
{
	std::vector<std::string> names;
	DIR *d = opendir(arg.c_str());
	if (d == nullptr)
		return { arg };
	while (struct dirent *e = readdir(d))
		if (e->d_name[0] != '.')
			names.push_back(arg + "/" + e->d_name);
	closedir(d);
	std::sort(names.begin(), names.end());
	return names;
}

uint64_t next(uint64_t *state)
{
	uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
	z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
	z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
	return z ^ (z >> 31);
}

// Random bytes of random length, mostly short as the fuzzer's inputs are;
// every other one names its keys and values from all of UTF-16.
std::vector<uint8_t> fresh(uint64_t *state)
{
	std::vector<uint8_t> data(2 + next(state) % 160);
	for (uint8_t &c : data)
		c = (uint8_t)next(state);
	if (next(state) % 2)
		ask_wide_names(data);
	return data;
}

// Random bytes for the second generator: two to a few hundred, a few
// dozen operations.
std::vector<uint8_t> fresh_ops(uint64_t *state)
{
	std::vector<uint8_t> data(2 + next(state) % 240);
	for (uint8_t &c : data)
		c = (uint8_t)next(state);
	return data;
}

}

int main(int argc, char **argv)
{
	unsigned code_page = wine_code_page();
	if (code_page != 1252 && code_page != 932 && code_page != 65001) {
		printf("the in-memory registry has no model of code page %u\n", code_page);
		return 2;
	}
	Tally t;
	bool same = true, keep_going = argc > 1 && strcmp(argv[1], "--keep-going") == 0;
	if (keep_going) {
		argv++;
		argc--;
	}
	bool ops = argc > 1 && strcmp(argv[1], "--ops") == 0;
	if (ops) {
		argv++;
		argc--;
	}
	auto one = [&](const std::string &name, const std::vector<uint8_t> &data) {
		return ops ? compare_ops(name, data.data(), data.size(), code_page, &t) :
		    compare(name, data.data(), data.size(), code_page, &t);
	};
	if (argc >= 3 && strcmp(argv[1], "--fresh") == 0) {
		long n = atol(argv[2]);
		uint64_t state = 1;
		int at = 3;
		if (argc >= 5 && strcmp(argv[3], "--seed") == 0) {
			state = strtoull(argv[4], nullptr, 10);
			at = 5;
		}
		if (at >= argc) {
			printf("usage: wine_compare --fresh N [--seed S] DIR\n");
			return 2;
		}
		std::string dir = argv[at];
		for (long i = 0; i < n && (same || keep_going); i++) {
			std::vector<uint8_t> data = ops ? fresh_ops(&state) : fresh(&state);
			char name[32];
			snprintf(name, sizeof name, "/%06ld", i);
			write_file(dir + name, data);
			if (!one(dir + name, data)) {
				if (same)
					write_file(dir + "/differs", data);
				same = false;
			}
		}
	} else {
		for (int i = 1; i < argc && (same || keep_going); i++)
			for (const std::string &p : inputs(argv[i])) {
				std::vector<uint8_t> data = read_file(p);
				if (!one(p, data))
					same = false;
				if (!same && !keep_going)
					break;
			}
	}
	int differ = 0;
	std::string kinds;
	for (const auto &k : t.differ) {
		differ += k.second;
		kinds += (kinds.empty() ? " (" : ", ") + std::to_string(k.second) + " " + k.first;
	}
	if (ops)
		printf("code page %u: %d inputs of operations compared; %d differed%s\n", code_page,
		    t.compared, differ, kinds.empty() ? "" : (kinds + ")").c_str());
	else
		printf("code page %u: %d inputs compared, %d of them without their faults and changes, "
		    "%d without keys no call makes; %d differed%s\n", code_page, t.compared, t.injected,
		    t.crafted, differ, kinds.empty() ? "" : (kinds + ")").c_str());
	return same ? 0 : 1;
}
