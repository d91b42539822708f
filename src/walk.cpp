#include <string.h>

#include "links.h"
#include "output.h"
#include "registry.h"
#include "walk.h"

/* The root being walked: the one parent that is no real handle. */
static HKEY walk_root;
/*
 * Path of the key being walked, relative to its root, in the ANSI code
 * page.  Each level writes its subkey's name straight after its own path,
 * so one buffer serves every level and a level costs only a few words of
 * stack.
 */
static char key_path[KEY_PATH_SIZE];
/*
 * Exact name of the subkey just opened, and its length.  It is needed again
 * only to open a link's target, before any deeper level overwrites it.
 */
static WCHAR key_name[KEY_NAME_CHARS + 1];
static DWORD key_name_len;
/* Only one level lists values at a time, so they share these buffers. */
static WCHAR value_wide[VALUE_NAME_CHARS + 1];
static char value_name[VALUE_NAME_SIZE];

/* The empty name. */
static const WCHAR no_name[1] = { 0 };

static int walk_open_key(HKEY key, size_t len, int depth, HKEY parent,
    size_t known);

/*
 * Converts a counted name to the ANSI code page as the narrow registry
 * calls do, so the bytes printed are theirs; like a C string, the printed
 * name ends at its first NUL.  Returns its length.
 */
static size_t
to_ansi(char *out, size_t size, const WCHAR *name, DWORD n)
{
	ULONG got = 0;

	RtlUnicodeToMultiByteN(out, (ULONG)size - 1, &got, name, n * sizeof(WCHAR));
	out[got] = '\0';
	return strlen(out);
}

/*
 * Opens a subkey by its exact counted name.  The registry calls read a name
 * up to its first NUL, which would open another key or the parent itself,
 * so a name holding one goes through the native open.  That needs a real
 * handle, which a predefined root is not: an empty name makes one of it.
 */
static LONG
open_subkey(HKEY parent, const WCHAR *name, DWORD n, DWORD options, HKEY *out)
{
	UNICODE_STRING us;
	OBJECT_ATTRIBUTES oa;
	HKEY dir = parent;
	NTSTATUS st;
	DWORD i;

	if (n == 0 || n > KEY_NAME_CHARS)
		return ERROR_FILE_NOT_FOUND;
	for (i = 0; i < n && name[i] != 0; i++)
		;
	if (i == n)
		return RegOpenKeyExW(parent, name, options, KEY_READ, out);
	if (parent == walk_root && RegCreateKeyExW(parent, no_name, 0, NULL, 0,
	    KEY_READ, NULL, &dir, NULL) != ERROR_SUCCESS)
		return ERROR_FILE_NOT_FOUND;
	us.Buffer = (PWSTR)name;
	us.Length = us.MaximumLength = (USHORT)(n * sizeof(WCHAR));
	InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE |
	    (options & REG_OPTION_OPEN_LINK ? OBJ_OPENLINK : 0), dir, NULL);
	st = NtOpenKey((PHANDLE)out, KEY_READ, &oa);
	if (dir != parent)
		RegCloseKey(dir);
	return st == 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

/* Enumerates value i into value_wide; its length, or -1. */
static long
enum_value(HKEY key, DWORD i, DWORD *type)
{
	DWORD n = VALUE_NAME_CHARS + 1;

	if (RegEnumValueW(key, i, value_wide, &n, NULL, type, NULL, NULL) !=
	    ERROR_SUCCESS)
		return -1;
	return (long)n;
}

static int
print_value(size_t len, DWORD n)
{
	to_ansi(value_name, sizeof(value_name), value_wide, n);
	return print_value_line(key_path, len, value_name);
}

static int
list_values(HKEY key, DWORD count, size_t len)
{
	DWORD i, type;
	long n;

	for (i = 0; i < count; i++)
		if ((n = enum_value(key, i, &type)) >= 0 &&
		    print_value(len, (DWORD)n) < 0)
			return -1;
	return 0;
}

