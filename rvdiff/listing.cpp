/*
 * A listing as bytes: its lines split at CR LF, and which of them can be a
 * value's first line.  A name holding a line feed goes out as CR LF, so the
 * rest of that name starts a line of its own, which may look like a value's
 * line.  A value's true first line is numbered one more than the value's
 * before it, lies in the same root or a later one, and starts at most one
 * value's longest line after it: the lines that fit a numbering from 1 to
 * the last value are the readings of the file.  A line is surely a value's
 * when every reading takes it, in doubt when some do.
 *
 * A file is read once, a block at a time into one buffer, keeping for each
 * line only where it starts, what its head says and a hash of its text;
 * the texts a command prints are read again from the file.
 */
#include <stdlib.h>
#include <string.h>

#include "bounds.h"
#include "rvdiff.h"

/* The roots' names and a backslash, in the order regvalues lists them, in room for three words. */
#define ROOTS 5
static const char root_names[ROOTS][24] = {
	"HKEY_CURRENT_CONFIG\\", "HKEY_CLASSES_ROOT\\", "HKEY_LOCAL_MACHINE\\",
	"HKEY_CURRENT_USER\\", "HKEY_USERS\\",
};
static const size_t root_len[ROOTS] = { 19, 17, 18, 17, 10 };
/*
 * The most bytes from one value's first line to the next: a number, a root,
 * a path of MAX_DEPTH names and a value's name, each unit as three bytes,
 * the TABs and separators and the line end.
 */
#define SPAN (20 + 1 + 19 + 1 + (uint64_t)KEY_PATH_SIZE + 1 + VALUE_NAME_SIZE + 2)
/*
 * Bytes read at a time, and what a reader reads at least where it must:
 * on from what it holds, or apart from it.  The fuzz build sets them small,
 * so that its small listings meet every edge of a block.
 */
#ifndef RVDIFF_BLOCK
#define RVDIFF_BLOCK (1 << 20)
#endif
#ifndef RVDIFF_READ_AHEAD
#define RVDIFF_READ_AHEAD (256 << 10)
#endif
#ifndef RVDIFF_READ_APART
#define RVDIFF_READ_APART (4 << 10)
#endif
#define BLOCK RVDIFF_BLOCK
#define READ_AHEAD RVDIFF_READ_AHEAD
#define READ_APART RVDIFF_READ_APART
/* A reader's buffer: a block beside the longest text a value can have. */
#define READER_SIZE (4 << 20)

/* Key of the texts' hashes, drawn once a run: both listings hash alike. */
static uint64_t hash_key;
/*
 * How each line's text is hashed: folded; folded and as it is spelled,
 * for --case; or only as it is spelled, for an export, which compares no
 * texts but only tells a text read again from what was read, and so
 * needs neither capitals nor the code page's tables.
 */
#define H_FOLDED 0
#define H_BOTH 1
#define H_SPELLED 2
static int hashing;

void
keep_spellings(int on)
{
	hashing = on ? H_BOTH : H_FOLDED;
}

void
hash_as_spelled(int on)
{
	hashing = on ? H_SPELLED : H_FOLDED;
}

/* Eight bytes at p, as a word. */
static inline uint64_t
word_at(const char *p)
{
	uint64_t w;

	memcpy(&w, p, 8);
	return w;
}

/*
 * Which root's name, and its backslash, the n bytes at p begin with, told
 * by two of its bytes; ROOTS for none.
 */
/* Whether the n bytes at p begin with root r's name and a backslash, compared a word at a time. */
static inline int
is_root(const char *p, size_t n, size_t r)
{
	size_t len = root_len[r] + 1;
	const char *name = root_names[r];

	return n >= len && word_at(p) == word_at(name) && word_at(p + len - 8) == word_at(name + len - 8) &&
	    (len <= 16 || word_at(p + 8) == word_at(name + 8));
}

