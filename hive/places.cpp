/*
 * Where a hive is listed: a key given on the command line, or the key
 * Windows loads a hive of that name at, told by the file's name or by the
 * name the hive records in its header.
 */
#include <stdio.h>
#include <string.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "bounds.h"
#include "rvhive.h"

/* A hive loaded once it is saved or copied, and where Windows loads it. */
static const struct {
	const char *file;
	const char *root;
	const char *path;
} known_hives[] = {
	{ "SYSTEM", "HKEY_LOCAL_MACHINE", "SYSTEM" },
	{ "SOFTWARE", "HKEY_LOCAL_MACHINE", "SOFTWARE" },
	{ "SAM", "HKEY_LOCAL_MACHINE", "SAM" },
	{ "SECURITY", "HKEY_LOCAL_MACHINE", "SECURITY" },
	{ "COMPONENTS", "HKEY_LOCAL_MACHINE", "COMPONENTS" },
	{ "DRIVERS", "HKEY_LOCAL_MACHINE", "DRIVERS" },
	{ "ELAM", "HKEY_LOCAL_MACHINE", "ELAM" },
	{ "BCD", "HKEY_LOCAL_MACHINE", "BCD00000000" },
	{ "DEFAULT", "HKEY_USERS", ".DEFAULT" },
	{ "NTUSER.DAT", "HKEY_CURRENT_USER", "" },
	{ "USRCLASS.DAT", "HKEY_CURRENT_USER", "Software\\Classes" },
};

/* The roots a key can be given under, by their names and short names. */
static const struct {
	const char *name;
	const char *brief;
} roots[] = {
	{ "HKEY_LOCAL_MACHINE", "HKLM" },
	{ "HKEY_USERS", "HKU" },
	{ "HKEY_CURRENT_USER", "HKCU" },
	{ "HKEY_CLASSES_ROOT", "HKCR" },
	{ "HKEY_CURRENT_CONFIG", "HKCC" },
};

/* The roots in the order regvalues lists them, which a listing keeps. */
static const char *const root_order[] = {
	"HKEY_CURRENT_CONFIG", "HKEY_CLASSES_ROOT", "HKEY_LOCAL_MACHINE",
	"HKEY_CURRENT_USER", "HKEY_USERS",
};

/*
 * Levels a key given may have: a hive's own levels fit below it in the
 * walk.  Each name is no longer than the walk prints (KEY_NAME_SIZE).
 */
#define KEY_LEVELS 512

