#include <string.h>

#include <map>
#include <memory>
#include <set>

#include "memregistry_control.h"

namespace memreg {

struct Key {
	std::string name;
	std::string path;
	std::string cls;
	Key *parent = nullptr;
	bool removed = false;
	bool denied = false;
	bool query_fails = false;
	std::vector<std::shared_ptr<Key>> subkeys;
	std::vector<std::string> values;
	std::map<DWORD, LONG> subkey_faults;
	std::map<DWORD, LONG> value_faults;
	std::function<void()> opened;
};

namespace {

/* An open handle keeps its key alive after the key is removed. */
struct Handle {
	std::shared_ptr<Key> key;
};

const char *const root_names[] = {
	"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
	"HKEY_USERS", "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
	"HKEY_DYN_DATA",
};
const int root_count = 7;

struct State {
	std::shared_ptr<Key> roots[root_count];
	std::set<Handle *> handles;
	int most_open = 0;
	int bad_closes = 0;
	size_t open_limit = 260;
	std::vector<std::string> calls;
};

State &state()
{
	static State s;
	return s;
}

int root_index(HKEY key)
{
	for (int i = 0; i < root_count; i++)
		if (key == MEMREG_PREDEFINED((unsigned)i))
			return i;
	return -1;
}

std::shared_ptr<Key> &root(int i)
{
	std::shared_ptr<Key> &r = state().roots[i];
	if (!r) {
		r = std::make_shared<Key>();
		r->name = root_names[i];
		r->path = r->name;
	}
	return r;
}

/* The key behind a handle, or null for a handle that is not open. */
std::shared_ptr<Key> resolve(HKEY key)
{
	int i = root_index(key);
	if (i >= 0)
		return root(i);
	Handle *h = reinterpret_cast<Handle *>(key);
	if (state().handles.count(h) == 0)
		return nullptr;
	return h->key;
}

void log(const std::string &line)
{
	state().calls.push_back(line);
}

std::shared_ptr<Key> child(const Key *k, const std::string &name)
{
	for (const auto &s : k->subkeys)
		if (s->name == name)
			return s;
	return nullptr;
}

LONG copy_name(const std::string &name, LPSTR out, LPDWORD cap)
{
	if (name.size() + 1 > *cap)
		return ERROR_MORE_DATA;
	memcpy(out, name.c_str(), name.size() + 1);
	*cap = (DWORD)name.size();
	return ERROR_SUCCESS;
}

}

void reset()
{
	State &s = state();
	for (Handle *h : s.handles)
		delete h;
	s = State();
}

Key *subkey(Key *parent, const std::string &name)
{
	std::shared_ptr<Key> k = child(parent, name);
	if (!k) {
		k = std::make_shared<Key>();
		k->name = name;
		k->path = parent->path + "\\" + name;
		k->parent = parent;
		parent->subkeys.push_back(k);
	}
	return k.get();
}

Key *key(HKEY r, const std::string &path)
{
	Key *k = root(root_index(r)).get();
	size_t start = 0;
	while (start < path.size()) {
		size_t end = path.find('\\', start);
		if (end == std::string::npos)
			end = path.size();
		k = subkey(k, path.substr(start, end - start));
		start = end + 1;
	}
	return k;
}

void add_value(Key *k, const std::string &name) { k->values.push_back(name); }
void set_class(Key *k, const std::string &cls) { k->cls = cls; }
void deny_open(Key *k) { k->denied = true; }
void fail_query(Key *k) { k->query_fails = true; }
void fail_subkey(Key *k, DWORD i, LONG status) { k->subkey_faults[i] = status; }
void fail_value(Key *k, DWORD i, LONG status) { k->value_faults[i] = status; }
void set_open_limit(size_t chars) { state().open_limit = chars; }
void on_open(Key *k, std::function<void()> action) { k->opened = std::move(action); }

void remove(Key *k)
{
	Key *p = k->parent;
	for (auto it = p->subkeys.begin(); it != p->subkeys.end(); ++it)
		if (it->get() == k) {
			k->removed = true;
			p->subkeys.erase(it);
			return;
		}
}

void remove_value(Key *k, const std::string &name)
{
	for (auto it = k->values.begin(); it != k->values.end(); ++it)
		if (*it == name) {
			k->values.erase(it);
			return;
		}
}

int open_now() { return (int)state().handles.size(); }
int open_max() { return state().most_open; }
int bad_closes() { return state().bad_closes; }
const std::vector<std::string> &calls() { return state().calls; }

}

