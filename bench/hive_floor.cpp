/*
 * The floor under rvhive's cost: a plain walk over hivex's own API, each
 * key's subkeys in the hive's order before its values, writing the lines
 * rvhive writes ("N\tROOT\path\tname" and CR LF, "@" for the default
 * value), for names of code page 1252.  It checks nothing rvhive checks
 * (cycles, names held twice, lengths): no listing of a hive can do less.
 *
 *   hive_floor FILE ROOT\PATH
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <hivex.h>

/* The path of the key being walked, root first. */
static char path[65536];
/* The output, written a buffer-full at a time. */
static char out[1 << 16];
static size_t used;
/* The last line's number. */
static long long line;

static void
put(const char *s, size_t n)
{
	if (used + n > sizeof(out)) {
		fwrite(out, 1, used, stdout);
		used = 0;
	}
	if (n > sizeof(out)) {
		fwrite(s, 1, n, stdout);
		return;
	}
	memcpy(out + used, s, n);
	used += n;
}

/* UTF-8 into code page 1252 where it is Latin-1, "?" where not; a line feed as CR LF. */
static size_t
narrow(char *to, const char *s)
{
	const unsigned char *p = (const unsigned char *)s;
	size_t n = 0;

	for (; *p != 0; p++) {
		if (*p < 0x80) {
			if (*p == '\n')
				to[n++] = '\r';
			to[n++] = (char)*p;
		} else if ((*p & 0xE0) == 0xC0 && *p < 0xC4) {
			to[n++] = (char)((*p & 0x1F) << 6 | (p[1] & 0x3F));
			p++;
		} else if ((*p & 0xC0) != 0x80)
			to[n++] = '?';
	}
	return n;
}

static void
walk(hive_h *h, hive_node_h node, size_t len)
{
	hive_node_h *kids = hivex_node_children(h, node);
	hive_value_h *vals;
	char num[24], name[65536];
	size_t i, n;
	char *s;

	for (i = 0; kids != NULL && kids[i] != 0; i++) {
		if ((s = hivex_node_name(h, kids[i])) == NULL)
			continue;
		path[len] = '\\';
		n = narrow(path + len + 1, s);
		free(s);
		walk(h, kids[i], len + 1 + n);
	}
	free(kids);
	vals = hivex_node_values(h, node);
	for (i = 0; vals != NULL && vals[i] != 0; i++) {
		if ((s = hivex_value_key(h, vals[i])) == NULL)
			continue;
		n = narrow(name, s);
		free(s);
		put(num, (size_t)snprintf(num, sizeof(num), "%lld\t", ++line));
		put(path, len);
		put("\t", 1);
		put(n == 0 ? "@" : name, n == 0 ? 1 : n);
		put("\r\n", 2);
	}
	free(vals);
}

int
main(int argc, char **argv)
{
	hive_h *h;

	if (argc != 3 || (h = hivex_open(argv[1], 0)) == NULL) {
		fprintf(stderr, "usage: hive_floor FILE ROOT\\PATH\n");
		return 2;
	}
	snprintf(path, sizeof(path), "%s", argv[2]);
	walk(h, hivex_root(h), strlen(path));
	fwrite(out, 1, used, stdout);
	hivex_close(h);
	return 0;
}
