/*
 * A listing as rows a data tool loads: one a value, as rvdiff reads the
 * listing (a name's line feeds joined back), in UTF-8, as CSV (RFC 4180,
 * a header row, CR LF) or as JSON Lines.  Columns: the host the user
 * names, the value's number, its key, its name, and whether a line of it
 * is in doubt.  A TAB in a key's name cannot be told from the one before
 * the value's name: the key ends at the first TAB.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rvdiff.h"

/* A value's text in UTF-8, grown to the longest met. */
static char *utf8;
static size_t utf8_size;
/* Bytes the code page has no character for, in all the values. */
static size_t lacking;

/* Field 2 or 3 of a value, its CR LF line feeds joined back, in UTF-8. */
static int
converted(const char *p, size_t n, unsigned cp, const char **out, size_t *out_n)
{
	char *joined = (char *)malloc(n + 1), *q;
	size_t i, k = 0, bad = 0;

	if (joined == NULL)
		return -1;
	for (i = 0; i < n; i++)
		if (!(p[i] == '\r' && i + 1 < n && p[i + 1] == '\n'))
			joined[k++] = p[i];
	if (3 * k + 1 > utf8_size) {
		if ((q = (char *)realloc(utf8, 3 * k + 1)) == NULL) {
			free(joined);
			return -1;
		}
		utf8 = q;
		utf8_size = 3 * k + 1;
	}
	*out_n = to_utf8(joined, k, cp, utf8, &bad);
	*out = utf8;
	lacking += bad;
	free(joined);
	return 0;
}

static void
put_csv(const char *p, size_t n)
{
	size_t i;

	for (i = 0; i < n && p[i] != '"' && p[i] != ',' && p[i] != '\r' && p[i] != '\n'; i++)
		;
	if (i == n) {
		put(p, n);
		return;
	}
	put("\"", 1);
	for (i = 0; i < n; i++)
		put(p[i] == '"' ? "\"\"" : p + i, p[i] == '"' ? 2 : 1);
	put("\"", 1);
}

static void
put_json(const char *p, size_t n)
{
	static const char hex[] = "0123456789abcdef";
	char esc[7] = "\\u00";
	size_t i;

	put("\"", 1);
	for (i = 0; i < n; i++) {
		unsigned char c = (unsigned char)p[i];
		if (c == '"' || c == '\\') {
			esc[1] = (char)c;
			put(esc, 2);
		} else if (c == '\n' || c == '\r' || c == '\t') {
			esc[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
			put(esc, 2);
		} else if (c < 0x20) {
			esc[1] = 'u';
			esc[4] = hex[c >> 4];
			esc[5] = hex[c & 15];
			put(esc, 6);
		} else {
			put(p + i, 1);
		}
	}
	put("\"", 1);
}

/* Whether a line from the value's first to the next value's is in doubt. */
static int
doubtful(const struct listing *l, size_t first)
{
	size_t i, next = next_value(l, first);

	for (i = first; i < next; i++)
		if ((l->lines[i].state & L_LEADS) && !(l->lines[i].state & L_SURE))
			return 1;
	return 0;
}

/*
 * The text of the value whose first line is i, as value_text() gives it,
 * each of its lines read again and hashing as it did; NULL, said, where
 * the file no longer holds it.
 */
static const char *
text_read(struct listing *l, struct reader *r, size_t i, size_t *len)
{
	size_t j, next = next_value(l, i);
	uint64_t at = l->lines[i].at, end = next < l->count ? l->lines[next].at : l->size, to;
	const char *p = reader_get(r, at, (size_t)(end - at));

	for (j = i; p != NULL && j < next; j++) {
		to = j + 1 < l->count ? l->lines[j + 1].at : l->size;
		if (!line_holds(l, j, p + (l->lines[j].at - at), (size_t)(to - l->lines[j].at)))
			p = NULL;
	}
	if (p == NULL) {
		said_changed(l);
		return NULL;
	}
	*len = (size_t)(value_end(l, i) - value_start(l, i));
	return p + (value_start(l, i) - at);
}

/*
 * Writes the rows of a listing read; RV_SAME, RV_DOUBT when lines are in
 * doubt, RV_IO when the output cannot be written or there is no memory.
 */
int
export_listing(struct listing *l, int json, const char *host, unsigned cp)
{
	const char *text, *tab, *key, *name;
	size_t i, len, key_n, name_n, host_n = strlen(host);
	int st = l->in_doubt > 0 ? RV_DOUBT : RV_SAME;
	struct reader r;

	lacking = 0;
	if (reader_start(&r, &l->in) < 0)
		goto no_memory;
	if (!json)
		put_str("host,number,key,name,in_doubt\r\n");
	for (i = 0; i < l->count; i = next_value(l, i)) {
		if ((text = text_read(l, &r, i, &len)) == NULL) {
			reader_end(&r);
			flush_out();
			return RV_IO;
		}
		tab = (const char *)memchr(text, '\t', len);
		if (tab == NULL)
			tab = text + len;
		if (converted(text, (size_t)(tab - text), cp, &key, &key_n) < 0)
			goto no_memory;
		/* The key's UTF-8 is put before the name's takes the buffer. */
		if (json) {
			put_str("{\"host\":");
			put_json(host, host_n);
			put_str(",\"number\":");
			put_number(l->lines[i].number);
			put_str(",\"key\":");
			put_json(key, key_n);
		} else {
			put_csv(host, host_n);
			put(",", 1);
			put_number(l->lines[i].number);
			put(",", 1);
			put_csv(key, key_n);
		}
		if (converted(tab + (tab < text + len), (size_t)(text + len - tab) - (tab < text + len), cp, &name, &name_n) < 0)
			goto no_memory;
		if (json) {
			put_str(",\"name\":");
			put_json(name, name_n);
			put_str(doubtful(l, i) ? ",\"in_doubt\":true}\n" : ",\"in_doubt\":false}\n");
		} else {
			put(",", 1);
			put_csv(name, name_n);
			put_str(doubtful(l, i) ? ",1\r\n" : ",0\r\n");
		}
	}
	reader_end(&r);
	if (flush_out() < 0 || listing_changed(l))
		return RV_IO;
	if (lacking > 0)
		say("warning: %s: %llu bytes the code page has no character for, written as U+FFFD", l->name, (unsigned long long)lacking);
	if (st == RV_DOUBT)
		say("%s: names hold line feeds that leave %llu lines in doubt: exported as read with the latest line each value could begin at, each such value marked in_doubt (rvdiff -c %s shows them)",
		    l->name, (unsigned long long)l->in_doubt, l->name);
	return st;
no_memory:
	reader_end(&r);
	flush_out();
	say("%s: no memory to export it", l->name);
	return RV_IO;
}
