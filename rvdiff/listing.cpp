/*
 * A listing as bytes: its lines split at CR LF, and which of them can be a
 * value's first line.  A name holding a line feed goes out as CR LF, so the
 * rest of that name starts a line of its own, which may look like a value's
 * line.  A value's true first line is numbered one more than the value's
 * before it, lies in the same root or a later one, and starts at most one
 * value's longest line after it: the lines that fit a numbering from 1 to
 * the last value are the readings of the file.  A line is surely a value's
 * when every reading takes it, in doubt when some do.
 */
#include <stdlib.h>
#include <string.h>

#include "bounds.h"
#include "rvdiff.h"

/* The roots' names, in the order regvalues lists them. */
static const char *const roots[] = {
	"HKEY_CURRENT_CONFIG", "HKEY_CLASSES_ROOT", "HKEY_LOCAL_MACHINE",
	"HKEY_CURRENT_USER", "HKEY_USERS",
};
#define ROOTS 5
/*
 * The most bytes from one value's first line to the next: a number, a root,
 * a path of MAX_DEPTH names and a value's name, each unit as three bytes,
 * the TABs and separators and the line end.
 */
#define SPAN (20 + 1 + 19 + 1 + (uint64_t)KEY_PATH_SIZE + 1 + VALUE_NAME_SIZE + 2)

/*
 * Whether the line of n bytes at p begins as a value's does: a number from
 * 1 without a leading zero, a TAB, a root's name and a backslash.  A
 * number past count reads as count + 1: no line of a file of fewer lines
 * can be reached by it.
 */
static int
parse_head(const char *p, size_t n, size_t count, struct line *l)
{
	uint64_t v = 0;
	size_t i = 0, r, len;

	if (n == 0 || p[0] < '1' || p[0] > '9')
		return 0;
	for (; i < n && p[i] >= '0' && p[i] <= '9'; i++)
		if (i >= 19 || (v = v * 10 + (uint64_t)(p[i] - '0')) > (uint64_t)count)
			v = (uint64_t)count + 1;
	if (i >= n || p[i++] != '\t')
		return 0;
	for (r = 0; r < ROOTS; r++) {
		len = strlen(roots[r]);
		if (n - i > len && memcmp(p + i, roots[r], len) == 0 && p[i + len] == '\\') {
			l->number = (uint32_t)v;
			l->root = (unsigned char)r;
			return 1;
		}
	}
	return 0;
}

/* Splits the text into lines; RV_NOT_LISTING, said, where it is none. */
static int
split(struct listing *l)
{
	const char *p = l->text, *end = l->text + l->size, *lf;
	size_t n = 0, room;
	struct line *x;

	if (l->size >= 2 && (unsigned char)p[0] == 0xFF && (unsigned char)p[1] == 0xFE) {
		say("%s: is UTF-16, as Windows PowerShell 5.1's > writes what it reads in the console's code page, not the bytes regvalues wrote: list again with cmd /c \"regvalues.exe > FILE\"", l->name);
		return RV_NOT_LISTING;
	}
	if (l->size >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
		say("%s: begins with a UTF-8 byte-order mark: written again by another program, not the bytes regvalues wrote", l->name);
		return RV_NOT_LISTING;
	}
	if ((lf = (const char *)memchr(p, '\0', l->size)) != NULL) {
		say("%s: holds a NUL byte at byte %llu, which no listing does", l->name, (unsigned long long)(lf - p));
		return RV_NOT_LISTING;
	}
	/* Lines are seldom shorter than 32 bytes; the array grows if they are. */
	room = l->size / 32 + 16;
	if ((l->lines = (struct line *)malloc(room * sizeof(*l->lines))) == NULL)
		goto no_memory;
	for (; (lf = (const char *)memchr(p, '\n', (size_t)(end - p))) != NULL; p = lf + 1, n++) {
		if (lf == p || lf[-1] != '\r') {
			say("%s: line %llu ends in a line feed with no carriage return before it, which no listing holds (was it converted?)", l->name, (unsigned long long)n + 1);
			return RV_NOT_LISTING;
		}
		if (n + 1 >= room) {
			if ((x = (struct line *)realloc(l->lines, 2 * room * sizeof(*l->lines))) == NULL)
				goto no_memory;
			l->lines = x;
			room *= 2;
		}
		memset(&l->lines[n], 0, sizeof(l->lines[n]));
		l->lines[n].at = (uint64_t)(p - l->text);
		parse_head(p, (size_t)(lf - 1 - p), UINT32_MAX - 2, &l->lines[n]);
	}
	if (p != end) {
		say("%s: is cut short: its last line has no line end", l->name);
		return RV_NOT_LISTING;
	}
	l->count = n;
	return 0;
no_memory:
	say("%s: no memory for its lines", l->name);
	return RV_IO;
}

/*
 * Marks the lines that can be a value's first line by what comes before
 * them: line 1 numbered 1, and any numbered k whose line k - 1 can be one,
 * in its root or an earlier one, within SPAN bytes before it.  last_of[k *
 * ROOTS + r] is the latest such line numbered k in root r, plus one.
 */
static void
reach(struct listing *l, uint32_t *last_of)
{
	size_t i, r, j;

	for (i = 0; i < l->count; i++) {
		struct line *x = &l->lines[i];
		int ok = 0;

		if (x->number == 0 || x->number > l->count)
			continue;
		if (x->number == 1)
			ok = i == 0;
		for (r = 0; !ok && x->number > 1 && r <= x->root; r++)
			ok = (j = last_of[(x->number - 1) * ROOTS + r]) != 0 &&
			    x->at - l->lines[j - 1].at <= SPAN;
		if (!ok)
			continue;
		x->state |= L_REACHED;
		last_of[x->number * ROOTS + x->root] = (uint32_t)(i + 1);
		l->last = i;
	}
}

