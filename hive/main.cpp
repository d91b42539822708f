/*
 * rvhive's command line and its run: each hive file loaded, walked as
 * regvalues walks a key, under the key it would be loaded at, numbered on
 * from the file before; the files in the roots' order a listing keeps;
 * what could not be read told on standard error.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "output.h"
#include "rvhive.h"
#include "walk.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "args.h"
#endif

static const char usage[] =
    "usage: rvhive [--code-page CP] [--no-logs] [--log LOG]... FILE [KEY]\n"
    "              [[--log LOG]... FILE [KEY]]...\n"
    "Lists the name of every value in each hive FILE, one numbered line a\n"
    "value, as regvalues lists the live registry, under KEY (such as\n"
    "HKLM\\SYSTEM or HKEY_USERS\\S-1-5-21-1-2-3-1001), or by default where\n"
    "Windows loads a hive of the file's name.  A dirty hive is listed with\n"
    "its transaction logs applied to a copy in memory: FILE.LOG1, FILE.LOG2\n"
    "and FILE.LOG beside it, in any case, or those --log names.\n";

static const char *const options_text[] = {
#ifdef _WIN32
	"Names are printed in the system's ANSI code page.\n",
#else
	"  --code-page CP  print names in code page 1252 (the default), 932 or 65001\n",
#endif
	"  --log LOG       a log of the FILE that follows (repeatable); given, none\n"
	"                  are looked for beside that FILE\n"
	"  --no-logs       list every FILE as it stands, its logs not applied\n"
	"  --help          this text\n"
	"  --version       the version\n"
	"Files are listed in the roots' order, HKCC, HKCR, HKLM, HKCU, HKU, those of\n"
	"one root in the order given; no two may be listed at one key or one inside\n"
	"the other.  Quote a KEY in bash: 'HKU\\S-1-5-21-1-2-3-1001'.\n"
	"Exit status: 0 all listed; 1 output not written; 2 usage; 3 names left out;\n"
	"4 a damaged hive listed in part; 5 no hive; 6 a file that cannot be read;\n"
	"7 a dirty hive listed without all its logs' changes;\n"
	"8 this system cannot load hive files.  A run ends with the highest met.\n",
};

/* One hive to list, and where, and its logs. */
struct job {
	const struct arg *file;
	struct place at;
	struct logs logs;
};

/* The roots a listing holds. */
#define ROOTS 5

/* --no-logs: every hive listed as its file stands. */
static int no_logs;

/* Text for standard output, written where the listing goes. */
static int
put_text(const char *s)
{
	size_t n = strlen(s);
	int k;

	while (n > 0) {
		if ((k = _write(output_fd, s, (unsigned)n)) <= 0)
			return HV_WRITE;
		s += k;
		n -= (size_t)k;
	}
	return HV_OK;
}

static int
bad_usage(const char *why, const char *what)
{
	say(why, what);
	fputs(usage, stderr);
	return HV_USAGE;
}

/* The reason a hive's load failed, said; the status it ends with. */
static int
refused(const struct arg *file, LONG st)
{
	char why[256];

	if (st == ERROR_BADDB || st == ERROR_REGISTRY_CORRUPT ||
	    st == ERROR_NOT_REGISTRY_FILE) {
		if (!no_hive_reason(file, why, sizeof(why)))
			snprintf(why, sizeof(why), "its cells cannot be read as a hive's");
		say("%s: is no hive that can be read: %s; nothing of it is listed", file->bytes, why);
		return HV_NO_HIVE;
	}
	if (st == ERROR_SHARING_VIOLATION) {
		say("%s: is in use: the system has it loaded; save a copy with reg save and list that",
		    file->bytes);
		return HV_NO_FILE;
	}
	system_message(st, why, sizeof(why));
	say("%s: cannot be read: %s", file->bytes, why);
	return HV_NO_FILE;
}

/* What a load left out, said; the status it ends with. */
static int
told(const struct arg *file, const struct faults *f)
{
	unsigned long bad = f->lists + f->cells + f->loops + f->deep + f->twice;
	int st = HV_OK;

	if (f->names + f->long_names > 0) {
		say("%s: %lu names could not be converted, and %lu are longer than the registry takes: "
		    "they are left out with what they name, the rest is listed",
		    file->bytes, f->names, f->long_names);
		st = HV_NAMES;
	}
	if (f->unsafe > 0) {
		say("%s: is damaged: its bins cannot all be read, and it is read as far as they can be, "
		    "skipping the rest (hivex's unsafe mode): what is listed is what could be read",
		    file->bytes);
		st = HV_DAMAGED;
	}
	if (bad > 0) {
		say("%s: is damaged, and is listed in part: %lu lists and %lu keys or values could not "
		    "be read, %lu keys were met again (a cycle, or a key of two parents), %lu lie "
		    "deeper than 512 levels and %lu names were held twice by one key",
		    file->bytes, f->lists, f->cells, f->loops, f->deep, f->twice);
		st = HV_DAMAGED;
	}
	return st;
}

