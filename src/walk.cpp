/*
 * The key walk: each key opened by its exact name relative to its parent,
 * its subkeys walked before its own values are listed, a link walked as
 * its target where links.cpp lets it, and a key that changed while it was
 * read read again (changes.cpp), listing only what it has not (seen.cpp).
 */
#include <stdint.h>
#include <string.h>

#include "ansi.h"
#include "bounds.h"
#include "changes.h"
#include "links.h"
#include "names.h"
#include "output.h"
#include "registry.h"
#include "seen.h"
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
 * Exact name of the subkey being opened.  Each level enumerates into it
 * afresh, so a level reads it only before it walks any level below.
 */
static WCHAR key_name[KEY_NAME_CHARS + 1];
/* Only one level lists values at a time, so they share this buffer. */
static WCHAR value_wide[VALUE_NAME_CHARS + 1];

/*
 * Whether links are followed: a loaded hive is listed as it stands, its
 * links as keys of their own, for a link names a key of the live registry.
 */
static int follow_links = 1;

/* The empty name. */
static const WCHAR no_name[1] = { 0 };

static int walk_open_key(HKEY key, size_t len, int depth, HKEY parent,
    const WCHAR *name, DWORD name_len, size_t known);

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

	/* An empty name would open the parent again, and walk it without end. */
	if (n == 0)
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

/*
 * A key being listed: its open handle, where its path ends in key_path,
 * its depth, its name among the keys met through links (0 when it was not
 * met through one), its last reading, and how many times it may yet be
 * read again.  value0 is the length of value 0 in value_wide when telling
 * whether the key is a link read it, for the first reading of its values
 * alone; -1 otherwise.
 */
struct level {
	HKEY key;
	size_t len;
	int depth;
	size_t known;
	struct reading at;
	int rereads;
	long value0;
};

/*
 * Whether an entry just read is one this key has not listed: a key that
 * changes while it is read is read again, and its entries can shift.  1
 * when it is new, 0 when it was listed; -1 when there is no memory to
 * tell, and it is listed.
 */
static int
is_new(struct seen_set *set, const WCHAR *name, DWORD n)
{
	return !check_changes ? 1 : seen_add(set, name, n);
}

/* A held name read back from its line, as UTF-16: it is plain ASCII. */
static WCHAR held_wide[VALUE_NAME_CHARS + 1];

/*
 * Builds a held set of names from the lines listed while it was held, and
 * ends the hold: from then on each name is looked for among them.
 */
static void
remember_held(struct seen_set *set)
{
	const char *name;
	size_t at = 0, n, i;

	seen_unhold(set);
	while (held_line(&at, &name, &n)) {
		for (i = 0; i < n; i++)
			held_wide[i] = (unsigned char)name[i];
		/* Without memory a name is listed again, as ever. */
		seen_add(set, held_wide, n);
	}
}

/*
 * Lists the values the last reading counted that are not listed yet.  A
 * first reading is held (seen.cpp) for as long as its names are plain
 * ASCII, or empty, whose lines go in the output whole, and none may be
 * one listed already.  Returns how many there were, or -1 once a write
 * has failed.
 */
static long
read_values(struct level *l, struct seen_set *set)
{
	long n, fresh = 0, first = l->value0;
	DWORD i, type;

	l->value0 = -1;
	if (set->how == SEEN_HELD)
		remember_held(set);
	begin_key(key_path, l->len);
	if (check_changes && seen_hold(set))
		hold_lines();
	for (i = 0; i < l->at.values; i++) {
		n = i == 0 && first >= 0 ? first : enum_value(l->key, i, &type);
		if (n < 0)
			continue;
		if (set->how == SEEN_HELD) {
			if (!seen_held_meets(value_wide, (size_t)n) &&
			    print_held(value_wide, (DWORD)n)) {
				fresh++;
				continue;
			}
			remember_held(set);
		}
		if (is_new(set, value_wide, (DWORD)n) == 0)
			continue;
		fresh++;
		if (print_value(value_wide, (DWORD)n) < 0)
			return -1;
	}
	return fresh;
}

/*
 * Walks the subkeys the last reading counted that are not walked yet.
 * They are opened as themselves, links too, by name relative to their
 * parent's open key: no path is opened in one call.  Below a followed
 * link, a subkey entered through links too often is left out; one that
 * may have been walked already, for want of memory to tell, is walked as
 * if met without links, so that walking it again uses up no key's bound
 * and hides it nowhere.  Returns how many subkeys were new, or -1 once a
 * write has failed.
 */
static long
read_subkeys(struct level *l, struct seen_set *set)
{
	/* A key's path can print empty; only the root's has no separator. */
	size_t start = l->depth > 0 ? l->len + 1 : 0, below;
	long fresh = 0;
	DWORD i, n;
	HKEY sub;
	int is;

	if (l->depth > 0)
		key_path[l->len] = '\\';
	for (i = 0; i < l->at.subkeys; i++) {
		n = KEY_NAME_CHARS + 1;
		if (RegEnumKeyExW(l->key, i, key_name, &n, NULL, NULL, NULL,
		    NULL) != ERROR_SUCCESS || (is = is_new(set, key_name, n)) == 0)
			continue;
		fresh++;
		below = 0;
		if (l->known != 0 && is > 0 && enter_below(l->known, key_name, n, &below) < 0)
			continue;
		if (open_subkey(l->key, key_name, n, REG_OPTION_OPEN_LINK, &sub) !=
		    ERROR_SUCCESS)
			continue;
		if (walk_open_key(sub, start + to_ansi(key_path + start,
		    KEY_NAME_SIZE, key_name, n, NULL), l->depth + 1, l->key, key_name,
		    n, below) < 0)
			return -1;
	}
	return fresh;
}

