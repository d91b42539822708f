/*
 * What rvdiff prints: the check of a listing, with the stretches where a
 * line is in doubt, and the changes between two listings, one a line, as
 * the comparison (compare.cpp) found them.
 */
#include <stdlib.h>
#include <string.h>

#include "rvdiff.h"

/* Standard output, written a buffer-full at a time. */
static char out_buf[65536];
static size_t out_used;
/* Set once a write has failed: nothing more is written. */
static int out_failed;

static void
write_buffer(void)
{
	if (!out_failed && out_used > 0 && write_out(out_buf, out_used) != 0)
		out_failed = 1;
	out_used = 0;
}

/*
 * Writes what is buffered; -1, said, when this or an earlier write failed,
 * which no later write makes good: the output would have a gap.
 */
int
flush_out(void)
{
	write_buffer();
	if (!out_failed)
		return 0;
	out_failed = 0;
	say("the output cannot be written");
	return -1;
}

void
put(const char *p, size_t n)
{
	while (n > sizeof(out_buf) - out_used) {
		size_t k = sizeof(out_buf) - out_used;
		memcpy(out_buf + out_used, p, k);
		out_used += k;
		p += k;
		n -= k;
		write_buffer();
	}
	memcpy(out_buf + out_used, p, n);
	out_used += n;
}

void
put_str(const char *s)
{
	put(s, strlen(s));
}

void
put_number(uint64_t n)
{
	char d[24], *p = d + sizeof(d);

	do
		*--p = (char)('0' + n % 10);
	while ((n /= 10) > 0);
	put(p, (size_t)(d + sizeof(d) - p));
}

/* A line of the file as it stands, after its place and what it is; -1, said, where it is gone. */
static int
show_line(struct listing *l, struct reader *r, size_t i)
{
	uint64_t end = i + 1 < l->count ? l->lines[i + 1].at : l->size;
	unsigned char s = l->lines[i].state;
	const char *p;

	if ((p = reader_get(r, l->lines[i].at, (size_t)(end - l->lines[i].at))) == NULL ||
	    !line_holds(l, i, p, (size_t)(end - l->lines[i].at))) {
		said_changed(l);
		return -1;
	}
	put_number(i + 1);
	put_str(s & L_SURE ? "\ttrue\t" : s & L_LEADS ? "\tin doubt\t" : "\tpart of a name\t");
	put(p, (size_t)(end - l->lines[i].at));
	return 0;
}

/*
 * A stretch of lines that are not surely values' own, shown from the last
 * sure line before it to the next one after it, or to the end.
 */
static int
show_stretch(struct listing *l, struct reader *r, size_t from, size_t to)
{
	size_t i;

	put_str("lines ");
	put_number(from + 1);
	put_str(" to ");
	put_number(to + 1);
	put_str(to + 1 == l->count && !(l->lines[to].state & L_SURE) ? " (the end)" : "");
	put_str(", from the value numbered ");
	put_number(l->lines[from].number);
	put_str(":\r\n");
	for (i = from; i <= to; i++)
		if (show_line(l, r, i) < 0)
			return -1;
	return 0;
}

/*
 * Says whether the listing is plain, each line a value's own, or shows the
 * stretches where names hold line feeds.  The last line is taken to be a
 * value's own: a name of the last value holding a line feed and the next
 * number's line cannot be told from one.
 */
int
check_listing(struct listing *l)
{
	size_t i, from, stretches = 0, sure = 0;
	struct reader r;

	for (i = 0; i < l->count; i++)
		sure += (l->lines[i].state & L_SURE) != 0;
	put_str(l->name);
	if (sure == l->count) {
		put_str(": plain: ");
		put_number(l->count);
		put_str(l->count == 0 ? " lines, no value listed\r\n" :
		    " lines numbered one after another from 1, each a value's own; the last could still end the name of the one before it, as no listing's bytes can tell\r\n");
		return flush_out() < 0 ? RV_IO : RV_SAME;
	}
	for (i = 1; i < l->count; i++)
		stretches += !(l->lines[i].state & L_SURE) && (l->lines[i - 1].state & L_SURE);
	put_str(": names hold line feeds: ");
	put_number(l->count);
	put_str(" lines for ");
	put_number(l->lines[l->last].number);
	put_str(" values; ");
	put_number(stretches);
	put_str(stretches == 1 ? " stretch, " : " stretches, ");
	put_number(l->in_doubt);
	put_str(l->in_doubt > 0 ?
	    " lines in doubt there: read the lines marked \"in doubt\" by hand, as each may be a value's own or the rest of the name before it; every other line is read one way only\r\n" :
	    " lines in doubt there: nothing to read by hand, as every line is read one way only; the stretches show where names hold line feeds\r\n");
	if (reader_start(&r, &l->in) < 0) {
		flush_out();
		say("%s: no memory to read it again", l->name);
		return RV_IO;
	}
	for (i = 1; i < l->count; i++) {
		if (l->lines[i].state & L_SURE)
			continue;
		for (from = i - 1; i < l->count && !(l->lines[i].state & L_SURE); i++)
			;
		if (show_stretch(l, &r, from, i < l->count ? i : l->count - 1) < 0) {
			reader_end(&r);
			flush_out();
			return RV_IO;
		}
	}
	reader_end(&r);
	if (flush_out() < 0 || listing_changed(l))
		return RV_IO;
	return RV_DIFFER;
}

