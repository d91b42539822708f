/*
 * Builds the benchmark's registry fixture under
 * HKEY_CURRENT_USER\Software\regvalues-bench, or removes it.
 *
 *   make_fixture.exe add FROM TO   adds groups FROM to TO - 1
 *   make_fixture.exe remove
 *
 * Every group holds 1,000 values, the same for the same group number: a wide
 * part of 60 keys of 10 values each, keyed by GUIDs and product words, and
 * a deep part, a chain of 20 keys of 20 values each.  Groups sit under 50
 * vendor keys, so that level grows wide as well.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char fixture[] = "Software\\regvalues-bench";

static const char *const words[] = {
	"Install", "Location", "Display", "Name", "Version", "Publisher",
	"Uninstall", "String", "Estimated", "Size", "Language", "Help", "Link",
	"Path", "Default", "Icon", "Shell", "Open", "Command", "Cache", "Enabled",
	"Policy", "Timeout", "Window", "Position", "Recent", "File", "List",
};

/* The same pseudo-random names for the same group on every run. */
static unsigned long long rng;

static unsigned
next(unsigned n)
{
	rng ^= rng << 13;
	rng ^= rng >> 7;
	rng ^= rng << 17;
	return (unsigned)(rng % n);
}

/* A name of one to four words, sometimes numbered: 4 to 40 characters. */
static void
word_name(char *buf, size_t size)
{
	unsigned i, n = 1 + next(4);

	buf[0] = '\0';
	for (i = 0; i < n; i++)
		strncat(buf, words[next(sizeof(words) / sizeof(words[0]))],
		    size - strlen(buf) - 1);
	if (next(3) == 0)
		snprintf(buf + strlen(buf), size - strlen(buf), "%u", next(1000));
}

static void
guid_name(char *buf, size_t size)
{
	snprintf(buf, size, "{%08X-%04X-%04X-%04X-%04X%08X}", next(0xffffffffu),
	    next(0x10000), next(0x10000), next(0x10000), next(0x10000),
	    next(0xffffffffu));
}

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

static void
add_values(HKEY k, int count)
{
	char name[64];
	DWORD data;
	int i;

	for (i = 0; i < count; i++) {
		word_name(name, sizeof(name));
		snprintf(name + strlen(name), sizeof(name) - strlen(name), " %d", i);
		data = (DWORD)i;
		RegSetValueExA(k, name, 0, REG_DWORD, (const BYTE *)&data,
		    sizeof(data));
	}
}

static void
add_group(HKEY top, unsigned g)
{
	char name[64];
	HKEY vendor, product, k, deep;
	int i;

	rng = 0x9E3779B97F4A7C15ull ^ ((unsigned long long)g << 20 | g);
	snprintf(name, sizeof(name), "Vendor %02u", g % 50);
	vendor = create(top, name);
	snprintf(name, sizeof(name), "Product %u", g);
	product = create(vendor, name);
	for (i = 0; i < 60; i++) {
		if (i % 2 == 0)
			guid_name(name, sizeof(name));
		else
			word_name(name, sizeof(name));
		k = create(product, name);
		add_values(k, 10);
		RegCloseKey(k);
	}
	k = create(product, "Deep");
	for (i = 0; i < 20; i++) {
		word_name(name, sizeof(name));
		deep = create(k, name);
		RegCloseKey(k);
		k = deep;
		add_values(k, 20);
	}
	RegCloseKey(k);
	RegCloseKey(product);
	RegCloseKey(vendor);
}

int
main(int argc, char **argv)
{
	HKEY top;
	unsigned g, from, to;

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
	for (g = from; g < to; g++)
		add_group(top, g);
	RegCloseKey(top);
	return 0;
}
