// Writes the recovery fuzzer's first inputs into a folder: a small hive
// written with hivex, dirty, and its logs as each rule of recovery meets
// them (entries in one log or split over two, an old-format log, a clean
// hive with logs, a broken header).
//
//   recover_seeds FOLDER
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <hivex.h>

#include "logwriter.h"
#include "maker.h"

namespace {

std::string bytes_of(const std::string &file)
{
	std::ifstream f(file, std::ios::binary);
	std::ostringstream s;
	s << f.rdbuf();
	return s.str();
}

// The hive at file with keys added, each holding values.
std::string changed(const std::string &file, const std::vector<ShapeKey> &add)
{
	hive_h *h = hivex_open(file.c_str(), HIVEX_OPEN_WRITE);
	static char four[4];
	for (const ShapeKey &k : add) {
		hive_node_h n = hivex_node_add_child(h, hivex_root(h), k.path.c_str());
		std::vector<hive_set_value> v;
		for (const std::string &name : k.values)
			v.push_back({ const_cast<char *>(name.c_str()), hive_t_REG_DWORD, 4, four });
		hivex_node_set_values(h, n, v.size(), v.data(), 0);
	}
	hivex_commit(h, nullptr, 0);
	hivex_close(h);
	return bytes_of(file);
}

void seed(const std::string &dir, const char *name, int flags, const std::string &a, const std::string &b,
    const std::string &hive)
{
	std::string in(1, (char)flags);
	in += (char)(a.size() & 0xFF);
	in += (char)(a.size() >> 8);
	in += (char)(b.size() & 0xFF);
	in += (char)(b.size() >> 8);
	std::ofstream(dir + "/" + name, std::ios::binary) << in << a << b << hive;
}

}

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: recover_seeds FOLDER\n");
		return 2;
	}
	std::string dir = argv[1], f = dir + "/.hive";
	if (!write_hive(f, { { "base", { "one", "two" } } }, "R.DAT"))
		return 1;
	std::string a = bytes_of(f);
	std::string b = changed(f, { { "added", { "new", "newer" } } });
	std::vector<ShapeKey> many;
	for (int i = 0; i < 40; i++)
		many.push_back({ "grown " + std::to_string(i), { "value " + std::to_string(i) } });
	std::string c = changed(f, many);
	unlink(f.c_str());
	std::string p = with_sequence(a, 11, 10);
	Entry e1 = { 10, bins_of(b), changed_pages(a, b) }, e2 = { 11, bins_of(c), changed_pages(b, c) };
	// The flags are the fuzzer's: 1 rehash, 2 logs' checksums, 4 clean, 8 broken header, 16 no logs, 32 swapped.
	seed(dir, "one-log", 1, new_log(p, 10, { e1, e2 }), "", a);
	seed(dir, "split", 1, new_log(p, 10, { e1 }), new_log(p, 11, { e2 }), a);
	seed(dir, "split-swapped", 33, new_log(p, 11, { e2 }), new_log(p, 10, { e1 }), a);
	seed(dir, "old-format", 2, old_log(p, c), "", a);
	seed(dir, "clean", 5, new_log(p, 10, { e1, e2 }), "", a);
	seed(dir, "broken-header", 9, "", new_log(p, 11, { { 11, bins_of(c), changed_pages(a, c) } }), a);
	seed(dir, "no-logs", 16, new_log(p, 10, { e1 }), "", a);
	return 0;
}
