#include <errno.h>
#include <stdlib.h>
#include <string.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "memregistry_control.h"

namespace memreg {

namespace {

/* The roots hang below one top key, so that links can name any key. */
const char *const root_names[] = {
	"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
	"HKEY_USERS", "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
	"HKEY_DYN_DATA",
};
const char16_t *const root_real_names[] = {
	u"CLASSES_ROOT", u"CURRENT_USER", u"MACHINE", u"USER",
	u"PERFORMANCE_DATA", u"CURRENT_CONFIG", u"DYN_DATA",
};
const int root_count = 7;
/* How many links one open follows before it gives up, as Wine 8 does. */
const int link_hops = 32;
/* The clock, in 100 ns units since 1601: it starts in 2020 and each call takes 20 us. */
const uint64_t clock_start = 132223104000000000ull;
const uint64_t call_time = 200;
/* Windows' default clock tick, 15.625 ms. */
const uint64_t default_tick = 156250;

struct State {
	std::shared_ptr<Key> top;
	std::shared_ptr<Key> roots[root_count];
	/*
	 * Open handles, each a slot that keeps its key alive after the key is
	 * removed; a closed slot stays empty until reset, so that closing a
	 * handle twice is always seen.
	 */
	std::vector<std::shared_ptr<Key>> handles;
	/*
	 * Removed keys, kept until reset, so that a test holding one can
	 * still read it (removed is set) and what was asked of it.
	 */
	std::vector<std::shared_ptr<Key>> removed;
	int open_now = 0;
	int most_open = 0;
	int bad_closes = 0;
	unsigned code_page = 1252;
	bool values_sorted = false;
	uint64_t now = clock_start;
	uint64_t tick = default_tick;
	std::vector<std::string> calls;
	bool keep_calls = true;
	int sleeps = 0;
	size_t call_count = 0;
	std::string line;
	struct Hook {
		std::string prefix;
		int nth;
		std::function<void()> action;	/* empty: the call fails */
	};
	std::vector<Hook> hooks;
	bool random_fails = false;
	bool renames_stamp = false;
	int writes = 0;
	int writes_fail_from = 0;
	int writes_failing = 0;	/* 0: for good */
	unsigned longest_write = 0;
	int allocs = 0;
	int allocs_fail_from = 0;
	int allocs_failing = 0;	/* 0: for good */
};

State &state()
{
	static State s;
	return s;
}

struct cp_unit {
	uint16_t unit;
	uint16_t code;	/* one byte, or a lead byte and a trail byte */
};
#include "tables.inc"

/* Lower case as Wine's registry takes it, for every unit. */
char16_t lower(char16_t c)
{
	static const std::vector<char16_t> folded = [] {
		std::vector<char16_t> f(65536);
		for (size_t u = 0; u < f.size(); u++)
			f[u] = (char16_t)u;
		for (const fold_run &r : fold_runs)
			for (unsigned u = r.first; u <= r.last; u += r.step)
				f[u] = (char16_t)(u + r.delta);
		return f;
	}();
	return folded[c];
}

/*
 * What each unit converts to in a code page of single and double bytes,
 * as Wine's tables give it: listed, or ASCII and U+00A0 to U+00FF as
 * themselves, or "?".
 */
std::vector<uint16_t> codes(const cp_unit *units, size_t n)
{
	std::vector<uint16_t> codes(65536);
	for (size_t u = 0; u < codes.size(); u++)
		codes[u] = (uint16_t)(u < 0x80 || (u >= 0xA0 && u <= 0xFF) ? u : '?');
	for (size_t i = 0; i < n; i++)
		codes[units[i].unit] = units[i].code;
	return codes;
}

unsigned code_of(unsigned cp, char16_t c)
{
	static const std::vector<uint16_t> cp1252 = codes(cp1252_units,
	    sizeof(cp1252_units) / sizeof(cp1252_units[0]));
	static const std::vector<uint16_t> cp932 = codes(cp932_units,
	    sizeof(cp932_units) / sizeof(cp932_units[0]));
	return (cp == 932 ? cp932 : cp1252)[c];
}

/* Names compare in lower case, then by length, as Wine sorts them. */
int compare(const char16_t *a, size_t an, const char16_t *b, size_t bn)
{
	for (size_t i = 0; i < an && i < bn; i++)
		if (lower(a[i]) != lower(b[i]))
			return lower(a[i]) < lower(b[i]) ? -1 : 1;
	return an < bn ? -1 : an > bn;
}

int compare(const std::u16string &a, const std::u16string &b)
{
	return compare(a.data(), a.size(), b.data(), b.size());
}

bool same_name(const std::u16string &a, const std::u16string &b)
{
	return compare(a, b) == 0;
}

/* A change to key stamps it with the clock's current tick. */
void touch(Key *k)
{
	k->stamp = state().now / state().tick * state().tick;
}

void put_utf8(std::string &out, uint32_t c)
{
	if (c < 0x80) {
		out += (char)c;
	} else if (c < 0x800) {
		out += (char)(0xC0 | c >> 6);
		out += (char)(0x80 | (c & 0x3F));
	} else if (c < 0x10000) {
		out += (char)(0xE0 | c >> 12);
		out += (char)(0x80 | (c >> 6 & 0x3F));
		out += (char)(0x80 | (c & 0x3F));
	} else {
		out += (char)(0xF0 | c >> 18);
		out += (char)(0x80 | (c >> 12 & 0x3F));
		out += (char)(0x80 | (c >> 6 & 0x3F));
		out += (char)(0x80 | (c & 0x3F));
	}
}

/*
 * The bytes of one character, or of a surrogate pair, at in[*i], into out;
 * returns how many.
 */
size_t convert_one(const char16_t *in, size_t n, size_t *i, char out[4])
{
	char16_t c = in[*i];
	std::string u;
	if (state().code_page == 65001) {
		if (c >= 0xD800 && c < 0xDC00 && *i + 1 < n &&
		    in[*i + 1] >= 0xDC00 && in[*i + 1] < 0xE000) {
			put_utf8(u, 0x10000 + ((uint32_t)(c - 0xD800) << 10) +
			    (uint32_t)(in[*i + 1] - 0xDC00));
			*i += 2;
		} else {
			put_utf8(u, c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
			*i += 1;
		}
		memcpy(out, u.data(), u.size());
		return u.size();
	}
	*i += 1;
	unsigned code = code_of(state().code_page, c);
	if (code > 0xFF) {
		out[0] = (char)(code >> 8);
		out[1] = (char)code;
		return 2;
	}
	out[0] = (char)code;
	return 1;
}

/* Appends name converted to the current code page to out. */
void append_ansi(std::string &out, const char16_t *name, size_t n)
{
	char b[4];
	for (size_t i = 0; i < n;)
		out.append(b, convert_one(name, n, &i, b));
}

/* Bytes of the model code page 1252 as the UTF-16 they stand for. */
std::u16string widen(const std::string &s)
{
	std::u16string w;
	for (unsigned char c : s)
		w += c == 0x80 ? u'\u20AC' : (char16_t)c;
	return w;
}

/* A name for the call log, its NULs shown, appended to out. */
void append_logged(std::string &out, const std::u16string &name)
{
	size_t i = 0, j;
	while (i < name.size()) {
		for (j = i; j < name.size() && name[j] != 0; j++)
			;
		append_ansi(out, name.data() + i, j - i);
		if (j < name.size()) {
			out += "<NUL>";
			j++;
		}
		i = j;
	}
}

/*
 * The call log names a key by its root's name and its path.  Deep paths
 * would fill the log with megabytes; their ends tell.
 */
void set_paths(Key *k)
{
	k->path.reserve(k->parent->path.size() + 1 + k->name.size());
	k->path = k->parent->path;
	k->path += '\\';
	append_logged(k->path, k->name);
	if (k->path.size() > 1000)
		k->path.replace(0, k->path.size() - 997, "...");
	for (const auto &s : k->subkeys)
		set_paths(s.get());
}

void insert_sorted(std::shared_ptr<Key> k);

std::shared_ptr<Key> &root(int i)
{
	State &s = state();
	if (!s.top) {
		s.top = std::make_shared<Key>();
		s.top->name = u"REGISTRY";
		s.top->path = "\\REGISTRY";
	}
	std::shared_ptr<Key> &r = s.roots[i];
	if (!r) {
		r = std::make_shared<Key>();
		r->name = root_real_names[i];
		r->path = root_names[i];
		r->parent = s.top.get();
		insert_sorted(r);
	}
	return r;
}

int root_index(HKEY key)
{
	for (int i = 0; i < root_count; i++)
		if (key == MEMREG_PREDEFINED((unsigned)i))
			return i;
	return -1;
}

/* A handle is its slot's index plus one, times 16, as handles are aligned. */
size_t slot_of(HKEY key)
{
	return (size_t)((uintptr_t)key / 16) - 1;
}

bool is_real(HKEY key)
{
	uintptr_t v = (uintptr_t)key;
	return v % 16 == 0 && v > 0 && slot_of(key) < state().handles.size() &&
	    state().handles[slot_of(key)] != nullptr;
}

/* The key behind a handle, or null for a handle that is not open. */
std::shared_ptr<Key> resolve(HKEY key)
{
	int i = root_index(key);
	if (i >= 0)
		return root(i);
	if (!is_real(key))
		return nullptr;
	return state().handles[slot_of(key)];
}

/* The line of the call being made, in one buffer that every call reuses. */
std::string &begin_line(const char *call)
{
	std::string &l = state().line;
	l.assign(call);
	return l;
}

/*
 * Whether a call's line is needed: to keep it, or to match hooks to it.
 * Paths can be a thousand characters, and lines no one reads are left
 * short.
 */
bool wants_line()
{
	return state().keep_calls || !state().hooks.empty();
}

std::string &begin_line(const char *call, const Key *k)
{
	std::string &l = begin_line(call);
	if (wants_line())
		l += k->path;
	return l;
}

/*
 * Every call is logged, takes its time, and first runs the hooks it fires;
 * true when one of them makes it fail.
 */
bool log()
{
	State &s = state();
	const std::string &line = s.line;
	bool fails = false;
	s.now += call_time;
	s.call_count++;
	for (size_t i = 0; i < s.hooks.size(); i++) {
		State::Hook &h = s.hooks[i];
		if (h.nth != 0 && line.compare(0, h.prefix.size(), h.prefix) == 0 &&
		    (h.nth < 0 || --h.nth == 0)) {
			std::function<void()> action = h.action;
			if (action)
				action();
			else
				fails = true;
		}
	}
	if (s.keep_calls)
		s.calls.push_back(line);
	return fails;
}

/* Subkeys are kept sorted, so a name is looked for by halves. */
std::shared_ptr<Key> child(const Key *k, const char16_t *name, size_t n)
{
	auto at = std::lower_bound(k->subkeys.begin(), k->subkeys.end(), 0,
	    [name, n](const std::shared_ptr<Key> &s, int) {
		    return compare(s->name.data(), s->name.size(), name, n) < 0;
	    });
	if (at != k->subkeys.end() && compare((*at)->name.data(), (*at)->name.size(), name, n) == 0)
		return *at;
	return nullptr;
}

std::shared_ptr<Key> child(const Key *k, const std::u16string &name)
{
	return child(k, name.data(), name.size());
}

std::vector<std::u16string> split(const std::u16string &path)
{
	std::vector<std::u16string> parts;
	size_t start = 0;
	while (start < path.size()) {
		size_t end = path.find(u'\\', start);
		if (end == std::u16string::npos)
			end = path.size();
		parts.push_back(path.substr(start, end - start));
		start = end + 1;
	}
	return parts;
}

std::shared_ptr<Key> walk_path(std::shared_ptr<Key> k, const char16_t *path, size_t n,
    bool open_link, int hops);

/* The key with the full name t (n units), following links on the way, or null. */
std::shared_ptr<Key> at_full_name(const char16_t *t, size_t n, int hops)
{
	static const char16_t prefix[] = u"\\REGISTRY";
	const size_t p = sizeof(prefix) / sizeof(prefix[0]) - 1;
	if (n < p || compare(t, p, prefix, p) != 0 || (n > p && t[p] != u'\\'))
		return nullptr;
	root(0);
	/* The path below \REGISTRY, past its separator. */
	size_t at = n > p ? p + 1 : p;
	return walk_path(state().top, t + at, n - at, false, hops);
}

/* Where a link leads, following links as the platform does, or null. */
std::shared_ptr<Key> follow(std::shared_ptr<Key> k, int hops)
{
	if (!k->is_link)
		return k;
	if (hops >= link_hops)
		return nullptr;
	return at_full_name(k->target.data(), k->target.size(), hops + 1);
}

/*
 * The key at path (n units) below k; a link is followed unless it ends
 * the path and open_link is set.
 */
std::shared_ptr<Key> walk_path(std::shared_ptr<Key> k, const char16_t *path, size_t n,
    bool open_link, int hops)
{
	size_t start = 0;
	while (start < n) {
		size_t end = start;
		while (end < n && path[end] != u'\\')
			end++;
		k = child(k.get(), path + start, end - start);
		if (!k)
			return nullptr;
		/* A trailing backslash ends the path as if it were not there. */
		if (end + 1 < n || !open_link)
			k = follow(k, hops);
		if (!k)
			return nullptr;
		start = end + 1;
	}
	return k;
}

/* Puts k among its parent's subkeys at its sorted place. */
void insert_sorted(std::shared_ptr<Key> k)
{
	std::vector<std::shared_ptr<Key>> &keys = k->parent->subkeys;
	auto at = keys.begin();
	while (at != keys.end() && compare((*at)->name, k->name) < 0)
		++at;
	keys.insert(at, std::move(k));
}

/* Takes k from its parent's subkeys; null when it is not there. */
std::shared_ptr<Key> detach(Key *k)
{
	std::vector<std::shared_ptr<Key>> &keys = k->parent->subkeys;
	for (auto it = keys.begin(); it != keys.end(); ++it)
		if (it->get() == k) {
			std::shared_ptr<Key> self = std::move(*it);
			keys.erase(it);
			return self;
		}
	return nullptr;
}

HKEY new_handle(std::shared_ptr<Key> k)
{
	State &s = state();
	s.handles.push_back(std::move(k));
	if (++s.open_now > s.most_open)
		s.most_open = s.open_now;
	return (HKEY)(uintptr_t)(16 * s.handles.size());
}

/* Opens path below key: the work of every open call. */
LONG open(const char *call, HKEY key, const std::u16string &path, DWORD options,
    REGSAM access, PHKEY result)
{
	std::shared_ptr<Key> k = resolve(key);
	if (!k)
		return ERROR_INVALID_HANDLE;
	std::string &l = begin_line(call, k.get());
	if (wants_line()) {
		l += ' ';
		append_logged(l, path);
	}
	if (log())
		return ERROR_ACCESS_DENIED;
	if ((options & ~(DWORD)REG_OPTION_OPEN_LINK) != 0 || access != KEY_READ)
		return ERROR_INVALID_PARAMETER;
	if (k->removed)
		return ERROR_KEY_DELETED;
	k = walk_path(k, path.data(), path.size(), options & REG_OPTION_OPEN_LINK, 0);
	if (!k)
		return ERROR_FILE_NOT_FOUND;
	if (k->denied)
		return ERROR_ACCESS_DENIED;
	/* An empty name opens key itself, and a predefined key stays itself. */
	if (path.empty() && root_index(key) >= 0) {
		*result = key;
		return ERROR_SUCCESS;
	}
	*result = new_handle(k);
	if (k->opened)
		k->opened();
	return ERROR_SUCCESS;
}

LONG copy_name(const std::u16string &name, LPWSTR out, LPDWORD cap)
{
	if (name.size() + 1 > *cap)
		return ERROR_MORE_DATA;
	memcpy(out, name.data(), name.size() * sizeof(WCHAR));
	out[name.size()] = 0;
	*cap = (DWORD)name.size();
	return ERROR_SUCCESS;
}

}

std::string ansi(const std::u16string &name)
{
	std::string out;
	append_ansi(out, name.data(), name.size());
	return out;
}

void reset()
{
	state() = State();
}

/*
 * Where a key made or opened through the link k lands, as on Wine: the
 * link's target, which is made when it is missing but its parent is
 * there; null when neither can be had.
 */
static Key *landing(Key *k)
{
	if (!k->is_link)
		return k;
	std::shared_ptr<Key> t = follow(child(k->parent, k->name), 0);
	if (t)
		return t.get();
	const std::u16string &name = k->target;
	size_t cut = name.rfind(u'\\');
	if (cut == std::u16string::npos || cut == 0)
		return nullptr;
	std::shared_ptr<Key> parent = at_full_name(name.data(), cut, 1);
	std::u16string last = name.substr(cut + 1);
	if (!parent || parent->removed || last.empty() || child(parent.get(), last))
		return nullptr;
	return subkey(parent.get(), last);
}

/*
 * Below a link, and through a link of the name asked for, the platform
 * makes and opens keys in the link's target.
 */
Key *subkey(Key *parent, const std::u16string &name)
{
	if ((parent = landing(parent)) == nullptr)
		return nullptr;
	std::shared_ptr<Key> k = child(parent, name);
	if (k && k->is_link)
		return landing(k.get());
	if (!k) {
		k = std::make_shared<Key>();
		k->name = name;
		k->parent = parent;
		set_paths(k.get());
		insert_sorted(k);
		touch(parent);
	}
	return k.get();
}

Key *subkey(Key *parent, const std::string &name) { return subkey(parent, widen(name)); }

Key *key(HKEY r, const std::u16string &path)
{
	Key *k = root(root_index(r)).get();
	for (const std::u16string &part : split(path))
		if ((k = subkey(k, part)) == nullptr)
			break;
	return k;
}

Key *key(HKEY r, const std::string &path) { return key(r, widen(path)); }

/* A name taken, by a key or a link, is left as it is: Wine refuses the link. */
Key *link(Key *parent, const std::u16string &name, const std::u16string &target)
{
	if ((parent = landing(parent)) == nullptr)
		return nullptr;
	if (std::shared_ptr<Key> taken = child(parent, name))
		return taken.get();
	Key *k = subkey(parent, name);
	k->is_link = true;
	k->target = target;
	k->values = { { u"SymbolicLinkValue", REG_LINK } };
	return k;
}

const Key *target_of(const Key *k)
{
	std::shared_ptr<Key> self;
	for (const auto &s : k->parent->subkeys)
		if (s.get() == k)
			self = s;
	return self ? follow(self, 0).get() : nullptr;
}

std::u16string real_name(const Key *k)
{
	size_t n = 0;
	for (const Key *a = k; a != nullptr; a = a->parent)
		n += 1 + a->name.size();
	std::u16string name(n, u'\\');
	for (; k != nullptr; k = k->parent) {
		n -= k->name.size();
		std::copy(k->name.begin(), k->name.end(), name.begin() + n);
		n--;
	}
	return name;
}

/*
 * Setting a value that the key holds already, in any case, replaces it.  A
 * link takes no further value, as on Wine.
 */
void add_link_value(Key *k, const std::u16string &name, DWORD type)
{
	for (Value &v : k->values)
		if (same_name(v.name, name)) {
			v.type = type;
			touch(k);
			return;
		}
	auto at = k->values.end();
	if (state().values_sorted) {
		at = k->values.begin();
		while (at != k->values.end() && compare(at->name, name) < 0)
			++at;
	}
	k->values.insert(at, { name, type });
	touch(k);
}

void add_value(Key *k, const std::u16string &name, DWORD type)
{
	if (!k->is_link)
		add_link_value(k, name, type);
}

void add_value(Key *k, const std::string &name, DWORD type) { add_value(k, widen(name), type); }
void set_class(Key *k, const std::string &cls) { k->cls = widen(cls); }
void deny_open(Key *k) { k->denied = true; }
void fail_query(Key *k) { k->query_fails = true; }
void fail_subkey(Key *k, DWORD i, LONG status) { k->subkey_faults[i] = status; }
void fail_value(Key *k, DWORD i, LONG status) { k->value_faults[i] = status; }
void on_open(Key *k, std::function<void()> action) { k->opened = std::move(action); }
void set_code_page(unsigned cp) { state().code_page = cp; }

/* A key removed with its subtree: on the platform each key goes, deepest first. */
void mark_removed(Key *k)
{
	k->removed = true;
	for (const auto &s : k->subkeys)
		mark_removed(s.get());
}

void remove(Key *k)
{
	std::shared_ptr<Key> self = detach(k);
	if (self == nullptr)
		return;
	mark_removed(k);
	touch(k->parent);
	state().removed.push_back(std::move(self));
}

void remove_value(Key *k, const std::string &name) { remove_value(k, widen(name)); }

void remove_value(Key *k, const std::u16string &name)
{
	for (auto it = k->values.begin(); it != k->values.end(); ++it)
		if (it->name == name) {
			k->values.erase(it);
			touch(k);
			return;
		}
}

void rename(Key *k, const std::u16string &name)
{
	std::shared_ptr<Key> self = detach(k);
	if (self == nullptr)
		return;
	k->name = name;
	set_paths(k);
	insert_sorted(std::move(self));
	if (state().renames_stamp)
		touch(k->parent);
}

void set_renames_stamp(bool stamp) { state().renames_stamp = stamp; }
void set_values_sorted(bool sorted) { state().values_sorted = sorted; }
void set_tick(uint64_t tick) { state().tick = tick; }
uint64_t tick() { return state().tick; }
void advance(uint64_t ms) { state().now += ms * 10000; }
uint64_t stamp(const Key *k) { return k->stamp; }
void set_stamp(Key *k, uint64_t t) { k->stamp = t; }

void on_call(const std::string &prefix, int nth, std::function<void()> action)
{
	state().hooks.push_back({ prefix, nth, std::move(action) });
}

void on_every_call(const std::string &prefix, std::function<void()> action)
{
	state().hooks.push_back({ prefix, -1, std::move(action) });
}

void fail_call(const std::string &prefix, int nth)
{
	state().hooks.push_back({ prefix, nth, nullptr });
}

void fail_random() { state().random_fails = true; }
void fail_writes_from(int nth) { fail_writes(nth, 0); }

void fail_writes(int nth, int count)
{
	state().writes_fail_from = nth;
	state().writes_failing = count;
}
void limit_writes(unsigned bytes) { state().longest_write = bytes; }

void fail_allocs_from(int nth) { fail_allocs(nth, 0); }

void fail_allocs(int nth, int count)
{
	state().allocs_fail_from = state().allocs + nth;
	state().allocs_failing = count;
}
int allocs() { return state().allocs; }

uint64_t now() { return state().now; }

int open_now() { return state().open_now; }
int open_max() { return state().most_open; }
int bad_closes() { return state().bad_closes; }
const std::vector<std::string> &calls() { return state().calls; }
size_t call_count() { return state().call_count; }
int sleeps() { return state().sleeps; }
void keep_calls(bool keep) { state().keep_calls = keep; }

}

using namespace memreg;

/*
 * Like the narrow open on the platform, a subkey path of more than 260
 * characters cannot be opened in one call.
 */
LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM access,
    PHKEY result)
{
	std::string path = subkey != nullptr ? subkey : "";
	if (path.size() > 260)
		return ERROR_MORE_DATA;
	return open("open ", key, widen(path), options, access, result);
}

