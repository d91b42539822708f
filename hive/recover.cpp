/*
 * A dirty hive recovered in memory from its logs, as Windows recovers it.
 * Every size, offset and count a log holds is checked against the log's
 * length, the entry's bytes of bins and the limits in recover.h before it
 * is used; the image never grows past those limits.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "recover.h"

/* A base block's bytes in a hive, and the copy of it a log holds. */
#define BASE 4096
#define LOG_BASE 512
/* The unit bins and entries' pages come in, and an old log's pages. */
#define PAGE 4096
#define SECTOR 512
/* The bytes of an entry's header, before its pages' references. */
#define ENTRY_HEAD 40
/* The seed of the entries' Marvin32 hashes, its bytes 82 EF 4D 88 7A 4E 55 C5 read as one number. */
#define LOG_SEED 0x82EF4D887A4E55C5ULL

/* The 4 KiB pages of bins the logs wrote, for the check of dirty bins. */
static unsigned char dirty[RECOVER_MAX_BINS / PAGE / 8];

static uint32_t
le32(const unsigned char *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
	    (uint32_t)p[3] << 24;
}

static uint64_t
le64(const unsigned char *p)
{
	return (uint64_t)le32(p) | (uint64_t)le32(p + 4) << 32;
}

static void
put32(unsigned char *p, uint32_t v)
{
	p[0] = (unsigned char)v;
	p[1] = (unsigned char)(v >> 8);
	p[2] = (unsigned char)(v >> 16);
	p[3] = (unsigned char)(v >> 24);
}

static uint32_t
rotl(uint32_t v, int n)
{
	return v << n | v >> (32 - n);
}

static void
mix(uint32_t *p0, uint32_t *p1)
{
	*p1 ^= *p0;
	*p0 = rotl(*p0, 20);
	*p0 += *p1;
	*p1 = rotl(*p1, 9);
	*p1 ^= *p0;
	*p0 = rotl(*p0, 27);
	*p0 += *p1;
	*p1 = rotl(*p1, 19);
}

uint64_t
marvin32(const unsigned char *p, size_t n, uint64_t seed)
{
	uint32_t p0 = (uint32_t)seed, p1 = (uint32_t)(seed >> 32), last;

	for (; n >= 4; p += 4, n -= 4) {
		p0 += le32(p);
		mix(&p0, &p1);
	}
	last = 0x80;
	while (n > 0) {
		n--;
		last = last << 8 | p[n];
	}
	p0 += last;
	mix(&p0, &p1);
	mix(&p0, &p1);
	return (uint64_t)p1 << 32 | p0;
}

/* The XOR of a base block's first 508 bytes, as its checksum field holds it. */
uint32_t
base_checksum(const unsigned char *b)
{
	uint32_t c = 0;
	int i;

	for (i = 0; i < 127; i++)
		c ^= le32(b + 4 * i);
	if (c == 0xFFFFFFFF)
		c = 0xFFFFFFFE;
	if (c == 0)
		c = 1;
	return c;
}

/* A file that is no hive is left to the loader, which says why. */
int
hive_state(const unsigned char *b, size_t size)
{
	if (size < BASE || memcmp(b, "regf", 4) != 0)
		return HIVE_CLEAN;
	if (base_checksum(b) != le32(b + 508))
		return HIVE_CHECKSUM;
	return le32(b + 4) != le32(b + 8) ? HIVE_SEQUENCE : HIVE_CLEAN;
}

/* A log's base block: 1 when it is one of a log of type (6 new, 1 or 2 old). */
static int
log_base(struct rlog *l, int is_new)
{
	const unsigned char *b = l->b;
	uint32_t t;

	if (l->size < 2 * LOG_BASE || memcmp(b, "regf", 4) != 0) {
		snprintf(l->why, sizeof(l->why), "it is no log: it does not begin as one");
		return 0;
	}
	t = le32(b + 28);
	if (base_checksum(b) != le32(b + 508) || le32(b + 4) != le32(b + 8)) {
		snprintf(l->why, sizeof(l->why), "it is no sound log: its header's %s",
		    le32(b + 4) != le32(b + 8) ? "sequence numbers differ" : "checksum is wrong");
		return 0;
	}
	if (is_new ? t != 6 : t != 1 && t != 2) {
		snprintf(l->why, sizeof(l->why), "it is a log of type %lu, not of the %s format",
		    (unsigned long)t, is_new ? "new" : "old");
		return 0;
	}
	return 1;
}

