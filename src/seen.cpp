/*
 * The names each key on the walk's path has listed, so that a key read
 * again lists only what it has not.  Sets nest as the walk does: only the
 * newest grows, and each is dropped before the one it was started in.
 *
 * A quiet key enumerates its names in order, and names that come in
 * strictly rising order (as the registry compares them, case aside) are
 * all different: such a set is only copied.  Its names are hashed into
 * the table the first time one comes out of order, which is the first
 * time one could be a name listed already.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "grow.h"
#include "names.h"
#include "seen.h"

/*
 * A name a set holds.  Its hash is worked out again from the name when the
 * table grows, so that an entry is small: a key can hold millions of
 * values.  Indexes are 32 bits; past them there is no room, as when there
 * is no memory.
 */
struct entry {
	uint32_t at;		/* where its name starts in text */
	uint32_t set;		/* index of the set's first entry */
	uint32_t len;		/* in UTF-16 units */
	uint32_t slot;		/* its place in table, or UNHASHED */
};

/* The slot of an entry whose set is only copied. */
#define UNHASHED UINT32_MAX

/* Every name of every set, oldest first. */
static struct entry *entries;
/* Entries in use, and allocated. */
static size_t used, allocated;
/* Open addressing on (set, name): indexes into entries plus one, 0 for free. */
static uint32_t *table;
/* Slots in table, a power of two. */
static size_t table_size;
/* The text of the names, one after another. */
static WCHAR *text;
/* Units of text in use, and allocated. */
static size_t text_used, text_size;

static uint64_t
hash_of(const struct entry *x)
{
	return name_hash(x->set, text + x->at, x->len);
}

/* Where name stands in table, or the free slot where it would. */
static size_t
find(size_t set, uint64_t h, const WCHAR *name, size_t n, size_t *found)
{
	size_t i, e;

	for (i = h & (table_size - 1); (e = table[i]) != 0; i = (i + 1) & (table_size - 1)) {
		struct entry *x = &entries[e - 1];
		if (x->set == set && x->len == n && same_name(text + x->at, name, n)) {
			*found = e;
			return i;
		}
	}
	*found = 0;
	return i;
}

/*
 * Keeps the table at most half full.  It is filled anew oldest first, so
 * it stays as if every entry had been added to it in order, and dropping
 * the newest entry only frees its slot.
 */
static int
make_room(void)
{
	uint32_t *t;
	size_t size, i, e;

	if ((used + 1) * 2 <= table_size)
		return 0;
	/* Copied sets add entries without a slot: the table can lag far behind. */
	for (size = table_size > 0 ? table_size * 2 : 256; (used + 1) * 2 > size; size *= 2)
		;
	if ((t = (uint32_t *)zeroed(size, sizeof(*t))) == NULL)
		return -1;
	for (e = 0; e < used; e++) {
		if (entries[e].slot == UNHASHED)
			continue;
		for (i = hash_of(&entries[e]) & (size - 1); t[i] != 0; i = (i + 1) & (size - 1))
			;
		t[i] = (uint32_t)(e + 1);
		entries[e].slot = (uint32_t)i;
	}
	release(table);
	table = t;
	table_size = size;
	return 0;
}

/* Starts a set of names for the key being listed. */
void
seen_start(struct seen_set *set)
{
	set->first = used;
	set->hashed = 0;
}

/* Whether name comes after the newest entry, as the registry orders names. */
static int
comes_after(const WCHAR *name, size_t n)
{
	const struct entry *x = &entries[used - 1];

	return name_order(text + x->at, x->len, name, n) < 0;
}

/* Puts the set's copied names in table, oldest first. */
static int
hash_set(struct seen_set *set)
{
	size_t e, slot, found;

	for (e = set->first; e < used; e++) {
		/* make_room counts every entry, so the table has room for these. */
		if (make_room() < 0)
			return -1;
		slot = find(set->first, hash_of(&entries[e]), text + entries[e].at,
		    entries[e].len, &found);
		entries[e].slot = (uint32_t)slot;
		table[slot] = (uint32_t)(e + 1);
	}
	set->hashed = 1;
	return 0;
}

/*
 * Adds a name to the newest set: 1 when it is new there, 0 when the set
 * holds it already, and -1 when there is no memory for it.
 */
int
seen_add(struct seen_set *set, const WCHAR *name, size_t n)
{
	size_t slot = UNHASHED, found;
	void *p;

	if (used >= UINT32_MAX / 2 || n > UINT32_MAX - text_used)
		return -1;
	if (!set->hashed && used > set->first && !comes_after(name, n) &&
	    hash_set(set) < 0)
		return -1;
	if (set->hashed) {
		if (make_room() < 0)
			return -1;
		slot = find(set->first, name_hash(set->first, name, n), name, n, &found);
		if (found != 0)
			return 0;
	}
	if (text_size - text_used < n) {
		if ((p = grow(text, &text_size, text_used + n, sizeof(WCHAR))) == NULL)
			return -1;
		text = (WCHAR *)p;
	}
	if (used >= allocated) {
		if ((p = grow(entries, &allocated, used + 1, sizeof(*entries))) == NULL)
			return -1;
		entries = (struct entry *)p;
	}
	/* The default value's name is empty, and may come before any text. */
	if (n > 0)
		memcpy(text + text_used, name, n * sizeof(WCHAR));
	entries[used].at = (uint32_t)text_used;
	entries[used].set = (uint32_t)set->first;
	entries[used].len = (uint32_t)n;
	entries[used].slot = (uint32_t)slot;
	used++;
	if (slot != UNHASHED)
		table[slot] = (uint32_t)used;
	text_used += n;
	return 1;
}

/* Forgets the set, and any started after it; the last one frees all. */
void
seen_drop(struct seen_set *set)
{
	while (used > set->first) {
		used--;
		if (entries[used].slot != UNHASHED)
			table[entries[used].slot] = 0;
		text_used = entries[used].at;
	}
	if (used == 0) {
		release(entries);
		release(table);
		release(text);
		entries = NULL;
		table = NULL;
		text = NULL;
		allocated = table_size = text_size = text_used = 0;
	}
}
