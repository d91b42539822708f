/*
 * The value lines, each ending in CR LF, collected in one buffer and
 * written a buffer-full at a time; a failed write stops all writing.
 */
#include <stdint.h>
#include <string.h>
#ifdef _WIN32
#include <io.h>
#else
#include "memregistry.h"
#endif

#include "ansi.h"
#include "output.h"

/* Descriptor the listing is written to. */
int output_fd = 1;
/* Number of the last value line written; it runs on across roots. */
long long line_counter;
/* Display name of the root being listed, the first text of field 2. */
const char *current_root_name = "";

/* Lines waiting to be written. */
static char buf[OUTPUT_BUFFER_SIZE];
/* Bytes of buf in use. */
static size_t used;
/*
 * Set when a write fails.  Nothing more is written: the output is the
 * buffer-fulls written before, with no gap, until flush_output reports it.
 */
static int failed;
/* A reading held: where its lines start in buf (HELD_NONE when none is). */
#define HELD_NONE SIZE_MAX
static size_t held_from = HELD_NONE;
/* The held line of an empty name, which prints as one named "@" does. */
static size_t held_empty = HELD_NONE;

static void
write_buffer(void)
{
	size_t done = 0;
	int r;

	/* Written lines are no longer there to be read back. */
	held_from = HELD_NONE;
	while (!failed && done < used) {
		r = _write(output_fd, buf + done, (unsigned)(used - done));
		if (r <= 0)
			failed = 1;
		else
			done += (size_t)r;
	}
	used = 0;
}

/* Writes what is buffered; -1 when this or an earlier write failed. */
int
flush_output(void)
{
	write_buffer();
	if (!failed)
		return 0;
	failed = 0;
	return -1;
}

/* Buffers are only written full, so each buffer-full is one write. */
static void
put(const char *s, size_t n)
{
	size_t k;

	while (n > sizeof(buf) - used) {
		k = sizeof(buf) - used;
		memcpy(buf + used, s, k);
		used += k;
		s += k;
		n -= k;
		write_buffer();
	}
	memcpy(buf + used, s, n);
	used += n;
}

/* Puts a name as a text-mode stream would: each line feed as CR LF. */
static void
put_text(const char *s, size_t n)
{
	const char *lf;

	while ((lf = (const char *)memchr(s, '\n', n)) != NULL) {
		put(s, (size_t)(lf - s));
		put("\r\n", 2);
		n -= (size_t)(lf - s) + 1;
		s = lf + 1;
	}
	put(s, n);
}

/*
 * The key whose values are listed: its path, and whether that holds a
 * line feed.
 */
static const char *key_path;
static size_t key_len, root_len;
static int key_has_lf;
/*
 * The start of every line: the number of the last line as text, its digits
 * from number_at up to the TAB at NUMBER_END, then the text between the
 * number and a value's name (root, path with its line feeds as CR LF, the
 * TAB before the name), made once for all the key's lines where it fits,
 * prefix_len 0 where not.  Counting on is adding one to the text; number_of
 * is the number it stands for.
 */
#define NUMBER_END 22
static char head[NUMBER_END + 1 + 4096] = "0000000000000000000000\t";
static char *number_at = head + NUMBER_END - 1;
static size_t prefix_len;
static long long number_of;

/* The key whose values are listed next: its path below the root. */
void
begin_key(const char *path, size_t len)
{
	char *prefix = head + NUMBER_END + 1;
	size_t i, n = 0;

	key_path = path;
	key_len = len;
	key_has_lf = memchr(path, '\n', len) != NULL;
	root_len = strlen(current_root_name);
	prefix_len = 0;
	/* A line feed may take two bytes; the TABs, backslash and root more. */
	if (root_len + 2 * len + 3 > sizeof(head) - NUMBER_END - 1)
		return;
	memcpy(prefix + n, current_root_name, root_len);
	n += root_len;
	prefix[n++] = '\\';
	if (!key_has_lf) {
		memcpy(prefix + n, path, len);
		n += len;
	}
	for (i = 0; key_has_lf && i < len; i++) {
		if (path[i] == '\n')
			prefix[n++] = '\r';
		prefix[n++] = path[i];
	}
	prefix[n++] = '\t';
	prefix_len = n;
}

/* Raises line_counter, and the text of number with it. */
static void
count_line(void)
{
	char *p = head + NUMBER_END;
	unsigned long long n;

	if (++line_counter == number_of + 1 && line_counter > 0) {
		while (--p >= number_at && *p == '9')
			*p = '0';
		if (p < number_at)
			*--number_at = '1';
		else
			++*p;
	} else {
		n = (unsigned long long)line_counter;
		do
			*--p = (char)('0' + n % 10);
		while ((n /= 10) > 0);
		number_at = p;
	}
	number_of = line_counter;
}