using namespace memreg;

/*
 * Like the narrow open on the platform, a subkey path of more than 260
 * characters cannot be opened in one call, unless a test says otherwise.
 */
LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM access,
    PHKEY result)
{
	std::shared_ptr<Key> k = resolve(key);
	if (!k)
		return ERROR_INVALID_HANDLE;
	std::string path = subkey != nullptr ? subkey : "";
	log("open " + k->path + " " + path);
	if (options != 0 || access != KEY_READ)
		return ERROR_INVALID_PARAMETER;
	if (path.size() > state().open_limit)
		return ERROR_MORE_DATA;
	if (k->removed)
		return ERROR_KEY_DELETED;
	size_t start = 0;
	while (start < path.size()) {
		size_t end = path.find('\\', start);
		if (end == std::string::npos)
			end = path.size();
		k = child(k.get(), path.substr(start, end - start));
		if (!k)
			return ERROR_FILE_NOT_FOUND;
		start = end + 1;
	}
	if (k->denied)
		return ERROR_ACCESS_DENIED;
	Handle *h = new Handle{k};
	state().handles.insert(h);
	if ((int)state().handles.size() > state().most_open)
		state().most_open = (int)state().handles.size();
	*result = reinterpret_cast<HKEY>(h);
	if (k->opened)
		k->opened();
	return ERROR_SUCCESS;
}

/* A failing query, or a class name too long for the buffer, writes no count. */
LONG RegQueryInfoKeyA(HKEY key, LPSTR cls, LPDWORD cls_len, LPDWORD reserved,
    LPDWORD subkeys, LPDWORD max_subkey_len, LPDWORD max_class_len,
    LPDWORD values, LPDWORD max_value_name_len, LPDWORD max_value_len,
    LPDWORD security_descriptor_len, PFILETIME last_write)
{
	std::shared_ptr<Key> k = resolve(key);
	if (!k)
		return ERROR_INVALID_HANDLE;
	log("query " + k->path);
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
		if (v.size() > longest_value)
			longest_value = (DWORD)v.size();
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
		*last_write = FILETIME{0, 0};
	return ERROR_SUCCESS;
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_len,
    LPDWORD reserved, LPSTR cls, LPDWORD cls_len, PFILETIME last_write)
{
	std::shared_ptr<Key> k = resolve(key);
	if (!k)
		return ERROR_INVALID_HANDLE;
	log("enumkey " + k->path + " " + std::to_string(index));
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

/*
 * The narrow value enumeration reads its capacity as a 16-bit signed count,
 * so a larger one fails as it may on the platform.
 */
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_len,
    LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_len)
{
	std::shared_ptr<Key> k = resolve(key);
	if (!k)
		return ERROR_INVALID_HANDLE;
	log("enumvalue " + k->path + " " + std::to_string(index));
	if (name == nullptr || name_len == nullptr || reserved != nullptr ||
	    (data != nullptr && data_len == nullptr))
		return ERROR_INVALID_PARAMETER;
	if (*name_len > 32767)
		return ERROR_MORE_DATA;
	if (k->removed)
		return ERROR_KEY_DELETED;
	auto fault = k->value_faults.find(index);
	if (fault != k->value_faults.end())
		return fault->second;
	if (index >= k->values.size())
		return ERROR_NO_MORE_ITEMS;
	if (type != nullptr)
		*type = 1;
	if (data_len != nullptr)
		*data_len = 0;
	return copy_name(k->values[index], name, name_len);
}

LONG RegCloseKey(HKEY key)
{
	if (root_index(key) >= 0)
		return ERROR_SUCCESS;
	Handle *h = reinterpret_cast<Handle *>(key);
	if (state().handles.erase(h) == 0) {
		state().bad_closes++;
		return ERROR_INVALID_HANDLE;
	}
	log("close " + h->key->path);
	delete h;
	return ERROR_SUCCESS;
}
