/*
 * Names keyed by an owner, in one store of entries and text that grows at
 * its end and is dropped back to a mark.  The hash table is filled anew
 * oldest first as it grows, so it stays as if every hashed entry had been
 * added in order, and dropping the newest entries only frees their slots.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "bounds.h"
#include "grow.h"
#include "names.h"
#include "table.h"

/* Slots of a new hash table. */
#define FIRST_SLOTS 256

static uint64_t
hash_name(const struct table *t, size_t owner, const WCHAR *name, size_t n)
{
	return t->strong ? name_hash(owner, name, n) : name_hash_fast(owner, name, n);
}

static uint64_t
hash_of(const struct table *t, const struct table_entry *x)
{
	return hash_name(t, x->owner, t->text + x->at, x->len);
}

/*
 * Fills slots, of size a power of two, anew with every hashed entry,
 * oldest first, each in the first free slot from its own.
 */
static void
fill_slots(struct table *t, uint32_t *s, size_t size)
{
	size_t e, i;

	for (e = 0; e < t->used; e++) {
		if (t->entries[e].slot == TABLE_UNHASHED)
			continue;
		for (i = hash_of(t, &t->entries[e]) & (size - 1); s[i] != 0; i = (i + 1) & (size - 1))
			;
		s[i] = (uint32_t)(e + 1);
		t->entries[e].slot = (uint32_t)i;
	}
}

/*
 * The slot of (owner, name), and its number there, 0 when it is free.  A
 * lookup that probes past PROBE_LIMIT slots with the fast hash rehashes the
 * table with SipHash, which no one can make collide, and looks again.
 */
static size_t
find(struct table *t, size_t owner, const WCHAR *name, size_t n, size_t *found)
{
	size_t mask = t->slots_size - 1, i, e, probes = 0;

	for (i = hash_name(t, owner, name, n) & mask; (e = t->slots[i]) != 0; i = (i + 1) & mask) {
		const struct table_entry *x = &t->entries[e - 1];
		if (x->owner == owner && x->len == n && same_name(t->text + x->at, name, n)) {
			*found = e;
			return i;
		}
		if (++probes > PROBE_LIMIT && !t->strong) {
			t->strong = 1;
			memset(t->slots, 0, t->slots_size * sizeof(*t->slots));
			fill_slots(t, t->slots, t->slots_size);
			return find(t, owner, name, n, found);
		}
	}
	*found = 0;
	return i;
}

/*
 * Keeps the hash table at most half full of every entry there is, hashed
 * or not, so that any of them can be hashed without growing it.
 */
static int
make_room(struct table *t)
{
	uint32_t *s;
	size_t size;

	if ((t->used + 1) * 2 <= t->slots_size)
		return 0;
	for (size = t->slots_size > 0 ? t->slots_size * 2 : FIRST_SLOTS;
	    (t->used + 1) * 2 > size; size *= 2)
		;
	if ((s = (uint32_t *)zeroed(size, sizeof(*s))) == NULL)
		return -1;
	fill_slots(t, s, size);
	release(t->slots);
	t->slots = s;
	t->slots_size = size;
	return 0;
}

/* Adds an entry at the end with its slot; its number, or 0 without memory. */
static size_t
add(struct table *t, size_t owner, const WCHAR *name, size_t n, uint32_t slot)
{
	size_t k;
	void *p;

	if (t->text_size - t->text_used < n) {
		if ((p = grow(t->text, &t->text_size, t->text_used + n, sizeof(WCHAR))) == NULL)
			return 0;
		t->text = (WCHAR *)p;
	}
	if (t->used >= t->allocated) {
		if ((p = grow(t->entries, &t->allocated, t->used + 1, sizeof(*t->entries))) == NULL)
			return 0;
		t->entries = (struct table_entry *)p;
	}
	k = table_fill(t, owner, name, n, slot);
	if (slot != TABLE_UNHASHED) {
		t->slots[slot] = (uint32_t)k;
		t->hashed_below = k;
	}
	return k;
}

/* Whether one more entry of n units fits the numbers. */
static int
fits(const struct table *t, size_t owner, size_t n)
{
	return t->used < TABLE_MAX_ENTRIES && owner <= UINT32_MAX &&
	    n <= UINT32_MAX - t->text_used;
}

/*
 * The number of (owner, name), added with a place in the hash table when it
 * is new (then *added is 1); 0 when there is no room for it.
 */
size_t
table_put(struct table *t, size_t owner, const WCHAR *name, size_t n, int *added)
{
	size_t slot, found;

	*added = 0;
	if (!fits(t, owner, n) || make_room(t) < 0)
		return 0;
	slot = find(t, owner, name, n, &found);
	if (found != 0)
		return found;
	if ((found = add(t, owner, name, n, (uint32_t)slot)) != 0)
		*added = 1;
	return found;
}

/* table_append where the table must grow first, or has no room. */
size_t
table_append_growing(struct table *t, size_t owner, const WCHAR *name, size_t n)
{
	if (!fits(t, owner, n))
		return 0;
	return add(t, owner, name, n, TABLE_UNHASHED);
}

/* Gives the entries from mark on, all different, their places; -1 without memory. */
int
table_hash_from(struct table *t, size_t mark)
{
	struct table_entry *x;
	size_t e, slot, found;

	if (make_room(t) < 0)
		return -1;
	for (e = mark; e < t->used; e++) {
		x = &t->entries[e];
		slot = find(t, x->owner, t->text + x->at, x->len, &found);
		x->slot = (uint32_t)slot;
		t->slots[slot] = (uint32_t)(e + 1);
	}
	t->hashed_below = t->used;
	return 0;
}

/*
 * Forgets every entry from mark on.  Where none of them has a slot, as for
 * most sets of names, that is only a cut.
 */
void
table_drop(struct table *t, size_t mark)
{
	if (t->used <= mark)
		return;
	if (t->hashed_below <= mark) {
		t->text_used = t->entries[mark].at;
		t->used = mark;
		return;
	}
	t->hashed_below = mark;
	while (t->used > mark) {
		t->used--;
		if (t->entries[t->used].slot != TABLE_UNHASHED)
			t->slots[t->entries[t->used].slot] = 0;
		t->text_used = t->entries[t->used].at;
	}
}

/*
 * The most slots any hashed entry lies past its own, for tests: what a
 * lookup of it probes.
 */
size_t
table_longest_probe(const struct table *t)
{
	size_t e, home, d, longest = 0, mask = t->slots_size - 1;

	for (e = 0; e < t->used; e++) {
		if (t->entries[e].slot == TABLE_UNHASHED)
			continue;
		home = hash_of(t, &t->entries[e]) & mask;
		d = (t->entries[e].slot - home) & mask;
		if (d > longest)
			longest = d;
	}
	return longest;
}

/* Forgets every entry and gives all the memory back. */
void
table_free(struct table *t)
{
	release(t->entries);
	release(t->slots);
	release(t->text);
	memset(t, 0, sizeof(*t));
}
