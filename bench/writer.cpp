/*
 * A writer that keeps keys just written while a listing runs, for the
 * benchmark: under HKEY_CURRENT_USER\Software\regvalues-bench-writer it
 * makes KEYS keys of 4 values in keys\, and LINKS links in links\ that each
 * lead to keys\, then sets one value of every key to new data, every key
 * every 5 ms or so, until it is killed.
 *
 *   writer.exe KEYS LINKS      builds, prints "ready", writes until killed
 *   writer.exe remove          removes what it built, links key by key
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

extern "C" {
NTSTATUS NTAPI NtDeleteKey(HANDLE);
NTSTATUS NTAPI NtQueryKey(HANDLE, int, PVOID, ULONG, PULONG);
}

#ifndef REG_OPTION_CREATE_LINK
#define REG_OPTION_CREATE_LINK 2
#endif

static const WCHAR top_name[] = L"Software\\regvalues-bench-writer";
/* Time between two writes of one key, in ms: well within two clock ticks. */
static const DWORD period = 5;

static HKEY
create(HKEY parent, const WCHAR *name, DWORD options)
{
	HKEY k;

	if (RegCreateKeyExW(parent, name, 0, NULL, options, KEY_ALL_ACCESS |
	    KEY_CREATE_LINK, NULL, &k, NULL) != ERROR_SUCCESS) {
		fprintf(stderr, "writer: cannot create %ls\n", name);
		exit(1);
	}
	return k;
}

static void
set_dword(HKEY k, const WCHAR *name, DWORD data)
{
	RegSetValueExW(k, name, 0, REG_DWORD, (const BYTE *)&data, sizeof(data));
}

/* A key's full registry name, which a link's value names. */
static void
full_name(HKEY k, WCHAR *out, size_t size)
{
	static char buf[65536];
	ULONG n = 0, len;

	out[0] = 0;
	if (NtQueryKey(k, 3, buf, sizeof(buf), &n) != 0)
		return;
	len = *(ULONG *)buf / sizeof(WCHAR);
	if (len >= size)
		len = (ULONG)size - 1;
	memcpy(out, buf + 4, len * sizeof(WCHAR));
	out[len] = 0;
}

/* Deletes a key and all below it key by key; links as themselves. */
static void
delete_tree(HKEY parent, const WCHAR *name)
{
	WCHAR sub[300];
	DWORD i, count = 0, n;
	HKEY k;

	if (RegOpenKeyExW(parent, name, REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS, &k) !=
	    ERROR_SUCCESS)
		return;
	RegQueryInfoKeyW(k, NULL, NULL, NULL, &count, NULL, NULL, NULL, NULL,
	    NULL, NULL, NULL);
	for (i = count; i-- > 0;) {
		n = 300;
		if (RegEnumKeyExW(k, i, sub, &n, NULL, NULL, NULL, NULL) == ERROR_SUCCESS)
			delete_tree(k, sub);
	}
	NtDeleteKey(k);
	RegCloseKey(k);
}

int
main(int argc, char **argv)
{
	static HKEY keys[10000];
	WCHAR name[64], target[4096];
	HKEY top, dir, links, l;
	unsigned nkeys, nlinks, i, v;
	DWORD data = 0, took;
	ULONGLONG start;

	if (argc == 2 && strcmp(argv[1], "remove") == 0) {
		delete_tree(HKEY_CURRENT_USER, top_name);
		return 0;
	}
	if (argc != 3) {
		fprintf(stderr, "usage: writer KEYS LINKS | remove\n");
		return 2;
	}
	nkeys = (unsigned)strtoul(argv[1], NULL, 10);
	nlinks = (unsigned)strtoul(argv[2], NULL, 10);
	if (nkeys == 0 || nkeys > sizeof(keys) / sizeof(keys[0]))
		return 2;
	delete_tree(HKEY_CURRENT_USER, top_name);
	top = create(HKEY_CURRENT_USER, top_name, 0);
	dir = create(top, L"keys", 0);
	for (i = 0; i < nkeys; i++) {
		swprintf(name, 64, L"k%04u", i);
		keys[i] = create(dir, name, 0);
		for (v = 0; v < 4; v++) {
			swprintf(name, 64, L"v%u", v);
			set_dword(keys[i], name, v);
		}
	}
	full_name(dir, target, sizeof(target) / sizeof(target[0]));
	links = create(top, L"links", 0);
	for (i = 0; i < nlinks; i++) {
		swprintf(name, 64, L"l%02u", i);
		l = create(links, name, REG_OPTION_CREATE_LINK);
		RegSetValueExW(l, L"SymbolicLinkValue", 0, REG_LINK,
		    (const BYTE *)target, (DWORD)(wcslen(target) * sizeof(WCHAR)));
		RegCloseKey(l);
	}
	printf("ready\n");
	fflush(stdout);
	for (;;) {
		start = GetTickCount64();
		data++;
		for (i = 0; i < nkeys; i++)
			set_dword(keys[i], L"v0", data);
		took = (DWORD)(GetTickCount64() - start);
		if (took < period)
			Sleep(period - took);
	}
}
