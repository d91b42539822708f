/*
 * Writes the comparison's shape as a hive file, for the comparison with
 * Wine's registry: write_shape FILE.
 */
#include <stdio.h>
#include <string.h>

#include <map>

#include <hivex.h>

#include "maker.h"

static int
fail(const char *what, const std::string &name)
{
	fprintf(stderr, "write_shape: %s %s: %s\n", what, name.c_str(), strerror(errno));
	return 1;
}

int
main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: write_shape FILE\n");
		return 2;
	}
	if (!write_empty_hive(argv[1], "shape.hiv"))
		return fail("cannot write", argv[1]);
	hive_h *h = hivex_open(argv[1], HIVEX_OPEN_WRITE);
	if (h == nullptr)
		return fail("cannot open", argv[1]);
	std::map<std::string, hive_node_h> made = { { "", hivex_root(h) } };
	for (const ShapeKey &k : comparison_shape()) {
		hive_node_h node = hivex_root(h);
		std::string path;
		size_t at = 0;
		while (at < k.path.size()) {
			size_t end = k.path.find('\\', at);
			if (end == std::string::npos)
				end = k.path.size();
			std::string name = k.path.substr(at, end - at);
			path += (path.empty() ? "" : "\\") + name;
			auto it = made.find(path);
			if (it == made.end()) {
				hive_node_h c = hivex_node_add_child(h, node, name.c_str());
				if (c == 0)
					return fail("cannot add", path);
				it = made.emplace(path, c).first;
			}
			node = it->second;
			at = end + 1;
		}
		std::vector<hive_set_value> vals;
		static char data[4];
		for (const std::string &v : k.values)
			vals.push_back({ const_cast<char *>(v.c_str()), hive_t_REG_DWORD, 4, data });
		if (hivex_node_set_values(h, node, vals.size(), vals.data(), 0) < 0)
			return fail("cannot set the values of", k.path);
	}
	if (hivex_commit(h, nullptr, 0) < 0)
		return fail("cannot commit", argv[1]);
	hivex_close(h);
	return 0;
}
