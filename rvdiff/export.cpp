/*
 * A listing as rows a data tool loads: one a value, as rvdiff reads the
 * listing (a name's line feeds joined back), in UTF-8, as CSV (RFC 4180,
 * a header row, CR LF) or as JSON Lines.  Columns: the host the user
 * names, the value's number, its key, its name, and whether a line of it
 * is in doubt.  A TAB in a key's name cannot be told from the one before
 * the value's name: the key ends at the first TAB.
 *
 * Most names are plain ASCII, which most code pages keep as it is: such a
 * name goes through unconverted, and each row is built in a buffer of the
 * export's own, the bytes that need quoting or escaping found 32 a step.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

#include "rvdiff.h"

/* The scans, made for each kind they are called with. */
#if defined(_MSC_VER) && !defined(__clang__)
#define SCAN static __forceinline
#else
#define SCAN static inline __attribute__((always_inline))
#endif

/* The rows' buffer, at the least. */
#define ROWS (256 << 10)

/*
 * What a scan stops at: in a field, what makes it quoted (CSV), escaped
 * (JSON) or converted (RAW); in a value's whole text, the TAB before the
 * name and what may need any of those, a few bytes more in CSV (the rest
 * of those below 0x0E), which the slow way writes as they are.
 */
#define S_CSV 0		/* '"', ',', CR, LF */
#define S_JSON 1	/* '"', '\\', the bytes below 0x20 */
#define S_RAW 2		/* a byte past ASCII, and CR */
#define S_ROW_CSV 3	/* a byte past ASCII or below 0x0E, '"', ',' */
#define S_ROW_JSON 4	/* a byte past ASCII or below 0x20, '"', '\\' */

/* The key's and the name's bytes, their line feeds joined back. */
static char *joined[2];
static size_t joined_size[2];
/* ... and in UTF-8, where they need converting. */
static char *utf8[2];
static size_t utf8_size[2];
/* The rows, built here and written a buffer-full at a time. */
static char *rows;
static size_t rows_size, rows_used;
/* Set once a write has failed: nothing more is written. */
static int rows_failed;
/* Whether every ASCII byte but NUL converts to itself in the code page. */
static int ascii_kept;
/* Bytes the code page has no character for, in all the values. */
static size_t lacking;

SCAN int
stops(unsigned char c, int what)
{
	if (what == S_CSV)
		return c == '"' || c == ',' || c == '\r' || c == '\n';
	if (what == S_JSON)
		return c == '"' || c == '\\' || c < 0x20;
	if (what == S_RAW)
		return c >= 0x80 || c == '\r';
	if (what == S_ROW_CSV)
		return c >= 0x80 || c < 0x0E || c == '"' || c == ',';
	return c >= 0x80 || c < 0x20 || c == '"' || c == '\\';
}

SCAN unsigned
lowest_bit(unsigned m)
{
#if defined(_MSC_VER) && !defined(__clang__)
	unsigned long i;

	_BitScanForward(&i, m);
	return (unsigned)i;
#else
	return (unsigned)__builtin_ctz(m);
#endif
}

#if defined(__SSE2__) || defined(_M_X64)
/* A bit for each of the 16 bytes at p that a scan stops at. */
SCAN unsigned
stops16(const char *p, int what)
{
	__m128i x = _mm_loadu_si128((const __m128i *)p), m;

	if (what == S_ROW_CSV || what == S_ROW_JSON)
		/* A signed comparison takes the bytes past ASCII too. */
		m = _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(what == S_ROW_CSV ? 0x0E : 0x20)),
		    _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8(what == S_ROW_CSV ? ',' : '\\'))));
	else if (what == S_JSON)
		m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
		    _mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8((char)0xE0)), _mm_setzero_si128()));
	else if (what == S_CSV)
		m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
		    _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8(','))));
	else
		m = _mm_or_si128(x, _mm_cmpeq_epi8(x, _mm_set1_epi8('\r')));
	return (unsigned)_mm_movemask_epi8(m);
}
#endif

/*
 * A bit for each of the bytes from i on of the n at p (i < n), up to 16,
 * that a scan stops at, bit 0 for byte i: sixteen read at once where the
 * processor has SSE2 and there are as many, else one at a time.  At the
 * end, the last sixteen are read, overlapping those before, or the
 * bytes before p, where before of them may be read.
 */
