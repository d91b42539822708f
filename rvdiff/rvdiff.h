/*
 * rvdiff: reads regvalues listings as bytes.  It compares two listings,
 * value by value, numbers aside, or checks that one is whole and tells
 * where a name holding a line feed leaves a line in doubt.
 */
#ifndef RVDIFF_H
#define RVDIFF_H

#include <stddef.h>
#include <stdint.h>

#ifndef RVDIFF_VERSION
#define RVDIFF_VERSION "1.0.0"
#endif

/* Exit statuses. */
#define RV_SAME 0		/* no change; the listing is plain */
#define RV_DIFFER 1		/* changes; names hold line feeds */
#define RV_USAGE 2
#define RV_IO 3			/* a file cannot be read, or the output written */
#define RV_NOT_LISTING 4	/* a file is no whole listing */
#define RV_DOUBT 5		/* compared, but lines are in doubt */

/* A command-line argument: its bytes, and on Windows its UTF-16 form. */
struct arg {
	const char *bytes;
	const void *wide;
};

/* One line of a listing, as the file splits at CR LF. */
struct line {
	uint64_t at;		/* its first byte in the file */
	uint32_t number;	/* what it is numbered, 0 when it is no value's first line */
	unsigned char root;	/* the root it names, in the listing's order */
	unsigned char state;	/* L_* */
	uint16_t spelling;	/* 16 bits of how its text is spelled (listing.cpp) */
};

#define L_REACHED 1	/* it can be a value's first line, by the lines before it */
#define L_LEADS 2	/* ... and by the lines after it */
#define L_SURE 4	/* it is one in every reading of the file */
#define L_TAKEN 8	/* it is one in the reading the comparison takes */

/*
 * Where a listing's bytes come from: a file on disk, read in blocks and
 * again where its texts are needed, or what a pipe or a console gives,
 * held in memory as far as it has been read.
 */
struct input {
	char *text;		/* what was read of it, where it is no file on disk */
	uint64_t size;		/* a file's size; what text holds */
	size_t room;		/* text's size */
	intptr_t fd;		/* the file's descriptor or handle, or -1 */
	intptr_t stream;	/* a pipe, device or console not read to its end, or -1 */
	uint64_t stamp[2];	/* its size and last write as opened, to tell a change */
};

/*
 * A window on an input, read forward a block at a time: the bytes asked
 * for at rising offsets come from a buffer used again.
 */
struct reader {
	struct input *in;
	char *buf;
	size_t cap, filled;
	uint64_t start;
};

struct listing {
	const char *name;	/* for messages */
	struct input in;
	uint64_t size;
	struct line *lines;
	uint64_t *hash;		/* each line's text after its number hashed folded (as spelled for an export), or the whole line where it has none */
	uint64_t *spelled;	/* the same hashed as spelled, where spellings are kept; else NULL */
	size_t count;
	size_t last;		/* the last value's first line */
	size_t in_doubt;	/* lines that may or may not be a value's */
	int utf8;		/* UTF8_* of all its bytes */
	int simple;		/* every line a value's, numbered one after another, roots in order */
};

/*
 * A prefix of -x (left out) or -o (kept, and only what lies below such
 * prefixes): as given; its root spelled out, folded (fold.cpp), no
 * backslash at its end; and how many values of either listing lie below
 * it.
 */
struct prefix {
	const char *given;
	char *text;
	size_t len;
	int keep;
	size_t matched;
};

/* The values a listing holds, as the comparison reads it. */
struct values {
	struct listing *l;
	uint32_t *first;	/* each value's first line; NULL where value k is line k */
	uint64_t *hash;		/* its text's hash */
	uint64_t *spelled;	/* its spelling's hash, for --case; else NULL */
	uint32_t *next;		/* the next value of its text waiting for a match, plus one */
	uint32_t *partner;	/* for --case, the old listing's value it matched */
	unsigned char *changed;	/* C_* */
	size_t n;
	struct reader r;	/* for the texts of the changes */
};

#define C_SAME 0	/* matched by a value of the other listing */
#define C_CHANGED 1	/* removed or added */
#define C_CASE 2	/* matched, but spelled otherwise (--case) */

/* Room for the folded form of n bytes (fold.cpp). */
#define FOLD_ROOM(n) (3 * (n))

#define UTF8_NONE 0
#define UTF8_ALL 1
#define UTF8_NOT 2

extern void (*rvdiff_read_hook)(const struct listing *);
int read_listing(struct listing *l, const struct arg *file);
int parse_listing(struct listing *l);
void free_listing(struct listing *l);
int check_listing(struct listing *l);
int compare_listings(struct listing *a, struct listing *b, struct prefix *p, size_t n);
int compare_values(struct values *v, struct listing *a, struct listing *b, struct prefix *p, size_t n);
void free_values(struct values *v);
int fold_prefix(struct prefix *p);
void keep_spellings(int on);
void hash_as_spelled(int on);
size_t first_line(const struct values *v, size_t k);
int export_listing(struct listing *l, int json, const char *host, unsigned cp);
size_t utf8_length(const unsigned char *p, size_t n);
size_t utf8_checked(const char *p, size_t n, char *out, size_t *bad);
int utf8_state(const char *p, size_t n);
size_t next_value(const struct listing *l, size_t i);
uint64_t value_start(const struct listing *l, size_t i);
uint64_t value_end(const struct listing *l, size_t i);
const char *value_text(struct listing *l, struct reader *r, size_t i, size_t *len);
uint64_t hash_bytes(uint64_t key, const char *p, size_t n, uint64_t *high);
uint64_t hash_value(const char *text, size_t len);
uint64_t hash_spelled(const char *text, size_t len);
const char *fold_value(const char *p, size_t n, size_t *k);
uint64_t hash_of_folded(const char *f, size_t k);
void fold_start(unsigned cp);
size_t fold_text(const char *p, size_t n, char *o);
size_t fold_token(const char *p);
int reader_start(struct reader *r, struct input *in);
const char *reader_get(struct reader *r, uint64_t at, size_t n);
void reader_end(struct reader *r);
void said_changed(const struct listing *l);
int listing_changed(struct listing *l);
int line_holds(const struct listing *l, size_t i, const char *p, size_t n);
int text_holds(const struct listing *l, size_t i, const char *p, size_t n);

/* The platform's part: files, standard output and error, randomness. */
int open_input(const struct arg *file, struct input *in, char *why, size_t why_size);
long read_input(struct input *in, uint64_t at, char *buf, size_t n);
int input_changed(struct input *in);
void close_input(struct input *in);
void advise_large(void *p, size_t n);
int write_out(const char *p, size_t n);
size_t to_utf8(const char *p, size_t n, unsigned cp, char *out, size_t *bad);
int known_code_page(unsigned cp);
int ansi_is_utf8(void);
void say(const char *fmt, ...);
uint64_t random_key(void);
int rvdiff_main(int argc, const struct arg *argv);

/* Buffered standard output: put, then flush; -1 once a write failed. */
void put(const char *p, size_t n);
void put_str(const char *s);
void put_number(uint64_t n);
int flush_out(void);

#endif
