/*
 * rvdiff's two commands, chosen by their arguments:
 *
 *   rvdiff [-x PREFIX]... OLD NEW   the values removed from OLD (-) and
 *                                   added in NEW (+), numbers aside
 *   rvdiff -c LISTING               whether LISTING is plain, or where a
 *                                   name holding a line feed leaves a line
 *                                   in doubt
 */
#include <stdlib.h>
#include <string.h>

#include "rvdiff.h"

/* The short names of the roots, as reg.exe takes them, and their own. */
static const char *const short_roots[][2] = {
	{ "HKCC", "HKEY_CURRENT_CONFIG" }, { "HKCR", "HKEY_CLASSES_ROOT" },
	{ "HKLM", "HKEY_LOCAL_MACHINE" }, { "HKCU", "HKEY_CURRENT_USER" },
	{ "HKU", "HKEY_USERS" },
};

static int
usage(void)
{
	say("usage: rvdiff [-x PREFIX]... OLD NEW | rvdiff -c LISTING");
	return RV_USAGE;
}

/* A prefix as given, its root's short name spelled out, no backslash at its end. */
static char *
spelled_out(const char *p)
{
	const char *root = "";
	size_t i, n = 0, k, m;
	char *s;

	for (i = 0; i < sizeof(short_roots) / sizeof(short_roots[0]) && n == 0; i++) {
		m = strlen(short_roots[i][0]);
		for (k = 0; k < m && (p[k] & ~0x20) == short_roots[i][0][k]; k++)
			;
		if (k == m && (p[m] == '\0' || p[m] == '\\')) {
			root = short_roots[i][1];
			n = m;
		}
	}
	if ((s = (char *)malloc(strlen(root) + strlen(p + n) + 1)) == NULL)
		return NULL;
	strcpy(s, root);
	strcat(s, p + n);
	for (k = strlen(s); k > 0 && s[k - 1] == '\\'; k--)
		s[k - 1] = '\0';
	return s;
}

int
rvdiff_main(int argc, const struct arg *argv)
{
	struct listing a, b;
	const char **left_out = (const char **)calloc((size_t)argc + 1, sizeof(*left_out));
	size_t n = 0;
	int i = 1, st;

	memset(&a, 0, sizeof(a));
	memset(&b, 0, sizeof(b));
	if (left_out == NULL)
		return RV_IO;
	if (argc == 3 && strcmp(argv[1].bytes, "-c") == 0) {
		if ((st = read_listing(&a, &argv[2])) == 0)
			st = check_listing(&a);
		free_listing(&a);
		free(left_out);
		return st;
	}
	for (st = 0; i + 1 < argc && strcmp(argv[i].bytes, "-x") == 0; i += 2, n++)
		if ((left_out[n] = spelled_out(argv[i + 1].bytes)) == NULL) {
			st = RV_IO;
			break;
		}
	if (st == 0 && (argc - i != 2 || argv[i].bytes[0] == '-' || argv[i + 1].bytes[0] == '-'))
		st = usage();
	else if (st == 0 && (st = read_listing(&a, &argv[i])) == 0) {
		if ((st = read_listing(&b, &argv[i + 1])) == 0)
			st = compare_listings(&a, &b, left_out, n);
		free_listing(&b);
	}
	free_listing(&a);
	while (n > 0)
		free((void *)left_out[--n]);
	free(left_out);
	return st;
}