/*
 * A change: its sign and TAB, then the value's text, read again and
 * required to hash as it did, each of its lines spelled as it was; a line feed in a name goes out as the
 * listing has it, CR LF, and the line it starts begins with the sign and a
 * space, so that only a change's first line has sign and TAB.  -1, said,
 * where the file no longer holds the text.
 */
static int
put_change(char sign, struct values *v, size_t k)
{
	struct listing *l = v->l;
	const char *text, *p, *crlf;
	size_t len, i, first = first_line(v, k), next = next_value(l, first);
	uint64_t end;
	char lead[2] = { sign, '\t' };

	/* Each of its lines as it was, in case too. */
	for (i = first; i < next; i++) {
		end = i + 1 < l->count ? l->lines[i + 1].at : l->size;
		if ((p = reader_get(&v->r, l->lines[i].at, (size_t)(end - l->lines[i].at))) == NULL ||
		    !line_holds(l, i, p, (size_t)(end - l->lines[i].at))) {
			said_changed(l);
			return -1;
		}
	}
	if ((text = value_text(l, &v->r, first, &len)) == NULL)
		return -1;
	if (hash_value(text, len) != v->hash[k] ||
	    (v->spelled != NULL && hash_spelled(text, len) != v->spelled[k])) {
		said_changed(v->l);
		return -1;
	}
	put(lead, 2);
	for (p = text; (crlf = (const char *)memchr(p, '\n', (size_t)(text + len - p))) != NULL; p = crlf + 1) {
		put(p, (size_t)(crlf + 1 - p));
		lead[1] = ' ';
		put(lead, 2);
	}
	put(p, (size_t)(text + len - p));
	put("\r\n", 2);
	return 0;
}

/*
 * Prints the values removed (-) from the old listing and added (+) in the
 * new, compared as texts without regard to case, numbers aside, each text
 * as often as a listing holds it.  Changes come between the values both
 * hold, in the walk's order; within a run of them, the removed first,
 * then the added.  For --case, a value both hold spelled otherwise shows
 * at the new listing's place, as the old spells it (<) and the new (>).
 */
int
compare_listings(struct listing *a, struct listing *b, struct prefix *p, size_t n)
{
	struct values v[2];
	size_t i = 0, j = 0, changes = 0;
	int st = RV_IO, r = 0;

	if ((r = compare_values(v, a, b, p, n)) < 0)
		goto failed;
	i = j = 0;
	while (i < v[0].n || j < v[1].n) {
		if (i < v[0].n && v[0].changed[i] == C_CHANGED) {
			r = put_change('-', &v[0], i++);
			changes++;
		} else if (j < v[1].n && v[1].changed[j] == C_CHANGED) {
			r = put_change('+', &v[1], j++);
			changes++;
		} else {
			/* A value both hold, in the new listing's place: shown where only its case changed. */
			if (j < v[1].n && v[1].changed[j] == C_CASE) {
				if ((r = put_change('<', &v[0], v[1].partner[j])) == 0)
					r = put_change('>', &v[1], j);
				changes++;
			}
			i += i < v[0].n;
			j += j < v[1].n;
		}
		if (r < 0) {
			flush_out();
			goto done;
		}
	}
	if (flush_out() < 0)
		goto done;
	if (listing_changed(a) || listing_changed(b))
		goto done;
	st = changes > 0 ? RV_DIFFER : RV_SAME;
	for (i = 0; i < n; i++)
		if (p[i].matched == 0)
			say("warning: %s %s matched no value in either listing", p[i].keep ? "-o" : "-x", p[i].given);
	for (i = 0; i < 2; i++)
		if (v[i].l->in_doubt > 0) {
			say("%s: names hold line feeds that leave %llu lines in doubt, each maybe a value's own, maybe the end of a name: compared as read with the latest line each value could begin at (rvdiff -c %s shows them)",
			    v[i].l->name, (unsigned long long)v[i].l->in_doubt, v[i].l->name);
			st = RV_DOUBT;
		}
	goto done;
failed:
	if (r == -1)
		say("no memory to compare %s and %s", a->name, b->name);
done:
	free_values(v);
	return st;
}
