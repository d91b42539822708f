// The mirror in the platform's registry, and its listing by the walk.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <set>
#include <unordered_map>

#include "nt.h"
#include "output.h"
#include "shown.h"
#include "walk.h"
#include "wine.h"

namespace {

const NTSTATUS name_taken = (NTSTATUS)0xC0000035, bad_parameter = (NTSTATUS)0xC000000D,
    denied = (NTSTATUS)0xC0000022;

const std::u16string scratch_name = u"regvalues-compare";

UNICODE_STRING counted(const std::u16string &s)
{
	UNICODE_STRING us;
	us.Buffer = (PWSTR)s.data();
	us.Length = us.MaximumLength = (USHORT)(s.size() * sizeof(WCHAR));
	return us;
}

// Makes or opens name below parent by its exact counted name; as itself
// when it is a link.
NTSTATUS create(HKEY parent, const std::u16string &name, ULONG options, HKEY *out, ULONG *disposition)
{
	UNICODE_STRING us = counted(name);
	OBJECT_ATTRIBUTES oa;
	InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE | (options & REG_OPTION_CREATE_LINK ? OBJ_OPENLINK : 0),
	    parent, nullptr);
	*disposition = 0;
	return NtCreateKey((PHANDLE)out, KEY_ALL_ACCESS, &oa, 0, nullptr, options, disposition);
}

HKEY open_as_itself(HKEY parent, const std::u16string &name)
{
	UNICODE_STRING us = counted(name);
	OBJECT_ATTRIBUTES oa;
	InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, parent, nullptr);
	HANDLE k = nullptr;
	return NtOpenKey(&k, KEY_ALL_ACCESS, &oa) == 0 ? (HKEY)k : nullptr;
}

// Removes a key and everything below it key by key, never reaching
// through a link into its target.
void delete_tree(HKEY parent, const std::u16string &name)
{
	HKEY k = open_as_itself(parent, name);
	if (k == nullptr)
		return;
	DWORD count = 0;
	RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
	    nullptr, nullptr, nullptr);
	for (DWORD i = count; i-- > 0;) {
		static WCHAR sub[KEY_NAME_CHARS + 1];
		DWORD n = KEY_NAME_CHARS + 1;
		if (RegEnumKeyExW(k, i, sub, &n, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
			delete_tree(k, std::u16string((const char16_t *)sub, n));
	}
	NtDeleteKey(k);
	RegCloseKey(k);
}

// A key's full registry name.
std::u16string full_name(HKEY key)
{
	static char buf[1 << 17];
	ULONG n = 0;
	if (NtQueryKey(key, KEY_NAME_CLASS, buf, sizeof buf, &n) != 0)
		return u"";
	const key_name_info *info = (const key_name_info *)buf;
	return std::u16string((const char16_t *)info->Name, info->NameLength / sizeof(WCHAR));
}


std::string status(const char *what, NTSTATUS st)
{
	char b[64];
	snprintf(b, sizeof b, "Wine refused the %s (0x%08lX):", what, (unsigned long)st);
	return b;
}

class WineMirror : public Mirror {
public:
	std::vector<std::string> *differences = nullptr;
	HKEY scratch = nullptr;
	std::u16string scratch_full;
	std::unordered_map<const void *, HKEY> handles;
	std::set<HKEY> links;

	void note(const std::string &what, const std::u16string &name)
	{
		differences->push_back(what + " \"" + shown(name) + "\"");
	}

	HKEY handle(const void *key)
	{
		auto it = handles.find(key);
		return it == handles.end() ? nullptr : it->second;
	}

	// A key made where the in-memory registry made one, or opened where
	// it had one already; either way made stands for it from now on.
	void keep(const void *made, HKEY k, bool made_new, const std::u16string &name)
	{
		bool had = handles.count(made) > 0;
		if (had == made_new)
			note(had ? "Wine made a new key where the in-memory registry had one:" :
			    "Wine opened a key where the in-memory registry made a new one:", name);
		if (had)
			RegCloseKey(k);
		else
			handles[made] = k;
	}

	void top(const void *key) override
	{
		handles[key] = scratch;
	}

	// A key made, or refused where the in-memory registry refused it.
	bool made_as_there(NTSTATUS st, HKEY k, const std::u16string &name, bool refused)
	{
		if (st == 0 && refused) {
			note("Wine made a key where the in-memory registry made none a call could:", name);
			RegCloseKey(k);
			return false;
		}
		if (st != 0 && !refused)
			note(status("key", st), name);
		return st == 0;
	}

	// No call makes a key with no name: one opens its parent.
	void subkey(const void *parent, const std::u16string &name, const void *made, bool refused) override
	{
		HKEY p = handle(parent), k = nullptr;
		ULONG disposition;
		if (p == nullptr || name.empty())
			return;
		if (made_as_there(create(p, name, 0, &k, &disposition), k, name, refused))
			keep(made, k, disposition == REG_CREATED_NEW_KEY, name);
	}

	void value(const void *key, const std::u16string &name, uint32_t type) override
	{
		HKEY k = handle(key);
		if (k == nullptr)
			return;
		UNICODE_STRING us = counted(name);
		WCHAR data[] = L"x";
		NTSTATUS st = NtSetValueKey(k, &us, 0, type, data, sizeof data - sizeof(WCHAR));
		// A link takes no further value, and no name is longer than
		// 16,383 units.
		if (st != 0 && !(st == denied && links.count(k) > 0) &&
		    !(st == bad_parameter && name.size() > VALUE_NAME_CHARS))
			note(status("value", st), name);
	}

	void link(const void *parent, const std::u16string &name, const std::u16string &target,
	    const void *made, bool refused) override
	{
		HKEY p = handle(parent), k = nullptr;
		ULONG disposition;
		if (p == nullptr || name.empty())
			return;
		NTSTATUS st = create(p, name, REG_OPTION_CREATE_LINK, &k, &disposition);
		if (st == name_taken) {
			if (handles.count(made) == 0)
				note("Wine kept a key where the in-memory registry made a link:", name);
			return;
		}
		if (!made_as_there(st, k, name, refused))
			return;
		// The in-memory registry's \REGISTRY is the scratch key.
		std::u16string t = scratch_full + target.substr(std::min<size_t>(target.size(), 9));
		static const std::u16string link_value = u"SymbolicLinkValue";
		UNICODE_STRING us = counted(link_value);
		if ((st = NtSetValueKey(k, &us, 0, REG_LINK, (PVOID)t.data(), (ULONG)(t.size() * sizeof(WCHAR)))) != 0)
			note(status("link's value", st), name);
		links.insert(k);
		keep(made, k, true, name);
	}
};

WineMirror mirror;

void close_all()
{
	for (auto &h : mirror.handles)
		if (h.second != mirror.scratch)
			RegCloseKey(h.second);
	mirror.handles.clear();
	mirror.links.clear();
	if (mirror.scratch != nullptr)
		RegCloseKey(mirror.scratch);
	mirror.scratch = nullptr;
	// The native calls take no predefined key for a parent.  A key named
	// as the scratch key and more, such as a NUL after it, a link's
	// target can make beside it; it goes too.
	HKEY software;
	if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_ALL_ACCESS, &software) == ERROR_SUCCESS) {
		std::vector<std::u16string> gone;
		for (DWORD i = 0;; i++) {
			static WCHAR sub[KEY_NAME_CHARS + 1];
			DWORD n = KEY_NAME_CHARS + 1;
			if (RegEnumKeyExW(software, i, sub, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
				break;
			std::u16string name((const char16_t *)sub, n);
			if (name.compare(0, scratch_name.size(), scratch_name) == 0)
				gone.push_back(name);
		}
		for (const std::u16string &name : gone)
			delete_tree(software, name);
		RegCloseKey(software);
	}
}

}

