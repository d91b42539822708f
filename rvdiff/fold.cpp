/*
 * Texts folded as the registry folds names, so that paths and names match
 * without regard to case: ASCII always, and every character past it by
 * the listing's code page, converted to its UTF-16 unit and that unit
 * folded by the registry's table (the one Wine's registry was measured
 * to use).  A character of two bytes in a double-byte code page is taken
 * whole: its second byte is never a letter or a backslash of its own.
 *
 * The folded form is a string of tokens, never printed, only hashed and
 * compared: an ASCII byte as itself in capitals; a character past ASCII
 * as FOLD_UNIT and its folded unit's two bytes, or as the capital of the
 * ASCII letter it folds to; a byte that is no character as FOLD_BYTE and
 * itself; a UTF-8 sequence of four bytes (a unit pair, which no table
 * folds) as FOLD_PAIR and its bytes.  The first byte of a token tells
 * its length, so two texts fold alike exactly when their characters do.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "rvdiff.h"

struct cp_unit {
	uint16_t unit;
	uint16_t code;
};
#include "tables.inc"

#define FOLD_PAIR 0xFD
#define FOLD_BYTE 0xFE
#define FOLD_UNIT 0xFF
#define NO_UNIT 0xFFFF

/* The code page texts are read in, as --code-page names it. */
static unsigned fold_cp;
/* Whether its tables below are made, which the first text past ASCII does; tried again where memory lacked. */
static int made;
/* Whether the code page is UTF-8. */
static int utf8;
/* The unit of each byte alone, NO_UNIT where it is none. */
static uint16_t single[256];
/* Whether a byte begins a character of two in the code page. */
static unsigned char lead[256];
/* The unit of each two bytes, lead first, where the code page has any. */
static uint16_t *pairs;

void
fold_start(unsigned cp)
{
	fold_cp = cp;
	made = 0;
	utf8 = cp == 65001 || (cp == 0 && ansi_is_utf8());
	free(pairs);
	pairs = NULL;
}

/* A unit folded as the registry folds it. */
static uint16_t
lower(uint16_t u)
{
	size_t lo = 0, hi = sizeof(fold_runs) / sizeof(fold_runs[0]), mid;

	while (lo < hi) {
		mid = (lo + hi) / 2;
		if (u < fold_runs[mid].first)
			hi = mid;
		else if (u > fold_runs[mid].last)
			lo = mid + 1;
		else
			return (u - fold_runs[mid].first) % fold_runs[mid].step == 0 ?
			    (uint16_t)(u + fold_runs[mid].delta) : u;
	}
	return u;
}

/* The one unit n bytes convert to in the code page, or NO_UNIT. */
static uint16_t
unit_of(const char *p, size_t n)
{
	char out[16];
	size_t bad = 0, k = to_utf8(p, n, fold_cp, out, &bad);
	const unsigned char *u = (const unsigned char *)out;

	if (bad > 0)
		return NO_UNIT;
	if (k == 1)
		return u[0];
	if (k == 2 && u[0] >= 0xC2 && u[0] < 0xE0)
		return (uint16_t)((u[0] & 0x1F) << 6 | (u[1] & 0x3F));
	if (k == 3 && u[0] >= 0xE0 && u[0] < 0xF0)
		return (uint16_t)((u[0] & 0x0F) << 12 | (u[1] & 0x3F) << 6 | (u[2] & 0x3F));
	return NO_UNIT;
}

/*
 * The code page's tables: each byte's unit, and where a byte is no
 * character alone but begins one of two, the units of all its pairs.
 * -1 without memory.
 */
static int
make_tables(void)
{
	static const unsigned char trails[] = { 0x40, 0x41, 0x80, 0xA1 };
	char two[2];
	size_t b, t, i;

	for (b = 0; b < 256; b++) {
		two[0] = (char)b;
		single[b] = b < 0x80 ? (uint16_t)b : unit_of(two, 1);
		lead[b] = 0;
		for (i = 0; b >= 0x80 && single[b] == NO_UNIT && i < sizeof(trails) && !lead[b]; i++) {
			two[1] = (char)trails[i];
			lead[b] = unit_of(two, 2) != NO_UNIT;
		}
		if (lead[b] && pairs == NULL && (pairs = (uint16_t *)malloc(65536 * sizeof(*pairs))) == NULL)
			return -1;
		for (t = 0; lead[b] && t < 256; t++) {
			two[1] = (char)t;
			pairs[b << 8 | t] = t >= 0x40 ? unit_of(two, 2) : NO_UNIT;
		}
	}
	made = 1;
	return 0;
}

/* A unit's token: the ASCII capital it folds to, or FOLD_UNIT and its folded unit. */
static size_t
put_unit(uint16_t u, unsigned char *out)
{
	u = lower(u);
	if (u < 0x80) {
		out[0] = (unsigned char)(u >= 'a' && u <= 'z' ? u - 32 : u);
		return 1;
	}
	out[0] = FOLD_UNIT;
	out[1] = (unsigned char)(u >> 8);
	out[2] = (unsigned char)u;
	return 3;
}

/* The length of the UTF-8 character at p, of at most n bytes, and its unit; 0 where it is none. */
static size_t
utf8_unit(const unsigned char *p, size_t n, uint16_t *u)
{
	size_t len = p[0] < 0x80 ? 0 : utf8_length(p, n);

	if (len == 0)
		return 0;
	*u = len == 2 ? (uint16_t)((p[0] & 0x1F) << 6 | (p[1] & 0x3F)) :
	    (uint16_t)((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
	return len;
}

/*
 * The folded form of the n bytes at p into o, which has room for
 * FOLD_ROOM(n); its length.  (size_t)-1 without memory for the code
 * page's tables.
 */
size_t
fold_text(const char *p, size_t n, char *o)
{
	const unsigned char *s = (const unsigned char *)p;
	unsigned char *out = (unsigned char *)o;
	size_t i = 0, k = 0, len, j;
	uint16_t u;

	if (!made && !utf8 && make_tables() < 0)
		return (size_t)-1;
	while (i < n) {
		if (s[i] < 0x80) {
			out[k++] = (unsigned char)(s[i] >= 'a' && s[i] <= 'z' ? s[i] - 32 : s[i]);
			i++;
		} else if (utf8 && (len = utf8_unit(s + i, n - i, &u)) == 4) {
			out[k++] = FOLD_PAIR;
			for (j = 0; j < 4; j++)
				out[k++] = s[i++];
		} else if (utf8 && len > 0) {
			k += put_unit(u, out + k);
			i += len;
		} else if (!utf8 && lead[s[i]] && i + 1 < n && pairs[s[i] << 8 | s[i + 1]] != NO_UNIT) {
			k += put_unit(pairs[s[i] << 8 | s[i + 1]], out + k);
			i += 2;
		} else if (!utf8 && lead[s[i]] && i + 1 < n && s[i + 1] >= 0x40) {
			/* No character: both bytes as they are, the second no ASCII of its own. */
			out[k++] = FOLD_BYTE;
			out[k++] = s[i++];
			out[k++] = FOLD_BYTE;
			out[k++] = s[i++];
		} else if (!utf8 && single[s[i]] != NO_UNIT) {
			k += put_unit(single[s[i++]], out + k);
		} else {
			out[k++] = FOLD_BYTE;
			out[k++] = s[i++];
		}
	}
	return k;
}

/* The length of the folded token at p. */
size_t
fold_token(const char *p)
{
	unsigned char c = (unsigned char)p[0];

	return c < 0x80 ? 1 : c == FOLD_BYTE ? 2 : c == FOLD_UNIT ? 3 : 5;
}
