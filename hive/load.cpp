/*
 * The platform's part: loading a hive and giving it up, reading a file's
 * first bytes to tell why it is no hive, the system's messages, and
 * standard error.  On Windows a hive is loaded by the system's own parser,
 * RegLoadAppKeyW, from a copy, so that the file listed is never written;
 * natively the in-memory registry reads it with hivex behind the same
 * call, and tells what it left out.  A dirty hive is recovered from its
 * logs in memory first, and its image is what is loaded: on Windows
 * written to the copy, natively to a file in memory.
 */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "memregistry_control.h"
#endif
#include "recover.h"
#include "rvhive.h"

/* A hive's header: its first 4,096 bytes. */
#define HEADER_SIZE 4096

static FILE *
open_file(const struct arg *file)
{
#ifdef _WIN32
	return _wfopen((const wchar_t *)file->wide, L"rb");
#else
	/* Evidence keeps its times: its access time too, where the system lets it. */
	int fd = open(file->bytes, O_RDONLY | O_NOATIME);
	FILE *f;

	if (fd < 0 && errno == EPERM)
		fd = open(file->bytes, O_RDONLY);
	if (fd < 0 || (f = fdopen(fd, "rb")) == NULL) {
		if (fd >= 0)
			close(fd);
		return NULL;
	}
	return f;
#endif
}

static uint32_t
le32(const unsigned char *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
	    (uint32_t)p[3] << 24;
}

/* The file's first bytes, up to a header's, and its size; -1 unread. */
static long
read_head(const struct arg *file, unsigned char *buf, long long *size)
{
	FILE *f = open_file(file);
	size_t n;

	if (f == NULL)
		return -1;
	n = fread(buf, 1, HEADER_SIZE, f);
#ifdef _WIN32
	*size = _fseeki64(f, 0, SEEK_END) == 0 ? _ftelli64(f) : -1;
#else
	*size = fseeko(f, 0, SEEK_END) == 0 ? (long long)ftello(f) : -1;
#endif
	fclose(f);
	return (long)n;
}

/*
 * Tells why a file that was refused is no hive, from its header: 1 with
 * why set when the header shows it, 0 when it does not.
 */
int
no_hive_reason(const struct arg *file, char *why, size_t size)
{
	unsigned char h[HEADER_SIZE];
	long long file_size;
	long n = read_head(file, h, &file_size);
	uint32_t sum = 0;
	int i;

	if (n < 0)
		return 0;
	if (n < 4 || memcmp(h, "regf", 4) != 0) {
		snprintf(why, size, "it does not begin as a hive does, with \"regf\"");
		return 1;
	}
	if (n < HEADER_SIZE) {
		snprintf(why, size, "it is cut short: %ld bytes, less than a hive's header", n);
		return 1;
	}
	for (i = 0; i < 127; i++)
		sum ^= le32(h + 4 * i);
	if (sum != le32(h + 508)) {
		snprintf(why, size, "the checksum of its header is wrong");
		return 1;
	}
	if (file_size >= 0 && (long long)le32(h + 40) > file_size - HEADER_SIZE) {
		snprintf(why, size, "it is cut short: its header counts %lu bytes of keys, the file holds %lld",
		    (unsigned long)le32(h + 40), file_size - HEADER_SIZE);
		return 1;
	}
	return 0;
}

/*
 * The file name a hive's header records, after its last backslash, with
 * '?' for what is not ASCII: 1 when there is one.
 */
int
header_name(const struct arg *file, char *out, size_t size)
{
	unsigned char h[HEADER_SIZE];
	long long file_size;
	long n = read_head(file, h, &file_size);
	size_t k = 0, i;

	if (n < 0x70 || memcmp(h, "regf", 4) != 0 || size == 0)
		return 0;
	for (i = 0x30; i < 0x70; i += 2) {
		unsigned c = h[i] | h[i + 1] << 8;
		if (c == 0)
			break;
		if (c == '\\' || c == '/')
			k = 0;
		else if (k + 1 < size)
			out[k++] = c < 0x80 ? (char)c : '?';
	}
	out[k] = '\0';
	return k > 0;
}

