/* The names each key on the walk's path has listed. */
#ifndef SEEN_H
#define SEEN_H

#include <stddef.h>
#include <stdint.h>

#include "registry.h"

/*
 * A set of names: where its entries start, and how a name is looked for:
 * only after the newest while they rise, one by one while the set is
 * small, then by hash; or, while it is held, by a hash of each name alone
 * among those held, the names being the lines still in the output.
 */
struct seen_set {
	size_t first;
	int how;
	/* While it is scanned: a bit for each length, mod 64, that it holds. */
	uint64_t lens;
};

#define SEEN_RISING 0
#define SEEN_SCANNED 1
#define SEEN_HASHED 2
#define SEEN_HELD 3

void seen_start(struct seen_set *set);
int seen_add(struct seen_set *set, const WCHAR *name, size_t n);
void seen_drop(struct seen_set *set);
int seen_hold(struct seen_set *set);
int seen_held_meets(const WCHAR *name, size_t n);
void seen_unhold(struct seen_set *set);

#endif