SCAN unsigned
stops_at(const char *p, size_t i, size_t n, size_t before, int what)
{
	unsigned m = 0;
	size_t k;

#if defined(__SSE2__) || defined(_M_X64)
	if (i + 16 <= n)
		return stops16(p + i, what);
	if (n + before >= 16)
		return stops16(p + n - 16, what) >> (16 - (n - i));
#endif
	for (k = 0; k < 16 && i + k < n; k++)
		m |= (unsigned)stops((unsigned char)p[i + k], what) << k;
	return m;
}

/* The same for up to 32 bytes from i on. */
SCAN unsigned
stops32(const char *p, size_t i, size_t n, size_t before, int what)
{
#if defined(__SSE2__) || defined(_M_X64)
	if (i + 32 <= n)
		return stops16(p + i, what) | stops16(p + i + 16, what) << 16;
#endif
	return stops_at(p, i, n, before, what) | (i + 16 < n ? stops_at(p, i + 16, n, before, what) << 16 : 0);
}

/* The first byte from i on of the n at p that a scan stops at, or n. */
SCAN size_t
next_stop(const char *p, size_t i, size_t n, size_t before, int what)
{
	unsigned m;

	for (; i < n; i += 16)
		if ((m = stops_at(p, i, n, before, what)) != 0)
			return i + lowest_bit(m);
	return n;
}

/*
 * Copies n bytes to o, sixteen at a time where there are as many, and
 * may write up to 15 bytes past them; where they end.
 */
static inline char *
copy(char *o, const char *p, size_t n)
{
	size_t i;

	if (n >= 16) {
		for (i = 0; i + 16 <= n; i += 16)
			memcpy(o + i, p + i, 16);
		memcpy(o + n - 16, p + n - 16, 16);
	} else if (n >= 8) {
		memcpy(o, p, 8);
		memcpy(o + n - 8, p + n - 8, 8);
	} else if (n >= 4) {
		memcpy(o, p, 4);
		memcpy(o + n - 4, p + n - 4, 4);
	} else {
		for (i = 0; i < n; i++)
			o[i] = p[i];
	}
	return o + n;
}

/* Grows *buf to n bytes; -1 without memory. */
static int
grow(char **buf, size_t *size, size_t n)
{
	char *p;

	if (n <= *size)
		return 0;
	if ((p = (char *)realloc(*buf, n)) == NULL)
		return -1;
	*buf = p;
	*size = n;
	return 0;
}

/* Writes the rows built, unless a write has failed. */
static void
write_rows(void)
{
	if (!rows_failed && rows_used > 0 && write_out(rows, rows_used) != 0)
		rows_failed = 1;
	rows_used = 0;
}

/* Room in the rows for n bytes more, what is built written first where there is none; NULL without memory. */
static char *
more_room(size_t n)
{
	write_rows();
	if (grow(&rows, &rows_size, n > ROWS ? n : ROWS) < 0)
		return NULL;
	return rows + rows_used;
}

/* Room for n bytes more, mostly there already. */
static inline char *
room(size_t n)
{
	return n <= rows_size - rows_used ? rows + rows_used : more_room(n);
}

/*
 * Field 2 or 3 of a value (which: 0, 1), its CR LF line feeds joined
 * back, in UTF-8: as it is where the conversion would give the same bytes
 * (plain ASCII in a code page that keeps it, well-formed UTF-8 in 65001),
 * else by the system's conversion.
 */
static int
converted(const char *p, size_t n, unsigned cp, int which, const char **out, size_t *out_n)
{
	char *j;
	size_t i, k = 0, bad = 0;

	if (ascii_kept && next_stop(p, 0, n, 0, S_RAW) == n) {
		*out = p;
		*out_n = n;
		return 0;
	}
	if (grow(&joined[which], &joined_size[which], n + 1) < 0 || grow(&utf8[which], &utf8_size[which], 3 * n + 1) < 0)
		return -1;
	j = joined[which];
	for (i = 0; i < n; i++)
		if (!(p[i] == '\r' && i + 1 < n && p[i + 1] == '\n'))
			j[k++] = p[i];
	if ((ascii_kept && next_stop(j, 0, k, 0, S_RAW) == k) || (cp == 65001 && utf8_state(j, k) != UTF8_NOT)) {
		*out = j;
		*out_n = k;
		return 0;
	}
	*out_n = to_utf8(j, k, cp, utf8[which], &bad);
	*out = utf8[which];
	lacking += bad;
	return 0;
}

