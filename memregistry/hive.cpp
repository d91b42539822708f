/*
 * Hive files, read with hivex into tables of their own, as Windows loads
 * an app hive: the keys in the hive's order, the values in the order the
 * hive holds them.  Nothing a file holds is trusted: each key is loaded
 * once however often cells point at it, no deeper than a hive goes, and
 * what cannot be read is left out and counted.  hivex finds the cells;
 * names are read from the cells' own bytes, as the registry reads them,
 * so that a name no conversion takes (a lone surrogate) is kept as it is.
 *
 * The tables are read whole at the load, so that the faults are known
 * then, and hold a name in the file's own encoding: each key of the tree
 * is made from them when first asked for, and given up again when its
 * last handle closes, so that a walk holds the keys of one path.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include <hivex.h>

#include "rooms.h"

namespace memreg {

/*
 * A hive as it was loaded: each key's name, its subkeys (one after
 * another in nodes, in the hive's order, and by name in sorted) and its
 * values.  A name is Latin-1 bytes, or UTF-16LE where wide is set, in
 * text.
 */
struct Hive {
	struct Name {
		uint32_t at;
		uint32_t len : 31, wide : 1;
	};
	struct Node {
		Name name;
		uint32_t kids, kid_count, sorted, values, value_count;
	};
	std::string text;
	std::vector<Node> nodes;
	std::vector<uint32_t> sorted;
	std::vector<Name> values;
};

