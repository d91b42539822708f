/*
 * rvhive: lists the values of hive files as regvalues lists the live
 * registry, each hive under the key it would be loaded at.
 */
#ifndef RVHIVE_H
#define RVHIVE_H

#include <stddef.h>

#include "registry.h"

/* Exit statuses; a run that meets several ends with the highest. */
enum {
	HV_OK = 0,
	HV_WRITE = 1,	/* the output could not be written; the run stops */
	HV_USAGE = 2,	/* the command line is wrong; nothing is listed */
	HV_NAMES = 3,	/* names that could not be converted or are too long: the rest listed */
	HV_DAMAGED = 4,	/* a hive read in part: what could be read listed */
	HV_NO_HIVE = 5,	/* a file that is no hive, or none that can be read: nothing of it listed */
	HV_NO_FILE = 6,	/* a file that cannot be opened or read: nothing of it listed */
	HV_DIRTY = 7,	/* a dirty hive listed without all its logs' changes: what they gave listed */
	HV_NO_LOADER = 8,	/* this system cannot load hive files: the run stops */
};

/* The most logs one hive takes, given or found. */
#define HIVE_LOGS 8

/* A command-line argument: its bytes, and on Windows the UTF-16 it came as. */
struct arg {
	const char *bytes;
	const WCHAR *wide;
};

/* What a hive's loading left out, by cause; unsafe when only skipping what cannot be read opened it. */
struct faults {
	unsigned long lists, cells, loops, deep, names, long_names, twice, unsafe;
};

/* A hive's logs: those given with --log, or none and they are looked for beside it. */
struct logs {
	int none;	/* --no-logs: the hive listed as its file stands */
	int n;
	const struct arg *given[HIVE_LOGS];
};

/* Where a hive is listed: a root's display name and a path below it. */
struct place {
	const char *root;
	char path[1024];
};

int rvhive_main(int argc, const struct arg *argv);

/* places.cpp */
int parse_key(const char *s, struct place *p);
void default_place(const struct arg *file, struct place *p);
const char *base_name(const char *path);
int root_rank(const char *root);
int place_order(const struct place *a, const struct place *b);
int place_within(const struct place *a, const struct place *b);
int key_run_in(const char *s, char *fix, size_t size);
int file_there(const struct arg *file);

/* logs.cpp */
struct image;
int recover_file(const struct arg *file, const struct logs *lg, struct image *im);
void image_drop(struct image *im);

/* load.cpp: the platform's part. */
LONG load_hive(const struct arg *file, const struct logs *lg, HKEY *key, struct faults *f,
    int *dirty);
void unload_hive(const struct arg *file);
int no_hive_reason(const struct arg *file, char *why, size_t size);
#ifndef _WIN32
extern int image_on_disk;
#endif
int header_name(const struct arg *file, char *out, size_t size);
void system_message(LONG status, char *out, size_t size);
int set_code_page(const char *cp);
void say(const char *fmt, ...);

#endif
