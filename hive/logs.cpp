/*
 * A dirty hive's logs found beside it or taken from the command line,
 * read, and applied to a copy of the hive in memory; what was applied,
 * and what was not and why, told on standard error.  The hive and its
 * logs are only read: never written, never renamed, nothing left beside
 * them.
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/stat.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "recover.h"
#include "rvhive.h"

/* The longest path of a log found beside a hive. */
#define LOG_PATH 4096

/* A log found beside a hive: its name for messages and, on Windows, to open. */
struct found {
	char bytes[LOG_PATH];
#ifdef _WIN32
	WCHAR wide[LOG_PATH];
#endif
	struct arg a;
};

/* The logs found beside the hive being listed. */
static struct found found[RECOVER_MAX_LOGS];

/* The endings Windows gives a hive's logs, in the order they are taken. */
static const char *const endings[] = { ".LOG1", ".LOG2", ".LOG" };

/* Whether name is base and ending, letters' case aside. */
template <typename C>
static int
is_log(const C *name, const C *base, size_t nb, const char *end)
{
	size_t i;
	unsigned a, b;

	for (i = 0; base[i] != 0 && i < nb; i++) {
		a = (unsigned)name[i];
		b = (unsigned)base[i];
		if (a == 0 || (a != b && (a | 0x20) != (b | 0x20)) ||
		    (a != b && ((a | 0x20) < 'a' || (a | 0x20) > 'z')))
			return 0;
	}
	name += nb;
	for (i = 0; end[i] != '\0'; i++)
		if (name[i] == 0 || ((unsigned)name[i] | 0x20) != ((unsigned)end[i] | 0x20))
			return 0;
	return name[i] == 0;
}

#ifndef _WIN32
/* A file opened to be read, its access time kept where the system lets it; -1 (errno). */
static int
open_in(const char *path, struct stat *st)
{
	/* The times of evidence stay as they were: its access time too. */
	int fd = open(path, O_RDONLY | O_NOATIME);

	if (fd < 0 && errno == EPERM)
		fd = open(path, O_RDONLY);
	if (fd < 0)
		return -1;
	if (fstat(fd, st) != 0 || S_ISDIR(st->st_mode)) {
		errno = EISDIR;
		close(fd);
		return -1;
	}
	return fd;
}

/* Reads up to len bytes of fd into b: how many it read, fewer where the file ends. */
static size_t
read_in(int fd, unsigned char *b, size_t len)
{
	size_t n = 0;
	ssize_t k;

	while (n < len && ((k = read(fd, b + n, len - n)) > 0 || (k < 0 && errno == EINTR)))
		if (k > 0)
			n += (size_t)k;
	return n;
}
#endif

/* Reads a whole file of at most limit bytes: 0, -1 unread (errno), -2 too large. */
static int
read_file(const struct arg *a, size_t limit, unsigned char **out, size_t *size)
{
	unsigned char *b;
	long long len;
#ifdef _WIN32
	size_t n = 0, k;
	FILE *f;

	if ((f = _wfopen((const wchar_t *)a->wide, L"rb")) == NULL)
		return -1;
	len = _fseeki64(f, 0, SEEK_END) == 0 ? _ftelli64(f) : -1;
	_fseeki64(f, 0, SEEK_SET);
	if (len < 0 || (unsigned long long)len > limit) {
		fclose(f);
		return len < 0 ? -1 : -2;
	}
	if ((b = (unsigned char *)malloc((size_t)len + 1)) == NULL) {
		fclose(f);
		errno = ENOMEM;
		return -1;
	}
	while (n < (size_t)len && (k = fread(b + n, 1, (size_t)len - n, f)) > 0)
		n += k;
	fclose(f);
	*size = n;
#else
	struct stat st;
	int fd;

	if ((fd = open_in(a->bytes, &st)) < 0)
		return -1;
	len = (long long)st.st_size;
	if (len < 0 || (unsigned long long)len > limit) {
		close(fd);
		return len < 0 ? -1 : -2;
	}
	if ((b = (unsigned char *)malloc((size_t)len + 1)) == NULL) {
		close(fd);
		errno = ENOMEM;
		return -1;
	}
	*size = read_in(fd, b, (size_t)len);
	close(fd);
#endif
	*out = b;
	return 0;
}

