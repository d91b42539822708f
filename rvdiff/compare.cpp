/*
 * The comparison of two listings: each side's values gathered with their
 * texts' hashes, less those the prefixes leave out, and matched, the first
 * values of each text on one side with the first of the other's, so that
 * what is left over on either side is what changed.
 */
#include <stdlib.h>
#include <string.h>

#include "rvdiff.h"

/*
 * A text whose values on one side wait for the other side's: the first
 * and last waiting, plus one, linked by their next.  A keyed 64-bit hash
 * stands for a text: two texts that differ share one at odds of one in
 * 2^64, and no names can be planted to make them, as the key is drawn for
 * each run.
 */
struct wait {
	uint64_t hash;		/* 0 for a free slot */
	uint32_t first, last;
	int side;
};

/* The texts waiting, by hash; most are found where the listings agree. */
static struct wait *waits;
static size_t waits_size, waits_used;

#define FIRST_WAITS 1024

/*
 * Whether a value's text, folded, lies below a prefix: the prefix,
 * followed by the backslash of a key below it or the TAB before a value's
 * name.  The prefix is whole tokens of the folded form, so the text's
 * byte after it starts a token: a backslash there is one.
 */
static int
below(const char *text, size_t len, const struct prefix *p)
{
	size_t m = p->len;

	return m < len && (text[m] == '\\' || text[m] == '\t') && memcmp(text, p->text, m) == 0;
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
		if (!below(text, len, &p[i]))
			continue;
		p[i].matched++;
		if (p[i].keep)
			kept = 1;
		else
			out = 1;
	}
	return !out && (kept || !keeping);
}

/*
 * A prefix folded as texts are, its backslashes at its end dropped: only
 * tokens of their own, never the second byte of a character.  -1 without
 * memory.
 */
int
fold_prefix(struct prefix *p)
{
	size_t n = strlen(p->text), k, i, end = 0;
	char *f;

	if ((f = (char *)malloc(FOLD_ROOM(n) + 1)) == NULL || (k = fold_text(p->text, n, f)) == (size_t)-1) {
		free(f);
		return -1;
	}
	for (i = 0; i < k; i += fold_token(f + i))
		if (f[i] != '\\')
			end = i + fold_token(f + i);
	free(p->text);
	p->text = f;
	p->len = end;
	return 0;
}

/*
 * A value's text: left out (0) by the prefixes, or its hash, and its
 * spelling's where kept, in value k.  -1 without memory to fold it.
 */
static int
take_text(struct values *v, size_t k, const char *text, size_t len, struct prefix *p, size_t n)
{
	const char *f;
	size_t flen;

	if ((f = fold_value(text, len, &flen)) == NULL)
		return -1;
	if (!compared(f, flen, p, n))
		return 0;
	v->hash[k] = hash_of_folded(f, flen);
	if (v->spelled != NULL)
		v->spelled[k] = hash_spelled(text, len);
	return 1;
}

/*
 * The values of a listing as taken, less those left out, each with its
 * text's hash (and its spelling's, for --case): the one its line was read
 * with where the text is one line, and its text read again where it is
 * more, or where prefixes need it.  A listing of one line a value, all
 * compared, is its lines as they stand.  -1 without memory; -2, said,
 * where the file changed.
 */
static int
gather(struct values *v, struct listing *l, struct prefix *p, size_t n)
{
	size_t i, next, len;
	const char *text;
	int r;

	v->l = l;
	v->n = 0;
	if (reader_start(&v->r, &l->in) < 0)
		return -1;
	if (l->simple && n == 0) {
		v->hash = l->hash;
		v->spelled = l->spelled;
		v->n = l->count;
	} else {
		v->first = (uint32_t *)malloc((l->count + 1) * sizeof(*v->first));
		v->hash = (uint64_t *)malloc((l->count + 1) * sizeof(*v->hash));
		if (v->first == NULL || v->hash == NULL)
			return -1;
		if (l->spelled != NULL && (v->spelled = (uint64_t *)malloc((l->count + 1) * sizeof(*v->spelled))) == NULL)
			return -1;
	}
	for (i = 0; v->first != NULL && i < l->count; i = next) {
		next = next_value(l, i);
		if (n == 0 && next == i + 1) {
			v->hash[v->n] = l->hash[i];
			if (v->spelled != NULL)
				v->spelled[v->n] = l->spelled[i];
		} else {
			if ((text = value_text(l, &v->r, i, &len)) == NULL)
				return -2;
			if ((r = take_text(v, v->n, text, len, p, n)) < 0)
				return -1;
			if (r == 0)
				continue;
		}
		v->first[v->n++] = (uint32_t)i;
	}
	v->next = (uint32_t *)malloc((v->n + 1) * sizeof(*v->next));
	v->changed = (unsigned char *)malloc(v->n + 1);
	if (v->next == NULL || v->changed == NULL)
		return -1;
	memset(v->changed, 1, v->n + 1);
	if (v->spelled != NULL && (v->partner = (uint32_t *)malloc((v->n + 1) * sizeof(*v->partner))) == NULL)
		return -1;
	return 0;
}

/*
 * Value i of the old listing and j of the new match: neither changed,
 * unless, for --case, they are spelled otherwise, which marks j.
 */
static inline void
pair(struct values *v, size_t i, size_t j)
{
	v[0].changed[i] = v[1].changed[j] = 0;
	if (v[1].spelled != NULL && v[0].spelled[i] != v[1].spelled[j]) {
		v[1].changed[j] = C_CASE;
		v[1].partner[j] = (uint32_t)i;
	}
}