void
say(const char *fmt, ...)
{
	va_list ap;

	fputs("rvhive: ", stderr);
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	fputs("\n", stderr);
	fflush(stderr);
}

#ifdef _WIN32
/* The copy of the hive being listed, which the system loads. */
static WCHAR copy_name[MAX_PATH + 1];

/* Writes a recovered image to the copy, in place of the file's bytes. */
static BOOL
write_copy(const struct image *im)
{
	HANDLE h = CreateFileW(copy_name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
	    FILE_ATTRIBUTE_NORMAL, NULL);
	size_t at = 0;
	DWORD k;
	BOOL ok = h != INVALID_HANDLE_VALUE;

	while (ok && at < im->size) {
		k = im->size - at > 0x40000000 ? 0x40000000 : (DWORD)(im->size - at);
		ok = WriteFile(h, im->b + at, k, &k, NULL) && k > 0;
		at += k;
	}
	if (h != INVALID_HANDLE_VALUE && !CloseHandle(h))
		ok = FALSE;
	return ok;
}

/* The hive loaded from a copy: of its file, or of the image recovered. */
static LONG
load_copy(const struct arg *file, const struct image *im, HKEY *key)
{
	WCHAR dir[MAX_PATH + 1];
	LONG st;

	copy_name[0] = 0;
	if (GetTempPathW(MAX_PATH + 1, dir) == 0 ||
	    GetTempFileNameW(dir, (const WCHAR *)L"rvh", 0, copy_name) == 0)
		return (LONG)GetLastError();
	if (im->b != NULL ? !write_copy(im) : !CopyFileW(file->wide, copy_name, FALSE)) {
		st = (LONG)GetLastError();
		DeleteFileW(copy_name);
		copy_name[0] = 0;
		return st;
	}
	SetFileAttributesW(copy_name, FILE_ATTRIBUTE_NORMAL);
	return RegLoadAppKeyW(copy_name, key, KEY_READ, 0, 0);
}

LONG
load_hive(const struct arg *file, const struct logs *lg, HKEY *key, struct faults *f,
    int *dirty)
{
	struct image im;
	LONG st;

	memset(f, 0, sizeof(*f));
	*dirty = recover_file(file, lg, &im);
	st = load_copy(file, &im, key);
	image_drop(&im);
	return st;
}

/* The system unloads an app hive when its last key closes; its copy goes then. */
void
unload_hive(const struct arg *file)
{
	static const wchar_t *const logs[] = { L"", L".LOG", L".LOG1", L".LOG2" };
	WCHAR name[MAX_PATH + 8];
	size_t i;

	(void)file;
	if (copy_name[0] == 0)
		return;
	for (i = 0; i < sizeof(logs) / sizeof(logs[0]); i++) {
		lstrcpyW(name, copy_name);
		lstrcatW(name, (const WCHAR *)logs[i]);
		DeleteFileW(name);
	}
	copy_name[0] = 0;
}

void
system_message(LONG status, char *out, size_t size)
{
	DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM |
	    FORMAT_MESSAGE_IGNORE_INSERTS, NULL, (DWORD)status, 0, out,
	    (DWORD)size, NULL);

	while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r' ||
	    out[n - 1] == ' ' || out[n - 1] == '.'))
		out[--n] = '\0';
	if (n == 0)
		snprintf(out, size, "error %ld", (long)status);
}

/* The output's code page is the system's. */
int
set_code_page(const char *cp)
{
	(void)cp;
	return -1;
}
#else
/* Set by tests: a recovered image goes to a temporary file, as on Windows. */
int image_on_disk;

/* The temporary file a recovered image is loaded from, removed with the hive. */
static char copy_path[4096];

/* Writes all of an image to fd: 0, or -1. */
static int
write_all(int fd, const struct image *im)
{
	size_t at = 0;
	ssize_t k;

	while (at < im->size && (k = write(fd, im->b + at, im->size - at)) > 0)
		at += (size_t)k;
	return at < im->size ? -1 : 0;
}