/* The name ends at its first NUL, as a C string does. */
LONG RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access,
    PHKEY result)
{
	return open("open ", key, subkey != nullptr ? subkey : u"", options, access,
	    result);
}

/*
 * Only as the walk uses it: an empty name opens key itself as a new real
 * handle, even a predefined key.  Nothing is ever created.
 */
LONG RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR cls,
    DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES, PHKEY result,
    LPDWORD disposition)
{
	std::shared_ptr<Key> k = resolve(key);
	if (!k)
		return ERROR_INVALID_HANDLE;
	begin_line("reopen ", k.get());
	if (log())
		return ERROR_ACCESS_DENIED;
	if (subkey == nullptr || *subkey != 0 || reserved != 0 || cls != nullptr ||
	    options != 0 || access != KEY_READ)
		return ERROR_ACCESS_DENIED;
	if (k->removed)
		return ERROR_KEY_DELETED;
	*result = new_handle(k);
	if (disposition != nullptr)
		*disposition = 2;
	return ERROR_SUCCESS;
}

/* A failing query writes no count. */
LONG RegQueryInfoKeyW(HKEY key, LPWSTR cls, LPDWORD cls_len, LPDWORD reserved,
    LPDWORD subkeys, LPDWORD max_subkey_len, LPDWORD max_class_len,
    LPDWORD values, LPDWORD max_value_name_len, LPDWORD max_value_len,
    LPDWORD security_descriptor_len, PFILETIME last_write)
{
	std::shared_ptr<Key> k = resolve(key);
	if (!k)
		return ERROR_INVALID_HANDLE;
	k->queries++;
	begin_line("query ", k.get());
	if (log())
		return ERROR_ACCESS_DENIED;
	if (reserved != nullptr)
		return ERROR_INVALID_PARAMETER;
	if (k->removed)
		return ERROR_KEY_DELETED;
	if (k->query_fails)
		return ERROR_ACCESS_DENIED;
	if (cls != nullptr) {
		if (cls_len == nullptr)
			return ERROR_INVALID_PARAMETER;
		if (copy_name(k->cls, cls, cls_len) != ERROR_SUCCESS)
			return ERROR_MORE_DATA;
	}
	DWORD longest_subkey = 0, longest_value = 0;
	for (const auto &s : k->subkeys)
		if (s->name.size() > longest_subkey)
			longest_subkey = (DWORD)s->name.size();
	for (const auto &v : k->values)
		if (v.name.size() > longest_value)
			longest_value = (DWORD)v.name.size();
	if (subkeys != nullptr)
		*subkeys = (DWORD)k->subkeys.size();
	if (max_subkey_len != nullptr)
		*max_subkey_len = longest_subkey;
	if (max_class_len != nullptr)
		*max_class_len = (DWORD)k->cls.size();
	if (values != nullptr)
		*values = (DWORD)k->values.size();
	if (max_value_name_len != nullptr)
		*max_value_name_len = longest_value;
	if (max_value_len != nullptr)
		*max_value_len = 0;
	if (security_descriptor_len != nullptr)
		*security_descriptor_len = 0;
	if (last_write != nullptr)
		*last_write = FILETIME{ (DWORD)k->stamp, (DWORD)(k->stamp >> 32) };
	return ERROR_SUCCESS;
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_len,
    LPDWORD reserved, LPWSTR cls, LPDWORD cls_len, PFILETIME last_write)
{
	std::shared_ptr<Key> k = resolve(key);
	if (!k)
		return ERROR_INVALID_HANDLE;
	k->subkey_reads++;
	begin_line("enumkey ", k.get()) += " " + std::to_string(index);
	if (log())
		return ERROR_ACCESS_DENIED;
	if (name == nullptr || name_len == nullptr || reserved != nullptr ||
	    (cls != nullptr && cls_len == nullptr))
		return ERROR_INVALID_PARAMETER;
	if (k->removed)
		return ERROR_KEY_DELETED;
	auto fault = k->subkey_faults.find(index);
	if (fault != k->subkey_faults.end())
		return fault->second;
	if (index >= k->subkeys.size())
		return ERROR_NO_MORE_ITEMS;
	const Key &s = *k->subkeys[index];
	if (cls != nullptr && copy_name(s.cls, cls, cls_len) != ERROR_SUCCESS)
		return ERROR_MORE_DATA;
	if (last_write != nullptr)
		*last_write = FILETIME{0, 0};
	return copy_name(s.name, name, name_len);
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_len,
    LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_len)
{
	std::shared_ptr<Key> k = resolve(key);
	if (!k)
		return ERROR_INVALID_HANDLE;
	k->value_reads++;
	begin_line("enumvalue ", k.get()) += " " + std::to_string(index);
	if (log())
		return ERROR_ACCESS_DENIED;
	if (name == nullptr || name_len == nullptr || reserved != nullptr ||
	    (data != nullptr && data_len == nullptr))
		return ERROR_INVALID_PARAMETER;
	if (k->removed)
		return ERROR_KEY_DELETED;
	auto fault = k->value_faults.find(index);
	if (fault != k->value_faults.end())
		return fault->second;
	if (index >= k->values.size())
		return ERROR_NO_MORE_ITEMS;
	if (type != nullptr)
		*type = k->values[index].type;
	if (data_len != nullptr)
		*data_len = 0;
	return copy_name(k->values[index].name, name, name_len);
}