/*
 * Puts the line "%lld\t%s\\%s\t%s" and CR LF for the line just counted,
 * of a value named name, n bytes, of the key begin_key named, with "@" for
 * the unnamed default value; a line feed in a name goes out as CR LF too.
 * plain says the name is known to hold no line feed.
 */
static int
put_line(const char *name, size_t n, int plain)
{
	size_t start, total;
	char *p;

	if (n == 0) {
		name = "@";
		n = 1;
	}
	/* Most lines fit the buffer whole, and most names hold no line feed. */
	start = (size_t)(head + NUMBER_END + 1 + prefix_len - number_at);
	total = start + n + 2;
	if (prefix_len > 0 && total <= sizeof(buf) - used && (plain || memchr(name, '\n', n) == NULL)) {
		p = buf + used;
		memcpy(p, number_at, start);
		memcpy(p + start, name, n);
		p[total - 2] = '\r';
		p[total - 1] = '\n';
		used += total;
		return failed ? -1 : 0;
	}
	put(number_at, (size_t)(head + NUMBER_END + 1 - number_at));
	put(current_root_name, root_len);
	put("\\", 1);
	if (key_has_lf)
		put_text(key_path, key_len);
	else
		put(key_path, key_len);
	put("\t", 1);
	put_text(name, n);
	put("\r\n", 2);
	return failed ? -1 : 0;
}

/*
 * The lines put from now on by print_held stay in the buffer, to be read
 * back by held_line, until the buffer is written.
 */
void
hold_lines(void)
{
	held_from = used;
	held_empty = HELD_NONE;
}

/*
 * As print_value, for a name of plain ASCII, or an empty one, whose line
 * goes in whole without a write: 1 once it is put; 0 for any other name,
 * and then nothing is counted or put.
 */
int
print_held(const WCHAR *name, DWORD n)
{
	size_t start, total;
	char *p;

	/* The number may grow a digit; "@" takes the empty name's byte. */
	start = (size_t)(head + NUMBER_END + 1 + prefix_len - number_at);
	if (failed || held_from == HELD_NONE || prefix_len == 0 ||
	    start + 1 + (n > 0 ? n : 1) + 2 > sizeof(buf) - used)
		return 0;
	count_line();
	start = (size_t)(head + NUMBER_END + 1 + prefix_len - number_at);
	p = buf + used;
	memcpy(p, number_at, start);
	if (n == 0) {
		held_empty = used - held_from;
		p[start] = '@';
		n = 1;
	} else if (plain_ascii(p + start, name, n) != n) {
		/* Uncounted: the next line writes its number afresh. */
		line_counter--;
		return 0;
	}
	total = start + n + 2;
	p[total - 2] = '\r';
	p[total - 1] = '\n';
	used += total;
	return 1;
}

/*
 * The name of the held line *at bytes after the first, and *at moved to
 * the next; 0 past the last.  Each is its number, a TAB, the key's
 * prefix, the name, which holds no line feed, and CR LF.
 */
int
held_line(size_t *at, const char **name, size_t *n)
{
	const char *p, *end;

	if (held_from == HELD_NONE || held_from + *at >= used)
		return 0;
	p = (const char *)memchr(buf + held_from + *at, '\t', used - held_from - *at);
	p += 1 + prefix_len;
	end = (const char *)memchr(p, '\n', (size_t)(buf + used - p));
	*name = p;
	*n = *at == held_empty ? 0 : (size_t)(end - 1 - p);
	*at = (size_t)(end + 1 - buf) - held_from;
	return 1;
}

/* A value's name in the code page, where it is not plain ASCII. */
static char value_name[VALUE_NAME_SIZE];

/*
 * Raises line_counter and puts the line of a value of the key begin_key
 * named, by its counted UTF-16 name, printed as the narrow registry calls
 * give it.  A name of plain ASCII (most are) goes straight into the
 * buffer behind the line's start; any other is converted first.
 */
int
print_value(const WCHAR *name, DWORD n)
{
	size_t start, total, len;
	int plain;
	char *p;

	count_line();
	start = (size_t)(head + NUMBER_END + 1 + prefix_len - number_at);
	total = start + n + 2;
	if (n > 0 && prefix_len > 0 && total <= sizeof(buf) - used) {
		p = buf + used;
		memcpy(p, number_at, start);
		if (plain_ascii(p + start, name, n) == n) {
			p[total - 2] = '\r';
			p[total - 1] = '\n';
			used += total;
			return failed ? -1 : 0;
		}
	}
	len = to_ansi(value_name, sizeof(value_name), name, n, &plain);
	return put_line(value_name, len, plain);
}
