#include <string.h>
#ifdef _WIN32
#include <io.h>
#else
#include "memregistry.h"
#endif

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

static void
write_buffer(void)
{
	size_t done = 0;
	int r;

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
 * Raises line_counter and puts the line "%lld\t%s\\%s\t%s\n" for a value of
 * the key at path, with "@" for the unnamed default value.
 */
int
print_value_line(const char *path, size_t pathlen, const char *name)
{
	char num[24], *p = num + sizeof(num);
	unsigned long long n = (unsigned long long)++line_counter;

	*--p = '\t';
	do
		*--p = (char)('0' + n % 10);
	while ((n /= 10) > 0);
	if (*name == '\0')
		name = "@";
	put(p, (size_t)(num + sizeof(num) - p));
	put(current_root_name, strlen(current_root_name));
	put("\\", 1);
	put_text(path, pathlen);
	put("\t", 1);
	put_text(name, strlen(name));
	put("\r\n", 2);
	return failed ? -1 : 0;
}
