/* Comparing, ordering and hashing names as the registry takes them, case aside. */
#ifndef NAMES_H
#define NAMES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "registry.h"

void draw_hash_key(void);
int same_name(const WCHAR *a, const WCHAR *b, size_t n);
uint64_t name_hash(uint64_t start, const WCHAR *s, size_t n);
uint64_t name_hash_fast(uint64_t start, const WCHAR *s, size_t n);

/*
 * The registry takes names that differ in case for one, by a table of
 * its own for every letter (Wine's and each Windows version's differ past
 * ASCII).  Only ASCII is folded here, so two names the walk takes for one
 * are one to every registry: an entry can at worst be listed twice, where
 * a registry folds letters past ASCII and one came back in other case as
 * its key was read again, but never taken for another and hidden.
 */
static inline WCHAR
fold(WCHAR c)
{
	return c >= 'a' && c <= 'z' ? (WCHAR)(c - 'a' + 'A') : c;
}

/*
 * Orders names by their units, case aside, then by length: names the
 * registry takes for one are equal, and only those.  Inline: the walk
 * orders each name of a key against the one before.
 */
static inline int
name_order(const WCHAR *a, size_t an, const WCHAR *b, size_t bn)
{
	size_t i = 0, n = an < bn ? an : bn;
	uint64_t x, y;

	/* Names that differ mostly differ as they stand: skip what is the same. */
	for (; i + 4 <= n; i += 4) {
		memcpy(&x, a + i, sizeof(x));
		memcpy(&y, b + i, sizeof(y));
		if (x != y)
			break;
	}
	for (; i < an && i < bn; i++)
		if (a[i] != b[i] && fold(a[i]) != fold(b[i]))
			return fold(a[i]) < fold(b[i]) ? -1 : 1;
	return an < bn ? -1 : an > bn;
}

#endif
