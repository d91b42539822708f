/*
 * rvdiff's commands, chosen by their arguments:
 *
 *   rvdiff [-x PREFIX | -o PREFIX]... [--case] [--code-page CP] OLD NEW
 *                        the values removed from OLD (-) and added in NEW
 *                        (+), numbers aside, case aside as the registry
 *                        takes it; -x leaves a key out, -o keeps only what
 *                        lies below such keys; --case shows the values
 *                        only spelled otherwise (< as OLD has it, > NEW)
 *   rvdiff -c LISTING    whether LISTING is plain, or where a name holding
 *                        a line feed leaves a line in doubt
 *   rvdiff --export csv|jsonl [--host NAME] [--code-page CP] LISTING
 *                        one row a value, in UTF-8
 *   rvdiff --help | --version
 *
 * A file named - is standard input.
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
#define ROOTS (sizeof(short_roots) / sizeof(short_roots[0]))

static const char usage_text[] =
    "usage: rvdiff [-x PREFIX | -o PREFIX]... [--case] [--code-page CP] OLD NEW\r\n"
    "       rvdiff -c LISTING\r\n"
    "       rvdiff --export csv|jsonl [--host NAME] [--code-page CP] LISTING\r\n"
    "       rvdiff --help | --version\r\n";

static const char help_text[] =
    "Compares two regvalues listings value by value, numbers aside, reading them as bytes;\r\n"
    "checks one; or exports one as rows a data tool loads.  A file named - is standard input.\r\n"
    "\r\n"
    "  OLD NEW           print the values removed (-) and added (+), one a line;\r\n"
    "                    paths and names match without regard to case, as the\r\n"
    "                    registry matches them\r\n"
    "  -x PREFIX         leave out a key and what lies below it (repeatable)\r\n"
    "  -o PREFIX         compare only what lies below such keys (repeatable)\r\n"
    "                    A prefix starts with a root: HKLM, HKCU, HKCR, HKU, HKCC or its\r\n"
    "                    full name; case aside.\r\n"
    "  --case            also show each value only spelled otherwise: < as OLD\r\n"
    "                    spells it, > as NEW does\r\n"
    "  -c LISTING        say whether every line is a value's own, or show where names\r\n"
    "                    holding line feeds leave lines in doubt\r\n"
    "  --export FORMAT   write LISTING as csv (RFC 4180) or jsonl, in UTF-8: host,\r\n"
    "                    number, key, name, in_doubt\r\n"
    "  --host NAME       the host column of the export (empty unless given)\r\n"
    "  --code-page CP    the listings' ANSI code page, by which letters past ASCII\r\n"
    "                    match and convert (default: the system's on Windows,\r\n"
    "                    1252 elsewhere)\r\n"
    "\r\n"
    "Exit status: 0 same (or plain), 1 changes (or names hold line feeds), 2 usage,\r\n"
    "3 a file cannot be read or the output written, 4 a file is no whole listing,\r\n"
    "5 compared or exported, but lines are in doubt.\r\n";

/* The listing's code page when none is named. */
#ifdef _WIN32
#define DEFAULT_CODE_PAGE 0
#else
#define DEFAULT_CODE_PAGE 1252
#endif

/* What is wrong, and the usage, on standard error. */
static int
usage(const char *why)
{
	if (why != NULL)
		say("%s", why);
	say("usage: rvdiff [-x PREFIX | -o PREFIX]... [--case] [--code-page CP] OLD NEW | rvdiff -c LISTING | rvdiff --export csv|jsonl [--host NAME] [--code-page CP] LISTING | rvdiff --help");
	return RV_USAGE;
}

/*
 * A prefix as given, its root's short name spelled out; NULL when it
 * names no root (*bad) or there is no memory.  It is folded, and its
 * backslashes at its end dropped, once the code page is known.
 */
static char *
spelled_out(const char *p, int *bad)
{
	const char *root = NULL;
	size_t i, n = 0, k, m;
	char *s;

	*bad = 0;
	for (i = 0; i < ROOTS && root == NULL; i++)
		for (int full = 0; full < 2 && root == NULL; full++) {
			m = strlen(short_roots[i][full]);
			for (k = 0; k < m && (p[k] & ~0x20) == short_roots[i][full][k]; k++)
				;
			/* The full names hold '_', which the fold leaves as it is. */
			if (k == m && (p[m] == '\0' || p[m] == '\\')) {
				root = short_roots[i][1];
				n = full ? 0 : m;
			}
		}
	if (root == NULL) {
		*bad = 1;
		return NULL;
	}
	if ((s = (char *)malloc(strlen(root) + strlen(p + n) + 1)) == NULL)
		return NULL;
	strcpy(s, n > 0 ? root : "");
	strcat(s, p + n);
	return s;
}

/* A listing read, said to be empty where it is. */
static int
read_one(struct listing *l, const struct arg *file)
{
	int st = read_listing(l, file);

	if (st == 0 && l->size == 0)
		say("warning: %s is empty: no value listed (did the listing fail?)", l->name);
	return st;
}

/* Warns where one listing's names are UTF-8 and the other's are not. */
static void
compare_encodings(const struct listing *a, const struct listing *b)
{
	int x = a->utf8, y = b->utf8;

	if ((x == UTF8_ALL && y == UTF8_NOT) || (x == UTF8_NOT && y == UTF8_ALL))
		say("warning: %s is UTF-8 and %s is not: was one re-encoded? Their names past ASCII would all show as removed and added",
		    x == UTF8_ALL ? a->name : b->name, x == UTF8_ALL ? b->name : a->name);
}