/*
 * Subkeys are opened as themselves, links too, by name relative to their
 * parent's open key: no path is opened in one call.  Below a followed link,
 * known is the key's name among those met through links, and a subkey
 * entered through links too often is left out.
 */
static int
walk_subkeys(HKEY key, DWORD count, size_t len, int depth, size_t known)
{
	/* A key's path can print empty; only the root's has no separator. */
	size_t start = depth > 0 ? len + 1 : 0, below = 0;
	DWORD i, n;
	HKEY sub;

	if (depth >= MAX_DEPTH || sizeof(key_path) - start < KEY_NAME_SIZE)
		return 0;
	if (depth > 0)
		key_path[len] = '\\';
	for (i = 0; i < count; i++) {
		n = KEY_NAME_CHARS + 1;
		if (RegEnumKeyExW(key, i, key_name, &n, NULL, NULL, NULL,
		    NULL) != ERROR_SUCCESS)
			continue;
		if (known != 0 && (below = enter_below(known, key_name, n)) == 0)
			continue;
		if (open_subkey(key, key_name, n, REG_OPTION_OPEN_LINK, &sub) !=
		    ERROR_SUCCESS)
			continue;
		key_name_len = n;
		if (walk_open_key(sub, start + to_ansi(key_path + start,
		    KEY_NAME_SIZE, key_name, n), depth + 1, key, below) < 0)
			return -1;
	}
	return 0;
}

/*
 * A link opened as itself shows no subkeys and one value of type REG_LINK,
 * SymbolicLinkValue, already in value_wide.  Opens its target from parent
 * when the walk follows it; NULL when it is listed as itself.
 */
static HKEY
link_target(HKEY parent, HKEY link, long n, DWORD type, size_t known,
    size_t *target_known)
{
	HKEY target;

	if (!is_link_value(value_wide, (size_t)n, type))
		return NULL;
	if (open_subkey(parent, key_name, key_name_len, 0, &target) != ERROR_SUCCESS)
		return NULL;
	if (enter_link(link, known, target, target_known) == 0)
		return target;
	RegCloseKey(target);
	return NULL;
}

/*
 * Lists the subtree of an open key, then its own values, and closes it.  A
 * key opened as itself from parent that shows no subkeys and one value may
 * be a link, which is walked as its target when it is followed; the value
 * read to tell is the one listed otherwise.
 */
static int
walk_open_key(HKEY key, size_t len, int depth, HKEY parent, size_t known)
{
	DWORD subkeys = 0, values = 0, type = 0;
	size_t target_known;
	HKEY target;
	long n;
	int r = 0;

	RegQueryInfoKeyW(key, NULL, NULL, NULL, &subkeys, NULL, NULL, &values,
	    NULL, NULL, NULL, NULL);
	if (parent != NULL && subkeys == 0 && values == 1) {
		if ((n = enum_value(key, 0, &type)) >= 0) {
			if ((target = link_target(parent, key, n, type, known,
			    &target_known)) != NULL) {
				RegCloseKey(key);
				r = walk_open_key(target, len, depth, NULL,
				    target_known);
				leave_link();
				return r;
			}
			r = print_value(len, (DWORD)n);
		}
		RegCloseKey(key);
		return r;
	}
	r = walk_subkeys(key, subkeys, len, depth, known);
	if (r == 0)
		r = list_values(key, values, len);
	RegCloseKey(key);
	return r;
}

/*
 * Lists every value under path below root.  Returns -1 once a write has
 * failed, and 0 otherwise, whatever could not be opened or enumerated.
 */
int
walk_key(HKEY root, const char *path)
{
	size_t len = strlen(path);
	int depth = len > 0, r;
	HKEY key;
	size_t i;

	if (len >= sizeof(key_path))
		return 0;
	for (i = 0; i < len; i++)
		depth += path[i] == '\\';
	if (depth > MAX_DEPTH)
		return 0;
	if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
		return 0;
	walk_root = root;
	memcpy(key_path, path, len + 1);
	r = walk_open_key(key, len, depth, NULL, 0);
	forget_links();
	return r;
}