static inline size_t
root_at(const char *p, size_t n)
{
	size_t r;

	if (n < 11)
		return ROOTS;
	switch (p[6]) {
	case 'U':
		r = n >= 18 && p[13] == 'C' ? 0 : 3;
		break;
	case 'L':
		r = 1;
		break;
	case 'O':
		r = 2;
		break;
	case 'S':
		r = 4;
		break;
	default:
		return ROOTS;
	}
	return is_root(p, n, r) ? r : ROOTS;
}

/*
 * The number a line's digits read, from 1 without a leading zero: a
 * number past count reads as count + 1, as no line of a file of fewer
 * lines can be reached by it.  Where it stops in *i; 0 for none.
 */
static uint64_t
read_number(const char *p, size_t n, size_t count, size_t *at)
{
	uint64_t v = 0;
	size_t i = 0;

	if (n == 0 || p[0] < '1' || p[0] > '9')
		return 0;
	for (; i < n && p[i] >= '0' && p[i] <= '9'; i++)
		if (i >= 19 || (v = v * 10 + (uint64_t)(p[i] - '0')) > (uint64_t)count)
			v = (uint64_t)count + 1;
	*at = i;
	return v;
}

/*
 * The number the next value's line is likely to have, one more than the
 * last line's that had one, in digits and a TAB: most lines begin with
 * it, and it takes a word's compare to see, not a digit's reading at a
 * time.
 */
struct expect {
	uint64_t number;	/* 0 for none */
	size_t len;		/* its digits and the TAB */
	char digits[24];
	uint64_t word;		/* the first eight of them */
	uint64_t mask;		/* of the word's bytes they are; 0 where they are more, or none */
	uint64_t at;		/* where the last value's line began */
	unsigned char root;	/* and its root */
};

/* The most a number read by its expected digits can be: seven digits. */
#define EXPECT_MAX 9999999

/* Expects number v + 1, one more than a line's that was read. */
static void
expect_after(struct expect *e, uint64_t v)
{
	char d[24], *q = d + sizeof(d);
	size_t i;

	if (v == e->number && e->number != 0) {
		/* One more, in place: the digits' last nines to zeros. */
		for (i = e->len - 1; i-- > 0 && e->digits[i] == '9';)
			e->digits[i] = '0';
		if (i < e->len) {
			e->digits[i]++;
			e->number++;
			e->word = word_at(e->digits);
			return;
		}
	}
	e->number = v + 1;
	*--q = '\t';
	for (v = e->number; v > 0; v /= 10)
		*--q = (char)('0' + v % 10);
	e->len = (size_t)(d + sizeof(d) - q);
	memset(e->digits, 0, sizeof(e->digits));
	memcpy(e->digits, q, e->len);
	e->word = word_at(e->digits);
	e->mask = e->len <= 8 && e->number <= EXPECT_MAX ? ~0ull >> (64 - 8 * e->len) : 0;
}

/*
 * Whether the line of n bytes at p begins as a value's does: a number from
 * 1 without a leading zero, a TAB, a root's name and a backslash.  A
 * number past count reads as count + 1: no line of a file of fewer lines
 * can be reached by it.  Returns where the text after the number starts,
 * or 0.
 */
static size_t
parse_head(const char *p, size_t n, size_t count, struct line *l, struct expect *e)
{
	uint64_t v;
	size_t i = 0, r;

	if (n >= 8 && e->mask != 0 && ((word_at(p) ^ e->word) & e->mask) == 0 && count >= EXPECT_MAX) {
		/* The number expected, and its TAB. */
		v = e->number;
		i = e->len;
	} else if ((v = read_number(p, n, count, &i)) == 0 || i >= n || p[i++] != '\t')
		return 0;
	/* Most lines are of the root of the line before. */
	if (is_root(p + i, n - i, e->root))
		r = e->root;
	else if ((r = root_at(p + i, n - i)) == ROOTS)
		return 0;
	l->number = (uint32_t)v;
	l->root = (unsigned char)r;
	expect_after(e, v);
	return i;
}

