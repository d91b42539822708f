/*
 * Builds the benchmark's registry fixture (fixture.h) under
 * HKEY_CURRENT_USER\Software\regvalues-bench, or removes it.
 *
 *   make_fixture.exe add FROM TO   adds groups FROM to TO - 1
 *   make_fixture.exe remove
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fixture.h"

// Passes the shared group generator three registry calls, as callbacks over opaque handles, and
// runs it once per group number under one top key. Failing to create any key ends the program with
// status 1.
static const char fixture[] = "Software\\regvalues-bench";

// A key that already exists is opened instead, which lets groups 3 and 53 share "Vendor 03". It
// exits on failure, so callers need not check the handle.
static HKEY
create(HKEY parent, const char *name)
{
	HKEY k;

	if (RegCreateKeyExA(parent, name, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &k,
	    NULL) != ERROR_SUCCESS) {
		fprintf(stderr, "make_fixture: cannot create %s\n", name);
		exit(1);
	}
	return k;
}

static void *
create_key(void *parent, const char *name)
{
	return create((HKEY)parent, name);
}

static void
set_value(void *key, const char *name, unsigned data)
{
	DWORD d = data;

	RegSetValueExA((HKEY)key, name, 0, REG_DWORD, (const BYTE *)&d, sizeof(d));
}

static void
close_key(void *key)
{
	RegCloseKey((HKEY)key);
}

int
main(int argc, char **argv)
{
	HKEY top;
	unsigned g, from, to;
	const struct fixture_ops ops = { create_key, set_value, close_key };

	if (argc == 2 && strcmp(argv[1], "remove") == 0) {
		RegDeleteTreeA(HKEY_CURRENT_USER, fixture);
		RegDeleteKeyA(HKEY_CURRENT_USER, fixture);
		return 0;
	}
	if (argc != 4 || strcmp(argv[1], "add") != 0) {
		fprintf(stderr, "usage: make_fixture add FROM TO | remove\n");
		return 2;
	}
	from = (unsigned)strtoul(argv[2], NULL, 10);
	to = (unsigned)strtoul(argv[3], NULL, 10);
	top = create(HKEY_CURRENT_USER, fixture);
	// "add 0 100" puts two products under each of 50 vendors; when FROM is not below TO, only the
	// top key is made.
	for (g = from; g < to; g++)
		add_group(&ops, top, g);
	RegCloseKey(top);
	return 0;
}