#ifndef _WIN32
/*
 * Makes the pages of memory about to be written at once, not a fault at
 * each: what the system cannot do is done by the faults anyway.
 */
static void
prefault(unsigned char *p, size_t n)
{
#ifdef MADV_POPULATE_WRITE
	uintptr_t a = (uintptr_t)p / 4096 * 4096;

	if (n > 0)
		madvise((void *)a, (uintptr_t)p + n - a, MADV_POPULATE_WRITE);
#else
	(void)p;
	(void)n;
#endif
}

/* The bytes a log is read on by, and let go of by, at least: a huge page. */
#define PIECE (2UL << 20)

/* A log read in pieces into memory it reserved: what is read of it, and what let go. */
struct source {
	int fd;
	unsigned char *map;	/* the memory reserved */
	size_t len;		/* its bytes */
	size_t have;		/* bytes read */
	size_t freed;		/* bytes let go of, from its second page */
};

/* The logs of the hive being recovered, as read. */
static struct source sources[RECOVER_MAX_LOGS];

/*
 * Reads a log on to to, a piece at a time, and lets go of what lies below
 * from: recovery reads a log's entries once, in order, and only its first
 * page again.  Where the file ends early, the log ends there.
 */
static void
read_on(struct rlog *l, size_t from, size_t to)
{
	struct source *s = (struct source *)l->src;
	unsigned char *b = (unsigned char *)l->b;
	size_t want, k;

	if (to > s->have) {
		want = (to + PIECE - 1) / PIECE * PIECE;
		if (want > l->size)
			want = l->size;
		prefault(b + s->have, want - s->have);
		k = read_in(s->fd, b + s->have, want - s->have);
		s->have += k;
		if (s->have < want)
			l->size = s->have;
	}
	from = from / 4096 * 4096;
	if (from > s->have)
		from = s->have / 4096 * 4096;
	if (from >= s->freed + PIECE) {
		madvise(b + s->freed, from - s->freed, MADV_DONTNEED);
		s->freed = from;
	}
}

/* Opens a log of at most limit bytes to be read in pieces: 0, -1 unread (errno), -2 too large. */
static int
open_log(const struct arg *a, size_t limit, struct rlog *l, struct source *s)
{
	struct stat st;
	void *b;
	int fd;

	if ((fd = open_in(a->bytes, &st)) < 0)
		return -1;
	if (st.st_size < 0 || (unsigned long long)st.st_size > limit) {
		close(fd);
		return st.st_size < 0 ? -1 : -2;
	}
	/* Reserved a piece beyond, so that the log begins at a huge page's start. */
	s->len = (size_t)st.st_size + PIECE;
	b = mmap(NULL, s->len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
	    -1, 0);
	if (b == MAP_FAILED) {
		close(fd);
		errno = ENOMEM;
		return -1;
	}
	s->map = (unsigned char *)b;
	b = s->map + (PIECE - (uintptr_t)s->map % PIECE) % PIECE;
#ifdef MADV_HUGEPAGE
	madvise(b, (size_t)st.st_size, MADV_HUGEPAGE);
#endif
	s->fd = fd;
	s->have = 0;
	s->freed = 4096;
	l->b = (const unsigned char *)b;
	l->size = (size_t)st.st_size;
	l->need = read_on;
	l->src = s;
	/* Its header's page alone: recovery asks for the rest as it goes. */
	s->have = read_in(fd, (unsigned char *)b, l->size < 4096 ? l->size : 4096);
	if (s->have < 4096)
		l->size = s->have;
	return 0;
}

static void
close_log(struct rlog *l)
{
	struct source *s = (struct source *)l->src;

	munmap(s->map, s->len);
	close(s->fd);
}

