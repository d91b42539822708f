/*
 * What rvdiff prints: the check of a listing, with the stretches where a
 * line is in doubt, and the changes between two listings, one a line.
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

/* A line of the file as it stands, after its place and what it is. */
static void
show_line(const struct listing *l, size_t i)
{
	uint64_t end = i + 1 < l->count ? l->lines[i + 1].at : l->size;
	unsigned char s = l->lines[i].state;

	put_number(i + 1);
	put_str(s & L_SURE ? "\ttrue\t" : s & L_LEADS ? "\tin doubt\t" : "\tpart of a name\t");
	put(l->text + l->lines[i].at, (size_t)(end - l->lines[i].at));
}

/*
 * A stretch of lines that are not surely values' own, shown from the last
 * sure line before it to the next one after it, or to the end.
 */
static void
show_stretch(const struct listing *l, size_t from, size_t to)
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
		show_line(l, i);
}

/*
 * Says whether the listing is plain, each line a value's own, or shows the
 * stretches where names hold line feeds.  The last line is taken to be a
 * value's own: a name of the last value holding a line feed and the next
 * number's line cannot be told from one.
 */
int
check_listing(const struct listing *l)
{
	size_t i, from, stretches = 0, sure = 0;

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
	for (i = 1; i < l->count; i++) {
		if (l->lines[i].state & L_SURE)
			continue;
		for (from = i - 1; i < l->count && !(l->lines[i].state & L_SURE); i++)
			;
		show_stretch(l, from, i < l->count ? i : l->count - 1);
	}
	return flush_out() < 0 ? RV_IO : RV_DIFFER;
}

/* The values a listing holds, as the comparison reads it. */
struct values {
	const struct listing *l;
	uint32_t *first;	/* each value's first line */
	uint32_t *entry;	/* its entry in the table, plus one */
	unsigned char *changed;
	size_t n;
};

/* One distinct text, and how often each listing holds it, and has yet. */
struct entry {
	uint64_t hash;
	const char *text;
	size_t len;
	uint32_t count[2], seen[2];
};

static struct entry *entries;
static size_t entries_used;
static uint32_t *slots;
static size_t slots_size;
/* Drawn afresh for each run, so that no planted names can make texts collide. */
static uint64_t hash_key;

static uint64_t
hash_text(const char *p, size_t n)
{
	uint64_t h = hash_key ^ n, w;
	size_t i;

	for (i = 0; i + 8 <= n; i += 8) {
		memcpy(&w, p + i, 8);
		h = ((h ^ w) << 23 | (h ^ w) >> 41) * 0x9E3779B97F4A7C15ull;
	}
	w = 0;
	memcpy(&w, p + i, n - i);
	h = ((h ^ w) << 23 | (h ^ w) >> 41) * 0x9E3779B97F4A7C15ull;
	h ^= h >> 32;
	h *= 0xD6E8FEB86659FD93ull;
	return h ^ h >> 29;
}

/* The entry of a text, made when it is new; 0 without memory. */
static uint32_t
entry_of(const char *text, size_t len)
{
	uint64_t h = hash_text(text, len);
	size_t i;
	uint32_t e;

	for (i = h & (slots_size - 1); (e = slots[i]) != 0; i = (i + 1) & (slots_size - 1))
		if (entries[e - 1].hash == h && entries[e - 1].len == len &&
		    memcmp(entries[e - 1].text, text, len) == 0)
			return e;
	entries[entries_used].hash = h;
	entries[entries_used].text = text;
	entries[entries_used].len = len;
	slots[i] = (uint32_t)++entries_used;
	return slots[i];
}

/*
 * Whether a value's text lies below a prefix: the prefix, as ASCII
 * compares without regard to case, followed by the backslash of a key
 * below it or the TAB before a value's name.
 */
static int
below(const char *text, size_t len, const char *prefix)
{
	size_t k, m = strlen(prefix);

	if (m >= len || (text[m] != '\\' && text[m] != '\t'))
		return 0;
	for (k = 0; k < m; k++) {
		char a = text[k], b = prefix[k];
		if ((a >= 'a' && a <= 'z' ? a - 32 : a) != (b >= 'a' && b <= 'z' ? b - 32 : b))
			return 0;
	}
	return 1;
}

/*
 * Whether a value is compared: below no -x prefix, and, where -o prefixes
 * are given, below one of them.  Counts the values below each prefix.
 */
