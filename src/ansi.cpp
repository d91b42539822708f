/*
 * Names in the ANSI code page, as the narrow registry calls give them:
 * plain ASCII copied as it stands, sixteen units at a time where it can,
 * and the rest converted by the platform's own conversion.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ASCII_BY_SSE2
#endif

#include "ansi.h"

#ifdef ASCII_BY_SSE2
/*
 * Whether the units packed to bytes are all plain: packing saturates a
 * unit past 0xFF to 0xFF and one past 0x7FFF to 0, so a byte with its top
 * bit set, a NUL or a line feed marks every unit that is not.
 */
static inline int
plain_packed(__m128i p)
{
	const __m128i zero = _mm_setzero_si128(), lf = _mm_set1_epi8('\n');

	return _mm_movemask_epi8(_mm_or_si128(p, _mm_or_si128(_mm_cmpeq_epi8(p, zero),
	    _mm_cmpeq_epi8(p, lf)))) == 0;
}
#endif

/*
 * How many units name begins with that every ANSI code page gives as the
 * same bytes and that a line takes as they are: ASCII but NUL and line
 * feed.  Copies them to out, a byte each.  Blocks of sixteen units, the
 * last one overlapping the one before; a name shorter than that as two
 * overlapping halves of eight or four.  Nothing past n is read or written.
 */
DWORD
plain_ascii(char *out, const WCHAR *name, DWORD n)
{
	DWORD i = 0;
#ifdef ASCII_BY_SSE2
	uint32_t w;
	__m128i p;

	if (n >= 16) {
		for (;; i += 16) {
			if (i + 16 > n)
				i = n - 16;
			p = _mm_packus_epi16(_mm_loadu_si128((const __m128i *)(const void *)(name + i)),
			    _mm_loadu_si128((const __m128i *)(const void *)(name + i + 8)));
			if (!plain_packed(p))
				break;
			_mm_storeu_si128((__m128i *)(void *)(out + i), p);
			if (i + 16 == n)
				return n;
		}
	} else if (n >= 8) {
		p = _mm_packus_epi16(_mm_loadu_si128((const __m128i *)(const void *)name),
		    _mm_loadu_si128((const __m128i *)(const void *)(name + n - 8)));
		if (plain_packed(p)) {
			_mm_storel_epi64((__m128i *)(void *)out, p);
			_mm_storel_epi64((__m128i *)(void *)(out + n - 8), _mm_srli_si128(p, 8));
			return n;
		}
	} else if (n >= 4) {
		p = _mm_packus_epi16(_mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)(const void *)name),
		    _mm_loadl_epi64((const __m128i *)(const void *)(name + n - 4))), _mm_setzero_si128());
		/* The upper half, packed from zeros, is no name's. */
		p = _mm_or_si128(p, _mm_set_epi32(0x01010101, 0x01010101, 0, 0));
		if (plain_packed(p)) {
			w = (uint32_t)_mm_cvtsi128_si32(p);
			memcpy(out, &w, 4);
			w = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(p, 4));
			memcpy(out + n - 4, &w, 4);
			return n;
		}
	}
#endif
	for (; i < n && name[i] != 0 && name[i] != '\n' && name[i] < 0x80; i++)
		out[i] = (char)name[i];
	return i;
}

/*
 * Converts a counted name to the ANSI code page as the narrow registry
 * calls do, so the bytes printed are theirs; like a C string, the printed
 * name ends at its first NUL.  Returns its length; *plain, where asked,
 * says it was plain ASCII up to its end, no line feed in it.
 */
size_t
to_ansi(char *out, size_t size, const WCHAR *name, DWORD n, int *plain)
{
	ULONG got = 0;
	DWORD i = n < size ? plain_ascii(out, name, n) : 0;

	if (plain != NULL)
		*plain = n < size && (i == n || name[i] == 0);
	if (n < size && (i == n || name[i] == 0)) {
		out[i] = '\0';
		return i;
	}
	RtlUnicodeToMultiByteN(out, (ULONG)size - 1, &got, name, n * sizeof(WCHAR));
	out[got] = '\0';
	return strlen(out);
}