static int
check_command(const struct arg *file)
{
	struct listing l;
	int st;

	if ((st = read_one(&l, file)) == 0)
		st = check_listing(&l);
	free_listing(&l);
	return st;
}

/* The code page --code-page names; -1 where it names none this system knows. */
static int
code_page(const char *cp, unsigned *page)
{
	unsigned long n;
	char *end;

	*page = DEFAULT_CODE_PAGE;
	if (cp == NULL)
		return 0;
	if ((n = strtoul(cp, &end, 10)) == 0 || *end != '\0' || n > 65535 || !known_code_page((unsigned)n))
		return -1;
	*page = (unsigned)n;
	return 0;
}

static int
export_command(const struct arg *file, const char *format, const char *host, unsigned page)
{
	struct listing l;
	int st, json = strcmp(format, "jsonl") == 0;

	if (!json && strcmp(format, "csv") != 0)
		return usage("--export takes csv or jsonl");
	hash_as_spelled(1);
	if ((st = read_one(&l, file)) == 0)
		st = export_listing(&l, json, host, page);
	free_listing(&l);
	hash_as_spelled(0);
	return st;
}

static int
compare_command(const struct arg *old_file, const struct arg *new_file, struct prefix *p, size_t n, int spelling)
{
	struct listing a, b;
	size_t i;
	int st;

	for (i = 0; i < n; i++)
		if (fold_prefix(&p[i]) < 0) {
			say("no memory for %s", p[i].given);
			return RV_IO;
		}
	keep_spellings(spelling);
	memset(&b, 0, sizeof(b));
	if ((st = read_one(&a, old_file)) == 0) {
		if ((st = read_one(&b, new_file)) == 0) {
			compare_encodings(&a, &b);
			st = compare_listings(&a, &b, p, n);
		}
		free_listing(&b);
	}
	free_listing(&a);
	return st;
}

/* Whether an argument is a file's name: -, or anything not an option. */
static int
is_file(const char *s)
{
	return s[0] != '-' || strcmp(s, "-") == 0;
}

int
rvdiff_main(int argc, const struct arg *argv)
{
	struct prefix *p = (struct prefix *)calloc((size_t)argc + 1, sizeof(*p));
	const struct arg *files[2];
	const char *format = NULL, *host = NULL, *cp = NULL;
	size_t n = 0, nfiles = 0;
	unsigned page;
	int i, st = -1, check = 0, spelling = 0, bad;

	if (p == NULL)
		return RV_IO;
	if (argc == 2 && (strcmp(argv[1].bytes, "--help") == 0 || strcmp(argv[1].bytes, "--version") == 0)) {
		put_str(argv[1].bytes[2] == 'h' ? usage_text : "rvdiff " RVDIFF_VERSION "\r\n");
		if (argv[1].bytes[2] == 'h') {
			put_str("\r\n");
			put_str(help_text);
		}
		free(p);
		return flush_out() < 0 ? RV_IO : RV_SAME;
	}
	for (i = 1; i < argc && st < 0; i++) {
		const char *a = argv[i].bytes;
		int takes = strcmp(a, "-x") == 0 || strcmp(a, "-o") == 0 || strcmp(a, "--export") == 0 ||
		    strcmp(a, "--host") == 0 || strcmp(a, "--code-page") == 0;

		if (takes && i + 1 >= argc) {
			st = usage(NULL);
		} else if (strcmp(a, "-x") == 0 || strcmp(a, "-o") == 0) {
			p[n].given = argv[++i].bytes;
			p[n].keep = a[1] == 'o';
			if ((p[n].text = spelled_out(p[n].given, &bad)) == NULL) {
				say(bad ? "%s %s names no root key: a prefix starts with HKLM, HKCU, HKCR, HKU, HKCC or a root's full name" :
				    "no memory for %s %s", a, p[n].given);
				st = bad ? usage(NULL) : RV_IO;
			}
			n += p[n].text != NULL;
		} else if (strcmp(a, "--export") == 0) {
			format = argv[++i].bytes;
		} else if (strcmp(a, "--host") == 0) {
			host = argv[++i].bytes;
		} else if (strcmp(a, "--code-page") == 0) {
			cp = argv[++i].bytes;
		} else if (strcmp(a, "-c") == 0) {
			check++;
		} else if (strcmp(a, "--case") == 0) {
			spelling++;
		} else if (is_file(a) && nfiles < 2) {
			files[nfiles++] = &argv[i];
		} else {
			st = usage(NULL);
		}
	}
	if (st >= 0) {
		/* Said already. */
	} else if (check + (format != NULL) > 1 || ((check || format) && (nfiles != 1 || n > 0)) ||
	    (!check && !format && nfiles != 2) || (host && !format) || (cp && check) ||
	    spelling > 1 || (spelling && (check || format))) {
		st = usage(NULL);
	} else if (nfiles == 2 && strcmp(files[0]->bytes, "-") == 0 && strcmp(files[1]->bytes, "-") == 0) {
		st = usage("standard input can be only one of the listings");
	} else if (code_page(cp, &page) < 0) {
		st = usage("--code-page takes the number of a code page this system knows");
	} else if (check) {
		fold_start(page);
		st = check_command(files[0]);
	} else if (format != NULL) {
		fold_start(page);
		st = export_command(files[0], format, host != NULL ? host : "", page);
	} else {
		fold_start(page);
		st = compare_command(files[0], files[1], p, n, spelling);
	}
	while (n > 0)
		free(p[--n].text);
	free(p);
	return st;
}