LONG RegCloseKey(HKEY key)
{
	if (root_index(key) >= 0) {
		begin_line("close ", resolve(key).get());
		log();
		return ERROR_SUCCESS;
	}
	if (!is_real(key)) {
		state().bad_closes++;
		return ERROR_INVALID_HANDLE;
	}
	std::shared_ptr<Key> k = std::move(state().handles[slot_of(key)]);
	state().handles[slot_of(key)] = nullptr;
	state().open_now--;
	begin_line("close ", k.get());
	log();
	return ERROR_SUCCESS;
}

/*
 * The native open takes a counted name, NULs and all, but only below a real
 * handle: a predefined key is no handle to it.
 */
NTSTATUS NtOpenKey(PHANDLE result, ACCESS_MASK access, POBJECT_ATTRIBUTES oa)
{
	if (oa == nullptr || oa->ObjectName == nullptr)
		return STATUS_INVALID_PARAMETER;
	HKEY dir = (HKEY)oa->RootDirectory;
	if (dir == nullptr || !is_real(dir))
		return STATUS_INVALID_HANDLE;
	const UNICODE_STRING *n = oa->ObjectName;
	std::u16string name(n->Buffer, n->Length / sizeof(WCHAR));
	HKEY h;
	LONG r = open("ntopen ", dir, name, oa->Attributes & OBJ_OPENLINK ?
	    REG_OPTION_OPEN_LINK : 0, access, &h);
	switch (r) {
	case ERROR_SUCCESS:
		*result = h;
		return 0;
	case ERROR_ACCESS_DENIED:
		return STATUS_ACCESS_DENIED;
	case ERROR_KEY_DELETED:
		return STATUS_KEY_DELETED;
	case ERROR_INVALID_PARAMETER:
		return STATUS_INVALID_PARAMETER;
	default:
		return STATUS_OBJECT_NAME_NOT_FOUND;
	}
}