/*
 * The hive read into a file in memory of the most bytes a recovered hive
 * may hold, mapped shared, so that its pages are held once: the logs are
 * applied there, and the loader maps the same pages.  0, -1 unread
 * (errno), -2 too large, 1 when there is no such file here.
 */
static int
map_image(const struct arg *file, struct image *im)
{
	size_t cap = 4096 + RECOVER_MAX_BINS;
	struct stat st;
	void *b;
	int fd, mfd;

	if ((fd = open_in(file->bytes, &st)) < 0)
		return -1;
	if (st.st_size < 0 || (unsigned long long)st.st_size > cap) {
		close(fd);
		return st.st_size < 0 ? -1 : -2;
	}
	if ((mfd = memfd_create("rvhive-recovered", MFD_CLOEXEC)) < 0) {
		close(fd);
		return 1;
	}
	if (ftruncate(mfd, (off_t)cap) != 0 ||
	    (b = mmap(NULL, cap, PROT_READ | PROT_WRITE, MAP_SHARED, mfd, 0)) == MAP_FAILED) {
		close(mfd);
		close(fd);
		return 1;
	}
	im->b = (unsigned char *)b;
	prefault(im->b, (size_t)st.st_size);
	im->size = read_in(fd, im->b, (size_t)st.st_size);
	im->cap = cap;
	im->mapped = 1;
	im->fd = mfd;
	close(fd);
	return 0;
}
#endif

/* Gives up an image: its memory, and its file in memory where it has one. */
void
image_drop(struct image *im)
{
#ifndef _WIN32
	if (im->mapped) {
		if (im->b != NULL)
			munmap(im->b, im->cap);
		close(im->fd);
		im->mapped = 0;
	} else
#endif
		free(im->b);
	im->b = NULL;
}

/* The folder of a path, with its separator, and where its last name begins. */
static size_t
folder_of(const char *path)
{
	size_t i, at = 0;

	for (i = 0; path[i] != '\0'; i++)
		if (path[i] == '/' || path[i] == '\\')
			at = i + 1;
	return at;
}

#ifdef _WIN32
static int
find_logs(const struct arg *file)
{
	WCHAR pat[LOG_PATH];
	WIN32_FIND_DATAW d;
	HANDLE h;
	size_t i, at = 0, nb;
	int n = 0, e;

	for (i = 0; file->wide[i] != 0; i++)
		if (file->wide[i] == '/' || file->wide[i] == '\\')
			at = i + 1;
	nb = i - at;
	if (i + 2 >= LOG_PATH)
		return 0;
	for (e = 0; e < 3; e++) {
		memcpy(pat, file->wide, at * sizeof(WCHAR));
		pat[at] = '*';
		pat[at + 1] = 0;
		if ((h = FindFirstFileW(pat, &d)) == INVALID_HANDLE_VALUE)
			return n;
		do {
			struct found *f = &found[n];
			if (n == RECOVER_MAX_LOGS || !is_log(d.cFileName, file->wide + at, nb, endings[e]) ||
			    at + lstrlenW(d.cFileName) + 1 >= LOG_PATH)
				continue;
			memcpy(f->wide, file->wide, at * sizeof(WCHAR));
			lstrcpyW(f->wide + at, d.cFileName);
			memcpy(f->bytes, file->bytes, folder_of(file->bytes));
			if (WideCharToMultiByte(CP_ACP, 0, d.cFileName, -1, f->bytes + folder_of(file->bytes),
			    (int)(LOG_PATH - folder_of(file->bytes)), NULL, NULL) == 0)
				continue;
			f->a.bytes = f->bytes;
			f->a.wide = f->wide;
			n++;
		} while (FindNextFileW(h, &d));
		FindClose(h);
	}
	return n;
}
#else
static int
by_name(const void *a, const void *b)
{
	return strcmp(((const struct found *)a)->bytes, ((const struct found *)b)->bytes);
}

