/*
 * Which links the walk follows: a key is known by its full registry name,
 * a link whose target lies on the way to it is a loop, and a key entered
 * through links LINK_FOLLOW_LIMIT times in a root's walk is entered no
 * more.  Costs no registry call beyond those of any key but for links.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "bounds.h"
#include "grow.h"
#include "links.h"
#include "names.h"
#include "table.h"

/*
 * Keys met through links in this root's walk, known by their full registry
 * names: each name once, owned by its parent's number (0 above \Registry).
 */
static struct table keys;
/* For each key, by its number less one: how it was entered. */
struct counts {
	unsigned entered;	/* times entered through links */
	unsigned below;		/* links followed now that lie below it */
};
static struct counts *counts;
/* Entries of counts allocated. */
static size_t counts_size;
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

/* The number of the key named name below parent, added when it is new; 0 without memory. */
static size_t
known_key(size_t parent, const WCHAR *name, size_t n)
{
	size_t k;
	int added;
	void *p;

	if ((k = table_put(&keys, parent, name, n, &added)) == 0 || !added)
		return k;
	if (k > counts_size) {
		if ((p = grow(counts, &counts_size, k, sizeof(*counts))) == NULL) {
			table_drop(&keys, k - 1);
			return 0;
		}
		counts = (struct counts *)p;
	}
	counts[k - 1].entered = 0;
	counts[k - 1].below = 0;
	return k;
}

/* The number of key k's parent; 0 above \Registry. */
static size_t
parent_of(size_t k)
{
	return keys.entries[k - 1].owner;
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
	while ((b = parent_of(b)) != 0)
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
	if (t == l || counts[t - 1].below > 0 || above(t, l) ||
	    counts[t - 1].entered >= LINK_FOLLOW_LIMIT)
		return -1;
	counts[t - 1].entered++;
	for (a = parent_of(l); a != 0; a = parent_of(a))
		counts[a - 1].below++;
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
	if (counts[k - 1].entered >= LINK_FOLLOW_LIMIT)
		return -1;
	counts[k - 1].entered++;
	return 0;
}

/* The walk has listed the target of the last link entered. */
void
leave_link(void)
{
	size_t a;

	for (a = parent_of(path[--path_len]); a != 0; a = parent_of(a))
		counts[a - 1].below--;
}

/* Each root's walk counts its own links. */
void
forget_links(void)
{
	table_free(&keys);
	release(counts);
	release(info);
	counts = NULL;
	counts_size = 0;
	info = NULL;
	info_size = 0;
	path_len = 0;
}