/*
 * A recovered image in a file only this process sees, which goes with
 * it however it ends: a file in memory, named by its descriptor; the
 * image built there already is cut to its size and unmapped, so that
 * its pages are held once, by the loader's mapping.  Where there is
 * none, a temporary file that goes when the hive is given up.
 */
static int
image_file(struct image *im, char *name, size_t size)
{
	const char *tmp = getenv("TMPDIR");
	int fd;

	if (im->mapped) {
		munmap(im->b, im->cap);
		im->b = NULL;
		fd = im->fd;
		im->mapped = 0;
		if (ftruncate(fd, (off_t)im->size) != 0) {
			close(fd);
			return -1;
		}
		snprintf(name, size, "/proc/self/fd/%d", fd);
		return fd;
	}
	fd = image_on_disk ? -1 : memfd_create("rvhive-recovered", MFD_CLOEXEC);
	if (fd >= 0) {
		if (write_all(fd, im) < 0) {
			close(fd);
			return -1;
		}
		snprintf(name, size, "/proc/self/fd/%d", fd);
		return fd;
	}
	snprintf(copy_path, sizeof(copy_path), "%s/rvhive-XXXXXX", tmp != NULL && *tmp != '\0' ? tmp : P_tmpdir);
	if ((fd = mkstemp(copy_path)) < 0) {
		copy_path[0] = '\0';
		return -1;
	}
	if (write_all(fd, im) < 0) {
		close(fd);
		unlink(copy_path);
		copy_path[0] = '\0';
		return -1;
	}
	snprintf(name, size, "%s", copy_path);
	return fd;
}

LONG
load_hive(const struct arg *file, const struct logs *lg, HKEY *key, struct faults *f,
    int *dirty)
{
	struct memreg_hive_faults m;
	struct image im;
	std::u16string w;
	char name[sizeof(copy_path)];
	int fd = -1;
	LONG st;

	memset(f, 0, sizeof(*f));
	*dirty = recover_file(file, lg, &im);
	if (im.b != NULL && (fd = image_file(&im, name, sizeof(name))) < 0) {
		image_drop(&im);
		return ERROR_NOT_ENOUGH_MEMORY;
	}
	image_drop(&im);
	/* Bytes that are no UTF-8 pass as units the registry turns back. */
	if (fd >= 0)
		memreg::from_utf8(name, strlen(name), w, true);
	else
		memreg::from_utf8(file->bytes, strlen(file->bytes), w, true);
	/* A listing asks millions of calls, which no one reads back. */
	memreg::keep_calls(false);
	st = RegLoadAppKeyW(w.c_str(), key, KEY_READ, 0, 0);
	if (fd >= 0)
		close(fd);
	memreg_last_faults(&m);
	f->lists = m.lists;
	f->cells = m.cells;
	f->loops = m.loops;
	f->deep = m.deep;
	f->names = m.names;
	f->long_names = m.long_names;
	f->twice = m.twice;
	f->unsafe = m.unsafe;
	return st;
}

/* A temporary copy goes when its hive is given up, as on Windows. */
void
unload_hive(const struct arg *file)
{
	(void)file;
	if (copy_path[0] != '\0')
		unlink(copy_path);
	copy_path[0] = '\0';
}

void
system_message(LONG status, char *out, size_t size)
{
	const char *s;

	switch (status) {
	case ERROR_FILE_NOT_FOUND:
		s = "The system cannot find the file specified";
		break;
	case ERROR_ACCESS_DENIED:
		s = "Access is denied";
		break;
	case ERROR_NOT_ENOUGH_MEMORY:
		s = "Not enough memory is available";
		break;
	case ERROR_SHARING_VIOLATION:
		s = "The process cannot access the file because it is being used by another process";
		break;
	default:
		snprintf(out, size, "error %ld", (long)status);
		return;
	}
	snprintf(out, size, "%s", s);
}

/* The code pages the native conversion has. */
int
set_code_page(const char *cp)
{
	if (strcmp(cp, "1252") != 0 && strcmp(cp, "932") != 0 && strcmp(cp, "65001") != 0)
		return -1;
	memreg::set_code_page((unsigned)atoi(cp));
	return 0;
}
#endif
