/*
 * Names keyed by an owner: each (owner, name) pair once, numbered from 1 in
 * the order added, found by a hash table keyed at random for each root,
 * with a fast hash until a lookup probes past PROBE_LIMIT, then SipHash.
 * The keys met through links (owner: the parent's number) and the names
 * each key has listed (owner: where its set starts) are such tables.
 */
#ifndef TABLE_H
#define TABLE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "registry.h"

/*
 * Entries and slots are numbered in 32 bits, and past them there is no
 * room, as when there is no memory: the hash table, at most half full,
 * has twice as many slots as entries, so fewer than 2^31 names, and 2^32
 * units of text.
 */
#define TABLE_MAX_ENTRIES (UINT32_MAX / 2)

struct table_entry {
	uint32_t at;		/* where its name starts in text */
	uint32_t owner;
	uint32_t len;		/* in UTF-16 units */
	uint32_t slot;		/* its place in slots, or TABLE_UNHASHED */
};

/* The slot of an entry added without a place in the hash table. */
#define TABLE_UNHASHED UINT32_MAX

struct table {
	struct table_entry *entries;
	size_t used, allocated;
	/* Open addressing: numbers of entries, 0 for a free slot. */
	uint32_t *slots;
	size_t slots_size;	/* a power of two, at most half full */
	WCHAR *text;
	size_t text_used, text_size;
	/* Hashed with SipHash for good, since a lookup probed too long. */
	int strong;
	/* No entry from this number on has a slot: they drop without a look. */
	size_t hashed_below;
};

size_t table_put(struct table *t, size_t owner, const WCHAR *name, size_t n, int *added);
size_t table_append_growing(struct table *t, size_t owner, const WCHAR *name, size_t n);
int table_hash_from(struct table *t, size_t mark);
void table_drop(struct table *t, size_t mark);
void table_free(struct table *t);
size_t table_longest_probe(const struct table *t);

/*
 * Copies name in and fills the next entry with its place in the hash
 * table, or TABLE_UNHASHED, where the table has room for both; its number.
 */
static inline size_t
table_fill(struct table *t, size_t owner, const WCHAR *name, size_t n, uint32_t slot)
{
	struct table_entry *x = &t->entries[t->used];

	/* A name can be empty, and come before any text. */
	if (n > 0)
		memcpy(t->text + t->text_used, name, n * sizeof(WCHAR));
	x->at = (uint32_t)t->text_used;
	x->owner = (uint32_t)owner;
	x->len = (uint32_t)n;
	x->slot = slot;
	t->text_used += n;
	return ++t->used;
}

/*
 * Adds (owner, name), which the caller knows to be new, without a place
 * in the hash table; its number, or 0 when there is no room for it.  Most
 * names fit what the table holds already, and are only copied.
 */
static inline size_t
table_append(struct table *t, size_t owner, const WCHAR *name, size_t n)
{
	if (t->used >= t->allocated || t->text_size - t->text_used < n ||
	    t->used >= TABLE_MAX_ENTRIES || owner > UINT32_MAX || n > UINT32_MAX - t->text_used)
		return table_append_growing(t, owner, name, n);
	return table_fill(t, owner, name, n, TABLE_UNHASHED);
}

/* The name of entry number k. */
static inline const WCHAR *
table_name(const struct table *t, size_t k)
{
	return t->text + t->entries[k - 1].at;
}

#endif