/* Only the key's full name, which a predefined key cannot give. */
NTSTATUS NtQueryKey(HANDLE key, KEY_INFORMATION_CLASS what, PVOID info,
    ULONG size, PULONG needed)
{
	HKEY h = (HKEY)key;
	if (!is_real(h))
		return STATUS_INVALID_HANDLE;
	std::shared_ptr<Key> k = resolve(h);
	begin_line("queryname ", k.get());
	if (log())
		return STATUS_ACCESS_DENIED;
	if (what != KeyNameInformation)
		return STATUS_INVALID_PARAMETER;
	if (k->removed)
		return STATUS_KEY_DELETED;
	std::u16string name = real_name(k.get());
	ULONG bytes = (ULONG)(name.size() * sizeof(WCHAR));
	ULONG need = (ULONG)offsetof(KEY_NAME_INFORMATION, Name) + bytes;
	if (needed != nullptr)
		*needed = need;
	if (size < offsetof(KEY_NAME_INFORMATION, Name))
		return STATUS_BUFFER_TOO_SMALL;
	KEY_NAME_INFORMATION *out = (KEY_NAME_INFORMATION *)info;
	out->NameLength = bytes;
	if (size < need)
		return STATUS_BUFFER_OVERFLOW;
	memcpy(out->Name, name.data(), bytes);
	return 0;
}