namespace {

/* Levels below a hive's top key, as Windows documents its limit. */
const int hive_depth = 512;
/* The longest key name Windows takes, in UTF-16 units. */
const size_t hive_key_name = 255;
/* Where a key's or value's name lies in its cell, and its flags. */
const size_t nk_flags = 6, nk_name_len = 0x4C, nk_name = 0x50;
const size_t vk_name_len = 6, vk_flags = 0x14, vk_name = 0x18;

/* \REGISTRY\A, which no name below \REGISTRY reaches. */
std::shared_ptr<Key> app_hives;

/* The file's bytes as hivex maps them, or as mapped here where it does not. */
struct Bytes {
	const unsigned char *p;
	size_t size;
	void *own;
};

struct Loader {
	hive_h *h;
	memreg_hive_faults *f;
	Bytes file;
	Hive *hive;
	/* Cells of keys loaded, a bit for each four bytes: a key met again is left out. */
	std::vector<uint64_t> seen;
	/* One key's subkeys or values, as read, before the names held twice are left out. */
	std::vector<hive_node_h> cells;
	std::vector<Hive::Name> names;
	std::vector<uint32_t> order;
};

struct Frame {
	hive_node_h cell;
	uint32_t node;
	int depth;
};

uint32_t le32(const unsigned char *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

unsigned le16(const unsigned char *p)
{
	return (unsigned)p[0] | (unsigned)p[1] << 8;
}

/*
 * hivex maps the file read only; its mapping is found by the file's
 * device and inode, so that the bytes are held once.  Where it is not
 * found, the file is mapped here.
 */
Bytes map_file(const char *name)
{
	struct stat st;
	Bytes b = { nullptr, 0, nullptr };
	if (stat(name, &st) != 0 || st.st_size <= 0)
		return b;
	size_t size = (size_t)st.st_size;
	FILE *maps = fopen("/proc/self/maps", "r");
	char line[4096];
	while (maps != nullptr && fgets(line, sizeof(line), maps) != nullptr) {
		unsigned long from, to, off, ino;
		unsigned major, minor;
		char perms[8];
		if (sscanf(line, "%lx-%lx %7s %lx %x:%x %lu", &from, &to, perms, &off, &major, &minor, &ino) == 7 &&
		    off == 0 && ino == st.st_ino && makedev(major, minor) == st.st_dev && perms[0] == 'r' &&
		    to - from >= size) {
			b.p = (const unsigned char *)from;
			b.size = size;
			break;
		}
	}
	if (maps != nullptr)
		fclose(maps);
	if (b.p != nullptr)
		return b;
	int fd = open(name, O_RDONLY);
	void *m = fd < 0 ? MAP_FAILED : mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
	if (fd >= 0)
		close(fd);
	if (m != MAP_FAILED) {
		b.p = (const unsigned char *)m;
		b.size = size;
		b.own = m;
	}
	return b;
}

/* A large table backed by huge pages where the system has them: its first touch faults far less often. */
void advise_large(const void *p, size_t n)
{
#ifdef MADV_HUGEPAGE
	uintptr_t from = ((uintptr_t)p + 0x1FFFFF) & ~(uintptr_t)0x1FFFFF, to = ((uintptr_t)p + n) & ~(uintptr_t)0x1FFFFF;
	if (to > from)
		madvise((void *)from, to - from, MADV_HUGEPAGE);
#else
	(void)p;
	(void)n;
#endif
}

/* How many bytes the used cell at off holds, its size field too; 0 for none. */
size_t cell_size(const Bytes &b, size_t off)
{
	if (b.p == nullptr || b.size < 4 || off < 4096 || off > b.size - 4)
		return 0;
	int32_t n = (int32_t)le32(b.p + off);
	if (n >= 0 || (size_t)-(int64_t)n > b.size - off)
		return 0;
	return (size_t)-(int64_t)n;
}

/*
 * The name of the key or value whose cell is at off, into text: false
 * when it lies outside its cell (a cell not read) or is UTF-16 of an odd
 * length (a name not converted).
 */
bool read_name(Loader &l, size_t off, bool key, Hive::Name &out)
{
	const Bytes &b = l.file;
	size_t cell = cell_size(b, off), at = key ? nk_name : vk_name;
	if (cell < at) {
		l.f->cells++;
		return false;
	}
	size_t n = le16(b.p + off + (key ? nk_name_len : vk_name_len));
	bool latin = key ? (le16(b.p + off + nk_flags) & 0x20) != 0 : (le16(b.p + off + vk_flags) & 1) != 0;
	if (n > cell - at) {
		l.f->cells++;
		return false;
	}
	if (!latin && n % 2 != 0) {
		l.f->names++;
		return false;
	}
	out.at = (uint32_t)l.hive->text.size();
	out.len = (uint32_t)(latin ? n : n / 2);
	out.wide = !latin;
	/* A wide name of Latin-1 alone is kept as its bytes. */
	bool narrow = !latin;
	for (size_t i = 1; narrow && i < n; i += 2)
		narrow = b.p[off + at + i] == 0;
	if (narrow) {
		for (size_t i = 0; i < n; i += 2)
			l.hive->text += (char)b.p[off + at + i];
		out.wide = 0;
	} else
		l.hive->text.append((const char *)b.p + off + at, n);
	return true;
}

/* A name of the tables as UTF-16, into out. */
void name_of(const Hive &h, const Hive::Name &n, std::u16string &out)
{
	const unsigned char *p = (const unsigned char *)h.text.data() + n.at;
	out.resize(n.len);
	char16_t *o = &out[0];
	if (n.wide)
		for (size_t i = 0; i < n.len; i++)
			o[i] = (char16_t)le16(p + 2 * i);
	else
		for (size_t i = 0; i < n.len; i++)
			o[i] = p[i];
}

/* Names are compared as the registry compares them, case aside. */
int compare_names(const Hive &h, const Hive::Name &a, const Hive::Name &b)
{
	const unsigned char *p = (const unsigned char *)h.text.data() + a.at,
	    *q = (const unsigned char *)h.text.data() + b.at;
	size_t n = std::min(a.len, b.len);
	for (size_t i = 0; i < n; i++) {
		char16_t x = a.wide ? (char16_t)le16(p + 2 * i) : (char16_t)p[i],
		    y = b.wide ? (char16_t)le16(q + 2 * i) : (char16_t)q[i];
		if (x == y)
			continue;
		/* ASCII folds as A to Z; lower has the rest. */
		x = x < 0x80 ? (char16_t)(x >= 'A' && x <= 'Z' ? x + 32 : x) : lower(x);
		y = y < 0x80 ? (char16_t)(y >= 'A' && y <= 'Z' ? y + 32 : y) : lower(y);
		if (x != y)
			return x < y ? -1 : 1;
	}
	return a.len < b.len ? -1 : a.len > b.len;
}

/*
 * l.names by name into l.order, the first of the hive's order first;
 * the later of two held alike are marked (all bits set) and counted.
 */
void sort_names(Loader &l)
{
	const Hive &h = *l.hive;
	auto before = [&](uint32_t a, uint32_t b) {
		return compare_names(h, l.names[a], l.names[b]) < 0;
	};
	l.order.resize(l.names.size());
	std::iota(l.order.begin(), l.order.end(), 0);
	/* Most keys hold a few names, sorted in place without a buffer. */
	if (l.order.size() > 16)
		std::stable_sort(l.order.begin(), l.order.end(), before);
	for (size_t i = 1; l.order.size() <= 16 && i < l.order.size(); i++)
		for (size_t j = i; j > 0 && before(l.order[j], l.order[j - 1]); j--)
			std::swap(l.order[j], l.order[j - 1]);
	for (size_t i = l.order.size(); i-- > 1;)
		if (compare_names(h, l.names[l.order[i - 1]], l.names[l.order[i]]) == 0) {
			l.names[l.order[i]].len = 0x7FFFFFFF;
			l.f->twice++;
		}
}

bool held_twice(const Hive::Name &n)
{
	return n.len == 0x7FFFFFFF;
}

void load_values(Loader &l, hive_node_h cell, uint32_t node)
{
	errno = 0;
	hive_value_h *vals = hivex_node_values(l.h, cell);
	if (vals == nullptr) {
		l.f->lists++;
		return;
	}
	l.names.clear();
	Hive::Name name;
	for (size_t i = 0; vals[i] != 0; i++) {
		if (!read_name(l, vals[i], false, name))
			continue;
		if (name.len > longest_value_name) {
			l.f->long_names++;
			continue;
		}
		l.names.push_back(name);
	}
	free(vals);
	sort_names(l);
	Hive::Node &n = l.hive->nodes[node];
	n.values = (uint32_t)l.hive->values.size();
	for (const Hive::Name &v : l.names)
		if (!held_twice(v))
			l.hive->values.push_back(v);
	n.value_count = (uint32_t)(l.hive->values.size() - n.values);
}

/* Whether a name read from a hive can name a key the walk opens. */
bool key_name_fits(Loader &l, const Hive::Name &name)
{
	if (name.len > hive_key_name) {
		l.f->long_names++;
		return false;
	}
	const unsigned char *p = (const unsigned char *)l.hive->text.data() + name.at;
	bool slash = false;
	for (size_t i = 0; i < name.len && !slash; i++)
		slash = name.wide ? le16(p + 2 * i) == '\\' : p[i] == '\\';
	if (name.len == 0 || slash) {
		l.f->names++;
		return false;
	}
	return true;
}

/* Whether the key at cell was met before; marks it met. */
bool met(Loader &l, hive_node_h cell)
{
	size_t bit = cell / 4;
	if (bit / 64 >= l.seen.size())
		l.seen.resize(bit / 64 + 1);
	uint64_t &w = l.seen[bit / 64], m = (uint64_t)1 << (bit % 64);
	bool was = (w & m) != 0;
	w |= m;
	return was;
}

/* Tables the subkeys of one key, in the hive's order, and stacks them. */
void load_subkeys(Loader &l, const Frame &at, std::vector<Frame> &stack)
{
	errno = 0;
	hive_node_h *kids = hivex_node_children(l.h, at.cell);
	if (kids == nullptr) {
		l.f->lists++;
		return;
	}
	l.names.clear();
	l.cells.clear();
	Hive::Name name;
	for (size_t i = 0; kids[i] != 0; i++) {
		if (at.depth >= hive_depth) {
			l.f->deep++;
			continue;
		}
		if (met(l, kids[i])) {
			l.f->loops++;
			continue;
		}
		if (!read_name(l, kids[i], true, name) || !key_name_fits(l, name))
			continue;
		l.names.push_back(name);
		l.cells.push_back(kids[i]);
	}
	free(kids);
	sort_names(l);
	Hive &h = *l.hive;
	uint32_t first = (uint32_t)h.nodes.size(), sorted = (uint32_t)h.sorted.size();
	/* The kept, in the hive's order; the place of each in it, by name. */
	std::vector<uint32_t> &place = l.order;
	std::vector<uint32_t> kept(l.names.size());
	for (size_t i = 0; i < l.names.size(); i++) {
		kept[i] = (uint32_t)(h.nodes.size() - first);
		if (held_twice(l.names[i]))
			continue;
		h.nodes.push_back({ l.names[i], 0, 0, 0, 0, 0 });
		stack.push_back({ l.cells[i], (uint32_t)h.nodes.size() - 1, at.depth + 1 });
	}
	for (uint32_t i : place)
		if (!held_twice(l.names[i]))
			h.sorted.push_back(kept[i]);
	Hive::Node &n = h.nodes[at.node];
	n.kids = first;
	n.kid_count = (uint32_t)h.nodes.size() - first;
	n.sorted = sorted;
}

/* The file's name in bytes, as the units U+DC80 to U+DCFF keep them. */
std::string file_bytes(const char16_t *w)
{
	std::string s;
	for (size_t i = 0; w[i] != 0; i++) {
		uint32_t c = w[i];
		if (c >= 0xDC80 && c <= 0xDCFF) {
			s += (char)(c - 0xDC00);
			continue;
		}
		if (c >= 0xD800 && c < 0xDC00 && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000)
			c = 0x10000 + ((c - 0xD800) << 10) + (w[++i] - 0xDC00);
		if (c < 0x80)
			s += (char)c;
		else if (c < 0x800)
			s += { (char)(0xC0 | c >> 6), (char)(0x80 | (c & 0x3F)) };
		else if (c < 0x10000)
			s += { (char)(0xE0 | c >> 12), (char)(0x80 | (c >> 6 & 0x3F)), (char)(0x80 | (c & 0x3F)) };
		else
			s += { (char)(0xF0 | c >> 18), (char)(0x80 | (c >> 12 & 0x3F)),
			    (char)(0x80 | (c >> 6 & 0x3F)), (char)(0x80 | (c & 0x3F)) };
	}
	return s;
}


/* The key of the tables' node i, below parent. */
std::shared_ptr<Key> make_key(Key *parent, uint32_t i)
{
	std::shared_ptr<Key> k = std::make_shared<Key>();
	name_of(*parent->hive, parent->hive->nodes[i].name, k->name);
	k->parent = parent;
	k->hive = parent->hive;
	k->node = i;
	return k;
}

}

bool from_utf8(const char *s, size_t n, std::u16string &out, bool escape)
{
	const unsigned char *p = (const unsigned char *)s;
	out.clear();
	for (size_t i = 0; i < n;) {
		uint32_t c = p[i];
		size_t need, k = 1;
		if (c < 0x80)
			need = 0;
		else if (c >= 0xC2 && c < 0xE0)
			need = 1, c &= 0x1F;
		else if (c >= 0xE0 && c < 0xF0)
			need = 2, c &= 0x0F;
		else if (c >= 0xF0 && c < 0xF5)
			need = 3, c &= 0x07;
		else
			need = 9;
		if (need != 9 && n - i > need)
			for (; k <= need && (p[i + k] & 0xC0) == 0x80; k++)
				c = c << 6 | (p[i + k] & 0x3F);
		if (need == 9 || k <= need || (need == 2 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) ||
		    (need == 3 && (c < 0x10000 || c > 0x10FFFF))) {
			if (!escape)
				return false;
			out += (char16_t)(0xDC00 | p[i++]);
			continue;
		}
		i += need + 1;
		if (c >= 0x10000) {
			c -= 0x10000;
			out += (char16_t)(0xD800 | c >> 10);
			out += (char16_t)(0xDC00 | (c & 0x3FF));
		} else
			out += (char16_t)c;
	}
	return true;
}

void read_in(Key *k)
{
	if (!k->hive || k->read_in)
		return;
	k->read_in = true;
	const Hive &h = *k->hive;
	const Hive::Node &n = h.nodes[k->node];
	/* Made in the hive's order; kept by name, as the platform keeps them. */
	std::vector<std::shared_ptr<Key>> made(n.kid_count);
	for (uint32_t i = 0; i < n.kid_count; i++)
		made[i] = make_key(k, n.kids + i);
	k->listed.reserve(n.kid_count);
	k->subkeys.reserve(n.kid_count);
	for (uint32_t i = 0; i < n.kid_count; i++)
		k->listed.push_back(made[i].get());
	for (uint32_t i = 0; i < n.kid_count; i++)
		k->subkeys.push_back(std::move(made[h.sorted[n.sorted + i]]));
	k->values.resize(n.value_count);
	for (uint32_t i = 0; i < n.value_count; i++) {
		name_of(h, h.values[n.values + i], k->values[i].name);
		k->values[i].type = REG_NONE;
	}
}

void give_up(Key *k)
{
	if (!k->hive || !k->read_in || k->pinned || k->handles > 0 || !k->subkey_faults.empty() ||
	    !k->value_faults.empty())
		return;
	for (const auto &s : k->subkeys)
		if (s.use_count() > 1 || s->handles > 0 || s->pinned)
			return;
	std::vector<Key *>().swap(k->listed);
	std::vector<std::shared_ptr<Key>>().swap(k->subkeys);
	std::vector<Value>().swap(k->values);
	k->read_in = false;
}

void pin(Key *k)
{
	for (; k != nullptr && k->hive && !k->pinned; k = k->parent) {
		read_in(k);
		k->pinned = true;
	}
}

Key *hives_top()
{
	if (!app_hives) {
		app_hives = std::make_shared<Key>();
		app_hives->name = u"A";
		app_hives->path = "\\REGISTRY\\A";
		app_hives->parent = top().get();
	}
	return app_hives.get();
}

/* What the last load left out. */
memreg_hive_faults last_faults;

/* What hivex's open failing says, as the platform's loader says it. */
LONG open_failed()
{
	return errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND :
	    errno == EACCES || errno == EPERM || errno == EISDIR ? ERROR_ACCESS_DENIED :
	    errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BADDB;
}

std::shared_ptr<Key> load_tree(const char16_t *file, LONG *status)
{
	static unsigned loads;
	memreg_hive_faults *f = &last_faults;
	std::string name = file_bytes(file);
	struct stat st;
	/* The platform refuses a folder as it refuses a file it may not read. */
	if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
		*status = ERROR_ACCESS_DENIED;
		return nullptr;
	}
	errno = 0;
	hive_h *h = hivex_open(name.c_str(), 0);
	/* A hive hivex refuses may be read in part, skipping what cannot be read. */
	if (h == nullptr && (*status = open_failed()) == ERROR_BADDB) {
		h = hivex_open(name.c_str(), HIVEX_OPEN_UNSAFE);
		f->unsafe = h != nullptr;
	}
	if (h == nullptr)
		return nullptr;
	std::shared_ptr<Hive> hive = std::make_shared<Hive>();
	Loader l = { h, f, map_file(name.c_str()), hive.get(), {}, {}, {}, {} };
	std::shared_ptr<Key> top = std::make_shared<Key>();
	std::string n = "{" + std::to_string(++loads) + "}";
	top->name.assign(n.begin(), n.end());
	top->parent = hives_top();
	name_path(top.get());
	/*
	 * Room for as many keys and values as the file can hold (an nk cell
	 * takes 80 bytes at least, a vk 24), so that the tables never move:
	 * pages not written to are never touched.  Past 256 MB they grow.
	 */
	size_t most = std::min(l.file.size, (size_t)1 << 28);
	hive->text.reserve(most);
	hive->nodes.reserve(most / 80 + 1);
	hive->sorted.reserve(most / 80 + 1);
	hive->values.reserve(most / 24 + 1);
	l.seen.reserve(most / 256 + 1);
	advise_large(hive->text.data(), hive->text.capacity());
	advise_large(hive->nodes.data(), hive->nodes.capacity() * sizeof(Hive::Node));
	advise_large(hive->values.data(), hive->values.capacity() * sizeof(Hive::Name));
	std::vector<Frame> stack;
	hive->nodes.push_back({ { 0, 0, 0 }, 0, 0, 0, 0, 0 });
	hive_node_h root = hivex_root(h);
	if (root == 0)
		f->cells++;
	else {
		met(l, root);
		stack.push_back({ root, 0, 0 });
	}
	while (!stack.empty()) {
		Frame at = stack.back();
		stack.pop_back();
		load_subkeys(l, at, stack);
		load_values(l, at.cell, at.node);
	}
	if (l.file.own != nullptr)
		munmap(l.file.own, l.file.size);
	hivex_close(h);
	top->hive = std::move(hive);
	top->node = 0;
	*status = ERROR_SUCCESS;
	return top;
}

}

void memreg_last_faults(struct memreg_hive_faults *out)
{
	*out = memreg::last_faults;
}
