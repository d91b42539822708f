/*
 * A dirty hive's transaction logs applied to a copy of it in memory, as
 * Windows applies them when it loads the hive: new-format logs' entries
 * (HvLE) in the order of their numbers across both logs, or an old-format
 * log's dirty pages (DIRT).  Nothing here reads or writes a file.
 */
#ifndef RECOVER_H
#define RECOVER_H

#include <stddef.h>
#include <stdint.h>

/* The most bytes of bins a hive recovered in memory may hold: 512 MiB. */
#ifndef RECOVER_MAX_BINS
#define RECOVER_MAX_BINS (512UL << 20)
#endif
/* The most bytes a log may hold to be read: 512 MiB. */
#ifndef RECOVER_MAX_LOG
#define RECOVER_MAX_LOG (512UL << 20)
#endif
/* The most logs one hive takes. */
#define RECOVER_MAX_LOGS 8

/* A hive's state, from its base block. */
enum { HIVE_CLEAN, HIVE_SEQUENCE, HIVE_CHECKSUM };

/* What became of a log. */
enum {
	LOG_UNUSED,	/* valid, but nothing of it applies: older than the hive, or not chosen */
	LOG_APPLIED,	/* its entries or pages applied, to its last */
	LOG_SHORT,	/* applied up to a broken entry or a gap, or not at all for one */
	LOG_INVALID,	/* no log: its base block is not a log's, or it is cut short */
	LOG_FOREIGN	/* a log of another hive */
};

/* A log as read, and what recovery made of it. */
struct rlog {
	const unsigned char *b;
	size_t size;
	int fate;		/* LOG_* */
	unsigned long entries;	/* entries applied (new format) */
	unsigned long pages;	/* pages written: 4 KiB ones of entries, 512-byte ones of old logs */
	uint32_t first, last;	/* the numbers of the first and last entries applied */
	char why[128];		/* what stopped it or kept it out */
	/*
	 * Where a log is read in pieces: called before bytes [0, to) are read,
	 * after those below from are used for good, so that its reader may
	 * read on and let go of them; it may cut size where the file ends.
	 */
	void (*need)(struct rlog *l, size_t from, size_t to);
	void *src;		/* the reader's own state */
};

/* A hive's image, grown as entries ask, and the outcome of its recovery. */
struct image {
	unsigned char *b;	/* malloc'd, or mapped: the primary's bytes, then the recovered hive */
	size_t size;		/* bytes in use: the base block and the bins */
	size_t cap;		/* bytes allocated, or mapped */
	int mapped;		/* 1 when b maps a file in memory of cap bytes, never realloc'd */
	int fd;			/* that file, when mapped */
	int state;		/* HIVE_* of the primary */
	int whole;		/* 1 when the logs brought it to their last entry */
	uint32_t seq1, seq2;	/* the primary's sequence numbers */
	char why[128];		/* why it is not whole, beside the logs' own */
};

int hive_state(const unsigned char *b, size_t size);
int recover_hive(struct image *im, struct rlog *logs, int n);
uint64_t marvin32(const unsigned char *p, size_t n, uint64_t seed);
uint32_t base_checksum(const unsigned char *b);

#endif