/* Converts as many whole characters as fit, as the platform does. */
NTSTATUS RtlUnicodeToMultiByteN(PCHAR out, ULONG out_size, PULONG out_len,
    PCWCH in, ULONG in_size)
{
	size_t n = in_size / sizeof(WCHAR), i = 0;
	ULONG used = 0;
	while (i < n) {
		size_t next = i;
		char bytes[4];
		size_t k = convert_one(in, n, &next, bytes);
		if (used + k > out_size)
			break;
		memcpy(out + used, bytes, k);
		used += (ULONG)k;
		i = next;
	}
	if (out_len != nullptr)
		*out_len = used;
	return 0;
}

BOOLEAN RtlGenRandom(PVOID out, ULONG size)
{
	if (state().random_fails)
		return 0;
	for (ULONG i = 0; i < size; i++)
		((unsigned char *)out)[i] = (unsigned char)(i * 37 + 11);
	return 1;
}

/* The system time moves in whole ticks, as on Windows. */
void GetSystemTimeAsFileTime(PFILETIME out)
{
	uint64_t t = state().now / state().tick * state().tick;
	begin_line("clock");
	log();
	*out = FILETIME{ (DWORD)t, (DWORD)(t >> 32) };
}

void Sleep(DWORD ms)
{
	state().sleeps++;
	begin_line("sleep ") += std::to_string(ms);
	log();
	state().now += (uint64_t)ms * 10000;
}