static int
zero(const unsigned char *p, size_t n)
{
	while (n > 0)
		if (p[--n] != 0)
			return 0;
	return 1;
}

/*
 * A log of another hive: the resource manager's identifier its header
 * copies (offsets 112 to 144) differs from the hive's.  A hive that has
 * none cannot tell.
 */
static int
foreign(const struct image *im, struct rlog *l)
{
	if (im->state == HIVE_CHECKSUM || zero(im->b + 112, 32) ||
	    memcmp(im->b + 112, l->b + 112, 32) == 0)
		return 0;
	l->fate = LOG_FOREIGN;
	snprintf(l->why, sizeof(l->why), "it is a log of another hive: its identifier is not the hive's");
	return 1;
}

/* Makes the image size bytes long, what it gains zeroed; -1 past the limit. */
static int
resize(struct image *im, size_t size)
{
	unsigned char *p;

	if (size > BASE + RECOVER_MAX_BINS)
		return -1;
	if (size > im->cap) {
		if (im->mapped)
			return -1;
		if ((p = (unsigned char *)realloc(im->b, size)) == NULL)
			return -1;
		im->b = p;
		im->cap = size;
	}
	if (size > im->size)
		memset(im->b + im->size, 0, size - im->size);
	im->size = size;
	return 0;
}

static void
mark(size_t off, size_t n)
{
	size_t p;

	for (p = off / PAGE; p < (off + n + PAGE - 1) / PAGE; p++)
		dirty[p / 8] |= (unsigned char)(1 << (p % 8));
}

static int
marked(size_t off, size_t n)
{
	size_t p;

	for (p = off / PAGE; p < (off + n + PAGE - 1) / PAGE; p++)
		if (dirty[p / 8] & (1 << (p % 8)))
			return 1;
	return 0;
}

/* An entry's fields. */
struct entry {
	uint32_t size, flags, seq, bins, count;
};

/*
 * Reads the entry at off: 1 when it is sound, 0 when none is there (the
 * log's entries end), -1 when one is there but broken, with why.
 */
