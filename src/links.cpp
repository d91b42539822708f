#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "bounds.h"
#include "grow.h"
#include "links.h"
#include "names.h"

/*
 * A key met through links, known by its full registry name: the tree of
 * these keys holds each name once, below its parent's.
 */
struct known {
	size_t parent;		/* index in keys; 0 above \Registry */
	size_t at;		/* where its name starts in names */
	size_t len;		/* in UTF-16 units */
	uint64_t hash;
	unsigned entered;	/* times entered through links */
	unsigned below;		/* links followed now that lie below it */
};

/* Keys met through links in this root's walk; index 0 stands for none. */
static struct known *keys;
/* Entries of keys in use, and allocated. */
static size_t keys_used, keys_size;
/* Open addressing on (parent, name): indexes into keys, 0 for a free slot. */
static size_t *table;
/* Slots in table, a power of two. */
static size_t table_size;
/* The text of every name in keys, one after another. */
static WCHAR *names;
/* Units of names in use, and allocated. */
static size_t names_used, names_size;
/*
 * The links followed on the way to the key being walked.  A followed link's
 * target is walked at the link's level, and each level below the root has
 * one key on the way, so at most MAX_DEPTH links are.
 */
static size_t path[MAX_DEPTH];
/* Entries of path in use. */
static int path_len;
/* Full name of a key, grown to what the registry reports. */
static struct key_name_info *info;
/* Bytes of info. */
static size_t info_size;

/* The one value of a link, which names its target. */
static const WCHAR link_value[] = {
	'S', 'y', 'm', 'b', 'o', 'l', 'i', 'c', 'L', 'i', 'n', 'k',
	'V', 'a', 'l', 'u', 'e',
};

/* Whether a value is the one a link holds; value names ignore case too. */
int
is_link_value(const WCHAR *name, size_t n, DWORD type)
{
	return type == REG_LINK && n == sizeof(link_value) / sizeof(WCHAR) &&
	    same_name(name, link_value, n);
}

/* Keeps the table at most half full. */
static int
make_room(void)
{
	size_t *t, size, i, k;

	if ((keys_used + 1) * 2 <= table_size)
		return 0;
	size = table_size > 0 ? table_size * 2 : 64;
	if ((t = (size_t *)zeroed(size, sizeof(*t))) == NULL)
		return -1;
	for (k = 1; k < keys_used; k++) {
		for (i = keys[k].hash & (size - 1); t[i] != 0; i = (i + 1) & (size - 1))
			;
		t[i] = k;
	}
	release(table);
	table = t;
	table_size = size;
	return 0;
}

/* The key named name below parent, added when it is new; 0 without memory. */
static size_t
known_key(size_t parent, const WCHAR *name, size_t n)
{
	uint64_t h = name_hash(parent, name, n);
	struct known *k;
	size_t i, e;
	void *p;

	if (keys_used == 0)
		keys_used = 1;
	if (make_room() < 0)
		return 0;
	for (i = h & (table_size - 1); (e = table[i]) != 0;
	    i = (i + 1) & (table_size - 1))
		if (keys[e].parent == parent && keys[e].len == n &&
		    same_name(names + keys[e].at, name, n))
			return e;
	if (names_size - names_used < n) {
		if ((p = grow(names, &names_size, names_used + n, sizeof(WCHAR))) == NULL)
			return 0;
		names = (WCHAR *)p;
	}
	if (keys_used >= keys_size) {
		if ((p = grow(keys, &keys_size, keys_used + 1, sizeof(*keys))) == NULL)
			return 0;
		keys = (struct known *)p;
	}
	/* A name can be empty, and come before any text. */
	if (n > 0)
		memcpy(names + names_used, name, n * sizeof(WCHAR));
	k = &keys[keys_used];
	k->parent = parent;
	k->at = names_used;
	k->len = n;
	k->hash = h;
	k->entered = 0;
	k->below = 0;
	names_used += n;
	table[i] = keys_used;
	return keys_used++;
}