/*
 * Whether each byte of ASCII but NUL converts to itself in code page cp,
 * alone and among the others: then a name of such bytes, without a CR,
 * needs no conversion.  A code page of shifts (ISO-2022, HZ, UTF-7) fails
 * on the byte that shifts, as EBCDIC fails on its letters.
 */
static int
keeps_ascii(unsigned cp)
{
	char all[127], out[3 * 127];
	size_t i, bad = 0;

	for (i = 0; i < 127; i++) {
		all[i] = (char)(i + 1);
		if (to_utf8(all + i, 1, cp, out, &bad) != 1 || out[0] != all[i] || bad != 0)
			return 0;
	}
	return to_utf8(all, 127, cp, out, &bad) == 127 && memcmp(all, out, 127) == 0 && bad == 0;
}

/* A field as CSV has it, at o (room for 2 n + 17 bytes); where it ends. */
static char *
csv_field(char *o, const char *p, size_t n)
{
	const char *q, *end = p + n;

	if (next_stop(p, 0, n, 0, S_CSV) == n)
		return copy(o, p, n);
	*o++ = '"';
	while ((q = (const char *)memchr(p, '"', (size_t)(end - p))) != NULL) {
		o = copy(o, p, (size_t)(q + 1 - p));
		*o++ = '"';
		p = q + 1;
	}
	o = copy(o, p, (size_t)(end - p));
	*o++ = '"';
	return o;
}

/* A byte JSON escapes, at o; where it ends. */
static inline char *
escaped(char *o, unsigned char c)
{
	static const char hex[] = "0123456789abcdef";

	*o++ = '\\';
	if (c == '"' || c == '\\') {
		*o++ = (char)c;
	} else if (c == '\n' || c == '\r' || c == '\t') {
		*o++ = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
	} else {
		memcpy(o, "u00", 3);
		o[3] = hex[c >> 4];
		o[4] = hex[c & 15];
		o += 5;
	}
	return o;
}

/*
 * A string as JSON has it, at o (room for 6 n + 17 bytes); where it ends.
 * Each sixteen bytes are looked at once, the runs between the bytes to
 * escape copied whole.
 */
static char *
json_field(char *o, const char *p, size_t n)
{
	size_t i, k, from = 0;
	unsigned m;

	*o++ = '"';
	for (i = 0; i < n; i += 32)
		for (m = stops32(p, i, n, 0, S_JSON); m != 0; m &= m - 1) {
			k = i + lowest_bit(m);
			o = escaped(copy(o, p + from, k - from), (unsigned char)p[k]);
			from = k + 1;
		}
	o = copy(o, p + from, n - from);
	*o++ = '"';
	return o;
}

/*
 * A value's text of n bytes at p, where before bytes before it may be
 * read, as CSV has its key and name, split at its first TAB; NULL where a
 * byte may need converting or joining, or either field quoting.
 */
static char *
csv_text(char *o, const char *p, size_t n, size_t before)
{
	size_t i, k = n;
	unsigned m;

	for (i = 0; i < n; i += 32)
		for (m = stops32(p, i, n, before, S_ROW_CSV); m != 0; m &= m - 1) {
			if (k < n || p[i + lowest_bit(m)] != '\t')
				return NULL;
			k = i + lowest_bit(m);
		}
	*o++ = ',';
	o = copy(o, p, k);
	*o++ = ',';
	return copy(o, p + k + (k < n), n - k - (k < n));
}

/*
 * A value's text of n bytes at p, its line end after it, where before
 * bytes before it may be read, as JSON has its key and name, split at its
 * first TAB; NULL where a byte is past ASCII or a CR, which may need
 * converting or joining.
 */