/* A folder opened to be listed, its access time kept where the system lets it. */
static DIR *
open_folder(const char *path)
{
	int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOATIME);
	DIR *dp;

	if (fd < 0 && errno == EPERM)
		fd = open(path, O_RDONLY | O_DIRECTORY);
	if (fd < 0)
		return NULL;
	if ((dp = fdopendir(fd)) == NULL)
		close(fd);
	return dp;
}

/* The logs beside file, by listing its folder: a disk image keeps any case. */
static int
find_logs(const struct arg *file)
{
	size_t at = folder_of(file->bytes), nb = strlen(file->bytes) - at;
	char dir[LOG_PATH];
	struct dirent *d;
	DIR *dp;
	int n = 0, e, from;

	if (at + 1 >= LOG_PATH)
		return 0;
	memcpy(dir, file->bytes, at);
	dir[at] = '\0';
	for (e = 0; e < 3; e++) {
		if ((dp = open_folder(at > 0 ? dir : ".")) == NULL)
			return n;
		from = n;
		while ((d = readdir(dp)) != NULL && n < RECOVER_MAX_LOGS) {
			size_t len = strlen(d->d_name);
			if (!is_log(d->d_name, file->bytes + at, nb, endings[e]) || at + len >= LOG_PATH)
				continue;
			memcpy(found[n].bytes, dir, at);
			memcpy(found[n].bytes + at, d->d_name, len + 1);
			found[n].a.bytes = found[n].bytes;
			found[n].a.wide = NULL;
			n++;
		}
		closedir(dp);
		/* Two of one ending, as a folder that keeps case may hold, in a fixed order. */
		qsort(found + from, (size_t)(n - from), sizeof(found[0]), by_name);
		for (int i = from; i < n; i++)
			found[i].a.bytes = found[i].bytes;
	}
	return n;
}
#endif

/* What became of one log, said. */
static void
tell_log(const char *name, const struct rlog *l)
{
	switch (l->fate) {
	case LOG_APPLIED:
		if (l->entries > 0)
			say("%s: applied: %lu %s, numbered %lu to %lu, %lu pages", name, l->entries,
			    l->entries == 1 ? "entry" : "entries", (unsigned long)l->first,
			    (unsigned long)l->last, l->pages);
		else
			say("%s: applied: %lu pages of 512 bytes", name, l->pages);
		break;
	case LOG_SHORT:
		if (l->entries > 0)
			say("%s: applied in part: %lu %s, numbered %lu to %lu, %lu pages; then %s",
			    name, l->entries, l->entries == 1 ? "entry" : "entries", (unsigned long)l->first,
			    (unsigned long)l->last, l->pages, l->why);
		else if (l->pages > 0)
			say("%s: applied in part: %lu pages of 512 bytes; then %s", name, l->pages, l->why);
		else
			say("%s: not applied: %s", name, l->why);
		break;
	default:
		say("%s: not applied: %s", name, l->why);
	}
}

/* Why a hive is dirty, for its messages. */
static void
dirt(const struct image *im, char *out, size_t size)
{
	if (im->state == HIVE_CHECKSUM)
		snprintf(out, size, "its header's checksum is wrong");
	else
		snprintf(out, size, "its sequence numbers are %lu and %lu",
		    (unsigned long)im->seq1, (unsigned long)im->seq2);
}