/*
 * An open key by its full name, however long; 0 when it cannot be had.  A
 * name too long for info comes with the length it needs, so a second query
 * gets it unless the key was renamed in between.
 */
static size_t
key_of(HKEY key)
{
	const WCHAR *s;
	size_t n, i, start, k = 0;
	ULONG got = 0;
	NTSTATUS st;
	void *p;

	if (info == NULL && (info = (struct key_name_info *)grow(NULL, &info_size,
	    1024, 1)) == NULL)
		return 0;
	st = NtQueryKey(key, KEY_NAME_CLASS, info, (ULONG)info_size, &got);
	if (st == STATUS_BUFFER_OVERFLOW) {
		if ((p = grow(info, &info_size, got, 1)) == NULL)
			return 0;
		info = (struct key_name_info *)p;
		st = NtQueryKey(key, KEY_NAME_CLASS, info, (ULONG)info_size, &got);
	}
	if (st != 0)
		return 0;
	s = info->Name;
	n = info->NameLength / sizeof(WCHAR);
	/*
	 * Every name between separators counts, an empty one too: a key below
	 * one with no name is not the key of the same name beside it.
	 */
	start = n > 0 && s[0] == '\\';
	for (i = start; i <= n; i++) {
		if (i < n && s[i] != '\\')
			continue;
		if ((k = known_key(k, s + start, i - start)) == 0)
			return 0;
		start = i + 1;
	}
	return k;
}

/* Whether key a lies above key b: its parent, or a key above that. */
static int
above(size_t a, size_t b)
{
	while ((b = keys[b].parent) != 0)
		if (b == a)
			return 1;
	return 0;
}

/*
 * Decides whether the walk follows link, open as itself, to target.  It does
 * not when target lies on the way to the link or above it, whatever links
 * led there, or when target has been entered through links
 * LINK_FOLLOW_LIMIT times in this root's walk.  link_key is the link's own
 * key when the walk met it through links, and 0 otherwise.  Returns 0 and
 * the target's key when the link is followed, and -1 when it is not.
 */
int
enter_link(HKEY link, size_t link_key, HKEY target, size_t *target_key)
{
	size_t l, t, a;

	if ((l = link_key) == 0 && (l = key_of(link)) == 0)
		return -1;
	if ((t = key_of(target)) == 0)
		return -1;
	/* An ordinary key can hold a value like a link's; it leads nowhere. */
	if (t == l || keys[t].below > 0 || above(t, l) ||
	    keys[t].entered >= LINK_FOLLOW_LIMIT)
		return -1;
	keys[t].entered++;
	for (a = keys[l].parent; a != 0; a = keys[a].parent)
		keys[a].below++;
	path[path_len++] = l;
	*target_key = t;
	return 0;
}

/*
 * A key met below a followed link, named name below parent's key: counted
 * as entered through links, its key in *key, and 0; or -1 when it has been
 * entered LINK_FOLLOW_LIMIT times in this root's walk and is left out.
 * Without memory to know it, it is listed as if met without links (*key
 * is 0): a link below it is still followed only when its full name shows
 * no loop, and it is walked once for each time its parent is entered.
 */
int
enter_below(size_t parent, const WCHAR *name, size_t n, size_t *key)
{
	size_t k = known_key(parent, name, n);

	*key = k;
	if (k == 0)
		return 0;
	if (keys[k].entered >= LINK_FOLLOW_LIMIT)
		return -1;
	keys[k].entered++;
	return 0;
}

/* The walk has listed the target of the last link entered. */
void
leave_link(void)
{
	size_t a;

	for (a = keys[path[--path_len]].parent; a != 0; a = keys[a].parent)
		keys[a].below--;
}

/* Each root's walk counts its own links. */
void
forget_links(void)
{
	release(keys);
	release(table);
	release(names);
	release(info);
	info = NULL;
	info_size = 0;
	keys = NULL;
	table = NULL;
	names = NULL;
	keys_used = keys_size = table_size = names_used = names_size = 0;
	path_len = 0;
}