/*
 * Reads a key's subkeys, or its values, until a reading holds still (see
 * holds_still), or the key has been read again REREAD_LIMIT times in all.
 * l->at is the reading the first pass goes by, and becomes the last one
 * made.  Returns -1 once a write has failed.
 */
static int
read_until_still(struct level *l, long (*read)(struct level *, struct seen_set *))
{
	struct seen_set set;
	struct reading now;
	long fresh;

	seen_start(&set);
	for (;;) {
		if (check_changes && l->at.settled == UNSETTLED)
			recheck_settled(&l->at);
		fresh = read(l, &set);
		if (fresh < 0 || !check_changes || read_key(l->key, &now) < 0)
			break;
		confirm_settled(&l->at);
		if (holds_still(&l->at, &now, fresh) || l->rereads == 0) {
			l->at = now;
			break;
		}
		l->rereads--;
		l->at = now;
	}
	seen_drop(&set);
	return fresh < 0 ? -1 : 0;
}

/*
 * A link opened as itself shows no subkeys and one value of type REG_LINK,
 * SymbolicLinkValue, already in value_wide.  Opens its target, by the
 * link's exact name below parent, when the walk follows it; NULL when it
 * is listed as itself.
 */
static HKEY
link_target(HKEY parent, const WCHAR *name, DWORD name_len, HKEY link, long n,
    DWORD type, size_t known, size_t *target_known)
{
	HKEY target;

	if (!follow_links || !is_link_value(value_wide, (size_t)n, type))
		return NULL;
	if (open_subkey(parent, name, name_len, 0, &target) != ERROR_SUCCESS)
		return NULL;
	if (enter_link(link, known, target, target_known) == 0)
		return target;
	RegCloseKey(target);
	return NULL;
}

/*
 * Lists the subtree of an open key, then its own values, and closes it.  A
 * key opened as itself by name from parent that shows no subkeys and one
 * value may be a link, which is walked as its target when it is followed.
 * Otherwise the value read to tell is the first one listed: no level below
 * runs before the values are read, as the key showed no subkeys, so
 * value_wide still holds it then.  name is key_name, read before any level
 * below could enumerate into it; parent is NULL for a root or a target.
 */
static int
walk_open_key(HKEY key, size_t len, int depth, HKEY parent, const WCHAR *name,
    DWORD name_len, size_t known)
{
	struct level l = { key, len, depth, known, { 0, 0, 0, 0 },
	    REREAD_LIMIT, -1 };
	size_t target_known;
	HKEY target;
	DWORD type = 0;
	int r = 0;

	read_key(key, &l.at);
	if (parent != NULL && l.at.subkeys == 0 && l.at.values == 1 &&
	    (l.value0 = enum_value(key, 0, &type)) >= 0 &&
	    (target = link_target(parent, name, name_len, key, l.value0, type,
	    known, &target_known)) != NULL) {
		RegCloseKey(key);
		r = walk_open_key(target, len, depth, NULL, NULL, 0, target_known);
		leave_link();
		return r;
	}
	if (l.at.subkeys > 0 && depth < MAX_DEPTH)
		r = read_until_still(&l, read_subkeys);
	if (r == 0 && l.at.values > 0)
		r = read_until_still(&l, read_values);
	RegCloseKey(key);
	return r;
}

/*
 * Starts a walk of a key opened already, printed as path below the root
 * current_root_name names; key is closed.
 */
static int
walk_from(HKEY root, HKEY key, const char *path, size_t len, int depth)
{
	int r;

	walk_root = root;
	memcpy(key_path, path, len + 1);
	draw_hash_key();
	start_clock();
	r = walk_open_key(key, len, depth, NULL, NULL, 0, 0);
	forget_links();
	return r;
}

/* Levels of a path below its root, or -1 when the walk cannot print it. */
static int
path_depth(const char *path, size_t len)
{
	int depth = len > 0;
	size_t i;

	for (i = 0; i < len; i++)
		depth += path[i] == '\\';
	if (depth > MAX_DEPTH || (len > 0 && len >= (size_t)depth * KEY_NAME_SIZE))
		return -1;
	return depth;
}

/*
 * Lists every value under path below root.  Returns -1 once a write has
 * failed, and 0 otherwise, whatever could not be opened or enumerated.  A
 * path deeper than the walk goes, or longer than its names could print, is
 * no key the walk lists: below it, key_path has room for every level.
 */
int
walk_key(HKEY root, const char *path)
{
	size_t len = strlen(path);
	int depth = path_depth(path, len);
	HKEY key;

	if (depth < 0 || RegOpenKeyExA(root, path, 0, KEY_READ, &key) !=
	    ERROR_SUCCESS)
		return 0;
	follow_links = 1;
	return walk_from(root, key, path, len, depth);
}

/*
 * Lists every value below the top key of a loaded hive, printed as path
 * below the root current_root_name names, as it would print were the hive
 * loaded there, and closes the key; its links are not followed.  Returns
 * -1 once a write has failed, -2 when the path is longer or deeper than
 * the walk prints, 0 otherwise.
 */
int
walk_hive(HKEY hive, const char *path)
{
	size_t len = strlen(path);
	int depth = path_depth(path, len);

	if (depth < 0) {
		RegCloseKey(hive);
		return -2;
	}
	follow_links = 0;
	return walk_from(NULL, hive, path, len, depth);
}
