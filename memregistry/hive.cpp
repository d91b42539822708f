/*
 * Hive files, read with hivex into a tree of their own, as Windows loads
 * an app hive: the keys in the hive's order, the values in the order the
 * hive holds them.  Nothing a file holds is trusted: each key is loaded
 * once however often cells point at it, no deeper than a hive goes, and
 * what cannot be read is left out and counted.
 */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <numeric>
#include <unordered_set>
#include <vector>

#include <hivex.h>

#include "rooms.h"

namespace memreg {

namespace {

/* Levels below a hive's top key, as Windows documents its limit. */
const int hive_depth = 512;
/* The longest key name Windows takes, in UTF-16 units. */
const size_t hive_key_name = 255;

/* \REGISTRY\A, which no name below \REGISTRY reaches. */
std::shared_ptr<Key> app_hives;

struct Loader {
	hive_h *h;
	memreg_hive_faults *f;
	/* Cells of keys loaded: a key met again is left out. */
	std::unordered_set<hive_node_h> seen;
};

struct Frame {
	hive_node_h node;
	Key *key;
	int depth;
};

/*
 * A name hivex reads, or false: counted as a cell that could not be read,
 * or as a name that could not be converted.
 */
bool read_name(Loader &l, char *s, size_t n, std::u16string &out)
{
	if (s == nullptr) {
		if (errno == EILSEQ || errno == EINVAL)
			l.f->names++;
		else
			l.f->cells++;
		return false;
	}
	bool ok = from_utf8(s, n, out, false);
	free(s);
	if (!ok)
		l.f->names++;
	return ok;
}

/*
 * Which of names, in the order given, are met before in it (case aside):
 * the later ones are left out, as a key holds a name once.
 */
std::vector<bool> repeated(const std::vector<const std::u16string *> &names)
{
	std::vector<size_t> at(names.size());
	std::iota(at.begin(), at.end(), 0);
	std::stable_sort(at.begin(), at.end(), [&](size_t a, size_t b) {
		return compare(*names[a], *names[b]) < 0;
	});
	std::vector<bool> again(names.size(), false);
	for (size_t i = 1; i < at.size(); i++)
		if (compare(*names[at[i - 1]], *names[at[i]]) == 0)
			again[at[i]] = true;
	return again;
}

void load_values(Loader &l, hive_node_h node, Key *k)
{
	errno = 0;
	hive_value_h *vals = hivex_node_values(l.h, node);
	if (vals == nullptr) {
		l.f->lists++;
		return;
	}
	std::vector<Value> got;
	std::u16string name;
	for (size_t i = 0; vals[i] != 0; i++) {
		errno = 0;
		size_t n = hivex_value_key_len(l.h, vals[i]);
		if (n == 0 && errno != 0) {
			read_name(l, nullptr, 0, name);
			continue;
		}
		if (!read_name(l, hivex_value_key(l.h, vals[i]), n, name))
			continue;
		if (name.size() > longest_value_name) {
			l.f->long_names++;
			continue;
		}
		got.push_back({ name, REG_NONE });
	}
	free(vals);
	std::vector<const std::u16string *> names;
	for (const Value &v : got)
		names.push_back(&v.name);
	std::vector<bool> again = repeated(names);
	for (size_t i = 0; i < got.size(); i++)
		if (again[i])
			l.f->twice++;
		else
			k->values.push_back(std::move(got[i]));
}

/* Whether a name read from a hive can name a key the walk opens. */
bool key_name_fits(Loader &l, const std::u16string &name)
{
	if (name.size() > hive_key_name) {
		l.f->long_names++;
		return false;
	}
	if (name.empty() || name.find(u'\\') != std::u16string::npos) {
		l.f->names++;
		return false;
	}
	return true;
}

/* Makes the subkeys of one key, in the hive's order, and stacks them. */
void load_subkeys(Loader &l, const Frame &at, std::vector<Frame> &stack)
{
	errno = 0;
	hive_node_h *kids = hivex_node_children(l.h, at.node);
	if (kids == nullptr) {
		l.f->lists++;
		return;
	}
	std::vector<std::shared_ptr<Key>> made;
	std::vector<hive_node_h> cells;
	std::u16string name;
	for (size_t i = 0; kids[i] != 0; i++) {
		if (at.depth >= hive_depth) {
			l.f->deep++;
			continue;
		}
		if (!l.seen.insert(kids[i]).second) {
			l.f->loops++;
			continue;
		}
		errno = 0;
		size_t n = hivex_node_name_len(l.h, kids[i]);
		if (n == 0 && errno != 0) {
			read_name(l, nullptr, 0, name);
			continue;
		}
		if (!read_name(l, hivex_node_name(l.h, kids[i]), n, name) || !key_name_fits(l, name))
			continue;
		std::shared_ptr<Key> k = std::make_shared<Key>();
		k->name = name;
		k->parent = at.key;
		name_path(k.get());
		made.push_back(std::move(k));
		cells.push_back(kids[i]);
	}
	free(kids);
	std::vector<const std::u16string *> names;
	for (const auto &k : made)
		names.push_back(&k->name);
	std::vector<bool> again = repeated(names);
	for (size_t i = 0; i < made.size(); i++) {
		if (again[i]) {
			l.f->twice++;
			continue;
		}
		at.key->listed.push_back(made[i].get());
		at.key->subkeys.push_back(made[i]);
		stack.push_back({ cells[i], made[i].get(), at.depth + 1 });
	}
	std::sort(at.key->subkeys.begin(), at.key->subkeys.end(),
	    [](const std::shared_ptr<Key> &a, const std::shared_ptr<Key> &b) {
		    return compare(a->name, b->name) < 0;
	    });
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
	if (h == nullptr) {
		*status = errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND :
		    errno == EACCES || errno == EPERM || errno == EISDIR ? ERROR_ACCESS_DENIED :
		    errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BADDB;
		return nullptr;
	}
	Loader l = { h, f, {} };
	std::shared_ptr<Key> top = std::make_shared<Key>();
	std::string n = "{" + std::to_string(++loads) + "}";
	top->name.assign(n.begin(), n.end());
	top->parent = hives_top();
	name_path(top.get());
	std::vector<Frame> stack;
	hive_node_h root = hivex_root(h);
	if (root == 0)
		f->cells++;
	else {
		l.seen.insert(root);
		stack.push_back({ root, top.get(), 0 });
	}
	while (!stack.empty()) {
		Frame at = stack.back();
		stack.pop_back();
		load_subkeys(l, at, stack);
		load_values(l, at.node, at.key);
	}
	hivex_close(h);
	*status = ERROR_SUCCESS;
	return top;
}

}

void memreg_last_faults(struct memreg_hive_faults *out)
{
	*out = memreg::last_faults;
}
