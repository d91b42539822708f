// A hive shaped like a real SOFTWARE hive, for the benchmark: 203,485 keys
// and 385,411 values (0.53 keys a value), 36 % of them unnamed defaults,
// names of real lengths, paths up to 17 levels and 293 characters deep,
// one key of 21,000 subkeys (CLSID) and one of 1,379 values.  The same
// bytes on every machine: the shape comes from a fixed sequence.
//
// It is written here cell by cell rather than with hivex's writer, which
// makes a new subkey list at each key added and never reuses the old one:
// the key of 21,000 subkeys alone would leave 1.8 GB of dead lists.  The
// cells are those Windows writes (nk, lf, ri, vk, value lists, data of
// REG_SZ and REG_DWORD of real sizes, one sk),
// in one bin; hivex reads it and the benchmark's floor checks the listing.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "maker.h"
#include "software.h"

namespace {

const long KEYS = 203485, VALUES = 385411, DEFAULTS = 138748;
const int BIG_KEY = 21000, MANY_VALUES = 1379, DEEPEST = 17, LONGEST_PATH = 293;

struct Node {
	std::string name;
	int parent;
	int depth;
	size_t path_len;
	std::vector<int> kids;
	std::vector<std::string> values;
	std::set<std::string> lower;	/* the values' names, lower case */
	std::set<std::string> kid_names;
};

uint64_t seed = 0x5EED;

uint32_t rnd(uint32_t n)
{
	seed = seed * 6364136223846793005ull + 1442695040888963407ull;
	return (uint32_t)(seed >> 33) % n;
}

const char *const words[] = {
	"Microsoft", "Windows", "CurrentVersion", "Explorer", "Shell", "Extensions", "Settings",
	"Policies", "Classes", "Interface", "TypeLib", "Component", "Install", "Uninstall",
	"Properties", "Display", "Version", "Path", "Enabled", "Default", "Language", "Options",
	"Control", "Services", "Parameters", "Security", "Common", "Data", "Cache", "Config",
	"Driver", "Device", "Network", "Profile", "User", "System", "Update", "Help", "Tools",
	"Font", "Media", "Player", "Audio", "Video", "Print", "Search", "Index", "Store", "App",
	"Package", "Manifest", "Resource", "Local", "Global", "Value", "Name", "Type", "Mode",
	"Flags", "Level", "Count", "Time", "Status", "Feature", "Setup", "Office", "Runtime",
	"Framework", "Server", "Client", "Proxy", "Crypto", "Provider", "Handler", "Class",
	"Open", "Command", "Icon", "Menu", "Context", "File", "Folder", "Info", "Id", "Key",
	"Caf\xc3\xa9", "Se\xc3\xb1or", "\303\234bersicht",
};
const size_t word_count = sizeof(words) / sizeof(words[0]);

std::string guid()
{
	char b[40];
	snprintf(b, sizeof(b), "{%08X-%04X-%04X-%04X-%04X%08X}", rnd(0xFFFFFFFF), rnd(0x10000),
	    rnd(0x10000), rnd(0x10000), rnd(0x10000), rnd(0xFFFFFFFF));
	return b;
}

/* A name of one to three words, as real names are, now and then numbered. */
std::string words_name()
{
	std::string s = words[rnd(word_count)];
	int n = rnd(10);
	if (n >= 4)
		s += words[rnd(word_count)];
	if (n >= 8)
		s += words[rnd(word_count)];
	if (rnd(6) == 0)
		s += std::to_string(rnd(100));
	if (rnd(12) == 0)
		s = "." + s.substr(0, 3 + rnd(3));
	return s;
}

std::string lower(std::string s)
{
	for (char &c : s)
		if (c >= 'A' && c <= 'Z')
			c = (char)(c - 'A' + 'a');
	return s;
}

struct Shape {
	std::vector<Node> nodes;