/* The high bit of each byte of w that is a small ASCII letter, where all its bytes are ASCII. */
static inline uint64_t
small_letters(uint64_t w)
{
	return ((w + 0x1F1F1F1F1F1F1F1Full) ^ (w + 0x0505050505050505ull)) & 0x8080808080808080ull;
}

/*
 * A keyed hash of n bytes, eight at a time, the last eight overlapping
 * those before where there are as many; *high gathers their bits, so that
 * a caller can tell bytes past ASCII without a look of its own.  Where
 * cased is given, each word is hashed in capitals, and *cased gathers
 * where its small letters were, the words' masks of them xored: any one
 * letter's case changes it.
 */
static inline uint64_t
hash_words(uint64_t key, const char *p, size_t n, uint64_t *high, uint64_t *cased)
{
	uint64_t h = key ^ n, w = 0, any = 0, c = 0, m;
	size_t i;

	for (i = 0; i + 8 <= n; i += 8) {
		memcpy(&w, p + i, 8);
		any |= w;
		if (cased != NULL) {
			m = small_letters(w);
			w ^= m >> 2;
			c ^= m;
		}
		h = ((h ^ w) << 23 | (h ^ w) >> 41) * 0x9E3779B97F4A7C15ull;
	}
	if (n >= 8 && i < n) {
		memcpy(&w, p + n - 8, 8);
		w >>= 8 * (8 - (n - i));
	} else if (i < n) {
		w = 0;
		memcpy(&w, p + i, n - i);
	} else
		w = 0;
	any |= w;
	if (cased != NULL) {
		m = small_letters(w);
		w ^= m >> 2;
		*cased = c ^ m;
	}
	h = ((h ^ w) << 23 | (h ^ w) >> 41) * 0x9E3779B97F4A7C15ull;
	h ^= h >> 32;
	h *= 0xD6E8FEB86659FD93ull;
	*high |= any;
	return h ^ h >> 29;
}

/*
 * The hash of n bytes as they are spelled, hash_words()'s without cased
 * but never 0, two words a step: an export hashes every line twice.
 */
static inline uint64_t
hash_raw(const char *p, size_t n, uint64_t *high)
{
	uint64_t h = hash_key ^ n, a, b, any = 0;
	size_t i;

	for (i = 0; i + 16 <= n; i += 16) {
		memcpy(&a, p + i, 8);
		memcpy(&b, p + i + 8, 8);
		any |= a | b;
		h = ((h ^ a) << 23 | (h ^ a) >> 41) * 0x9E3779B97F4A7C15ull;
		h = ((h ^ b) << 23 | (h ^ b) >> 41) * 0x9E3779B97F4A7C15ull;
	}
	if (i + 8 <= n) {
		memcpy(&a, p + i, 8);
		any |= a;
		h = ((h ^ a) << 23 | (h ^ a) >> 41) * 0x9E3779B97F4A7C15ull;
		i += 8;
	}
	if (n >= 8 && i < n) {
		memcpy(&a, p + n - 8, 8);
		a >>= 8 * (8 - (n - i));
	} else {
		a = 0;
		memcpy(&a, p + i, n - i);
	}
	h = ((h ^ a) << 23 | (h ^ a) >> 41) * 0x9E3779B97F4A7C15ull;
	h ^= h >> 32;
	h *= 0xD6E8FEB86659FD93ull;
	*high |= any | a;
	return (h ^ h >> 29) | 1;
}

/* Where a text past ASCII is folded. */
static char folded[FOLD_ROOM(SPAN)];

/*
 * The folded form of a value's text, or of any line, in a buffer used
 * again; its length in *k.  NULL where it is longer than a value's
 * longest or there is no memory for the code page's tables.
 */