static char *
json_text(char *o, const char *p, size_t n, size_t before)
{
	size_t i, k, from = 0;
	int tab = 0;
	unsigned m;
	unsigned char c;

	*o++ = '"';
	for (i = 0; i < n; i += 32)
		for (m = stops32(p, i, n, before, S_ROW_JSON); m != 0; m &= m - 1) {
			k = i + lowest_bit(m);
			c = (unsigned char)p[k];
			/* The run before it: sixteen bytes at once where the text and its line end hold them. */
			if (k - from <= 16 && from + 16 <= n + 2)
				memcpy(o, p + from, 16);
			else
				copy(o, p + from, k - from);
			o += k - from;
			from = k + 1;
			if (c == '\\' || c == '"') {
				/* The byte goes with the next run. */
				*o++ = '\\';
				from = k;
			} else if (c >= 0x80 || c == '\r') {
				return NULL;
			} else if (c == '\t' && !tab) {
				memcpy(o, "\",\"name\":\"", 10);
				o += 10;
				tab = 1;
			} else
				o = escaped(o, c);
		}
	o = copy(o, p + from, n - from);
	if (!tab) {
		memcpy(o, "\",\"name\":\"", 10);
		o += 10;
	}
	*o++ = '"';
	return o;
}

/*
 * The number of the row, in digits from dec + dec_at to the end of dec,
 * '0' before them: counted on from the row before, as a reading's values
 * are numbered, or written anew.
 */
static char dec[24];
static size_t dec_at;
static uint64_t dec_n;

static void
count_to(uint64_t n)
{
	uint64_t v;
	char *p;

	if (n == dec_n + 1 && dec_n > 0) {
		for (p = dec + sizeof(dec) - 1; *p == '9'; p--)
			*p = '0';
		(*p)++;
		dec_at -= p < dec + dec_at;
	} else {
		memset(dec, '0', sizeof(dec));
		p = dec + sizeof(dec);
		for (v = n; v > 0 || p == dec + sizeof(dec); v /= 10)
			*--p = (char)('0' + v % 10);
		dec_at = (size_t)(p - dec);
	}
	dec_n = n;
}

/* Whether a line from the value's first to the next value's is in doubt. */
static inline int
doubtful(const struct listing *l, size_t first, size_t next)
{
	size_t i;

	if (l->simple)
		return 0;
	for (i = first; i < next; i++)
		if ((l->lines[i].state & L_LEADS) && !(l->lines[i].state & L_SURE))
			return 1;
	return 0;
}

/*
 * The text of the value whose lines are first to next, after its number
 * of skip bytes and the TAB, as value_text() gives it, each of its lines
 * read again and hashing as it did; NULL, said, where the file no longer
 * holds it.
 */
static const char *
text_read(struct listing *l, struct reader *r, size_t first, size_t next, size_t skip, size_t *len)
{
	uint64_t at = l->lines[first].at, end = next < l->count ? l->lines[next].at : l->size, to;
	const char *p;
	size_t j;

	/* Mostly the text is in what the reader holds already. */
	if (at >= r->start && end - r->start <= r->filled)
		p = r->buf + (at - r->start);
	else
		p = reader_get(r, at, (size_t)(end - at));

	/* The first line's text after its number, hashed and spelled as it was when read. */
	to = first + 1 < l->count ? l->lines[first + 1].at : l->size;
	if (p != NULL && (to - at < skip + 3 || !text_holds(l, first, p + skip + 1, (size_t)(to - at) - skip - 3)))
		p = NULL;
	for (j = first + 1; p != NULL && j < next; j++) {
		to = j + 1 < l->count ? l->lines[j + 1].at : l->size;
		if (!line_holds(l, j, p + (l->lines[j].at - at), (size_t)(to - l->lines[j].at)))
			p = NULL;
	}
	if (p == NULL) {
		said_changed(l);
		return NULL;
	}
	*len = (size_t)(end - at) - skip - 3;
	return p + skip + 1;
}

/* A row's end, at o; where it ends. */
static char *
row_end(char *o, int json, int doubt)
{
	if (json) {
		memcpy(o, doubt ? ",\"in_doubt\":true}\n" : ",\"in_doubt\":false}\n", 19);
		return o + 18 + !doubt;
	}
	memcpy(o, doubt ? ",1\r\n" : ",0\r\n", 4);
	return o + 4;
}

/*
 * Writes the rows of a listing read; RV_SAME, RV_DOUBT when lines are in
 * doubt, RV_IO, said, when the output cannot be written, the file changed
 * while it was read or there is no memory.
 */