	int add(int parent, std::string name)
	{
		Node &p = nodes[parent];
		size_t room = LONGEST_PATH - (p.path_len + (p.depth > 0));
		if (name.size() > room)
			name.resize(room);
		std::string base = name;
		for (int i = 2; !nodes[parent].kid_names.insert(lower(name)).second; i++) {
			name = base.substr(0, std::min(base.size(), room > 3 ? room - 3 : 0)) + std::to_string(i);
		}
		Node n;
		n.name = name;
		n.parent = parent;
		n.depth = nodes[parent].depth + 1;
		n.path_len = nodes[parent].path_len + (nodes[parent].depth > 0) + name.size();
		nodes.push_back(n);
		nodes[parent].kids.push_back((int)nodes.size() - 1);
		return (int)nodes.size() - 1;
	}

	void value(int k, std::string name)
	{
		std::string base = name;
		for (int i = 2; !nodes[k].lower.insert(lower(name)).second; i++)
			name = base + std::to_string(i);
		nodes[k].values.push_back(name);
	}
};

/*
 * Up to budget keys below at, spread as a real hive's are: bushy near the
 * top, thin below; how many were made.
 */
long grow(Shape &s, int at, long budget)
{
	long made = 0;
	while (made < budget && s.nodes[(size_t)at].depth < 15 &&
	    s.nodes[(size_t)at].path_len < LONGEST_PATH - 20) {
		int k = s.add(at, rnd(7) == 0 ? guid() : words_name());
		made++;
		long d = s.nodes[(size_t)k].depth, cap = std::min(budget - made, 40000 / (d * d * d) + 1);
		if (cap > 0 && rnd(5) < 3)
			made += grow(s, k, (long)rnd((uint32_t)cap + 1));
	}
	return made;
}

Shape make_shape()
{
	Shape s;
	Node top;
	top.parent = -1;
	top.depth = 0;
	top.path_len = 0;
	s.nodes.push_back(top);
	int classes = s.add(0, "Classes"), clsid = s.add(classes, "CLSID");
	for (int i = 0; i < BIG_KEY; i++) {
		int k = s.add(clsid, guid());
		if (rnd(2) == 0)
			s.value(s.add(k, "InprocServer32"), "ThreadingModel");
		if (rnd(5) == 0)
			s.add(k, "ProgID");
	}
	int ms = s.add(0, "Microsoft"), win = s.add(ms, "Windows"), cv = s.add(win, "CurrentVersion");
	int folders = s.add(s.add(cv, "Installer"), "Folders");
	for (int i = 0; i < MANY_VALUES; i++)
		s.value(folders, "C:\\Program Files\\" + words_name() + "\\" + words_name() + "\\");
	/* The deepest path: 17 levels, 293 characters. */
	int at = cv;
	while (s.nodes[at].depth < DEEPEST - 1)
		at = s.add(at, words_name().substr(0, 16));
	std::string last(LONGEST_PATH - s.nodes[at].path_len - 1, 'x');
	s.value(s.add(at, last), "Deepest");
	const char *const tops[] = { "Microsoft", "Wow6432Node", "Policies", "Clients", "RegisteredApplications", "Intel", "Google" };
	for (int i = 0; s.nodes.size() < (size_t)KEYS; i = (i + 1) % 7) {
		int t = i == 0 ? ms : s.add(0, tops[i]);
		grow(s, t, std::min(KEYS - (long)s.nodes.size(), i == 0 ? 60000L : 12000L));
	}
	/* Defaults first, on keys at random; then named values, many on few keys. */
	long values = 0, defaults = 0;
	for (const Node &n : s.nodes)
		values += (long)n.values.size();
	while (defaults < DEFAULTS) {
		int k = (int)rnd((uint32_t)s.nodes.size());
		if (s.nodes[k].lower.insert("").second) {
			s.nodes[k].values.insert(s.nodes[k].values.begin(), "");
			defaults++;
			values++;
		}
	}
	while (values < VALUES) {
		uint32_t r = rnd(1000000);
		int k = (int)((uint64_t)r * r / 1000000 * r / 1000000 * s.nodes.size() / 1000000);
		if (k == folders || k == 0)
			continue;
		s.value(k, words_name());
		values++;
	}
	return s;
}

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

size_t cell_size(size_t n)
{
	return (n + 4 + 7) / 8 * 8;
}

/* A name as the hive holds it: Latin-1 bytes of UTF-8 that has only such. */
std::string latin1(const std::string &s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		unsigned char c = (unsigned char)s[i];
		if (c >= 0xC2 && c < 0xC4 && i + 1 < s.size()) {
			out += (char)((c & 0x1F) << 6 | ((unsigned char)s[++i] & 0x3F));
			continue;
		}
		out += (char)c;
	}
	return out;
}

