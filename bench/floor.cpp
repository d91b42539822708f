/*
 * The floor under rvdiff's time: each file named read once, a megabyte at
 * a time into one buffer, split at its line feeds and every line hashed
 * without regard to ASCII case, eight bytes a step.  Nothing a comparison
 * of listings, which matches names as the registry does, can take less.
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

/*
 * The small ASCII letters of w in capitals, eight at a time: listings
 * match without regard to case, so every byte's case is looked at.
 */
static uint64_t
capitals(uint64_t w)
{
	return w ^ (((w + 0x1F1F1F1F1F1F1F1Full) ^ (w + 0x0505050505050505ull)) & 0x8080808080808080ull) >> 2;
}

static uint64_t
hash(const char *p, size_t n)
{
	uint64_t h = n, w;
	size_t i;

	for (i = 0; i + 8 <= n; i += 8) {
		memcpy(&w, p + i, 8);
		w = capitals(w);
		h = ((h ^ w) << 23 | (h ^ w) >> 41) * 0x9E3779B97F4A7C15ull;
	}
	/* The last bytes as the last eight's end, where there are as many. */
	if (n >= 8 && i < n) {
		memcpy(&w, p + n - 8, 8);
		w >>= 8 * (8 - (n - i));
	} else {
		w = 0;
		memcpy(&w, p + i, n - i);
	}
	w = capitals(w);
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
