/*
 * Makes the comparison's shape in the registry below
 * HKEY_CURRENT_USER\Software\rvhive-shape, or with --remove takes it away.
 */
#include <windows.h>

#include <stdio.h>

#include <string>

#include "maker.h"

// Clears the shape's top key, then, unless told only to remove it, creates each key of
// comparison_shape below it with its values as zero DWORDs. The first failure ends the run with
// status 1, leaving the keys made so far.
static std::wstring
wide(const std::string &s)
{
	// The first call only counts. An empty name gives 0 and an empty string, which names a key's
	// default value.
	int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
	std::wstring w((size_t)n, L'\0');
	MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], n);
	return w;
}

int
main(int argc, char **argv)
{
	const wchar_t *top = L"Software\\rvhive-shape";
	RegDeleteTreeW(HKEY_CURRENT_USER, top);
	RegDeleteKeyW(HKEY_CURRENT_USER, top);
	if (argc > 1 && std::string(argv[1]) == "--remove")
		return 0;
	for (const ShapeKey &k : comparison_shape()) {
		std::wstring path = top;
		if (!k.path.empty())
			path += L"\\" + wide(k.path);
		HKEY key;
		// Makes missing parents too, and opens a key that already exists.
		if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
		    &key, nullptr) != ERROR_SUCCESS) {
			fprintf(stderr, "make_keys: cannot make %s\n", k.path.c_str());
			return 1;
		}
		DWORD data = 0;
		for (const std::string &v : k.values)
			if (RegSetValueExW(key, wide(v).c_str(), 0, REG_DWORD, (const BYTE *)&data,
			    sizeof(data)) != ERROR_SUCCESS) {
				fprintf(stderr, "make_keys: cannot set %s\n", v.c_str());
				return 1;
			}
		RegCloseKey(key);
	}
	return 0;
}