static int
list_hive(const struct job *j)
{
	struct faults f;
	HKEY key;
	int dirty, r;
	LONG st = load_hive(j->file, &j->logs, &key, &f, &dirty);

	/*
	 * A loader that answers success with a key nothing can be asked of
	 * (Wine's is a stub) has loaded nothing: said, not listed as empty.
	 */
	if (st == ERROR_SUCCESS && RegQueryInfoKeyW(key, NULL, NULL, NULL,
	    NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) {
		RegCloseKey(key);
		unload_hive(j->file);
		say("%s: this system cannot load hive files: its loader gives a key that answers nothing "
		    "(Wine's is a stub); list the file on Linux with rvhive, or on Windows", j->file->bytes);
		return HV_NO_LOADER;
	}
	if (st != ERROR_SUCCESS) {
		unload_hive(j->file);
		r = refused(j->file, st);
		return r > dirty ? r : dirty;
	}
	current_root_name = j->at.root;
	r = walk_hive(key, j->at.path);
	unload_hive(j->file);
	if (r == -1)
		return HV_WRITE;
	/* parse_key keeps keys to what the walk prints; one it did not is said. */
	if (r == -2) {
		say("%s: cannot be listed at %s\\%s: the key is longer or deeper than the walk prints",
		    j->file->bytes, j->at.root, j->at.path);
		return HV_USAGE;
	}
	r = told(j->file, &f);
	return r > dirty ? r : dirty;
}

/* Reads the options; the index of the first file, or -1 with *st set. */
static int
read_options(int argc, const struct arg *argv, int *st, struct logs *first)
{
	int i;
	const char *a;

	for (i = 1; i < argc && argv[i].bytes[0] == '-' && argv[i].bytes[1] != '\0'; i++) {
		a = argv[i].bytes;
		if (strcmp(a, "--") == 0)
			return i + 1;
		/* Logs given among the options are the first file's. */
		if (strcmp(a, "--log") == 0) {
			if (i + 1 == argc || first->n == HIVE_LOGS) {
				*st = bad_usage(i + 1 == argc ? "%s needs a log file" :
				    "%s is given too often: a hive takes 8 logs", a);
				return -1;
			}
			first->given[first->n++] = &argv[++i];
			continue;
		}
		if (strcmp(a, "--no-logs") == 0) {
			no_logs = 1;
			continue;
		}
		if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
			*st = put_text(usage) != HV_OK || put_text(options_text[0]) != HV_OK ||
			    put_text(options_text[1]) != HV_OK ? HV_WRITE : HV_OK;
			return -1;
		}
		if (strcmp(a, "--version") == 0) {
			*st = put_text("rvhive " RVHIVE_VERSION "\n");
			return -1;
		}
		if (strcmp(a, "--code-page") == 0 || strcmp(a, "-c") == 0) {
			if (i + 1 == argc) {
				*st = bad_usage("%s needs a code page", a);
				return -1;
			}
			if (set_code_page(argv[++i].bytes) < 0) {
#ifdef _WIN32
				*st = bad_usage("names are printed in the system's code page: %s is not taken", a);
#else
				*st = bad_usage("%s is no code page rvhive has: 1252, 932 or 65001", argv[i].bytes);
#endif
				return -1;
			}
			continue;
		}
		*st = bad_usage("%s is no option", a);
		return -1;
	}
	return i;
}

static int
by_place(const void *a, const void *b)
{
	return place_order(&(*(const struct job *const *)a)->at, &(*(const struct job *const *)b)->at);
}

static void
key_text(const struct place *p, char *out, size_t size)
{
	snprintf(out, size, "%s%s%s", p->root, p->path[0] != '\0' ? "\\" : "", p->path);
}

/*
 * Two hives at one key, or one inside the other, would mix in one
 * listing, values twice or out of order: refused.  Sorted by place, a key
 * comes just before those inside it, so neighbours tell.
 */
