/*
 * UTF-8 as it is well formed: a listing in code page 65001, and telling a
 * listing re-encoded to UTF-8 from one in another code page.
 */
#include <string.h>

#include "rvdiff.h"

/*
 * The length of the well-formed UTF-8 sequence at p, of at most n bytes:
 * no overlong form, no surrogate, nothing past U+10FFFF; 0 if none.
 */
size_t
utf8_length(const unsigned char *p, size_t n)
{
	size_t len = p[0] < 0x80 ? 1 : p[0] >= 0xC2 && p[0] < 0xE0 ? 2 : p[0] >= 0xE0 && p[0] < 0xF0 ? 3 :
	    p[0] >= 0xF0 && p[0] < 0xF5 ? 4 : 0, i;

	if (len == 0 || len > n)
		return 0;
	for (i = 1; i < len; i++)
		if ((p[i] & 0xC0) != 0x80)
			return 0;
	if ((p[0] == 0xE0 && p[1] < 0xA0) || (p[0] == 0xED && p[1] >= 0xA0) ||
	    (p[0] == 0xF0 && p[1] < 0x90) || (p[0] == 0xF4 && p[1] >= 0x90))
		return 0;
	return len;
}

/*
 * Copies n bytes of UTF-8 to out (room for 3 n bytes), each byte of no
 * well-formed sequence as U+FFFD, counted in *bad; the bytes written.
 */
size_t
utf8_checked(const char *p, size_t n, char *out, size_t *bad)
{
	size_t i = 0, k = 0, len;

	while (i < n) {
		if ((len = utf8_length((const unsigned char *)p + i, n - i)) == 0) {
			memcpy(out + k, "\xEF\xBF\xBD", 3);
			k += 3;
			i++;
			(*bad)++;
			continue;
		}
		memcpy(out + k, p + i, len);
		k += len;
		i += len;
	}
	return k;
}

/* UTF8_NONE: no byte past ASCII; UTF8_ALL: every such byte in well-formed UTF-8; UTF8_NOT: some not. */
int
utf8_state(const char *p, size_t n)
{
	size_t i = 0, len;
	int high = 0;

	while (i < n) {
		if ((unsigned char)p[i] < 0x80) {
			i++;
			continue;
		}
		if ((len = utf8_length((const unsigned char *)p + i, n - i)) == 0)
			return UTF8_NOT;
		high = 1;
		i += len;
	}
	return high ? UTF8_ALL : UTF8_NONE;
}
