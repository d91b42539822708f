/*
 * The platform's calls over the tree: handles, predefined and open, the
 * call log every call writes, and the registry functions the walk and the
 * comparison with Wine use, under the platform's names.
 */
#include <string.h>

#include <string>
#include <vector>

#include "rooms.h"

namespace memreg {

namespace {

/* Each call takes 20 us of the clock. */
const uint64_t call_time = 200;

struct Calls {
	/*
	 * Open handles, each a slot that keeps its key alive after the key is
	 * removed; a closed slot stays empty until reset, so that closing a
	 * handle twice is always seen.
	 */
	std::vector<std::shared_ptr<Key>> handles;
	/* What each handle may do, as it was asked for when opened. */
	std::vector<ACCESS_MASK> rights;
	int open_now = 0;
	int most_open = 0;
	int bad_closes = 0;
	std::vector<std::string> log;
	bool keep_log = true;
	size_t count = 0;
	int sleeps = 0;
	int opens_after_failed_write = 0;
	/* What the next load of a hive fails with, or 0. */
	LONG load_fails = 0;
	/* The line of the call being made, in one buffer that every call reuses. */
	std::string line;
};

Calls calls_made;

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
	return v % 16 == 0 && v > 0 && slot_of(key) < calls_made.handles.size() &&
	    calls_made.handles[slot_of(key)] != nullptr;
}

/* A line no one reads (no log kept, no hook to match) is not written. */
std::string &begin_line(const char *call)
{
	std::string &l = calls_made.line;
	if (calls_made.keep_log || hooks_set())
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
	return calls_made.keep_log || hooks_set();
}

std::string &begin_line(const char *call, const Key *k)
{
	std::string &l = begin_line(call);
	if (wants_line())
		l += path_of(k);
	return l;
}

/*
 * Every call is logged, takes its time, and first runs the hooks it fires;
 * true when one of them makes it fail.
 */
bool log()
{
	pass_time(call_time);
	calls_made.count++;
	bool fails = fire_hooks(calls_made.line);
	if (calls_made.keep_log)
		calls_made.log.push_back(calls_made.line);
	return fails;
}

HKEY new_handle(std::shared_ptr<Key> k, ACCESS_MASK access = KEY_READ)
{
	Calls &s = calls_made;
	k->handles++;
	s.handles.push_back(std::move(k));
	s.rights.push_back(access);
	if (++s.open_now > s.most_open)
		s.most_open = s.open_now;
	return (HKEY)(uintptr_t)(16 * s.handles.size());
}

/* The logged line of a call on key that names name. */
void begin_named(const char *call, const Key *k, const std::u16string &name)
{
	std::string &l = begin_line(call, k);
	if (wants_line()) {
		l += ' ';
		append_logged(l, name);
	}
}

/*
 * Opens path below key: the work of every open call.  The walk asks the
 * registry functions for nothing but reading (read_only); the native open
 * takes any rights, which the handle then has.
 */
NTSTATUS open(const char *call, HKEY key, const std::u16string &path, DWORD options,
    REGSAM access, bool read_only, PHKEY result)
{
	std::shared_ptr<Key> k = resolve(key);
	if (!k)
		return STATUS_INVALID_HANDLE;
	begin_named(call, k.get(), path);
	if (write_failed())
		calls_made.opens_after_failed_write++;
	if (log())
		return STATUS_ACCESS_DENIED;
	if ((options & ~(DWORD)REG_OPTION_OPEN_LINK) != 0 || (read_only && access != KEY_READ))
		return STATUS_INVALID_PARAMETER;
	if (k->removed)
		return STATUS_KEY_DELETED;
	if (!path.empty() && path[0] == u'\\')
		return STATUS_OBJECT_PATH_SYNTAX_BAD;
	Reached r = reach(k, path.data(), path.size(), options & REG_OPTION_OPEN_LINK ? REACH_LINK : 0);
	if (r.status != 0)
		return r.status;
	k = r.key;
	if (k->denied)
		return STATUS_ACCESS_DENIED;
	/* An empty name opens key itself, and a predefined key stays itself. */
	if (path.empty() && root_index(key) >= 0) {
		*result = key;
		return 0;
	}
	*result = new_handle(k, access);
	if (k->opened)
		k->opened();
	return 0;
}

/* What the registry functions say for what the native calls say. */
LONG error_of(NTSTATUS st)
{
	switch (st) {
	case 0:
		return ERROR_SUCCESS;
	case STATUS_ACCESS_DENIED:
		return ERROR_ACCESS_DENIED;
	case STATUS_KEY_DELETED:
		return ERROR_KEY_DELETED;
	case STATUS_INVALID_PARAMETER:
		return ERROR_INVALID_PARAMETER;
	case STATUS_INVALID_HANDLE:
		return ERROR_INVALID_HANDLE;
	default:
		return ERROR_FILE_NOT_FOUND;
	}
}

/* The key behind an open handle, for the native calls, which take no predefined one. */
std::shared_ptr<Key> native(HANDLE h)
{
	return is_real((HKEY)h) ? resolve((HKEY)h) : nullptr;
}

/* Wine checks a handle's rights for the calls that write, and no others. */
bool may(HANDLE h, ACCESS_MASK needed)
{
	return (calls_made.rights[slot_of((HKEY)h)] & needed) == needed;
}

std::u16string counted(const UNICODE_STRING *us)
{
	return std::u16string(us->Buffer, us->Length / sizeof(WCHAR));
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
std::shared_ptr<Key> resolve(HKEY key)
{
	int i = root_index(key);
	if (i >= 0)
		return root(i);
	if (!is_real(key))
		return nullptr;
	const std::shared_ptr<Key> &k = calls_made.handles[slot_of(key)];
#ifndef _WIN32
	read_in(k.get());
#endif
	return k;
}

void reset_calls()
{
	calls_made = Calls();
}

int open_now() { return calls_made.open_now; }
int open_max() { return calls_made.most_open; }
int bad_closes() { return calls_made.bad_closes; }
const std::vector<std::string> &calls() { return calls_made.log; }
size_t call_count() { return calls_made.count; }
int opens_after_failed_write() { return calls_made.opens_after_failed_write; }
int sleeps() { return calls_made.sleeps; }
void keep_calls(bool keep) { calls_made.keep_log = keep; }
#ifndef _WIN32
void fail_load(LONG status) { calls_made.load_fails = status; }

int hives_open()
{
	int n = 0;
	for (const auto &k : calls_made.handles)
		n += k != nullptr && k->parent == hives_top();
	return n;
}
#endif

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
	return error_of(open("open ", key, widen(path), options, access, true, result));
}

/* The name ends at its first NUL, as a C string does. */
LONG RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access,
    PHKEY result)
{
	return error_of(open("open ", key, subkey != nullptr ? subkey : u"", options, access,
	    true, result));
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
	/* Taken back below where the query answers. */
	k->answers.push_back({ 0, 0, 0, false });
	if (log())
		return ERROR_ACCESS_DENIED;
	if (k->first_query == 0)
		k->first_query = now();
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
	if (max_subkey_len != nullptr)
		for (const auto &s : k->subkeys)
			if (s->name.size() > longest_subkey)
				longest_subkey = (DWORD)s->name.size();
	if (max_value_name_len != nullptr)
		for (const auto &v : k->values)
			if (v.name.size() > longest_value)
				longest_value = (DWORD)v.name.size();
	k->answers.back() = { (DWORD)k->subkeys.size(), (DWORD)k->values.size(), k->stamp, true };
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
	begin_line("enumkey ", k.get());
	if (wants_line())
		calls_made.line += " " + std::to_string(index);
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
	const Key &s = k->listed.empty() ? *k->subkeys[index] : *k->listed[index];
	k->hint = index;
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
	begin_line("enumvalue ", k.get());
	if (wants_line())
		calls_made.line += " " + std::to_string(index);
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

#ifndef _WIN32
/* Hives are read with hivex, which only native builds have. */
LONG RegLoadAppKeyW(LPCWSTR file, PHKEY result, REGSAM access, DWORD options, DWORD reserved)
{
	LONG status = calls_made.load_fails;
	begin_line("loadappkey ");
	if (wants_line())
		append_logged(calls_made.line, file);
	if (log())
		return ERROR_ACCESS_DENIED;
	calls_made.load_fails = 0;
	last_faults = memreg_hive_faults();
	if (status != 0)
		return status;
	if (file == nullptr || result == nullptr || reserved != 0 || options != 0 ||
	    (access & ~(REGSAM)KEY_ALL_ACCESS) != 0)
		return ERROR_INVALID_PARAMETER;
	std::shared_ptr<Key> top = load_tree(file, &status);
	if (!top)
		return status;
	*result = new_handle(std::move(top), access);
	return ERROR_SUCCESS;
}
#endif

LONG RegCloseKey(HKEY key)
{
	if (root_index(key) >= 0) {
		begin_line("close ", resolve(key).get());
		log();
		return ERROR_SUCCESS;
	}
	if (!is_real(key)) {
		calls_made.bad_closes++;
		return ERROR_INVALID_HANDLE;
	}
	std::shared_ptr<Key> k = std::move(calls_made.handles[slot_of(key)]);
	calls_made.handles[slot_of(key)] = nullptr;
	calls_made.open_now--;
	k->handles--;
	begin_line("close ", k.get());
	log();
#ifndef _WIN32
	give_up(k.get());
#endif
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
	HKEY h;
	NTSTATUS st = open("ntopen ", dir, counted(oa->ObjectName), oa->Attributes & OBJ_OPENLINK ?
	    REG_OPTION_OPEN_LINK : 0, access, false, &h);
	if (st == 0)
		*result = h;
	return st;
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

/*
 * A key made or opened by its counted name, as on Wine: a missing last
 * element is made, a link with REG_OPTION_CREATE_LINK; keys on the way are
 * never made.
 */
NTSTATUS NtCreateKey(PHANDLE result, ACCESS_MASK access, POBJECT_ATTRIBUTES oa, ULONG,
    PUNICODE_STRING, ULONG options, PULONG disposition)
{
	if (oa == nullptr || oa->ObjectName == nullptr)
		return STATUS_INVALID_PARAMETER;
	std::shared_ptr<Key> k = native(oa->RootDirectory);
	if (!k)
		return STATUS_INVALID_HANDLE;
	std::u16string name = counted(oa->ObjectName);
	begin_named("ntcreate ", k.get(), name);
	if (log())
		return STATUS_ACCESS_DENIED;
	if (k->removed)
		return STATUS_KEY_DELETED;
	if (!name.empty() && name[0] == u'\\')
		return STATUS_OBJECT_PATH_SYNTAX_BAD;
	Reached r = reach(k, name.data(), name.size(), REACH_MAKE |
	    (options & REG_OPTION_CREATE_LINK ? REACH_MAKE_LINK : 0) |
	    (oa->Attributes & OBJ_OPENLINK ? REACH_LINK : 0));
	if (r.status != 0)
		return r.status;
	*result = new_handle(r.key, access);
	if (disposition != nullptr)
		*disposition = r.made ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
	return 0;
}

NTSTATUS NtSetValueKey(HANDLE key, PUNICODE_STRING name, ULONG, ULONG type, PVOID data, ULONG size)
{
	std::shared_ptr<Key> k = native(key);
	if (!k)
		return STATUS_INVALID_HANDLE;
	std::u16string n = counted(name);
	begin_named("ntsetvalue ", k.get(), n);
	if (log())
		return STATUS_ACCESS_DENIED;
	return set_value(k.get(), n, type, data, size, may(key, KEY_SET_VALUE));
}

NTSTATUS NtDeleteValueKey(HANDLE key, PUNICODE_STRING name)
{
	std::shared_ptr<Key> k = native(key);
	if (!k)
		return STATUS_INVALID_HANDLE;
	std::u16string n = counted(name);
	begin_named("ntdeletevalue ", k.get(), n);
	if (log())
		return STATUS_ACCESS_DENIED;
	return delete_value(k.get(), n, may(key, KEY_SET_VALUE));
}

NTSTATUS NtDeleteKey(HANDLE key)
{
	std::shared_ptr<Key> k = native(key);
	if (!k)
		return STATUS_INVALID_HANDLE;
	begin_line("ntdelete ", k.get());
	if (log() || !may(key, DELETE))
		return STATUS_ACCESS_DENIED;
	return delete_key(k.get());
}

NTSTATUS NtRenameKey(HANDLE key, PUNICODE_STRING name)
{
	std::shared_ptr<Key> k = native(key);
	if (!k)
		return STATUS_INVALID_HANDLE;
	std::u16string n = counted(name);
	begin_named("ntrename ", k.get(), n);
	if (log())
		return STATUS_ACCESS_DENIED;
	return rename_key(k.get(), n, may(key, KEY_WRITE));
}

/* Converts as many whole characters as fit, as the platform does. */
NTSTATUS RtlUnicodeToMultiByteN(PCHAR out, ULONG out_size, PULONG out_len,
    PCWCH in, ULONG in_size)
{
	ULONG used = (ULONG)convert(in, in_size / sizeof(WCHAR), out, out_size);
	if (out_len != nullptr)
		*out_len = used;
	return 0;
}

/* The system time moves in whole ticks, as on Windows. */
void GetSystemTimeAsFileTime(PFILETIME out)
{
	uint64_t t = now() / tick() * tick();
	begin_line("clock");
	log();
	*out = FILETIME{ (DWORD)t, (DWORD)(t >> 32) };
}

void Sleep(DWORD ms)
{
	calls_made.sleeps++;
	begin_line("sleep ");
	if (wants_line())
		calls_made.line += std::to_string(ms);
	log();
	advance(ms);
}
