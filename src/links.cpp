#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "links.h"
#include "walk.h"

/* Room for the longest full key name, which is a counted string. */
#define NAME_INFO_SIZE (offsetof(KEY_NAME_INFORMATION, Name) + 65536)

struct name {
	unsigned hash;
	unsigned followed;	/* times followed, as a link or to this key */
	size_t at;		/* where its text starts in names */
	size_t len;		/* in UTF-16 units; 0 for a free slot */
};

struct span {
	size_t at;
	size_t len;
};

/* Full names of the links followed and of their targets, hashed. */
static struct name *table;
/* Slots in table, a power of two, and slots in use. */
static size_t table_size, table_used;
/* The text of every name in table, one after another. */
static WCHAR *names;
/* Units of names in use, and allocated. */
static size_t names_used, names_size;
/* The links followed on the way to the key being walked. */
static struct span path[MAX_DEPTH];
/* Entries of path in use. */
static int path_len;
/* Full names of the link being entered and of its target. */
static union {
	KEY_NAME_INFORMATION info;
	char bytes[NAME_INFO_SIZE];
} link_info, target_info;

static int
full_name(HKEY key, KEY_NAME_INFORMATION *info, const WCHAR **name, size_t *len)
{
	ULONG got;

	if (NtQueryKey(key, KeyNameInformation, info, NAME_INFO_SIZE, &got) != 0)
		return -1;
	*name = info->Name;
	*len = info->NameLength / sizeof(WCHAR);
	return *len > 0 ? 0 : -1;
}

/* Key names do not tell ASCII case apart. */
static WCHAR
fold(WCHAR c)
{
	return c >= 'a' && c <= 'z' ? (WCHAR)(c - 'a' + 'A') : c;
}

static int
same(const WCHAR *a, const WCHAR *b, size_t n)
{
	size_t i;

	for (i = 0; i < n; i++)
		if (fold(a[i]) != fold(b[i]))
			return 0;
	return 1;
}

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
	    same(name, link_value, n);
}

/* Whether key a lies above key b: its parent, or a key above that. */
static int
above(const WCHAR *a, size_t an, const WCHAR *b, size_t bn)
{
	return an < bn && b[an] == '\\' && same(a, b, an);
}

static unsigned
hash(const WCHAR *s, size_t n)
{
	unsigned h = 2166136261u;
	size_t i;

	for (i = 0; i < n; i++)
		h = (h ^ fold(s[i])) * 16777619u;
	return h;
}

static struct name *
slot(struct name *t, size_t size, unsigned h, const WCHAR *s, size_t n)
{
	size_t i = h & (size - 1);

	while (t[i].len != 0 && !(t[i].hash == h && t[i].len == n &&
	    same(names + t[i].at, s, n)))
		i = (i + 1) & (size - 1);
	return &t[i];
}

/* Keeps the table at most half full, so that two more names always fit. */
static int
make_room(void)
{
	struct name *t;
	size_t size, i;

	if ((table_used + 2) * 2 <= table_size)
		return 0;
	size = table_size > 0 ? table_size * 2 : 64;
	if ((t = (struct name *)calloc(size, sizeof(*t))) == NULL)
		return -1;
	for (i = 0; i < table_size; i++)
		if (table[i].len != 0)
			*slot(t, size, table[i].hash, names + table[i].at,
			    table[i].len) = table[i];
	free(table);
	table = t;
	table_size = size;
	return 0;
}

static struct name *
find(const WCHAR *s, size_t n)
{
	unsigned h = hash(s, n);
	struct name *e = slot(table, table_size, h, s, n);
	WCHAR *grown;
	size_t size;

	if (e->len != 0)
		return e;
	if (names_size - names_used < n) {
		size = names_size * 2 > names_used + n ? names_size * 2 :
		    names_used + n;
		if ((grown = (WCHAR *)realloc(names, size * sizeof(WCHAR))) == NULL)
			return NULL;
		names = grown;
		names_size = size;
	}
	memcpy(names + names_used, s, n * sizeof(WCHAR));
	e->hash = h;
	e->followed = 0;
	e->at = names_used;
	e->len = n;
	names_used += n;
	table_used++;
	return e;
}

/*
 * Decides whether the walk follows link, open as itself, to target.  It does
 * not when target lies on the way to the link or above it, whatever links
 * led there, or when the link or its target has been followed
 * LINK_FOLLOW_LIMIT times in this root's walk.  Returns 0 and counts the
 * link as entered when it is followed, and -1 when it is not.
 */
int
enter_link(HKEY link, HKEY target)
{
	const WCHAR *l, *t;
	size_t ln, tn;
	struct name *le, *te;
	int i;

	if (path_len >= MAX_DEPTH ||
	    full_name(link, &link_info.info, &l, &ln) < 0 ||
	    full_name(target, &target_info.info, &t, &tn) < 0)
		return -1;
	/* An ordinary key can hold a value like a link's; it leads nowhere. */
	if (ln == tn && same(l, t, ln))
		return -1;
	if (above(t, tn, l, ln))
		return -1;
	for (i = 0; i < path_len; i++)
		if (above(t, tn, names + path[i].at, path[i].len))
			return -1;
	if (make_room() < 0 || (le = find(l, ln)) == NULL ||
	    (te = find(t, tn)) == NULL)
		return -1;
	if (le->followed >= LINK_FOLLOW_LIMIT || te->followed >= LINK_FOLLOW_LIMIT)
		return -1;
	le->followed++;
	te->followed++;
	path[path_len].at = le->at;
	path[path_len].len = ln;
	path_len++;
	return 0;
}

/* The walk has listed the target of the last link entered. */
void
leave_link(void)
{
	path_len--;
}

/* Each root's walk counts its own links. */
void
forget_links(void)
{
	free(table);
	free(names);
	table = NULL;
	names = NULL;
	table_size = table_used = names_used = names_size = 0;
	path_len = 0;
}
