/*
 * Names in the ANSI code page, as the narrow registry calls give them:
 * plain ASCII copied as it stands, eight units at a time where it can, and
 * the rest converted by the platform's own conversion.
 */
#include <stddef.h>
#include <string.h>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ASCII_BY_SSE2
#endif

#include "ansi.h"

/*
 * How many units name begins with that every ANSI code page gives as the
 * same bytes and that a line takes as they are: ASCII but NUL and line
 * feed.  Copies them to out, a byte each; eight at a time where it can.
 */
static DWORD
plain_ascii(char *out, const WCHAR *name, DWORD n)
{
	DWORD i = 0;
#ifdef ASCII_BY_SSE2
	const __m128i zero = _mm_setzero_si128(), past = _mm_set1_epi16((short)0xFF80),
	    lf = _mm_set1_epi16('\n');
	__m128i v;

	while (n >= 8 && i < n) {
		/* The last eight units, some of them again. */
		if (i + 8 > n)
			i = n - 8;
		v = _mm_loadu_si128((const __m128i *)(const void *)(name + i));
		if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, past), zero)) != 0xFFFF ||
		    _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, zero), _mm_cmpeq_epi16(v, lf))) != 0)
			break;
		_mm_storel_epi64((__m128i *)(void *)(out + i), _mm_packus_epi16(v, v));
		i += 8;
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