/* Subkey lists of more than this are split below an ri, as Windows splits them. */
const size_t LEAF = 500;

struct Place {
	uint32_t nk, values, list;
	std::vector<uint32_t> vks, data, leaves;
};

/* Bytes of a value's data: text of real lengths, most short; none for some. */
uint32_t data_size(size_t key, size_t value)
{
	uint32_t r = (uint32_t)((key * 2654435761u) ^ (value * 40503u)) % 1000;
	return r < 300 ? 4 : 2 * (6 + r * r / 11500);
}

}

bool write_software_hive(const std::string &file, std::string *why)
{
	Shape s = make_shape();
	std::vector<Node> &nodes = s.nodes;
	std::vector<std::string> names(nodes.size());
	for (size_t i = 0; i < nodes.size(); i++) {
		names[i] = i == 0 ? "ROOT" : latin1(nodes[i].name);
		std::vector<int> &kids = nodes[i].kids;
		std::sort(kids.begin(), kids.end(), [&](int a, int b) {
			std::string x = nodes[a].name, y = nodes[b].name;
			for (char &c : x)
				c = (char)toupper((unsigned char)c);
			for (char &c : y)
				c = (char)toupper((unsigned char)c);
			return x < y;
		});
	}
	/* Every cell's place first, then the bytes. */
	const uint32_t sk = 0x20, sk_size = 0x28;
	uint32_t at = sk + sk_size;
	std::vector<Place> p(nodes.size());
	for (size_t i = 0; i < nodes.size(); i++) {
		Node &n = nodes[i];
		p[i].nk = at;
		at += (uint32_t)cell_size(0x4C + names[i].size());
		p[i].values = n.values.empty() ? 0xFFFFFFFF : at;
		if (!n.values.empty())
			at += (uint32_t)cell_size(4 * n.values.size());
		for (const std::string &v : n.values) {
			p[i].vks.push_back(at);
			at += (uint32_t)cell_size(0x14 + latin1(v).size());
			uint32_t d = data_size(i, p[i].vks.size() - 1);
			p[i].data.push_back(d <= 4 ? 0 : at);
			if (d > 4)
				at += (uint32_t)cell_size(d);
		}
		p[i].list = n.kids.empty() ? 0xFFFFFFFF : at;
		if (n.kids.size() > LEAF) {
			size_t leaves = (n.kids.size() + LEAF - 1) / LEAF;
			at += (uint32_t)cell_size(4 + 4 * leaves);
			for (size_t l = 0; l < leaves; l++) {
				p[i].leaves.push_back(at);
				at += (uint32_t)cell_size(4 + 8 * std::min(LEAF, n.kids.size() - l * LEAF));
			}
		} else if (!n.kids.empty()) {
			p[i].leaves.push_back(at);
			at += (uint32_t)cell_size(4 + 8 * n.kids.size());
		}
	}
	uint32_t bin = (at + 8 + 4095) / 4096 * 4096;
	std::string b = empty_hive("SOFTWARE").substr(0, 4096);
	b.resize(4096 + bin, '\0');
	put32(b, 0x24, p[0].nk);
	put32(b, 0x28, bin);
	uint32_t sum = 0;
	for (int i = 0; i < 127; i++)
		sum ^= (uint32_t)(unsigned char)b[4 * i] | (uint32_t)(unsigned char)b[4 * i + 1] << 8 |
		    (uint32_t)(unsigned char)b[4 * i + 2] << 16 | (uint32_t)(unsigned char)b[4 * i + 3] << 24;
	put32(b, 0x1FC, sum);
	char *h = &b[4096];
	memcpy(h, "hbin", 4);
	put32(b, 4096 + 8, bin);
	auto cell = [&](uint32_t off, size_t n, const char *sig) {
		put32(b, 4096 + off, (uint32_t)-(int32_t)cell_size(n));
		if (sig != nullptr)
			memcpy(h + off + 4, sig, 2);
		return (size_t)4096 + off + 4;
	};
	size_t c = cell(sk, sk_size - 4, "sk");
	put32(b, c + 4, sk);
	put32(b, c + 8, sk);
	put32(b, c + 12, (uint32_t)nodes.size());
	put32(b, c + 16, 20);
	b[c + 20] = 1;
	put16(b, c + 22, 0x8004);
	for (size_t i = 0; i < nodes.size(); i++) {
		Node &n = nodes[i];
		c = cell(p[i].nk, 0x4C + names[i].size(), "nk");
		put16(b, c + 2, i == 0 ? 0x2C : 0x20);
		put32(b, c + 16, i == 0 ? 0xFFFFFFFF : p[(size_t)n.parent].nk);
		put32(b, c + 20, (uint32_t)n.kids.size());
		put32(b, c + 28, p[i].list);
		put32(b, c + 32, 0xFFFFFFFF);
		put32(b, c + 36, (uint32_t)n.values.size());
		put32(b, c + 40, p[i].values);
		put32(b, c + 44, sk);
		put32(b, c + 48, 0xFFFFFFFF);
		uint32_t longest = 0, longest_value = 0;
		for (int k : n.kids)
			longest = std::max(longest, (uint32_t)names[(size_t)k].size() * 2);
		for (const std::string &v : n.values)
			longest_value = std::max(longest_value, (uint32_t)latin1(v).size() * 2);
		put32(b, c + 52, longest);
		put32(b, c + 60, longest_value);
		put32(b, c + 64, 4);
		put16(b, c + 72, (uint16_t)names[i].size());
		memcpy(&b[c + 76], names[i].data(), names[i].size());
		if (!n.values.empty()) {
			c = cell(p[i].values, 4 * n.values.size(), nullptr);
			for (size_t v = 0; v < n.values.size(); v++)
				put32(b, c + 4 * v, p[i].vks[v]);
		}
		for (size_t v = 0; v < n.values.size(); v++) {
			std::string name = latin1(n.values[v]);
			c = cell(p[i].vks[v], 0x14 + name.size(), "vk");
			put16(b, c + 2, (uint16_t)name.size());
			uint32_t d = data_size(i, v);
			put32(b, c + 4, d <= 4 ? 0x80000004 : d);
			put32(b, c + 8, d <= 4 ? (uint32_t)v : p[i].data[v]);
			put32(b, c + 12, d <= 4 ? 4 : 1);
			put16(b, c + 16, name.empty() ? 0 : 1);
			memcpy(&b[c + 20], name.data(), name.size());
			if (d > 4) {
				c = cell(p[i].data[v], d, nullptr);
				for (uint32_t k = 0; k + 2 < d; k += 2)
					b[c + k] = (char)('a' + k % 26);
			}
		}
		if (n.kids.empty())
			continue;
		if (n.kids.size() > LEAF) {
			c = cell(p[i].list, 4 + 4 * p[i].leaves.size(), "ri");
			put16(b, c + 2, (uint16_t)p[i].leaves.size());
			for (size_t l = 0; l < p[i].leaves.size(); l++)
				put32(b, c + 4 + 4 * l, p[i].leaves[l]);
		}
		for (size_t l = 0; l < p[i].leaves.size(); l++) {
			size_t from = l * LEAF, count = std::min(LEAF, n.kids.size() - from);
			c = cell(p[i].leaves[l], 4 + 8 * count, "lf");
			put16(b, c + 2, (uint16_t)count);
			for (size_t k = 0; k < count; k++) {
				size_t kid = (size_t)n.kids[from + k];
				put32(b, c + 4 + 8 * k, p[kid].nk);
				memcpy(&b[c + 8 + 8 * k], names[kid].data(), std::min((size_t)4, names[kid].size()));
			}
		}
	}
	/* The rest of the bin, free. */
	put32(b, 4096 + at, bin - at);
	FILE *f = fopen(file.c_str(), "wb");
	if (f == nullptr || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f) != 0) {
		if (why != nullptr)
			*why = "cannot write " + file;
		return false;
	}
	return true;
}