static int
read_entry(struct rlog *l, size_t off, struct entry *e, char *why, size_t wn)
{
	const unsigned char *p = l->b + off;
	uint64_t data, i;

	if (l->need != NULL && off <= l->size)
		l->need(l, off, l->size - off < ENTRY_HEAD ? l->size : off + ENTRY_HEAD);
	if (off > l->size || l->size - off < ENTRY_HEAD || memcmp(p, "HvLE", 4) != 0)
		return 0;
	e->size = le32(p + 4);
	e->flags = le32(p + 8);
	e->seq = le32(p + 12);
	e->bins = le32(p + 16);
	e->count = le32(p + 20);
	if (e->size < ENTRY_HEAD || e->size % SECTOR != 0 || e->size > l->size - off) {
		snprintf(why, wn, "the entry at offset %zu claims %lu bytes, %s", off,
		    (unsigned long)e->size, e->size > l->size - off ? "past the log's end" :
		    "not a multiple of 512");
		return -1;
	}
	if (l->need != NULL) {
		l->need(l, off, off + e->size);
		if (e->size > l->size - off) {
			snprintf(why, wn, "the entry at offset %zu claims %lu bytes, past the log's end",
			    off, (unsigned long)e->size);
			return -1;
		}
	}
	if (marvin32(p + ENTRY_HEAD, e->size - ENTRY_HEAD, LOG_SEED) != le64(p + 24)) {
		snprintf(why, wn, "the entry at offset %zu fails its hash of pages", off);
		return -1;
	}
	if (marvin32(p, 32, LOG_SEED) != le64(p + 32)) {
		snprintf(why, wn, "the entry at offset %zu fails its hash of header", off);
		return -1;
	}
	if (e->bins == 0 || e->bins % PAGE != 0 || e->bins > RECOVER_MAX_BINS) {
		snprintf(why, wn, "the entry numbered %lu gives %lu bytes of bins, %s",
		    (unsigned long)e->seq, (unsigned long)e->bins,
		    e->bins > RECOVER_MAX_BINS ? "past the limit" : "not a multiple of 4096");
		return -1;
	}
	data = ENTRY_HEAD + 8 * (uint64_t)e->count;
	if (data > e->size) {
		snprintf(why, wn, "the entry numbered %lu counts %lu pages, more than it holds",
		    (unsigned long)e->seq, (unsigned long)e->count);
		return -1;
	}
	for (i = 0; i < e->count; i++) {
		uint64_t at = le32(p + ENTRY_HEAD + 8 * i), n = le32(p + ENTRY_HEAD + 8 * i + 4);
		if (at + n > e->bins || n > e->size - data) {
			snprintf(why, wn, "the entry numbered %lu has a page at %#llx of %llu bytes, "
			    "past %s", (unsigned long)e->seq, (unsigned long long)at,
			    (unsigned long long)n, at + n > e->bins ? "its bins" : "its end");
			return -1;
		}
		data += n;
	}
	return 1;
}

/* Writes a sound entry's pages into the image, grown or cut to its bins. */
static int
apply_entry(struct image *im, const unsigned char *p, const struct entry *e)
{
	size_t data = ENTRY_HEAD + 8 * (size_t)e->count;
	uint32_t i, at, n;

	if (resize(im, BASE + (size_t)e->bins) < 0)
		return -1;
	for (i = 0; i < e->count; i++) {
		at = le32(p + ENTRY_HEAD + 8 * i);
		n = le32(p + ENTRY_HEAD + 8 * i + 4);
		memcpy(im->b + BASE + at, p + data, n);
		mark(at, n);
		data += n;
	}
	put32(im->b + 40, e->bins);
	put32(im->b + 144, (le32(im->b + 144) & ~1U) | (e->flags & 1));
	return 0;
}

/* A bin of nothing, where a dirty bin is not sound. */
static void
dummy_bin(unsigned char *h, size_t at)
{
	memset(h, 0, PAGE);
	memcpy(h, "hbin", 4);
	put32(h + 4, (uint32_t)at);
	put32(h + 8, PAGE);
	put32(h + 32, PAGE - 32);
}

/*
 * The bins the logs wrote, checked: one that is not sound becomes an
 * empty bin of 4 KiB, as Windows makes it.  The walk stops at a clean
 * bin that is not sound: the loader tells of that damage.
 */
static void
check_bins(struct image *im)
{
	size_t bins = im->size - BASE, p = 0, span;
	unsigned char *h;
	uint32_t n;
	int ok;

	while (p + PAGE <= bins) {
		h = im->b + BASE + p;
		n = le32(h + 8);
		ok = memcmp(h, "hbin", 4) == 0 && le32(h + 4) == p && n >= PAGE &&
		    n % PAGE == 0 && n <= bins - p;
		span = ok ? n : PAGE;
		if (!marked(p, span)) {
			if (!ok)
				break;
		} else if (!ok)
			dummy_bin(h, p);
		p += span;
	}
}

/* The order logs are used in: by the number their entries begin at. */
static void
by_start(struct rlog *logs, const int *use, int n, int *order, int *k)
{
	int i, j, t;

	*k = 0;
	for (i = 0; i < n; i++)
		if (use[i])
			order[(*k)++] = i;
	for (i = 1; i < *k; i++)
		for (j = i; j > 0 && le32(logs[order[j - 1]].b + 4) > le32(logs[order[j]].b + 4); j--) {
			t = order[j];
			order[j] = order[j - 1];
			order[j - 1] = t;
		}
}

