/*
 * rvhive's command line and its run: each hive file loaded, walked as
 * regvalues walks a key, under the key it would be loaded at, numbered on
 * from the file before; what could not be read told on standard error.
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
    "usage: rvhive [--code-page CP] FILE [KEY] [FILE [KEY]]...\n"
    "Lists the name of every value in each hive FILE, one numbered line a\n"
    "value, as regvalues lists the live registry, under KEY (such as\n"
    "HKLM\\SYSTEM or HKEY_USERS\\S-1-5-21-1-2-3-1001), or by default where\n"
    "Windows loads a hive of the file's name.\n";

static const char *const options_text[] = {
#ifdef _WIN32
	"Names are printed in the system's ANSI code page.\n",
#else
	"  --code-page CP  print names in code page 1252 (the default), 932 or 65001\n",
#endif
	"  --help          this text\n"
	"  --version       the version\n"
	"Exit status: 0 all listed; 1 output not written; 2 usage; 3 names left out;\n"
	"4 a damaged hive listed in part; 5 no hive; 6 a file that cannot be read.\n",
};

/* One hive to list, and where. */
struct job {
	const struct arg *file;
	struct place at;
};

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
	LONG st = load_hive(j->file, &key, &f);
	int r;

	/*
	 * A loader that answers success with a key nothing can be asked of
	 * (Wine's is a stub) has loaded nothing: said, not listed as empty.
	 */
	if (st == ERROR_SUCCESS && (st = RegQueryInfoKeyW(key, NULL, NULL, NULL,
	    NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)) != ERROR_SUCCESS)
		RegCloseKey(key);
	if (st != ERROR_SUCCESS) {
		unload_hive(j->file);
		return refused(j->file, st);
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
	return told(j->file, &f);
}

/* Reads the options; the index of the first file, or -1 with *st set. */
static int
read_options(int argc, const struct arg *argv, int *st)
{
	int i;
	const char *a;

	for (i = 1; i < argc && argv[i].bytes[0] == '-' && argv[i].bytes[1] != '\0'; i++) {
		a = argv[i].bytes;
		if (strcmp(a, "--") == 0)
			return i + 1;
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
run(int argc, const struct arg *argv, struct job *jobs)
{
	int first, n = 0, i, k, st = HV_OK, r;

	if ((first = read_options(argc, argv, &st)) < 0)
		return st;
	for (i = first; i < argc; i++) {
		k = parse_key(argv[i].bytes, &jobs[n > 0 ? n - 1 : 0].at);
		if (k < 0)
			return bad_usage("%s names a root but no key a hive can be listed at", argv[i].bytes);
		if (k > 0 && (n == 0 || jobs[n - 1].file != &argv[i - 1]))
			return bad_usage("%s is a key, and no hive file comes before it", argv[i].bytes);
		if (k > 0)
			continue;
		jobs[n].file = &argv[i];
		default_place(&argv[i], &jobs[n].at);
		n++;
	}
	if (n == 0)
		return bad_usage("%s", "no hive file is given");
	for (i = 0, r = HV_OK; i < n && r != HV_WRITE; i++)
		if ((r = list_hive(&jobs[i])) > st)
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
