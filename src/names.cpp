/*
 * Names as the walk compares them: equal, ordered and hashed without
 * regard to ASCII case, with a hash key drawn for each root.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "names.h"

/* Key of the name hash, drawn for each root, so no one can plant collisions. */
static uint64_t hash_key[2];

/*
 * The registry takes names that differ in case for one, by a table of
 * its own for every letter (Wine's and each Windows version's differ past
 * ASCII).  Only ASCII is folded here, so two names the walk takes for one
 * are one to every registry: an entry can at worst be listed twice, where
 * a registry folds letters past ASCII and one came back in other case as
 * its key was read again, but never taken for another and hidden.
 */
static WCHAR
fold(WCHAR c)
{
	return c >= 'a' && c <= 'z' ? (WCHAR)(c - 'a' + 'A') : c;
}

int
same_name(const WCHAR *a, const WCHAR *b, size_t n)
{
	size_t i;

	for (i = 0; i < n; i++)
		if (fold(a[i]) != fold(b[i]))
			return 0;
	return 1;
}

/*
 * Orders names by their units, case aside, then by length: names the
 * registry takes for one are equal, and only those.
 */
int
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

/* Without a random key the names still hash; only less unpredictably. */
void
draw_hash_key(void)
{
	if (!RtlGenRandom(hash_key, sizeof(hash_key)))
		hash_key[0] = hash_key[1] = 0;
}

#define ROTL(x, b) (uint64_t)(((x) << (b)) | ((x) >> (64 - (b))))

static void
sip_round(uint64_t v[4])
{
	v[0] += v[1];
	v[1] = ROTL(v[1], 13);
	v[1] ^= v[0];
	v[0] = ROTL(v[0], 32);
	v[2] += v[3];
	v[3] = ROTL(v[3], 16);
	v[3] ^= v[2];
	v[0] += v[3];
	v[3] = ROTL(v[3], 21);
	v[3] ^= v[0];
	v[2] += v[1];
	v[1] = ROTL(v[1], 17);
	v[1] ^= v[2];
	v[2] = ROTL(v[2], 32);
}

static void
sip_word(uint64_t v[4], uint64_t m)
{
	v[3] ^= m;
	sip_round(v);
	v[0] ^= m;
}

/*
 * SipHash-1-3 of start, the name's units folded four to a word, and its
 * length: names equal without regard to case hash alike.
 */
uint64_t
name_hash(uint64_t start, const WCHAR *s, size_t n)
{
	uint64_t v[4], m;
	size_t i, j;

	v[0] = hash_key[0] ^ 0x736f6d6570736575ull;
	v[1] = hash_key[1] ^ 0x646f72616e646f6dull;
	v[2] = hash_key[0] ^ 0x6c7967656e657261ull;
	v[3] = hash_key[1] ^ 0x7465646279746573ull;
	sip_word(v, start);
	for (i = 0; i < n; i += 4) {
		m = 0;
		for (j = 0; j < 4 && i + j < n; j++)
			m |= (uint64_t)fold(s[i + j]) << (16 * j);
		sip_word(v, m);
	}
	sip_word(v, (uint64_t)n);
	v[2] ^= 0xff;
	sip_round(v);
	sip_round(v);
	sip_round(v);
	return v[0] ^ v[1] ^ v[2] ^ v[3];
}