static int
compared(const char *text, size_t len, struct prefix *p, size_t n)
{
	size_t i;
	int kept = 0, keeping = 0, out = 0;

	for (i = 0; i < n; i++) {
		keeping |= p[i].keep;
		if (!below(text, len, p[i].text))
			continue;
		p[i].matched++;
		if (p[i].keep)
			kept = 1;
		else
			out = 1;
	}
	return !out && (kept || !keeping);
}

/* The values of a listing as taken, less those left out, each in the table. */
static int
gather(struct values *v, const struct listing *l, int side, struct prefix *p, size_t n)
{
	size_t i, len;
	const char *text;

	v->l = l;
	v->n = 0;
	v->first = (uint32_t *)malloc((l->count + 1) * sizeof(*v->first));
	v->entry = (uint32_t *)malloc((l->count + 1) * sizeof(*v->entry));
	v->changed = (unsigned char *)calloc(l->count + 1, 1);
	if (v->first == NULL || v->entry == NULL || v->changed == NULL)
		return -1;
	for (i = 0; i < l->count; i = next_value(l, i)) {
		len = value_text(l, i, &text);
		if (!compared(text, len, p, n))
			continue;
		v->first[v->n] = (uint32_t)i;
		v->entry[v->n] = entry_of(text, len);
		entries[v->entry[v->n] - 1].count[side]++;
		v->n++;
	}
	return 0;
}

/*
 * A change: its sign and TAB, then the value's text; a line feed in a name
 * goes out as the listing has it, CR LF, and the line it starts begins with
 * the sign and a space, so that only a change's first line has sign and TAB.
 */
static void
put_change(char sign, const struct values *v, size_t k)
{
	const char *text, *p, *crlf;
	size_t len = value_text(v->l, v->first[k], &text);
	char lead[2] = { sign, '\t' };

	put(lead, 2);
	for (p = text; (crlf = (const char *)memchr(p, '\n', (size_t)(text + len - p))) != NULL; p = crlf + 1) {
		put(p, (size_t)(crlf + 1 - p));
		lead[1] = ' ';
		put(lead, 2);
	}
	put(p, (size_t)(text + len - p));
	put("\r\n", 2);
}

/* Marks which of a side's values are not matched by the other side's. */
static size_t
mark(struct values *v, int side)
{
	size_t k, n = 0;

	for (k = 0; k < v->n; k++) {
		struct entry *e = &entries[v->entry[k] - 1];
		v->changed[k] = ++e->seen[side] > e->count[1 - side];
		n += v->changed[k];
	}
	return n;
}

/*
 * Prints the values removed (-) from the old listing and added (+) in the
 * new, compared as texts, numbers aside, each text as often as a listing
 * holds it.  Changes come between the values both hold, in the walk's
 * order; within a run of them, the removed first, then the added.
 */
int
compare_listings(const struct listing *a, const struct listing *b, struct prefix *p, size_t n)
{
	struct values v[2];
	size_t i = 0, j = 0, changes;
	int st = RV_IO;

	memset(v, 0, sizeof(v));
	v[0].l = a;
	v[1].l = b;
	hash_key = random_key();
	for (slots_size = 1024; slots_size < 2 * (a->count + b->count + 1); slots_size *= 2)
		;
	entries = (struct entry *)calloc(a->count + b->count + 1, sizeof(*entries));
	slots = (uint32_t *)calloc(slots_size, sizeof(*slots));
	entries_used = 0;
	if (entries == NULL || slots == NULL || gather(&v[0], a, 0, p, n) < 0 ||
	    gather(&v[1], b, 1, p, n) < 0) {
		say("no memory to compare %s and %s", a->name, b->name);
		goto done;
	}
	changes = mark(&v[0], 0) + mark(&v[1], 1);
	while (i < v[0].n || j < v[1].n) {
		if (i < v[0].n && v[0].changed[i])
			put_change('-', &v[0], i++);
		else if (j < v[1].n && v[1].changed[j])
			put_change('+', &v[1], j++);
		else {
			i += i < v[0].n;
			j += j < v[1].n;
		}
	}
	if (flush_out() < 0)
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
done:
	for (i = 0; i < 2; i++) {
		free(v[i].first);
		free(v[i].entry);
		free(v[i].changed);
	}
	free(entries);
	free(slots);
	entries = NULL;
	slots = NULL;
	return st;
}