int
export_listing(struct listing *l, int json, const char *host, unsigned cp)
{
	const char *text, *tab, *key, *name;
	size_t i, k, next, len, key_n, name_n, head_n, num_n, host_n = strlen(host);
	int st = l->in_doubt > 0 ? RV_DOUBT : RV_SAME;
	char *head, *o, *row, *end;
	struct reader r;

	lacking = 0;
	rows_used = 0;
	dec_n = 0;
	ascii_kept = keeps_ascii(cp);
	/* What starts each row, the host the same in all. */
	if ((head = (char *)malloc(6 * host_n + 48)) == NULL || reader_start(&r, &l->in) < 0) {
		free(head);
		flush_out();
		say("%s: no memory to export it", l->name);
		return RV_IO;
	}
	if (json) {
		memcpy(head, "{\"host\":", 8);
		o = json_field(head + 8, host, host_n);
		memcpy(o, ",\"number\":", 10);
		o += 10;
	} else {
		o = csv_field(head, host, host_n);
		*o++ = ',';
	}
	head_n = (size_t)(o - head);
	/* Anything put before is written first, a failure said. */
	rows_failed = flush_out() < 0 ? 2 : 0;
	if ((row = room(32)) != NULL && !json) {
		memcpy(row, "host,number,key,name,in_doubt\r\n", 31);
		rows_used = 31;
	}
	for (i = 0; i < l->count && row != NULL; i = next) {
		/* In a listing of one reading, each line is a value's. */
		next = l->simple ? i + 1 : next_value(l, i);
		count_to(l->lines[i].number);
		num_n = sizeof(dec) - dec_at;
		if ((text = text_read(l, &r, i, next, num_n, &len)) == NULL) {
			st = RV_IO;
			break;
		}
		/* A byte is at most 3 in UTF-8, none or one of them escaped in 6, or each quoted in 2. */
		if ((row = room(head_n + num_n + 96 + 6 * len)) == NULL)
			break;
		o = copy(row, head, head_n);
		o = copy(o, dec + dec_at, num_n);
		/* Most rows: one TAB, nothing to convert, and in CSV nothing to quote. */
		if (json && ascii_kept) {
			memcpy(o, ",\"key\":", 7);
			if ((end = json_text(o + 7, text, len, num_n + 1)) != NULL) {
				o = row_end(end, json, doubtful(l, i, next));
				rows_used = (size_t)(o - rows);
				continue;
			}
		}
		if (!json && ascii_kept && (end = csv_text(o, text, len, num_n + 1)) != NULL) {
			o = row_end(end, json, doubtful(l, i, next));
			rows_used = (size_t)(o - rows);
			continue;
		}
		tab = (const char *)memchr(text, '\t', len);
		k = tab != NULL ? (size_t)(tab - text) : len;
		if (converted(text, k, cp, 0, &key, &key_n) < 0 ||
		    converted(text + k + (k < len), len - k - (k < len), cp, 1, &name, &name_n) < 0) {
			row = NULL;
			break;
		}
		if (json) {
			memcpy(o, ",\"key\":", 7);
			o = json_field(o + 7, key, key_n);
			memcpy(o, ",\"name\":", 8);
			o = json_field(o + 8, name, name_n);
		} else {
			*o++ = ',';
			o = csv_field(o, key, key_n);
			*o++ = ',';
			o = csv_field(o, name, name_n);
		}
		o = row_end(o, json, doubtful(l, i, next));
		rows_used = (size_t)(o - rows);
	}
	write_rows();
	reader_end(&r);
	free(head);
	if (row == NULL) {
		say("%s: no memory to export it", l->name);
		st = RV_IO;
	}
	if (rows_failed == 1)
		say("the output cannot be written");
	if (rows_failed)
		return RV_IO;
	if (st == RV_IO || listing_changed(l))
		return RV_IO;
	if (lacking > 0)
		say("warning: %s: %llu bytes the code page has no character for, written as U+FFFD", l->name, (unsigned long long)lacking);
	if (st == RV_DOUBT)
		say("%s: names hold line feeds that leave %llu lines in doubt: exported as read with the latest line each value could begin at, each such value marked in_doubt (rvdiff -c %s shows them)",
		    l->name, (unsigned long long)l->in_doubt, l->name);
	return st;
}