/*
 * Of those, marks the lines that lead on to the last value's, the same way
 * backwards: the readings are the chains from line 1 to it.  first_of is
 * the earliest such line numbered k in root r, plus one.
 */
static void
lead(struct listing *l, uint32_t *first_of)
{
	size_t i, r, j;

	l->lines[l->last].state |= L_LEADS;
	first_of[l->lines[l->last].number * ROOTS + l->lines[l->last].root] = (uint32_t)(l->last + 1);
	for (i = l->last; i-- > 0;) {
		struct line *x = &l->lines[i];
		int ok = 0;

		if (!(x->state & L_REACHED) || x->number + 1 > l->count)
			continue;
		for (r = x->root; !ok && r < ROOTS; r++)
			ok = (j = first_of[(x->number + 1) * ROOTS + r]) != 0 &&
			    l->lines[j - 1].at - x->at <= SPAN;
		if (!ok)
			continue;
		x->state |= L_LEADS;
		first_of[x->number * ROOTS + x->root] = (uint32_t)(i + 1);
	}
}

/*
 * A line every reading takes is the only leading line of its number.  The
 * comparison takes, from the last value back, the latest line each value
 * could begin at: a name that forges the next value's line holds it before
 * the true one.
 */
static void
settle(struct listing *l, unsigned char *many)
{
	size_t i, cur;

	for (i = 0; i < l->count; i++)
		if ((l->lines[i].state & L_LEADS) && many[l->lines[i].number] < 2)
			many[l->lines[i].number]++;
	for (i = 0; i < l->count; i++)
		if ((l->lines[i].state & L_LEADS) && many[l->lines[i].number] == 1)
			l->lines[i].state |= L_SURE;
		else if (l->lines[i].state & L_LEADS)
			l->in_doubt++;
	cur = l->last;
	l->lines[cur].state |= L_TAKEN;
	for (i = cur; l->lines[cur].number > 1 && i-- > 0;) {
		const struct line *x = &l->lines[i];
		if ((x->state & L_LEADS) && x->number + 1 == l->lines[cur].number &&
		    x->root <= l->lines[cur].root && l->lines[cur].at - x->at <= SPAN) {
			l->lines[i].state |= L_TAKEN;
			cur = i;
		}
	}
}

/* Reads a listing and finds its readings; 0, or a status said. */
int
read_listing(struct listing *l, const struct arg *file)
{
	char why[256];

	memset(l, 0, sizeof(*l));
	l->name = file->bytes;
	if (read_whole(file, &l->text, &l->size, why, sizeof(why)) != 0) {
		say("%s: cannot be read: %s", l->name, why);
		return RV_IO;
	}
	return parse_listing(l);
}

/* Splits the listing in l->text and finds its readings; 0, or a status said. */
int
parse_listing(struct listing *l)
{
	uint32_t *of = NULL;
	unsigned char *many = NULL;
	int st;

	if ((st = split(l)) != 0 || l->count == 0)
		return st;
	if (l->lines[0].number != 1) {
		say("%s: does not begin as a listing does: line 1 is not numbered 1, with a TAB, a root key's name and a backslash", l->name);
		return RV_NOT_LISTING;
	}
	if (l->count >= UINT32_MAX / ROOTS - 1 ||
	    (of = (uint32_t *)calloc((l->count + 2) * ROOTS, sizeof(*of))) == NULL ||
	    (many = (unsigned char *)calloc(l->count + 2, 1)) == NULL) {
		say("%s: no memory for %llu lines", l->name, (unsigned long long)l->count);
		free(of);
		return RV_IO;
	}
	reach(l, of);
	memset(of, 0, (l->count + 2) * ROOTS * sizeof(*of));
	if (l->size - l->lines[l->last].at > SPAN) {
		say("%s: the numbering breaks after line %llu (numbered %lu): no line numbered %lu follows within the longest a value's line can be, so lines were left out, or the listing was edited", l->name,
		    (unsigned long long)l->last + 1, (unsigned long)l->lines[l->last].number,
		    (unsigned long)l->lines[l->last].number + 1);
		st = RV_NOT_LISTING;
	} else {
		lead(l, of);
		settle(l, many);
	}
	free(of);
	free(many);
	return st;
}

void
free_listing(struct listing *l)
{
	free(l->text);
	free(l->lines);
	memset(l, 0, sizeof(*l));
}

/* The first line of the value after the one whose first line is i, as taken; count past the last. */
size_t
next_value(const struct listing *l, size_t i)
{
	for (i++; i < l->count && !(l->lines[i].state & L_TAKEN); i++)
		;
	return i;
}

/*
 * The text of the value whose first line is i, as taken: field 2, TAB,
 * field 3, its line feeds as the listing has them as CR LF, less the line
 * end.  Returns its length.
 */
size_t
value_text(const struct listing *l, size_t i, const char **text)
{
	const char *p = l->text + l->lines[i].at;
	size_t next = next_value(l, i), end = next < l->count ? l->lines[next].at : l->size;

	*text = (const char *)memchr(p, '\t', (size_t)(end - l->lines[i].at)) + 1;
	return (size_t)(l->text + end - 2 - *text);
}