const char *
fold_value(const char *p, size_t n, size_t *k)
{
	if (n > SPAN || (*k = fold_text(p, n, folded)) == (size_t)-1)
		return NULL;
	return folded;
}

/* The hash of a folded form: never 0. */
uint64_t
hash_of_folded(const char *f, size_t k)
{
	uint64_t high = 0, h = hash_words(hash_key, f, k, &high, NULL);

	return h != 0 ? h : 1;
}

/*
 * The hash of n bytes as the comparison matches them, without regard to
 * case: that of their folded form, which for bytes all ASCII is their
 * words in capitals, hashed as they are read.  Never 0 but where there is
 * no memory to fold them.  A line longer than a value's longest, which
 * ends a listing's reading and is never a value's, is hashed as it is.
 * *spelling is 16 bits of how they are spelled, to tell a line read again
 * in other case: where they are all ASCII, the places of their small
 * letters, folded so that any one letter's case changes it.
 */
static inline uint64_t
hash_folded(const char *p, size_t n, uint64_t *high, uint16_t *spelling)
{
	uint64_t any = 0, c = 0, h = hash_words(hash_key, p, n, &any, &c);
	const char *f;
	size_t k;

	*high |= any;
	if ((any & 0x8080808080808080ull) != 0) {
		c = h = hash_words(hash_key, p, n, &any, NULL);
		*spelling = (uint16_t)(c ^ c >> 16 ^ c >> 32 ^ c >> 48);
		if (n > SPAN)
			return h != 0 ? h : 1;
		return (f = fold_value(p, n, &k)) != NULL ? hash_of_folded(f, k) : 0;
	}
	*spelling = (uint16_t)(c ^ c >> 16 ^ c >> 32 ^ c >> 48);
	return h != 0 ? h : 1;
}

uint64_t
hash_bytes(uint64_t key, const char *p, size_t n, uint64_t *high)
{
	return hash_words(key, p, n, high, NULL);
}

/* A value's text hashed, as the comparison tells texts apart: 0 only without memory. */
uint64_t
hash_value(const char *text, size_t len)
{
	uint64_t high = 0;
	uint16_t spelling;

	return hash_folded(text, len, &high, &spelling);
}

/* A value's text hashed as it is spelled, for --case. */
uint64_t
hash_spelled(const char *text, size_t len)
{
	uint64_t high = 0;

	return hash_words(hash_key, text, len, &high, NULL);
}

void
said_changed(const struct listing *l)
{
	say("%s: changed while it was read: read it again when nothing is writing it", l->name);
}

/* Whether the file's size or last write moved since it was opened; said. */
int
listing_changed(struct listing *l)
{
	if (!input_changed(&l->in))
		return 0;
	said_changed(l);
	return 1;
}

/* Room for one line more; -1 without memory. */
static int
room_for_line(struct listing *l, size_t *room)
{
	struct line *x;
	uint64_t *h;

	if (l->count < *room)
		return 0;
	/* Lines of a listing seldom run shorter than 40 bytes. */
	*room = *room > 0 ? 2 * *room : l->in.size / 40 + 1024;
	if ((x = (struct line *)realloc(l->lines, *room * sizeof(*x))) == NULL)
		return -1;
	l->lines = x;
	if ((h = (uint64_t *)realloc(l->hash, *room * sizeof(*h))) == NULL)
		return -1;
	l->hash = h;
	if (hashing == H_BOTH && (h = (uint64_t *)realloc(l->spelled, *room * sizeof(*h))) == NULL)
		return -1;
	l->spelled = hashing == H_BOTH ? h : NULL;
	advise_large(x, *room * sizeof(*x));
	advise_large(l->hash, *room * sizeof(*h));
	return 0;
}

/*
 * Takes the line of n bytes at p, before its LF, starting at byte at of
 * the file; RV_NOT_LISTING, said, where no listing holds it.
 */