/* One log's entries applied after *last; 1 when it ended at a fault. */
static int
walk_log(struct image *im, struct rlog *l, int *have, uint32_t *last)
{
	struct entry e;
	size_t off = LOG_BASE;
	uint32_t start = le32(l->b + 4);
	int r;

	for (;; off += e.size) {
		if ((r = read_entry(l, off, &e, l->why, sizeof(l->why))) == 0)
			break;
		if (r < 0) {
			l->fate = LOG_SHORT;
			return 1;
		}
		if (!*have && e.seq != start) {
			snprintf(l->why, sizeof(l->why), "its first entry is numbered %lu, its header %lu",
			    (unsigned long)e.seq, (unsigned long)start);
			l->fate = LOG_SHORT;
			return 1;
		}
		if (*have && e.seq <= *last) {
			/* Entries the log before applied, or older ones after its own. */
			if (l->entries > 0)
				break;
			continue;
		}
		if (*have && e.seq != *last + 1) {
			snprintf(l->why, sizeof(l->why), "a gap: entry %lu is in no log, the next is %lu",
			    (unsigned long)*last + 1, (unsigned long)e.seq);
			l->fate = LOG_SHORT;
			return 1;
		}
		if (apply_entry(im, l->b + off, &e) < 0) {
			snprintf(l->why, sizeof(l->why), "the hive would grow past the limit of %lu MiB",
			    RECOVER_MAX_BINS >> 20);
			l->fate = LOG_SHORT;
			return 1;
		}
		if (l->entries++ == 0)
			l->first = e.seq;
		l->last = e.seq;
		l->pages += e.count;
		*have = 1;
		*last = e.seq;
	}
	if (l->entries > 0) {
		l->fate = LOG_APPLIED;
		l->why[0] = '\0';
	} else
		snprintf(l->why, sizeof(l->why), "its entries were applied from the other log");
	return 0;
}

/* New-format logs: 1 when their entries applied to the last, 0 short, -1 no base block. */
static int
recover_new(struct image *im, struct rlog *logs, int n, const int *valid)
{
	int use[RECOVER_MAX_LOGS] = { 0 }, order[RECOVER_MAX_LOGS], k, i, latest = -1, have = 0,
	    fault = 0;
	uint32_t last = 0, start;

	for (i = 0; i < n; i++) {
		if (!valid[i] || foreign(im, &logs[i]))
			continue;
		start = le32(logs[i].b + 4);
		if (im->state == HIVE_CHECKSUM) {
			if (latest < 0 || start > le32(logs[latest].b + 4))
				latest = i;
		} else if (start < im->seq2)
			snprintf(logs[i].why, sizeof(logs[i].why),
			    "its entries, from %lu, are older than the hive's %lu",
			    (unsigned long)start, (unsigned long)im->seq2);
		else
			use[i] = 1;
	}
	if (im->state == HIVE_CHECKSUM) {
		if (latest < 0)
			return -1;
		for (i = 0; i < n; i++)
			if (valid[i] && i != latest && logs[i].fate == LOG_UNUSED)
				snprintf(logs[i].why, sizeof(logs[i].why), "the hive's header is broken, "
				    "so only the log of the latest entries is used");
		/* The hive's base block, taken from the log: its first 512 bytes. */
		memcpy(im->b, logs[latest].b, LOG_BASE);
		put32(im->b + 28, 0);
		im->seq2 = le32(im->b + 4);
		use[latest] = 1;
	}
	by_start(logs, use, n, order, &k);
	for (i = 0; i < k; i++) {
		uint32_t before = last;
		int r = walk_log(im, &logs[order[i]], &have, &last);
		if (r)
			fault = 1;
		else if (last != before)
			fault = 0;
	}
	if (!have) {
		snprintf(im->why, sizeof(im->why), "no log holds its entries from %lu",
		    (unsigned long)im->seq2);
		return 0;
	}
	for (i = 0; i < k; i++)
		if (logs[order[i]].entries > 0) {
			if (logs[order[i]].first > im->seq2 && im->state != HIVE_CHECKSUM) {
				snprintf(im->why, sizeof(im->why), "entries %lu to %lu are in no log",
				    (unsigned long)im->seq2, (unsigned long)logs[order[i]].first - 1);
				fault = 1;
			}
			break;
		}
	put32(im->b + 4, last);
	put32(im->b + 8, last);
	check_bins(im);
	return !fault;
}

