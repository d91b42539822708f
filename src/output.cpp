#include <errno.h>
#include <string.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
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

static long
write_some(const char *p, size_t n)
{
#ifdef _WIN32
	return _write(output_fd, p, (unsigned)n);
#else
	return (long)write(output_fd, p, n);
#endif
}

/* Writes what is buffered; on failure it is dropped and -1 returned. */
int
flush_output(void)
{
	size_t done = 0;
	long r;

	while (done < used) {
		r = write_some(buf + done, used - done);
		if (r < 0 && errno == EINTR)
			continue;
		if (r <= 0) {
			used = 0;
			return -1;
		}
		done += (size_t)r;
	}
	used = 0;
	return 0;
}

/* Buffers are only written full, so each buffer-full is one write. */
static int
put(const char *s, size_t n)
{
	size_t k;

	while (n > sizeof(buf) - used) {
		k = sizeof(buf) - used;
		memcpy(buf + used, s, k);
		used += k;
		s += k;
		n -= k;
		if (flush_output() < 0)
			return -1;
	}
	memcpy(buf + used, s, n);
	used += n;
	return 0;
}

/* Puts a name as a text-mode stream would: each line feed as CR LF. */
static int
put_text(const char *s, size_t n)
{
	const char *lf;

	while ((lf = (const char *)memchr(s, '\n', n)) != NULL) {
		if (put(s, (size_t)(lf - s)) < 0 || put("\r\n", 2) < 0)
			return -1;
		n -= (size_t)(lf - s) + 1;
		s = lf + 1;
	}
	return put(s, n);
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
	if (put(p, (size_t)(num + sizeof(num) - p)) < 0 ||
	    put(current_root_name, strlen(current_root_name)) < 0 ||
	    put("\\", 1) < 0 ||
	    put_text(path, pathlen) < 0 ||
	    put("\t", 1) < 0 ||
	    put_text(name, strlen(name)) < 0 ||
	    put("\r\n", 2) < 0)
		return -1;
	return 0;
}
