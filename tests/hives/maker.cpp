/* The empty hive, byte by byte, and the shape both registries are given. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <errno.h>

#include <algorithm>
#include <map>

#include <hivex.h>

#include "maker.h"

namespace {

void put32(std::string &b, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b[at + i] = (char)(v >> (8 * i));
}

void put16(std::string &b, size_t at, uint16_t v)
{
	b[at] = (char)v;
	b[at + 1] = (char)(v >> 8);
}

}

/*
 * A header (4 KiB), then one bin of 4 KiB: the top key's cell, a security
 * cell it names, and the rest of the bin free.  hivex takes the security
 * cell for every key it adds.
 */
std::string empty_hive(const std::string &name)
{
	std::string b(8192, '\0');
	memcpy(&b[0], "regf", 4);
	put32(b, 4, 1);
	put32(b, 8, 1);
	put32(b, 0x14, 1);	/* major version */
	put32(b, 0x18, 3);	/* minor version */
	put32(b, 0x20, 1);	/* format: direct memory load */
	put32(b, 0x24, 0x20);	/* top key's cell */
	put32(b, 0x28, 4096);	/* bytes of bins */
	put32(b, 0x2C, 1);
	/* Windows records the last 31 characters of the file's path. */
	size_t from = name.size() > 31 ? name.size() - 31 : 0;
	for (size_t i = from; i < name.size(); i++)
		put16(b, 0x30 + 2 * (i - from), (unsigned char)name[i]);
	uint32_t sum = 0;
	for (int i = 0; i < 127; i++)
		sum ^= (uint32_t)(unsigned char)b[4 * i] | (uint32_t)(unsigned char)b[4 * i + 1] << 8 |
		    (uint32_t)(unsigned char)b[4 * i + 2] << 16 | (uint32_t)(unsigned char)b[4 * i + 3] << 24;
	put32(b, 0x1FC, sum);

	size_t bin = 4096;
	memcpy(&b[bin], "hbin", 4);
	put32(b, bin + 4, 0);
	put32(b, bin + 8, 4096);
	/* The top key: an nk cell named ROOT. */
	size_t nk = bin + 0x20;
	const uint32_t nk_size = 0x58, sk_at = 0x20 + nk_size, sk_size = 0x28;
	put32(b, nk, (uint32_t)-(int32_t)nk_size);
	memcpy(&b[nk + 4], "nk", 2);
	put16(b, nk + 6, 0x2C);	/* hive entry, no delete, compressed name */
	put32(b, nk + 0x14, 0xFFFFFFFF);	/* parent */
	put32(b, nk + 0x20, 0xFFFFFFFF);	/* subkey list */
	put32(b, nk + 0x24, 0xFFFFFFFF);	/* volatile subkey list */
	put32(b, nk + 0x2C, 0xFFFFFFFF);	/* value list */
	put32(b, nk + 0x30, sk_at);	/* security */
	put32(b, nk + 0x34, 0xFFFFFFFF);	/* class */
	put16(b, nk + 0x4C, 4);
	memcpy(&b[nk + 0x50], "ROOT", 4);
	/* Its security cell: a list of one, used once, and an empty descriptor. */
	size_t sk = bin + sk_at;
	put32(b, sk, (uint32_t)-(int32_t)sk_size);
	memcpy(&b[sk + 4], "sk", 2);
	put32(b, sk + 8, sk_at);
	put32(b, sk + 12, sk_at);
	put32(b, sk + 16, 1);
	put32(b, sk + 20, 20);
	b[sk + 24] = 1;	/* revision */
	put16(b, sk + 26, 0x8004);	/* self-relative, DACL present (null) */
	/* The rest of the bin, free. */
	size_t rest = sk + sk_size;
	put32(b, rest, (uint32_t)(bin + 4096 - rest));
	return b;
}

bool write_empty_hive(const std::string &file, const std::string &name)
{
	std::string b = empty_hive(name);
	FILE *f = fopen(file.c_str(), "wb");
	if (f == nullptr)
		return false;
	bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
	return fclose(f) == 0 && ok;
}

namespace {

bool failed(std::string *why, const std::string &what, hive_h *h)
{
	if (why != nullptr)
		*why = what + ": " + strerror(errno);
	if (h != nullptr)
		hivex_close(h);
	return false;
}

}

bool write_hive(const std::string &file, const std::vector<ShapeKey> &shape,
    const std::string &name, std::string *why)
{
	if (!write_empty_hive(file, name))
		return failed(why, "cannot write " + file, nullptr);
	hive_h *h = hivex_open(file.c_str(), HIVEX_OPEN_WRITE);
	if (h == nullptr)
		return failed(why, "cannot open " + file, nullptr);
	std::map<std::string, hive_node_h> made = { { "", hivex_root(h) } };
	for (const ShapeKey &k : shape) {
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
					return failed(why, "cannot add " + path, h);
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
			return failed(why, "cannot set the values of " + k.path, h);
	}
	if (hivex_commit(h, nullptr, 0) < 0)
		return failed(why, "cannot commit " + file, h);
	hivex_close(h);
	return true;
}