/*
 * An old-format log's dirty pages written where its bitmap says; a page
 * that begins a bin must begin a sound one there, or the recovery stops.
 */
static int
apply_old(struct image *im, struct rlog *l)
{
	uint32_t bins = le32(l->b + 40), cf = le32(l->b + 44);
	size_t sector = cf == 8 ? 4096 : SECTOR, bits, at, i, k = 0;
	const unsigned char *map, *pg;

	if (l->need != NULL)
		l->need(l, 0, l->size);
	if (bins == 0 || bins % PAGE != 0 || bins > RECOVER_MAX_BINS) {
		snprintf(l->why, sizeof(l->why), "its header gives %lu bytes of bins, %s",
		    (unsigned long)bins, bins > RECOVER_MAX_BINS ? "past the limit" : "not a multiple of 4096");
		return -1;
	}
	bits = bins / SECTOR;
	if (l->size < sector + 4 + bits / 8 || memcmp(l->b + sector, "DIRT", 4) != 0) {
		snprintf(l->why, sizeof(l->why), "its dirty vector is %s",
		    l->size < sector + 4 + bits / 8 ? "cut short" : "not signed DIRT");
		return -1;
	}
	map = l->b + sector + 4;
	at = (sector + 4 + bits / 8 + sector - 1) / sector * sector;
	if (resize(im, BASE + (size_t)bins) < 0)
		return -1;
	put32(im->b + 40, bins);
	for (i = 0; i < bits; i++) {
		if (!(map[i / 8] & (1 << (i % 8))))
			continue;
		if (at + (k + 1) * SECTOR > l->size || at + (k + 1) * SECTOR < at) {
			snprintf(l->why, sizeof(l->why), "it is cut short: its page %zu is past its end", k);
			return -1;
		}
		pg = l->b + at + k * SECTOR;
		if ((i * SECTOR) % PAGE == 0 && memcmp(pg, "hbin", 4) == 0 &&
		    (le32(pg + 4) != i * SECTOR || le32(pg + 8) < PAGE || le32(pg + 8) % PAGE != 0 ||
		    le32(pg + 8) > bins - i * SECTOR)) {
			snprintf(l->why, sizeof(l->why), "its bin at %#zx is not sound", i * SECTOR);
			return -1;
		}
		memcpy(im->b + BASE + i * SECTOR, pg, SECTOR);
		l->pages++;
		k++;
	}
	return 0;
}

/* Old-format logs: the one of the hive's time, or a later cumulative one. */
/*
 * After a log stopped short: the bins cut back to those that follow one
 * another soundly from the first, but never to fewer than the hive had.
 */
static void
trim(struct image *im, size_t had)
{
	size_t bins = im->size - BASE, p = 0;
	const unsigned char *h;
	uint32_t n;

	while (p + PAGE <= bins) {
		h = im->b + BASE + p;
		n = le32(h + 8);
		if (memcmp(h, "hbin", 4) != 0 || le32(h + 4) != p || n < PAGE || n % PAGE != 0 ||
		    n > bins - p)
			break;
		p += n;
	}
	if (p < had)
		p = had;
	if (p < bins) {
		im->size = BASE + p;
		put32(im->b + 40, (uint32_t)p);
	}
}

