/*
 * The tree: keys below \REGISTRY with their values, links to full names,
 * renames and last-write times, and the way a name leads through them as
 * Wine 8 parses it.  Every outcome here was measured on Wine's registry by
 * the comparison in fuzz/ (docs/testing.md).
 */
#include <string.h>

#include <algorithm>
#include <vector>

#include "rooms.h"

namespace memreg {

const int root_count = 7;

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
/*
 * How deep links lead.  Wine follows a link by looking for its target's
 * elements one level below the level the link was met at, and follows no
 * link met at the 32nd level, whatever its target, but first reads that
 * target and finds none in one with no leading backslash.  The rest of a
 * name after a link goes on at the name's own level: a name may lead
 * through any number of links side by side, each no deeper than 32.
 */
const int link_levels = 32;
const char16_t link_value[] = u"SymbolicLinkValue";

struct Tree {
	std::shared_ptr<Key> top;
	std::shared_ptr<Key> roots[7];
	/*
	 * Removed keys, kept until reset, so that a test holding one can
	 * still read it (removed is set) and what was asked of it.
	 */
	std::vector<std::shared_ptr<Key>> removed;
	bool values_sorted = false;
	bool renames_stamp = false;
};

Tree tree;

/* A change to key stamps it with the clock's current tick. */
void touch(Key *k)
{
#ifndef _WIN32
	pin(k);
#endif
	k->stamp = now() / tick() * tick();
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

/* Subkeys are kept sorted, so a name is looked for by halves. */
std::vector<std::shared_ptr<Key>>::iterator place(Key *k, const char16_t *name, size_t n)
{
#ifndef _WIN32
	read_in(k);
#endif
	return std::lower_bound(k->subkeys.begin(), k->subkeys.end(), 0,
	    [name, n](const std::shared_ptr<Key> &s, int) {
		    return compare(s->name.data(), s->name.size(), name, n) < 0;
	    });
}

std::shared_ptr<Key> child(Key *k, const char16_t *name, size_t n)
{
	/* A hive's key is most often opened by the name its enumeration just gave. */
	if (k->hint < k->listed.size()) {
		Key *s = k->listed[k->hint];
		if (!s->removed && s->parent == k && s->name.size() == n &&
		    memcmp(s->name.data(), name, n * sizeof(char16_t)) == 0)
			return s->shared_from_this();
	}
	auto at = place(k, name, n);
	if (at != k->subkeys.end() && compare((*at)->name.data(), (*at)->name.size(), name, n) == 0)
		return *at;
	return nullptr;
}

/* Puts k among its parent's subkeys at its sorted place. */
void insert_sorted(std::shared_ptr<Key> k)
{
	Key *parent = k->parent;
	parent->subkeys.insert(place(parent, k->name.data(), k->name.size()), std::move(k));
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

/* The shared handle of a key in the tree, or null for one removed. */
std::shared_ptr<Key> self_of(Key *k)
{
	if (k->parent == nullptr)
		return top();
	std::shared_ptr<Key> s = child(k->parent, k->name.data(), k->name.size());
	return s.get() == k ? s : nullptr;
}

std::shared_ptr<Key> make(Key *parent, const char16_t *name, size_t n, bool as_link)
{
	std::shared_ptr<Key> k = std::make_shared<Key>();
	k->name.assign(name, n);
	k->parent = parent;
	k->is_link = as_link;
	set_paths(k.get());
	insert_sorted(k);
	touch(parent);
	return k;
}

const Value *find_value(const Key *k, const char16_t *name, size_t n)
{
	for (const Value &v : k->values)
		if (compare(v.name.data(), v.name.size(), name, n) == 0)
			return &v;
	return nullptr;
}

Reached walk_name(std::shared_ptr<Key> k, const char16_t *p, size_t n, unsigned how, int level);

/*
 * A link leads to its target's full name, parsed one level deeper: no
 * target while it holds no SymbolicLinkValue.  Below \REGISTRY, Wine takes
 * one backslash before the first element and no more; a target outside it
 * names no key, and one with further elements no path.
 */
Reached through(const Key *link, unsigned how, int level)
{
	static const char16_t registry[] = u"REGISTRY";
	const size_t r = 8;
	if (find_value(link, link_value, sizeof(link_value) / sizeof(link_value[0]) - 1) == nullptr)
		return { STATUS_OBJECT_NAME_NOT_FOUND, nullptr, false };
	const std::u16string &t = link->target;
	if (t.empty() || t[0] != u'\\')
		return { STATUS_OBJECT_NAME_NOT_FOUND, nullptr, false };
	if (level >= link_levels)
		return { STATUS_INVALID_PARAMETER, nullptr, false };
	if (t.size() == 1 || t[1] == u'\\')
		return { STATUS_OBJECT_NAME_INVALID, nullptr, false };
	size_t end = 1;
	while (end < t.size() && t[end] != u'\\')
		end++;
	if (compare(t.data() + 1, end - 1, registry, r) != 0)
		return { end + 1 < t.size() ? STATUS_OBJECT_PATH_NOT_FOUND : STATUS_OBJECT_NAME_NOT_FOUND,
		    nullptr, false };
	size_t first = end + 1;
	while (first < t.size() && t[first] == u'\\')
		first++;
	if (first > end + 1 && first < t.size())
		return { STATUS_OBJECT_NAME_NOT_FOUND, nullptr, false };
	return walk_name(top(), t.data() + end, t.size() - end, how & REACH_MAKE, level + 1);
}

/*
 * Each element of the name is looked for below the key reached so far;
 * backslashes between them, before and after them, any number, separate
 * and no more.  A link on the way, the handle's own too, leads on to its
 * target before the next element is looked for; the key reached through
 * the last is a link's target unless REACH_LINK asks for the link itself.
 */
Reached walk_name(std::shared_ptr<Key> k, const char16_t *p, size_t n, unsigned how, int level)
{
	size_t at = 0;
	bool moved = false;
	if (k->removed)
		return { STATUS_KEY_DELETED, nullptr, false };
	for (;;) {
		while (at < n && p[at] == u'\\')
			at++;
		if (at == n)
			break;
		size_t end = at;
		while (end < n && p[end] != u'\\')
			end++;
		if (k->is_link) {
			Reached r = through(k.get(), 0, level);
			if (r.status != 0)
				return r;
			k = std::move(r.key);
		}
		if (end - at > longest_key_name)
			return { STATUS_INVALID_PARAMETER, nullptr, false };
		size_t rest = end;
		while (rest < n && p[rest] == u'\\')
			rest++;
		std::shared_ptr<Key> c = child(k.get(), p + at, end - at);
		if (!c) {
			if (rest < n || !(how & REACH_MAKE))
				return { STATUS_OBJECT_NAME_NOT_FOUND, nullptr, false };
			return { 0, make(k.get(), p + at, end - at, how & REACH_MAKE_LINK), true };
		}
		k = std::move(c);
		moved = true;
		at = end;
	}
	/* A name with no element is the key itself, which Wine says it made. */
	if (!moved)
		return { 0, k, (how & REACH_MAKE) != 0 };
	if (how & REACH_MAKE_LINK)
		return { STATUS_OBJECT_NAME_COLLISION, nullptr, false };
	if (k->is_link && !(how & REACH_LINK))
		return through(k.get(), how, level);
	return { 0, k, false };
}

/* A key removed with its subtree: on the platform each key goes, deepest first. */
void mark_removed(Key *k)
{
	k->removed = true;
	for (const auto &s : k->subkeys)
		mark_removed(s.get());
}

/*
 * A name no registry call takes: no name, one longer than 256 units, or
 * one holding a backslash.  Tests make such keys as a crafted hive could
 * hold them, by the name exactly.
 */
bool crafted_name(const std::u16string &name)
{
	return name.empty() || name.size() > longest_key_name || name.find(u'\\') != std::u16string::npos;
}

/*
 * Below a link, a crafted name is made in its target; by a link's name, it
 * is the link's target.
 */
Reached crafted_key(Key *parent, const std::u16string &name, bool as_link)
{
	if (parent->is_link) {
		Reached r = through(parent, 0, 0);
		if (r.status != 0)
			return r;
		parent = r.key.get();
	}
	if (std::shared_ptr<Key> k = child(parent, name.data(), name.size())) {
		if (k->is_link && !as_link)
			return through(k.get(), 0, 0);
		return { 0, k, false };
	}
	return { 0, make(parent, name.data(), name.size(), as_link), true };
}

}

std::shared_ptr<Key> top()
{
	if (!tree.top) {
		tree.top = std::make_shared<Key>();
		tree.top->name = u"REGISTRY";
		tree.top->path = "\\REGISTRY";
	}
	return tree.top;
}

std::shared_ptr<Key> root(int i)
{
	std::shared_ptr<Key> &r = tree.roots[i];
	if (!r) {
		r = std::make_shared<Key>();
		r->name = root_real_names[i];
		r->path = root_names[i];
		r->parent = top().get();
		insert_sorted(r);
	}
	return r;
}

Reached reach(std::shared_ptr<Key> from, const char16_t *name, size_t n, unsigned how)
{
	return walk_name(std::move(from), name, n, how, 0);
}

/*
 * A link takes SymbolicLinkValue of type REG_LINK, in any case, which
 * gives it a new target, and no other value.  Setting a value the key has,
 * in any case, replaces it and keeps its name.
 */
NTSTATUS set_value(Key *k, const std::u16string &name, DWORD type, const void *data, size_t bytes,
    bool may)
{
	if (name.size() > longest_value_name)
		return STATUS_INVALID_PARAMETER;
	if (!may)
		return STATUS_ACCESS_DENIED;
	if (k->removed)
		return STATUS_KEY_DELETED;
	if (k->is_link) {
		if (type != REG_LINK || !same_name(name, link_value))
			return STATUS_ACCESS_DENIED;
		k->target.assign((const char16_t *)data, bytes / sizeof(char16_t));
	}
	add_link_value(k, name, type);
	return 0;
}

/* No value has a name past the limit, on a key removed or not. */
NTSTATUS delete_value(Key *k, const std::u16string &name, bool may)
{
	if (name.size() > longest_value_name)
		return STATUS_OBJECT_NAME_NOT_FOUND;
	if (!may)
		return STATUS_ACCESS_DENIED;
	if (k->removed)
		return STATUS_KEY_DELETED;
	for (auto it = k->values.begin(); it != k->values.end(); ++it)
		if (same_name(it->name, name)) {
			k->values.erase(it);
			touch(k);
			return 0;
		}
	return STATUS_OBJECT_NAME_NOT_FOUND;
}

/* A key with subkeys stays; one removed already is removed again. */
NTSTATUS delete_key(Key *k)
{
	if (k->removed)
		return 0;
	if (!k->subkeys.empty() || k->parent == nullptr)
		return STATUS_ACCESS_DENIED;
	remove(k);
	return 0;
}

/*
 * The new name is one element; Wine refuses one a sibling has, in any
 * case, the key's own name too.
 */
NTSTATUS rename_key(Key *k, const std::u16string &name, bool may)
{
	if (name.empty())
		return STATUS_INVALID_PARAMETER;
	if (!may)
		return STATUS_ACCESS_DENIED;
	if (k->removed)
		return STATUS_KEY_DELETED;
	if (name.size() > longest_key_name || name.find(u'\\') != std::u16string::npos)
		return STATUS_INVALID_PARAMETER;
	if (k->parent == nullptr || child(k->parent, name.data(), name.size()))
		return STATUS_CANNOT_DELETE;
	rename(k, name);
	return 0;
}

void reset_tree()
{
	tree = Tree();
}

/*
 * Below a link, and through a link of the name asked for, the platform
 * makes and opens keys in the link's target.
 */
Key *subkey(Key *parent, const std::u16string &name)
{
	if (crafted_name(name))
		return crafted_key(parent, name, false).key.get();
	std::shared_ptr<Key> self = self_of(parent);
	if (!self)
		return nullptr;
	return reach(self, name.data(), name.size(), REACH_MAKE).key.get();
}

Key *subkey(Key *parent, const std::string &name) { return subkey(parent, widen(name)); }

Key *key(HKEY r, const std::u16string &path)
{
	Key *k = resolve(r).get();
	size_t start = 0;
	while (k != nullptr && start < path.size()) {
		size_t end = path.find(u'\\', start);
		if (end == std::u16string::npos)
			end = path.size();
		k = subkey(k, path.substr(start, end - start));
		start = end + 1;
	}
	return k;
}

Key *key(HKEY r, const std::string &path) { return key(r, widen(path)); }

/* A name taken, by a key or a link, is left as it is: Wine refuses the link. */
Key *link(Key *parent, const std::u16string &name, const std::u16string &target)
{
	Reached r;
	if (crafted_name(name)) {
		r = crafted_key(parent, name, true);
	} else {
		std::shared_ptr<Key> self = self_of(parent);
		if (!self)
			return nullptr;
		r = reach(self, name.data(), name.size(), REACH_MAKE | REACH_MAKE_LINK);
		if (r.status == STATUS_OBJECT_NAME_COLLISION)
			return reach(self, name.data(), name.size(), REACH_LINK).key.get();
	}
	if (r.made)
		set_value(r.key.get(), link_value, REG_LINK, target.data(), target.size() * sizeof(char16_t), true);
	return r.key.get();
}

const Key *target_of(const Key *k)
{
	return k->is_link ? through(k, 0, 0).key.get() : k;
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
 * Setting a value that the key holds already, in any case, replaces it.
 * No registry call sets a further value on a link; a crafted hive can.
 */
void add_link_value(Key *k, const std::u16string &name, DWORD type)
{
	if (const Value *v = find_value(k, name.data(), name.size())) {
		const_cast<Value *>(v)->type = type;
		touch(k);
		return;
	}
	auto at = k->values.end();
	if (tree.values_sorted) {
		at = k->values.begin();
		while (at != k->values.end() && compare(at->name, name) < 0)
			++at;
	}
	k->values.insert(at, { name, type });
	touch(k);
}

/* As a call sets it, with no data: a link's target is then empty. */
void add_value(Key *k, const std::u16string &name, DWORD type)
{
	set_value(k, name, type, nullptr, 0, true);
}

void add_value(Key *k, const std::string &name, DWORD type) { add_value(k, widen(name), type); }
void set_class(Key *k, const std::string &cls) { k->cls = widen(cls); }

void remove(Key *k)
{
	std::shared_ptr<Key> self = detach(k);
	if (self == nullptr)
		return;
	mark_removed(k);
	touch(k->parent);
	tree.removed.push_back(std::move(self));
}

void remove_value(Key *k, const std::string &name) { remove_value(k, widen(name)); }

void remove_value(Key *k, const std::u16string &name)
{
	delete_value(k, name, true);
}

void rename(Key *k, const std::u16string &name)
{
	std::shared_ptr<Key> self = detach(k);
	if (self == nullptr)
		return;
#ifndef _WIN32
	pin(k);
#endif
	k->name = name;
	set_paths(k);
	insert_sorted(std::move(self));
	if (tree.renames_stamp)
		touch(k->parent);
}

void name_path(Key *k) { set_paths(k); }

const std::string &path_of(const Key *k)
{
	if (k->path.empty() && k->parent != nullptr) {
		path_of(k->parent);
		set_paths(const_cast<Key *>(k));
	}
	return k->path;
}
void set_renames_stamp(bool stamp) { tree.renames_stamp = stamp; }
void set_values_sorted(bool sorted) { tree.values_sorted = sorted; }
uint64_t stamp(const Key *k) { return k->stamp; }
void set_stamp(Key *k, uint64_t t) { k->stamp = t; }

}