Mirror *wine_start(std::vector<std::string> *differences)
{
	close_all();
	mirror.differences = differences;
	HKEY software;
	if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_ALL_ACCESS, &software) != ERROR_SUCCESS)
		return nullptr;
	LONG r = RegCreateKeyExW(software, (LPCWSTR)scratch_name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
	    &mirror.scratch, nullptr);
	RegCloseKey(software);
	if (r != ERROR_SUCCESS)
		return nullptr;
	mirror.scratch_full = full_name(mirror.scratch);
	return &mirror;
}

std::string wine_list(const std::vector<std::pair<const void *, const char *>> &roots)
{
	static int fd = -1;
	char path[MAX_PATH + 32];
	std::string out;
	if (fd < 0) {
		DWORD n = GetTempPathA(MAX_PATH, path);
		snprintf(path + n, sizeof path - n, "regvalues-compare-%lu.txt", GetCurrentProcessId());
		fd = _open(path, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | _O_TEMPORARY, 0600);
	}
	if (fd < 0 || _chsize(fd, 0) != 0 || _lseek(fd, 0, SEEK_SET) != 0)
		return "cannot write the listing";
	output_fd = fd;
	line_counter = 0;
	for (const auto &r : roots) {
		HKEY k = mirror.handle(r.first);
		current_root_name = r.second;
		if (k != nullptr && walk_key(k, "") < 0)
			break;
	}
	flush_output();
	output_fd = 1;
	_lseek(fd, 0, SEEK_SET);
	char buf[65536];
	int n;
	while ((n = _read(fd, buf, sizeof buf)) > 0)
		out.append(buf, (size_t)n);
	close_all();
	return out;
}

void *wine_scratch(std::u16string *full)
{
	static std::vector<std::string> ignored;
	ignored.clear();
	if (wine_start(&ignored) == nullptr)
		return nullptr;
	*full = mirror.scratch_full;
	return mirror.scratch;
}

std::string wine_list_scratch(const char *root)
{
	static const char top = 0;
	mirror.top(&top);
	return wine_list({ { &top, root } });
}

unsigned wine_code_page()
{
	return GetACP();
}
