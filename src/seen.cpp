/*
 * The names each key on the walk's path has listed, so that a key read
 * again lists only what it has not.  Sets nest as the walk does: only the
 * newest grows, and each is dropped before the one it was started in.
 *
 * A quiet key enumerates its names in order, and names that come in
 * strictly rising order (as the registry compares them, case aside) are
 * all different: such a set is only copied.  Its names are hashed the
 * first time one comes out of order, which is the first time one could be
 * a name listed already.
 */
#include <stddef.h>
#include <stdint.h>

#include "names.h"
#include "seen.h"
#include "table.h"

/* Every name of every set, oldest first, each owned by its set's start. */
static struct table names;

/* Starts a set of names for the key being listed. */
void
seen_start(struct seen_set *set)
{
	set->first = names.used;
	set->hashed = 0;
}

/* Whether name comes after the newest name, as the registry orders names. */
static int
comes_after(const WCHAR *name, size_t n)
{
	return name_order(table_name(&names, names.used),
	    names.entries[names.used - 1].len, name, n) < 0;
}

/*
 * Adds a name to the newest set: 1 when it is new there, 0 when the set
 * holds it already, and -1 when there is no memory for it.
 */
int
seen_add(struct seen_set *set, const WCHAR *name, size_t n)
{
	int added;

	if (!set->hashed) {
		if (names.used == set->first || comes_after(name, n))
			return table_append(&names, set->first, name, n) != 0 ? 1 : -1;
		if (table_hash_from(&names, set->first) < 0)
			return -1;
		set->hashed = 1;
	}
	if (table_put(&names, set->first, name, n, &added) == 0)
		return -1;
	return added;
}

/* Forgets the set, and any started after it; the last one frees all. */
void
seen_drop(struct seen_set *set)
{
	table_drop(&names, set->first);
	if (names.used == 0)
		table_free(&names);
}