static int
upper(int c)
{
	return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

/* Whether s begins with word, case aside; its length then, or 0. */
static size_t
begins(const char *s, const char *word)
{
	size_t i;

	for (i = 0; word[i] != '\0'; i++)
		if (upper((unsigned char)s[i]) != word[i])
			return 0;
	return i;
}

/* Whether the first n bytes of s and of t are alike, ASCII case aside. */
static int
begins_alike(const char *s, const char *t, size_t n)
{
	size_t i;

	for (i = 0; i < n; i++)
		if (upper((unsigned char)s[i]) != upper((unsigned char)t[i]))
			return 0;
	return 1;
}

static int
same_word(const char *a, const char *b)
{
	return begins(a, b) == strlen(b) && a[strlen(b)] == '\0';
}

/*
 * Reads a key such as HKLM\SYSTEM or HKEY_USERS\S-1-5-21-1: 1 when s is
 * one, with p set; 0 when s names no root, so is no key; -1 when it names
 * a root but no key: an empty name in the path, or a path too long.
 */
int
parse_key(const char *s, struct place *p)
{
	size_t i, n = 0, len, start;
	int levels = 0;

	for (i = 0; i < sizeof(roots) / sizeof(roots[0]); i++)
		if (((n = begins(s, roots[i].name)) != 0 ||
		    (n = begins(s, roots[i].brief)) != 0) &&
		    (s[n] == '\0' || s[n] == '\\'))
			break;
	if (i == sizeof(roots) / sizeof(roots[0]))
		return 0;
	p->root = roots[i].name;
	s += n + (s[n] == '\\');
	len = strlen(s);
	while (len > 0 && s[len - 1] == '\\')
		len--;
	if (len >= sizeof(p->path))
		return -1;
	for (i = 0, start = 0; i < len; i++)
		if (s[i] == '\\' && i == start)
			return -1;
		else if (s[i] == '\\')
			levels++, start = i + 1;
		else if (i - start + 1 >= KEY_NAME_SIZE)
			return -1;
	if (len > 0 && levels + 1 > KEY_LEVELS)
		return -1;
	memcpy(p->path, s, len);
	p->path[len] = '\0';
	return 1;
}

/* The last element of a path, after its last slash or backslash. */
const char *
base_name(const char *path)
{
	const char *b = path, *s;

	for (s = path; *s != '\0'; s++)
		if (*s == '/' || *s == '\\')
			b = s + 1;
	return b;
}

static int
known_place(const char *name, struct place *p)
{
	size_t i;

	for (i = 0; i < sizeof(known_hives) / sizeof(known_hives[0]); i++)
		if (same_word(name, known_hives[i].file)) {
			p->root = known_hives[i].root;
			strcpy(p->path, known_hives[i].path);
			return 1;
		}
	return 0;
}

/*
 * A hive of a name Windows loads is listed where it loads it; one renamed
 * where the name its header records says; any other below
 * HKEY_LOCAL_MACHINE by its name less its extension, as reg load would
 * load it there.
 */
void
default_place(const struct arg *file, struct place *p)
{
	const char *base = base_name(file->bytes), *dot;
	char recorded[64];
	size_t n;

	if (known_place(base, p))
		return;
	if (header_name(file, recorded, sizeof(recorded)) && known_place(recorded, p))
		return;
	p->root = "HKEY_LOCAL_MACHINE";
	dot = strrchr(base, '.');
	n = dot != NULL && dot != base ? (size_t)(dot - base) : strlen(base);
	if (n == 0) {
		strcpy(p->path, "hive");
		return;
	}
	if (n >= sizeof(p->path))
		n = sizeof(p->path) - 1;
	memcpy(p->path, base, n);
	p->path[n] = '\0';
}

/* Where a root comes in a listing, from 0; one of roots[]. */
int
root_rank(const char *root)
{
	int i;

	for (i = 0; i < (int)(sizeof(root_order) / sizeof(root_order[0])); i++)
		if (strcmp(root, root_order[i]) == 0)
			break;
	return i;
}

/* A byte of a path as places compare: case aside, a backslash before all else. */
static int
rank_byte(int c)
{
	return c == '\\' ? 1 : upper(c);
}

/*
 * Orders places by root, then by path case aside, so that a key sorts
 * just before every key inside it and keys alike come together.
 */
int
place_order(const struct place *a, const struct place *b)
{
	const unsigned char *x = (const unsigned char *)a->path,
	    *y = (const unsigned char *)b->path;
	int d = root_rank(a->root) - root_rank(b->root);

	if (d != 0)
		return d;
	for (; *x != '\0' && rank_byte(*x) == rank_byte(*y); x++, y++)
		;
	return rank_byte(*x) - rank_byte(*y);
}

/*
 * Whether b is a, or a key inside it, names compared case aside as the
 * registry compares them: two hives there would list as one key.
 */
int
place_within(const struct place *a, const struct place *b)
{
	size_t n = strlen(a->path);

	if (a->root != b->root && strcmp(a->root, b->root) != 0)
		return 0;
	if (n == 0)
		return 1;
	return begins_alike(b->path, a->path, n) && (b->path[n] == '\0' || b->path[n] == '\\');
}

/*
 * Whether s is a root's name run into the rest of a key, as bash leaves
 * HKLM\SYSTEM unquoted (HKLMSYSTEM): 1, with the key it likely was in fix.
 */
int
key_run_in(const char *s, char *fix, size_t size)
{
	size_t i, n;

	for (i = 0; i < sizeof(roots) / sizeof(roots[0]); i++)
		if (((n = begins(s, roots[i].name)) != 0 ||
		    (n = begins(s, roots[i].brief)) != 0) &&
		    s[n] != '\0' && s[n] != '\\' && s[n] != '.' && s[n] != '/') {
			snprintf(fix, size, "%.*s\\%s", (int)n, s, s + n);
			return 1;
		}
	return 0;
}

/* Whether a file of that name is there to be opened. */
int
file_there(const struct arg *file)
{
#ifdef _WIN32
	return GetFileAttributesW(file->wide) != INVALID_FILE_ATTRIBUTES;
#else
	return access(file->bytes, F_OK) == 0;
#endif
}