static int
places_apart(struct job *jobs, int n)
{
	const struct job **by = (const struct job **)calloc((size_t)n + 1, sizeof(*by));
	char a[sizeof(jobs->at.path) + 24], b[sizeof(a)];
	int i, st = HV_OK;

	if (by == NULL)
		return HV_NO_FILE;
	for (i = 0; i < n; i++)
		by[i] = &jobs[i];
	qsort(by, (size_t)n, sizeof(*by), by_place);
	for (i = 1; i < n && st == HV_OK; i++)
		if (place_within(&by[i - 1]->at, &by[i]->at)) {
			key_text(&by[i - 1]->at, a, sizeof(a));
			key_text(&by[i]->at, b, sizeof(b));
			say("%s at %s and %s at %s overlap: no two hives are listed at one key or one inside "
			    "the other; give one a KEY of its own (UsrClass.dat beside NTUSER.DAT: HKU\\<SID>_Classes)",
			    by[i - 1]->file->bytes, a, by[i]->file->bytes, b);
			fputs(usage, stderr);
			st = HV_USAGE;
		}
	free(by);
	return st;
}

static int
run(int argc, const struct arg *argv, struct job *jobs)
{
	int first, n = 0, i, k, st = HV_OK, r, root, dash;
	char fix[sizeof(jobs->at.path) + 8];

	no_logs = 0;
	if ((first = read_options(argc, argv, &st, &jobs[0].logs)) < 0)
		return st;
	if (no_logs && jobs[0].logs.n > 0)
		return bad_usage("%s is not taken with --no-logs", "--log");
	dash = first > 1 && strcmp(argv[first - 1].bytes, "--") == 0;
	for (i = first; i < argc; i++) {
		if (!dash && strcmp(argv[i].bytes, "--log") == 0) {
			if (i + 1 == argc)
				return bad_usage("%s needs a log file", argv[i].bytes);
			if (no_logs)
				return bad_usage("%s is not taken with --no-logs", argv[i].bytes);
			if (jobs[n].logs.n == HIVE_LOGS)
				return bad_usage("%s is given too often: a hive takes 8 logs", argv[i].bytes);
			jobs[n].logs.given[jobs[n].logs.n++] = &argv[++i];
			continue;
		}
		k = jobs[n].logs.n > 0 ? 0 : parse_key(argv[i].bytes, &jobs[n > 0 ? n - 1 : 0].at);
		if (k < 0)
			return bad_usage("%s names a root but no key a hive can be listed at", argv[i].bytes);
		if (k > 0 && (n == 0 || jobs[n - 1].file != &argv[i - 1]))
			return bad_usage("%s is a key, and no hive file comes before it", argv[i].bytes);
		if (k > 0)
			continue;
		if (!file_there(&argv[i]) && key_run_in(argv[i].bytes, fix, sizeof(fix))) {
			say("%s: no such file; a KEY given unquoted in bash loses its backslash: quote it, as '%s'",
			    argv[i].bytes, fix);
			fputs(usage, stderr);
			return HV_USAGE;
		}
		jobs[n].file = &argv[i];
		jobs[n].logs.none = no_logs;
		default_place(&argv[i], &jobs[n].at);
		n++;
	}
	if (jobs[n].logs.n > 0)
		return bad_usage("--log %s: no hive file follows it", jobs[n].logs.given[0]->bytes);
	if (n == 0)
		return bad_usage("%s", "no hive file is given");
	if ((st = places_apart(jobs, n)) != HV_OK)
		return st;
	/* A loader that cannot load one cannot load the next: the run stops. */
	r = HV_OK;
	for (root = 0; root < ROOTS && r != HV_WRITE && r != HV_NO_LOADER; root++)
		for (i = 0; i < n && r != HV_WRITE && r != HV_NO_LOADER; i++)
			if (root_rank(jobs[i].at.root) == root && (r = list_hive(&jobs[i])) > st)
				st = r;
	/* Flushed after a failed write too: that is what clears the failure. */
	return flush_output() < 0 || r == HV_WRITE ? HV_WRITE : st;
}

int
rvhive_main(int argc, const struct arg *argv)
{
	struct job *jobs = (struct job *)calloc((size_t)argc + 1, sizeof(*jobs));
	int st;

	if (jobs == NULL)
		return HV_NO_FILE;
	st = run(argc, argv, jobs);
	free(jobs);
	return st;
}

#ifdef _WIN32
int
main(void)
{
	int argc = 0, i;
	WCHAR **wargv = split_command_line(GetCommandLineW(), &argc);
	struct arg *args = (struct arg *)calloc((size_t)argc + 1, sizeof(*args));

	if (wargv == NULL || args == NULL)
		return HV_NO_FILE;
	_setmode(_fileno(stdout), _O_BINARY);
	for (i = 0; i < argc; i++) {
		if ((args[i].bytes = ansi_arg(wargv[i])) == NULL)
			return HV_NO_FILE;
		args[i].wide = wargv[i];
	}
	return rvhive_main(argc, args);
}
#endif