static int
take_line(struct listing *l, const char *p, size_t n, uint64_t at, size_t *room, struct expect *e)
{
	struct line *x;
	uint64_t high = 0;
	size_t tail;
	int u;

	if (n == 0 || p[n - 1] != '\r') {
		say("%s: line %llu ends in a line feed with no carriage return before it, which no listing holds (was it converted?)", l->name, (unsigned long long)l->count + 1);
		return RV_NOT_LISTING;
	}
	if (room_for_line(l, room) < 0) {
		say("%s: no memory for its lines", l->name);
		return RV_IO;
	}
	x = &l->lines[l->count];
	x->at = at;
	x->number = 0;
	x->root = 0;
	/* As a simple listing's one reading takes it; found again where the listing is not simple. */
	x->state = L_REACHED | L_LEADS | L_SURE | L_TAKEN;
	n--;
	tail = parse_head(p, n, UINT32_MAX - 2, x, e);
	if (hashing == H_SPELLED) {
		x->spelling = 0;
		l->hash[l->count] = hash_raw(p + tail, n - tail, &high);
	} else if ((l->hash[l->count] = hash_folded(p + tail, n - tail, &high, &x->spelling)) == 0) {
		say("%s: no memory to fold its names by the code page", l->name);
		return RV_IO;
	} else if (l->spelled != NULL)
		l->spelled[l->count] = hash_words(hash_key, p + tail, n - tail, &high, NULL);
	l->simple &= (tail > 0) & (x->number == l->count + 1) & (x->root >= e->root) & (at - e->at <= SPAN);
	e->root = x->root;
	e->at = at;
	if (l->count == 0 && x->number != 1) {
		say("%s: does not begin as a listing does: line 1 is not numbered 1, with a TAB, a root key's name and a backslash", l->name);
		return RV_NOT_LISTING;
	}
	l->count++;
	if ((high & 0x8080808080808080ull) != 0 && l->utf8 != UTF8_NOT &&
	    (u = utf8_state(p, n)) != UTF8_NONE)
		l->utf8 = u;
	return 0;
}
/* RV_NOT_LISTING, said, where a file's first bytes show it was written again. */
static int
check_start(const struct listing *l, const char *p, size_t n)
{
	if (n >= 2 && (unsigned char)p[0] == 0xFF && (unsigned char)p[1] == 0xFE) {
		say("%s: is UTF-16, as Windows PowerShell 5.1's > writes what it reads in the console's code page, not the bytes regvalues wrote: list again with cmd /c \"regvalues.exe > FILE\"", l->name);
		return RV_NOT_LISTING;
	}
	if (n >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
		say("%s: begins with a UTF-8 byte-order mark: written again by another program, not the bytes regvalues wrote", l->name);
		return RV_NOT_LISTING;
	}
	return 0;
}

/*
 * Splits the input into lines, a block at a time, and stops at the first
 * sign that it is no listing; RV_NOT_LISTING, said, where it is none.  A
 * line longer than a value's longest ends the reading: no line after it
 * can be reached, which the numbering then says.
 */
