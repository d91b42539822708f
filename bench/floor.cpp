/*
 * The floor under rvdiff's time: each file named read once, a megabyte at
 * a time into one buffer, split at its line feeds and every line hashed,
 * eight bytes a step.  Nothing a comparison of listings does can take less.
 * Prints the lines and a sum of their hashes, so that none is skipped.
 *
 *   rvdiff_floor FILE...
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static uint64_t
hash(const char *p, size_t n)
{
	uint64_t h = n, w;
	size_t i;

	for (i = 0; i + 8 <= n; i += 8) {
		memcpy(&w, p + i, 8);
		h = ((h ^ w) << 23 | (h ^ w) >> 41) * 0x9E3779B97F4A7C15ull;
	}
	w = 0;
	memcpy(&w, p + i, n - i);
	h = ((h ^ w) << 23 | (h ^ w) >> 41) * 0x9E3779B97F4A7C15ull;
	return h ^ h >> 29;
}

int
main(int argc, char **argv)
{
	static char buf[(1 << 20) + (1 << 20)];
	uint64_t sum = 0, lines = 0;
	size_t carry;
	ssize_t k;
	char *p, *lf, *end;
	int i, fd;

	for (i = 1; i < argc; i++) {
		if ((fd = open(argv[i], O_RDONLY)) < 0) {
			perror(argv[i]);
			return 1;
		}
		carry = 0;
		while ((k = read(fd, buf + carry, 1 << 20)) > 0) {
			end = buf + carry + k;
			for (p = buf; (lf = (char *)memchr(p, '\n', (size_t)(end - p))) != NULL; p = lf + 1, lines++)
				sum += hash(p, (size_t)(lf - p));
			/* A line longer than the buffer is no listing's: it is dropped. */
			carry = (size_t)(end - p) <= 1 << 20 ? (size_t)(end - p) : 0;
			memmove(buf, p, carry);
		}
		close(fd);
	}
	printf("%llu lines, %016llx\n", (unsigned long long)lines, (unsigned long long)sum);
	return 0;
}