#ifndef _WIN32
/* Whether the allocation asked for now is one tests make fail. */
static bool no_memory()
{
	State &s = state();
	return ++s.allocs >= s.allocs_fail_from && s.allocs_fail_from > 0 &&
	    (s.allocs_failing == 0 || s.allocs < s.allocs_fail_from + s.allocs_failing);
}

HANDLE GetProcessHeap(void)
{
	return (HANDLE)&state();
}

PVOID HeapAlloc(HANDLE, DWORD flags, size_t bytes)
{
	if (no_memory())
		return nullptr;
	return flags & HEAP_ZERO_MEMORY ? calloc(1, bytes) : malloc(bytes);
}

/* Like the platform's, it leaves the block as it was when it fails. */
PVOID HeapReAlloc(HANDLE, DWORD, PVOID p, size_t bytes)
{
	if (no_memory())
		return nullptr;
	return realloc(p, bytes);
}

int HeapFree(HANDLE, DWORD, PVOID p)
{
	free(p);
	return 1;
}

/*
 * As on Windows, a write is never interrupted: it writes all it can, and
 * fails with ENOSPC when the device is full.
 */
int _write(int fd, const void *buf, unsigned n)
{
	State &s = state();
	if (s.writes_fail_from > 0 && ++s.writes >= s.writes_fail_from &&
	    (s.writes_failing == 0 || s.writes < s.writes_fail_from + s.writes_failing)) {
		errno = ENOSPC;
		return -1;
	}
	if (s.longest_write > 0)
		n = std::min(n, s.longest_write);
	ssize_t r;
	while ((r = write(fd, buf, n)) < 0 && errno == EINTR)
		;
	return (int)r;
}
#endif