static int
recover_old(struct image *im, struct rlog *logs, int n, const int *valid)
{
	size_t bins;
	const unsigned char *t = im->b + 12;
	int i, pick = -1, match = 0, any = 0;

	if (im->state == HIVE_CHECKSUM)
		t = im->size >= BASE + 32 ? im->b + BASE + 20 : NULL;
	for (i = 0; i < n; i++) {
		if (!valid[i])
			continue;
		any = 1;
		if (t != NULL && memcmp(logs[i].b + 12, t, 8) == 0)
			match = 1;
		else {
			logs[i].fate = LOG_FOREIGN;
			snprintf(logs[i].why, sizeof(logs[i].why),
			    "its last-written time is not the hive's");
		}
		if (pick < 0 || le64(logs[i].b + 12) > le64(logs[pick].b + 12))
			pick = i;
	}
	if (!match) {
		snprintf(im->why, sizeof(im->why), any ? "no log has the hive's last-written time" :
		    "none of its logs is sound");
		return im->state == HIVE_CHECKSUM ? -1 : 0;
	}
	for (i = 0; i < n; i++)
		if (valid[i] && i != pick && logs[i].fate != LOG_FOREIGN)
			snprintf(logs[i].why, sizeof(logs[i].why), "the other log is more recent");
	if (logs[pick].fate == LOG_FOREIGN)
		logs[pick].fate = LOG_UNUSED;
	if (im->state == HIVE_CHECKSUM) {
		memcpy(im->b, logs[pick].b, LOG_BASE);
		put32(im->b + 28, 0);
	}
	bins = le32(im->b + 40);
	if (apply_old(im, &logs[pick]) < 0) {
		logs[pick].fate = LOG_SHORT;
		trim(im, bins);
		return 0;
	}
	logs[pick].fate = LOG_APPLIED;
	logs[pick].why[0] = '\0';
	put32(im->b + 8, le32(im->b + 4));
	return 1;
}

/*
 * Recovers the dirty hive in im from logs: 0 when done (im->whole says
 * whether to the logs' last), -1 when no image can be made (a broken base
 * block no log replaces).  The image's base block is then consistent.
 */
int
recover_hive(struct image *im, struct rlog *logs, int n)
{
	int valid_new[RECOVER_MAX_LOGS] = { 0 }, valid_old[RECOVER_MAX_LOGS] = { 0 };
	int i, any_new = 0, r;
	size_t bins;

	memset(dirty, 0, sizeof(dirty));
	im->state = hive_state(im->b, im->size);
	im->whole = im->state == HIVE_CLEAN;
	im->why[0] = '\0';
	if (im->state == HIVE_CLEAN)
		return 0;
	im->seq1 = le32(im->b + 4);
	im->seq2 = le32(im->b + 8);
	if (n > RECOVER_MAX_LOGS)
		n = RECOVER_MAX_LOGS;
	for (i = 0; i < n; i++) {
		logs[i].fate = LOG_UNUSED;
		logs[i].entries = logs[i].pages = 0;
		logs[i].first = logs[i].last = 0;
		logs[i].why[0] = '\0';
		if (log_base(&logs[i], 1))
			any_new = valid_new[i] = 1;
		else if (log_base(&logs[i], 0))
			valid_old[i] = 1;
		else
			logs[i].fate = LOG_INVALID;
	}
	/* The bins as the hive's header counts them, what the file lacks zeroed. */
	bins = le32(im->b + 40);
	if (im->state != HIVE_CHECKSUM && bins <= RECOVER_MAX_BINS && bins % PAGE == 0)
		resize(im, BASE + bins);
	if (n == 0)
		r = im->state == HIVE_CHECKSUM ? -1 : 0;
	else if (any_new)
		r = recover_new(im, logs, n, valid_new);
	else
		r = recover_old(im, logs, n, valid_old);
	if (r < 0)
		return -1;
	im->whole = r;
	if (!r && im->why[0] == '\0')
		snprintf(im->why, sizeof(im->why), "its logs stop before their last entry");
	if (le32(im->b + 4) != le32(im->b + 8))
		put32(im->b + 8, le32(im->b + 4));
	put32(im->b + 28, 0);
	put32(im->b + 508, base_checksum(im->b));
	return 0;
}