/* The logs of a dirty hive read, applied and told; the status it ends with. */
static int
apply_logs(const struct arg *file, const struct logs *lg, struct image *im)
{
	const struct arg *names[RECOVER_MAX_LOGS];
	struct rlog logs[RECOVER_MAX_LOGS];
	char why[160];
	int n = 0, i, k, r, st = HV_OK;

	if (lg->n > 0)
		for (n = 0; n < lg->n && n < RECOVER_MAX_LOGS; n++)
			names[n] = lg->given[n];
	else
		for (k = find_logs(file); n < k; n++)
			names[n] = &found[n].a;
	for (i = k = 0; i < n; i++) {
		memset(&logs[k], 0, sizeof(logs[k]));
#ifdef _WIN32
		r = read_file(names[i], RECOVER_MAX_LOG, (unsigned char **)&logs[k].b, &logs[k].size);
#else
		r = open_log(names[i], RECOVER_MAX_LOG, &logs[k], &sources[k]);
#endif
		if (r == 0) {
			names[k++] = names[i];
			continue;
		}
		if (r == -2)
			say("%s: not applied: it is larger than the %lu MiB a log may be", names[i]->bytes,
			    RECOVER_MAX_LOG >> 20);
		else
			say("%s: not applied: it cannot be read: %s", names[i]->bytes, strerror(errno));
		st = HV_DIRTY;
	}
	n = k;
	r = recover_hive(im, logs, n);
	dirt(im, why, sizeof(why));
	if (r < 0)
		say("%s: %s, and no log of it holds a sound copy of its header", file->bytes, why);
	else if (n == 0)
		say("%s: is dirty (%s) and no log of it is %s: listed as its file stands, without "
		    "the changes only its logs hold", file->bytes, why,
		    lg->n > 0 ? "readable" : "beside it (.LOG1, .LOG2 or .LOG)");
	else if (im->whole)
		say("%s: is dirty (%s): listed with its logs applied", file->bytes, why);
	else
		say("%s: is dirty (%s) and is listed only as far as its logs recover it: %s",
		    file->bytes, why, im->why);
	for (i = 0; i < n; i++) {
		tell_log(names[i]->bytes, &logs[i]);
#ifdef _WIN32
		free((void *)logs[i].b);
#else
		close_log(&logs[i]);
#endif
	}
	if (r < 0) {
		image_drop(im);
		return HV_OK;
	}
	return im->whole && st == HV_OK ? HV_OK : HV_DIRTY;
}

/*
 * A dirty hive's image, in im->b, with its logs applied unless lg says
 * none; im->b is NULL for a clean hive, which is loaded as it stands.
 * The status it ends with: HV_DIRTY when the image is not the hive as
 * its logs leave it.
 */
int
recover_file(const struct arg *file, const struct logs *lg, struct image *im)
{
	unsigned char head[4096];
	char why[160];
	size_t n = 0, k;
	int r;
	FILE *f;

	memset(im, 0, sizeof(*im));
#ifdef _WIN32
	f = _wfopen((const wchar_t *)file->wide, L"rb");
#else
	int fd = open(file->bytes, O_RDONLY | O_NOATIME);
	if (fd < 0 && errno == EPERM)
		fd = open(file->bytes, O_RDONLY);
	f = fd < 0 ? NULL : fdopen(fd, "rb");
	if (f == NULL && fd >= 0)
		close(fd);
#endif
	if (f == NULL)
		return HV_OK;
	while (n < sizeof(head) && (k = fread(head + n, 1, sizeof(head) - n, f)) > 0)
		n += k;
	fclose(f);
	if (hive_state(head, n) == HIVE_CLEAN)
		return HV_OK;
#ifdef _WIN32
	r = read_file(file, 4096 + RECOVER_MAX_BINS, &im->b, &im->size);
#else
	if (image_on_disk || (r = map_image(file, im)) > 0)
		r = read_file(file, 4096 + RECOVER_MAX_BINS, &im->b, &im->size);
#endif
	if (r < 0) {
		im->b = NULL;
		if (r == -2)
			say("%s: is dirty, and larger than the %lu MiB a hive may be to be recovered: "
			    "listed as its file stands", file->bytes, (RECOVER_MAX_BINS >> 20) + 1);
		return r == -2 ? HV_DIRTY : HV_OK;
	}
	if (!im->mapped)
		im->cap = im->size;
	if (!lg->none)
		return apply_logs(file, lg, im);
	recover_hive(im, NULL, 0);
	dirt(im, why, sizeof(why));
	if (im->state == HIVE_CHECKSUM) {
		image_drop(im);
		return HV_OK;
	}
	say("%s: is dirty (%s): listed as its file stands (--no-logs), without the changes only "
	    "its logs hold", file->bytes, why);
	return HV_DIRTY;
}
