/*
 * The names each key on the walk's path has listed, so that a key read
 * again lists only what it has not.  Sets nest as the walk does: only the
 * newest grows, and each is dropped before the one it was started in.
 *
 * A quiet key enumerates its names in order, and names that come in
 * strictly rising order (as the registry compares them, case aside) are
 * all different: such a set is only copied.  From the first name that
 * comes out of order, which is the first that could be one listed
 * already, each name is looked for among the set's one by one while the
 * set holds at most SCAN_NAMES names and SCAN_UNITS units (most keys'
 * sets stay that small), and by hash once it outgrows that.
 *
 * Cheaper still, a set that holds nothing yet may be held: its names are
 * then the lines the output still holds (output.cpp), and nothing is
 * copied.  Each name held marks a slot of held_slots by a hash of its
 * folded units; a name whose slot is marked already may be one held, and
 * the walk then builds the set from those lines and looks for it there,
 * as it does before the key is read again.  Names alike case aside hash
 * alike, so no repeat passes unseen; names that only share a slot cost
 * the set being built.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "bounds.h"
#include "names.h"
#include "seen.h"
#include "table.h"

/* Every name of every set, oldest first, each owned by its set's start. */
static struct table names;
/*
 * The slots of a held set's hashes: a slot is marked when it holds the
 * set's number, held_number, so that a new set starts with none marked.
 * A slot left over from a set 2^32 sets before is taken for marked, and
 * costs only the set being built.
 */
#define HELD_BITS 12
static uint32_t held_slots[1 << HELD_BITS];
/* Number of the newest held set. */
static uint32_t held_number;

/* Starts a set of names for the key being listed. */
void
seen_start(struct seen_set *set)
{
	set->first = names.used;
	set->how = SEEN_RISING;
}

/* Whether name comes after the newest name, as the registry orders names. */
static int
comes_after(const WCHAR *name, size_t n)
{
	return name_order(table_name(&names, names.used),
	    names.entries[names.used - 1].len, name, n) < 0;
}

/*
 * Whether the set, with more names more of units units, still holds at
 * most SCAN_NAMES names and SCAN_UNITS units, and may be searched one by
 * one.  The set holds at least one name.
 */
static int
within(const struct seen_set *set, size_t more, size_t units)
{
	return names.used - set->first + more <= SCAN_NAMES && units <= SCAN_UNITS &&
	    names.text_used - names.entries[set->first].at <= SCAN_UNITS - units;
}

/* The bit of a name's length among a scanned set's lengths. */
static uint64_t
len_bit(size_t n)
{
	return (uint64_t)1 << (n & 63);
}

/*
 * Whether the scanned set holds name.  Only a length the set holds can
 * be a name in it: most new names are told by that bit alone.
 */
static int
scan(const struct seen_set *set, const WCHAR *name, size_t n)
{
	const struct table_entry *x = names.entries + set->first, *end = names.entries + names.used;

	if ((set->lens & len_bit(n)) == 0)
		return 0;
	for (; x < end; x++)
		if (x->len == n && same_name(names.text + x->at, name, n))
			return 1;
	return 0;
}

/*
 * Turns a set whose names no longer rise to being searched one by one,
 * or by hash where it is too big for that; -1 without memory.
 */
static int
stop_rising(struct seen_set *set)
{
	size_t e;

	if (!within(set, 0, 0)) {
		if (table_hash_from(&names, set->first) < 0)
			return -1;
		set->how = SEEN_HASHED;
		return 0;
	}
	set->how = SEEN_SCANNED;
	set->lens = 0;
	for (e = set->first; e < names.used; e++)
		set->lens |= len_bit(names.entries[e].len);
	return 0;
}

/*
 * Adds a name to the newest set: 1 when it is new there, 0 when the set
 * holds it already, and -1 when there is no memory for it.
 */
int
seen_add(struct seen_set *set, const WCHAR *name, size_t n)
{
	int added;

	if (set->how == SEEN_RISING) {
		if (names.used == set->first || comes_after(name, n))
			return table_append(&names, set->first, name, n) != 0 ? 1 : -1;
		if (stop_rising(set) < 0)
			return -1;
	}
	if (set->how == SEEN_SCANNED) {
		if (scan(set, name, n))
			return 0;
		if (within(set, 1, n)) {
			if (table_append(&names, set->first, name, n) == 0)
				return -1;
			set->lens |= len_bit(n);
			return 1;
		}
		if (table_hash_from(&names, set->first) < 0)
			return -1;
		set->how = SEEN_HASHED;
	}
	if (table_put(&names, set->first, name, n, &added) == 0)
		return -1;
	return added;
}

/*
 * Holds a set that holds nothing yet (see above); 1 when it is held, 0
 * when it holds names already and must be searched as ever.
 */
int
seen_hold(struct seen_set *set)
{
	if (set->how != SEEN_RISING || names.used != set->first)
		return 0;
	set->how = SEEN_HELD;
	held_number++;
	return 1;
}

/*
 * Whether name may be one the held set holds: its slot, by a hash of its
 * length and of its first and last four units with the bit that tells
 * ASCII case cleared, is marked.  Marks it.
 */
int
seen_held_meets(const WCHAR *name, size_t n)
{
	const uint64_t caps = 0xffdfffdfffdfffdfull;
	uint64_t a = 0, b = 0, h;
	size_t i;
	uint32_t *slot;

	if (n >= 4) {
		memcpy(&a, name, sizeof(a));
		memcpy(&b, name + n - 4, sizeof(b));
	} else
		for (i = 0; i < n; i++)
			a |= (uint64_t)name[i] << (16 * i);
	h = ((a & caps) ^ n) * 0x9e3779b97f4a7c15ull;
	h = (h ^ (b & caps)) * 0xc2b2ae3d27d4eb4full;
	slot = &held_slots[h >> (64 - HELD_BITS)];
	if (*slot == held_number)
		return 1;
	*slot = held_number;
	return 0;
}

/* Ends the hold: the set is built by adding the held names to it. */
void
seen_unhold(struct seen_set *set)
{
	set->how = SEEN_RISING;
}

/* Forgets the set, and any started after it; the last one frees all. */
void
seen_drop(struct seen_set *set)
{
	table_drop(&names, set->first);
	if (names.used == 0)
		table_free(&names);
}