/* The first line of value k. */
size_t
first_line(const struct values *v, size_t k)
{
	return v->first != NULL ? v->first[k] : k;
}

/* The slot of a text waiting, or the free slot it would take. */
static size_t
wait_slot(uint64_t h)
{
	size_t i, mask = waits_size - 1;

	for (i = (size_t)h & mask; waits[i].hash != 0 && waits[i].hash != h; i = (i + 1) & mask)
		;
	return i;
}

/* Room for one text more; -1 without memory. */
static int
wait_room(void)
{
	struct wait *old = waits;
	size_t i, size = waits_size;

	if ((waits_used + 1) * 2 <= waits_size)
		return 0;
	waits_size = size > 0 ? 2 * size : FIRST_WAITS;
	if ((waits = (struct wait *)calloc(waits_size, sizeof(*waits))) == NULL) {
		waits = old;
		waits_size = size;
		return -1;
	}
	for (i = 0; i < size; i++)
		if (old[i].hash != 0)
			waits[wait_slot(old[i].hash)] = old[i];
	free(old);
	return 0;
}

/* Frees slot i, moving back the texts that probed past it. */
static void
wait_done(size_t i)
{
	size_t j = i, home, mask = waits_size - 1;

	for (;;) {
		j = (j + 1) & mask;
		if (waits[j].hash == 0)
			break;
		home = (size_t)waits[j].hash & mask;
		if ((j > i && (home <= i || home > j)) || (j < i && home <= i && home > j)) {
			waits[i] = waits[j];
			i = j;
		}
	}
	waits[i].hash = 0;
	waits_used--;
}

/*
 * Value k of side s comes: it matches the first value of its text that
 * waits on the other side, or waits itself, after any of its side.  So the
 * first values of each text on each side match, as many as the other side
 * holds.  -1 without memory.
 */
static int
arrive(struct values *v, int s, size_t k)
{
	uint64_t h = v[s].hash[k];
	size_t i = waits_used > 0 ? wait_slot(h) : (size_t)h & (waits_size - 1);
	struct wait *w = &waits[i];
	uint32_t o;

	v[s].next[k] = 0;
	if (w->hash == h && w->side != s) {
		o = w->first - 1;
		pair(v, s == 0 ? k : o, s == 0 ? o : k);
		if ((w->first = v[1 - s].next[o]) == 0)
			wait_done(i);
		return 0;
	}
	if (w->hash == h) {
		v[s].next[w->last - 1] = (uint32_t)k + 1;
		w->last = (uint32_t)k + 1;
		return 0;
	}
	if (wait_room() < 0)
		return -1;
	w = &waits[wait_slot(h)];
	w->hash = h;
	w->first = w->last = (uint32_t)k + 1;
	w->side = s;
	waits_used++;
	return 0;
}

/* The side a text waits on, or -1. */
static int
waiting(uint64_t h)
{
	size_t i;

	if (waits_used == 0)
		return -1;
	i = wait_slot(h);
	return waits[i].hash == h ? waits[i].side : -1;
}

/*
 * Matches the two sides' values, walking both in step: values alike where
 * no value of their text waits match at once; a value whose text waits on
 * the other side is taken alone, so that after a value added or removed
 * the walk falls back in step.  What waits at the end is changed.  -1
 * without memory.
 */
static int
match(struct values *v)
{
	size_t i = 0, j = 0;
	uint64_t a, b;

	if (wait_room() < 0)
		return -1;
	while (i < v[0].n && j < v[1].n) {
		a = v[0].hash[i];
		b = v[1].hash[j];
		if (a == b && waiting(a) < 0) {
			pair(v, i++, j++);
			continue;
		}
		if (a != b && waiting(b) == 0) {
			if (arrive(v, 1, j++) < 0)
				return -1;
			continue;
		}
		if (a != b && waiting(a) == 1) {
			if (arrive(v, 0, i++) < 0)
				return -1;
			continue;
		}
		if (arrive(v, 0, i++) < 0 || arrive(v, 1, j++) < 0)
			return -1;
	}
	while (i < v[0].n)
		if (arrive(v, 0, i++) < 0)
			return -1;
	while (j < v[1].n)
		if (arrive(v, 1, j++) < 0)
			return -1;
	return 0;
}

/*
 * Gathers and matches the values of both listings, marking each side's
 * changed; 0, -1 without memory, -2, said, where a file changed.
 */
int
compare_values(struct values *v, struct listing *a, struct listing *b, struct prefix *p, size_t n)
{
	int r;

	memset(v, 0, 2 * sizeof(*v));
	if ((r = gather(&v[0], a, p, n)) < 0 || (r = gather(&v[1], b, p, n)) < 0 ||
	    (r = match(v)) < 0)
		return r;
	return 0;
}

/* Frees what compare_values took, whatever it got to. */
void
free_values(struct values *v)
{
	size_t i;

	for (i = 0; i < 2; i++) {
		free(v[i].first);
		if (v[i].first != NULL) {
			free(v[i].hash);
			free(v[i].spelled);
		}
		free(v[i].partner);
		free(v[i].next);
		free(v[i].changed);
		reader_end(&v[i].r);
	}
	free(waits);
	waits = NULL;
	waits_size = waits_used = 0;
}