static int
split(struct listing *l)
{
	char *buf, *p, *end, *lf, *nul;
	uint64_t pos = 0;
	/* A block and a line carried over, or a small file and a little more. */
	size_t cap = l->in.stream < 0 && l->in.size < BLOCK + SPAN ? (size_t)l->in.size + 2 : BLOCK + SPAN + 2;
	size_t carry = 0, room = 0;
	struct expect e;
	long k;
	int st = 0;

	if ((buf = (char *)malloc(cap)) == NULL) {
		say("%s: no memory to read it", l->name);
		return RV_IO;
	}
	if (hash_key == 0)
		hash_key = random_key() | 1;
	l->simple = 1;
	memset(&e, 0, sizeof(e));
	for (;;) {
		if (carry == cap) {
			/* Only a file that grew since it was opened fills it. */
			said_changed(l);
			st = RV_IO;
			break;
		}
		if ((k = read_input(&l->in, pos + carry, buf + carry, cap - carry < BLOCK ? cap - carry : BLOCK)) < 0) {
			say("%s: cannot be read", l->name);
			st = RV_IO;
			break;
		}
		l->size = pos + carry + (uint64_t)k;
		if (pos == 0 && (st = check_start(l, buf, carry + (size_t)k)) != 0)
			break;
		if ((nul = (char *)memchr(buf + carry, '\0', (size_t)k)) != NULL) {
			say("%s: holds a NUL byte at byte %llu, which no listing does", l->name, (unsigned long long)(pos + (uint64_t)(nul - buf)));
			st = RV_NOT_LISTING;
			break;
		}
		end = buf + carry + k;
		for (p = buf; (lf = (char *)memchr(p, '\n', (size_t)(end - p))) != NULL; p = lf + 1)
			if ((st = take_line(l, p, (size_t)(lf - p), pos + (uint64_t)(p - buf), &room, &e)) != 0)
				break;
		if (st != 0)
			break;
		carry = (size_t)(end - p);
		if (k == 0) {
			if (carry > 0) {
				say("%s: is cut short: its last line has no line end", l->name);
				st = RV_NOT_LISTING;
			}
			break;
		}
		if (carry > SPAN) {
			/* The long line, as far as its head goes, and no further. */
			p[carry - 1] = '\r';
			st = take_line(l, p, carry, pos + (uint64_t)(p - buf), &room, &e);
			l->size = l->in.size > l->size ? l->in.size : l->size;
			break;
		}
		memmove(buf, p, carry);
		pos += (uint64_t)(p - buf);
	}
	free(buf);
	return listing_changed(l) ? RV_IO : st;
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

/*
 * A listing whose lines are all values' own, numbered one after another
 * in roots that come in order, each within SPAN of the one before, has one
 * reading, which takes every line.
 */
static int
simple(struct listing *l)
{
	l->last = l->count - 1;
	if (l->size - l->lines[l->last].at > SPAN) {
		say("%s: the numbering breaks after line %llu (numbered %lu): no line numbered %lu follows within the longest a value's line can be, so lines were left out, or the listing was edited", l->name,
		    (unsigned long long)l->last + 1, (unsigned long)l->lines[l->last].number,
		    (unsigned long)l->lines[l->last].number + 1);
		return RV_NOT_LISTING;
	}
	return 0;
}

/* Called with each listing read, for tests that change a file between readings. */
void (*rvdiff_read_hook)(const struct listing *);

/* Opens a listing and finds its readings; 0, or a status said. */
int
read_listing(struct listing *l, const struct arg *file)
{
	char why[256];
	int st;

	memset(l, 0, sizeof(*l));
	l->name = file->bytes;
	if (open_input(file, &l->in, why, sizeof(why)) != 0) {
		say("%s: cannot be read: %s", l->name, why);
		return RV_IO;
	}
	st = parse_listing(l);
	if (rvdiff_read_hook != NULL)
		rvdiff_read_hook(l);
	return st;
}

/* Splits the listing in l->in and finds its readings; 0, or a status said. */
int
parse_listing(struct listing *l)
{
	uint32_t *of = NULL;
	unsigned char *many = NULL;
	size_t i;
	int st;

	if ((st = split(l)) != 0 || l->count == 0)
		return st;
	if (l->simple)
		return simple(l);
	if (l->count >= UINT32_MAX / ROOTS - 1 ||
	    (of = (uint32_t *)calloc((l->count + 2) * ROOTS, sizeof(*of))) == NULL ||
	    (many = (unsigned char *)calloc(l->count + 2, 1)) == NULL) {
		say("%s: no memory for %llu lines", l->name, (unsigned long long)l->count);
		free(of);
		return RV_IO;
	}
	for (i = 0; i < l->count; i++)
		l->lines[i].state = 0;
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
	close_input(&l->in);
	free(l->lines);
	free(l->hash);
	free(l->spelled);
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
 * Where the text of the value whose first line is i starts, as taken:
 * field 2, past its number (which, as taken, has no leading zero) and TAB.
 */
uint64_t
value_start(const struct listing *l, size_t i)
{
	uint64_t at = l->lines[i].at + 2;
	uint32_t n;

	for (n = l->lines[i].number; n >= 10; n /= 10)
		at++;
	return at;
}

/* Where it ends: before the line end of its last line. */
uint64_t
value_end(const struct listing *l, size_t i)
{
	size_t next = next_value(l, i);

	return (next < l->count ? l->lines[next].at : l->size) - 2;
}

/*
 * The text of the value whose first line is i, as taken: field 2, TAB,
 * field 3, its line feeds as the listing has them as CR LF, less the line
 * end, read again through r; its length in *len.  NULL, said, where the
 * file no longer holds it.
 */
const char *
value_text(struct listing *l, struct reader *r, size_t i, size_t *len)
{
	uint64_t start = value_start(l, i);
	const char *p;

	*len = (size_t)(value_end(l, i) - start);
	if ((p = reader_get(r, start, *len)) == NULL)
		said_changed(l);
	return p;
}

/*
 * Whether the n bytes at p, line i's text read again (after its number,
 * where it has one), hash and are spelled as it did.
 */
int
text_holds(const struct listing *l, size_t i, const char *p, size_t n)
{
	uint64_t high = 0, h;
	uint16_t spelling;

	if (hashing == H_SPELLED)
		return hash_raw(p, n, &high) == l->hash[i];
	h = hash_folded(p, n, &high, &spelling);
	return h == l->hash[i] && spelling == l->lines[i].spelling;
}

/*
 * Whether line i, read again as the n bytes at p (its line end too), is
 * what it was: its text after the number, or the whole of a line that is
 * no value's first, hashes as it did, and is spelled as it was.
 */
int
line_holds(const struct listing *l, size_t i, const char *p, size_t n)
{
	const char *tail = p;

	if (n < 2)
		return 0;
	n -= 2;
	if (l->lines[i].number != 0) {
		if ((tail = (const char *)memchr(p, '\t', n)) == NULL)
			return 0;
		tail++;
	}
	return text_holds(l, i, tail, (size_t)(p + n - tail));
}

/* A reader of in; -1 without memory. */
int
reader_start(struct reader *r, struct input *in)
{
	r->in = in;
	r->cap = in->size < READER_SIZE ? (size_t)in->size + 1 : READER_SIZE;
	r->start = r->filled = 0;
	return (r->buf = (char *)malloc(r->cap)) != NULL ? 0 : -1;
}

/*
 * The n bytes at offset at, read from the input where the buffer does not
 * hold them; NULL where the input holds fewer.
 */
const char *
reader_get(struct reader *r, uint64_t at, size_t n)
{
	size_t want;
	long k;

	if (at >= r->start && at - r->start <= r->filled && n <= r->filled - (size_t)(at - r->start))
		return r->buf + (at - r->start);
	/*
	 * Texts read one after another, as an export reads them, take large
	 * reads; texts far apart, as changes mostly are, only what they need.
	 */
	want = at >= r->start && at - r->start <= r->filled ? READ_AHEAD : READ_APART;
	want = n > want ? n : want;
	/* A file that grew since it was opened is read no further than the buffer. */
	want = want < r->cap ? want : r->cap;
	/* A stream was read to its end before any text is read again. */
	if (n > r->cap || (k = read_input(r->in, at, r->buf, want)) < 0 || (size_t)k < n) {
		r->filled = 0;
		return NULL;
	}
	r->start = at;
	r->filled = (size_t)k;
	return r->buf;
}

void
reader_end(struct reader *r)
{
	free(r->buf);
	r->buf = NULL;
}
