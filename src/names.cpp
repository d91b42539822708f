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

/* Without a random key the names still hash; only less unpredictably. */
void
draw_hash_key(void)
{
	if (!RtlGenRandom(hash_key, sizeof(hash_key)))
		hash_key[0] = hash_key[1] = 0;
}

/*
 * Four units at once, each folded as fold() folds it: a unit with its top
 * bit clear that lies in 'a'..'z' loses 0x20.  Each lane's low 15 bits,
 * plus a constant, carry into the lane's top bit exactly when they reach
 * 'a', or '{', and never into the next lane.
 */
static inline uint64_t
fold4(uint64_t x)
{
	const uint64_t top = 0x8000800080008000ull;
	uint64_t low = x & ~top;
	uint64_t from_a = low + 0x7F9F7F9F7F9F7F9Full;
	uint64_t past_z = low + 0x7F857F857F857F85ull;

	return x - ((from_a & ~past_z & ~x & top) >> 10);
}

/*
 * Units i to i + 3 of a name of n units, as one word; zero past its end.
 * The last three at most are put in one by one: a copy of a length not
 * known here would be a call.
 */
static inline uint64_t
word_at(const WCHAR *s, size_t i, size_t n)
{
	uint64_t m = 0;
	size_t k;

	if (i + 4 <= n)
		memcpy(&m, s + i, sizeof(m));
	else
		for (k = 0; i + k < n; k++)
			m |= (uint64_t)s[i + k] << (16 * k);
	return m;
}

int
same_name(const WCHAR *a, const WCHAR *b, size_t n)
{
	size_t i;

	for (i = 0; i + 4 <= n; i += 4)
		if (fold4(word_at(a, i, n)) != fold4(word_at(b, i, n)))
			return 0;
	return i == n || fold4(word_at(a, i, n)) == fold4(word_at(b, i, n));
}

#define ROTL(x, b) (uint64_t)(((x) << (b)) | ((x) >> (64 - (b))))
#define SIP_ROUND(v0, v1, v2, v3) do { \
	v0 += v1; v1 = ROTL(v1, 13); v1 ^= v0; v0 = ROTL(v0, 32); \
	v2 += v3; v3 = ROTL(v3, 16); v3 ^= v2; \
	v0 += v3; v3 = ROTL(v3, 21); v3 ^= v0; \
	v2 += v1; v1 = ROTL(v1, 17); v1 ^= v2; v2 = ROTL(v2, 32); \
} while (0)
#define SIP_WORD(v0, v1, v2, v3, m) do { \
	v3 ^= (m); SIP_ROUND(v0, v1, v2, v3); v0 ^= (m); \
} while (0)

/*
 * SipHash-1-3 of start, the name's units folded four to a word, and its
 * length: names equal without regard to case hash alike.  No one who does
 * not know the key can make names collide.
 */
uint64_t
name_hash(uint64_t start, const WCHAR *s, size_t n)
{
	uint64_t v0 = hash_key[0] ^ 0x736f6d6570736575ull;
	uint64_t v1 = hash_key[1] ^ 0x646f72616e646f6dull;
	uint64_t v2 = hash_key[0] ^ 0x6c7967656e657261ull;
	uint64_t v3 = hash_key[1] ^ 0x7465646279746573ull;
	size_t i;

	SIP_WORD(v0, v1, v2, v3, start);
	for (i = 0; i < n; i += 4)
		SIP_WORD(v0, v1, v2, v3, fold4(word_at(s, i, n)));
	SIP_WORD(v0, v1, v2, v3, (uint64_t)n);
	v2 ^= 0xff;
	SIP_ROUND(v0, v1, v2, v3);
	SIP_ROUND(v0, v1, v2, v3);
	SIP_ROUND(v0, v1, v2, v3);
	return v0 ^ v1 ^ v2 ^ v3;
}

/* The high and low halves of a 128-bit product, folded together. */
static inline uint64_t
mix(uint64_t a, uint64_t b)
{
#if defined(__SIZEOF_INT128__)
	unsigned __int128 p = (unsigned __int128)a * b;

	return (uint64_t)p ^ (uint64_t)(p >> 64);
#else
	uint64_t al = a & 0xffffffffu, ah = a >> 32, bl = b & 0xffffffffu, bh = b >> 32;
	uint64_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
	uint64_t mid = (ll >> 32) + (lh & 0xffffffffu) + (hl & 0xffffffffu);

	return ((ll & 0xffffffffu) | mid << 32) ^ (hh + (lh >> 32) + (hl >> 32) + (mid >> 32));
#endif
}

/*
 * A keyed hash of the same words, eight units to a multiply: some ten
 * times cheaper than SipHash, but not proven against names chosen to
 * collide, so a table that meets long probes with it turns to name_hash
 * for good (table.cpp).
 */
uint64_t
name_hash_fast(uint64_t start, const WCHAR *s, size_t n)
{
	uint64_t h = mix(start ^ hash_key[0] ^ 0xa0761d6478bd642full, hash_key[1] ^ 0xe7037ed1a0b428dbull);
	size_t i;

	for (i = 0; i < n; i += 8)
		h = mix(fold4(word_at(s, i, n)) ^ hash_key[0] ^ 0x8ebc6af09c88c6e3ull,
		    (i + 4 < n ? fold4(word_at(s, i + 4, n)) : 0) ^ h);
	return mix(h ^ hash_key[1] ^ 0x589965cc75374cc3ull, (uint64_t)n ^ 0x1d8e4e27c47d124full);
}
