#include <string.h>

#include "output.h"
#include "registry.h"
#include "walk.h"

/* Number of the last value line printed; it runs on across roots. */
int line_counter;
/* Display name of the root being listed, the first text of field 2. */
const char *current_root_name = "";

/*
 * Path of the key being walked, relative to its root.  Each level enumerates
 * its subkey's name straight after its own path, so one buffer serves every
 * level and a level costs only a few words of stack.
 */
static char key_path[KEY_PATH_SIZE];
/* Only one level lists values at a time, so they share one name buffer. */
static char value_name[VALUE_NAME_SIZE];

static int walk_open_key(HKEY key, size_t len, int depth);

static int
list_values(HKEY key, DWORD count, size_t len)
{
	DWORD i, cap;

	for (i = 0; i < count; i++) {
		cap = sizeof(value_name);
		value_name[0] = '\0';
		if (RegEnumValueA(key, i, value_name, &cap, NULL, NULL, NULL,
		    NULL) != ERROR_SUCCESS)
			continue;
		if (print_value_line(key_path, len, value_name) < 0)
			return -1;
	}
	return 0;
}

/*
 * Subkeys are opened by name relative to their parent's open key: the
 * narrow open cannot take a path of more than 260 characters.
 */
static int
walk_subkeys(HKEY key, DWORD count, size_t len, int depth)
{
	size_t start = len > 0 ? len + 1 : 0, room;
	char *name = key_path + start;
	DWORD i, cap;
	HKEY sub;

	if (depth >= MAX_DEPTH || sizeof(key_path) - start < 2)
		return 0;
	if (len > 0)
		key_path[len] = '\\';
	room = sizeof(key_path) - start;
	if (room > KEY_NAME_SIZE)
		room = KEY_NAME_SIZE;
	for (i = 0; i < count; i++) {
		cap = (DWORD)room;
		if (RegEnumKeyExA(key, i, name, &cap, NULL, NULL, NULL,
		    NULL) != ERROR_SUCCESS)
			continue;
		if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS)
			continue;
		if (walk_open_key(sub, start + strlen(name), depth + 1) < 0)
			return -1;
	}
	return 0;
}

/* Lists the subtree of an open key, then its own values, and closes it. */
static int
walk_open_key(HKEY key, size_t len, int depth)
{
	DWORD subkeys = 0, values = 0;
	int r;

	RegQueryInfoKeyA(key, NULL, NULL, NULL, &subkeys, NULL, NULL, &values,
	    NULL, NULL, NULL, NULL);
	r = walk_subkeys(key, subkeys, len, depth);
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
	int depth = len > 0;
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
	memcpy(key_path, path, len + 1);
	return walk_open_key(key, len, depth);
}
