/*
 * The platform's part of rvdiff: the command line, reading a listing in
 * blocks or whole, standard output and error, and a random key.  On
 * Windows the command line is read as UTF-16, so that any file name opens,
 * and the rest of each argument is taken in the ANSI code page, as a
 * listing's names are.
 */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "args.h"
#else
#include <sys/mman.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>
#endif

#include "rvdiff.h"

/* Where standard output and error go; tests point them at files. */
#ifndef _WIN32
int rvdiff_out_fd = 1;
int rvdiff_err_fd = 2;
#endif

static long read_some(intptr_t stream, char *buf, size_t n);
static void close_stream(intptr_t stream);

/*
 * Up to n bytes from offset at of an input held in memory: a stream is
 * read on, into a buffer that grows, until it holds some byte from at on,
 * and no further, so that what is no listing is told from its first bytes
 * while more may still be coming.  Fewer than n bytes, then, not only at
 * the end.
 */
static long
read_held(struct input *in, uint64_t at, char *buf, size_t n)
{
	size_t room;
	long k;
	char *p;

	while (in->stream >= 0 && in->size <= at) {
		if (in->size == in->room) {
			room = in->room > 0 ? 2 * in->room : 64 << 10;
			if ((p = (char *)realloc(in->text, room)) == NULL)
				return -1;
			in->text = p;
			in->room = room;
		}
		if ((k = read_some(in->stream, in->text + in->size, in->room - in->size)) < 0)
			return -1;
		if (k == 0) {
			close_stream(in->stream);
			in->stream = -1;
		}
		in->size += (uint64_t)k;
	}
	if (at >= in->size)
		return 0;
	if (n > in->size - at)
		n = (size_t)(in->size - at);
	memcpy(buf, in->text + at, n);
	return (long)n;
}

/* A message on standard error, one line. */
void
say(const char *fmt, ...)
{
	char msg[2048];
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = vsnprintf(msg, sizeof(msg) - 3, fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	if ((size_t)n > sizeof(msg) - 4)
		n = (int)sizeof(msg) - 4;
	memcpy(msg + n, "\r\n", 3);
#ifdef _WIN32
	DWORD done;
	WriteFile(GetStdHandle(STD_ERROR_HANDLE), "rvdiff: ", 8, &done, NULL);
	WriteFile(GetStdHandle(STD_ERROR_HANDLE), msg, (DWORD)n + 2, &done, NULL);
#else
	if (write(rvdiff_err_fd, "rvdiff: ", 8) < 0 || write(rvdiff_err_fd, msg, (size_t)n + 2) < 0)
		return;
#endif
}

#ifdef _WIN32
/* Declared by ntsecapi.h, which nothing else here needs. */
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID, ULONG);

int
write_out(const char *p, size_t n)
{
	DWORD done;

	while (n > 0) {
		if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), p, n > 1u << 20 ? 1u << 20 : (DWORD)n, &done, NULL) || done == 0)
			return -1;
		p += done;
		n -= done;
	}
	return 0;
}

static void
why_of(DWORD e, char *why, size_t size)
{
	DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, e, 0, why, (DWORD)size, NULL);

	while (n > 0 && (why[n - 1] == '\n' || why[n - 1] == '\r' || why[n - 1] == '.' || why[n - 1] == ' '))
		why[--n] = '\0';
	if (n == 0)
		snprintf(why, size, "error %lu", (unsigned long)e);
}

/* What a pipe or a console gives next, up to n bytes: 0 at its end, -1 on an error. */
static long
read_some(intptr_t stream, char *buf, size_t n)
{
	DWORD k;

	if (!ReadFile((HANDLE)stream, buf, n > 1u << 24 ? 1u << 24 : (DWORD)n, &k, NULL))
		return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
	return (long)k;
}

/* Closes a stream read to its end, but not standard input, which is not ours. */
static void
close_stream(intptr_t stream)
{
	if ((HANDLE)stream != GetStdHandle(STD_INPUT_HANDLE))
		CloseHandle((HANDLE)stream);
}

/* A file's size and last write, as they stand. */
static int
stamp_of(HANDLE h, uint64_t *stamp)
{
	LARGE_INTEGER n;
	FILETIME t;

	if (!GetFileSizeEx(h, &n) || !GetFileTime(h, NULL, NULL, &t))
		return -1;
	stamp[0] = (uint64_t)n.QuadPart;
	stamp[1] = (uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime;
	return 0;
}

/*
 * Opens a listing: a file on disk to be read in blocks, or standard input
 * (-), a pipe or a console read whole.  0, or -1 with why.
 */
int
open_input(const struct arg *file, struct input *in, char *why, size_t why_size)
{
	HANDLE h;

	memset(in, 0, sizeof(*in));
	in->fd = in->stream = -1;
	if (strcmp(file->bytes, "-") == 0) {
		in->stream = (intptr_t)GetStdHandle(STD_INPUT_HANDLE);
		return 0;
	}
	h = CreateFileW((const WCHAR *)file->wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
	if (h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_DISK) {
		in->stream = (intptr_t)h;
		return 0;
	}
	if (h == INVALID_HANDLE_VALUE || stamp_of(h, in->stamp) != 0) {
		why_of(GetLastError(), why, why_size);
		if (h != INVALID_HANDLE_VALUE)
			CloseHandle(h);
		return -1;
	}
	in->fd = (intptr_t)h;
	in->size = in->stamp[0];
	return 0;
}

/*
 * Up to n bytes from offset at: fewer at the end, or where a stream has
 * no more yet; -1 when it cannot be read.
 */
long
read_input(struct input *in, uint64_t at, char *buf, size_t n)
{
	OVERLAPPED o;
	size_t got = 0;
	DWORD k;

	if (in->fd < 0)
		return read_held(in, at, buf, n);
	while (got < n) {
		memset(&o, 0, sizeof(o));
		o.Offset = (DWORD)(at + got);
		o.OffsetHigh = (DWORD)((at + got) >> 32);
		if (!ReadFile((HANDLE)in->fd, buf + got, (DWORD)(n - got), &k, &o)) {
			if (GetLastError() == ERROR_HANDLE_EOF)
				break;
			return -1;
		}
		if (k == 0)
			break;
		got += k;
	}
	return (long)got;
}

/* Whether a file's size or last write is not what it was when opened. */
int
input_changed(struct input *in)
{
	uint64_t now[2];

	return in->fd >= 0 && (stamp_of((HANDLE)in->fd, now) != 0 || now[0] != in->stamp[0] || now[1] != in->stamp[1]);
}

/* Windows backs memory in its own pages: nothing to ask. */
void
advise_large(void *p, size_t n)
{
	(void)p;
	(void)n;
}

void
close_input(struct input *in)
{
	if (in->stream >= 0)
		close_stream(in->stream);
	if (in->fd >= 0)
		CloseHandle((HANDLE)in->fd);
	free(in->text);
	memset(in, 0, sizeof(*in));
	in->fd = in->stream = -1;
}

/*
 * Converts n bytes of code page cp (0: the system's ANSI code page) to
 * UTF-8 in out (room for 3 n bytes), by the system's own conversion; a
 * byte, or a pair of a double-byte code page, it has no character for
 * becomes U+FFFD, counted in *bad.  Returns the bytes written.
 */
size_t
to_utf8(const char *p, size_t n, unsigned cp, char *out, size_t *bad)
{
	UINT page = cp == 0 ? CP_ACP : cp;
	WCHAR w[2];
	size_t i = 0, k = 0, step;
	int m;

	if (page == CP_UTF8 || (page == CP_ACP && GetACP() == CP_UTF8))
		return utf8_checked(p, n, out, bad);
	while (i < n) {
		step = i + 1 < n && IsDBCSLeadByteEx(page, (BYTE)p[i]) ? 2 : 1;
		m = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, p + i, (int)step, w, 2);
		if (m <= 0) {
			w[0] = 0xFFFD;
			m = 1;
			(*bad)++;
		}
		k += (size_t)WideCharToMultiByte(CP_UTF8, 0, w, m, out + k, 6, NULL, NULL);
		i += step;
	}
	return k;
}

/* Whether code page 0, the system's, is UTF-8. */
int
ansi_is_utf8(void)
{
	return GetACP() == CP_UTF8;
}

/* Whether the system knows code page cp. */
int
known_code_page(unsigned cp)
{
	CPINFO info;

	return cp == 0 || IsValidCodePage(cp) || GetCPInfo(cp, &info);
}

uint64_t
random_key(void)
{
	uint64_t k;

	if (!SystemFunction036(&k, sizeof(k)))
		k = (uint64_t)GetTickCount64() * 0x9E3779B97F4A7C15ull ^ (uint64_t)(uintptr_t)&k;
	return k;
}

int
main(void)
{
	int argc = 0, i;
	WCHAR **wargv = split_command_line(GetCommandLineW(), &argc);
	struct arg *args = (struct arg *)calloc((size_t)argc + 1, sizeof(*args));

	if (wargv == NULL || args == NULL)
		return RV_IO;
	for (i = 0; i < argc; i++) {
		if ((args[i].bytes = ansi_arg(wargv[i])) == NULL)
			return RV_IO;
		args[i].wide = wargv[i];
	}
	return rvdiff_main(argc, args);
}
#else
int
write_out(const char *p, size_t n)
{
	ssize_t k;

	while (n > 0) {
		if ((k = write(rvdiff_out_fd, p, n)) <= 0) {
			if (k < 0 && errno == EINTR)
				continue;
			return -1;
		}
		p += k;
		n -= (size_t)k;
	}
	return 0;
}

/* What a pipe, a device or standard input gives next, up to n bytes: 0 at its end, -1 on an error. */
static long
read_some(intptr_t stream, char *buf, size_t n)
{
	ssize_t k;

	while ((k = read((int)stream, buf, n)) < 0 && errno == EINTR)
		;
	return (long)k;
}

static void
close_stream(intptr_t stream)
{
	close((int)stream);
}

/*
 * Opens a listing: a regular file to be read in blocks, or standard input
 * (-), a pipe or a device read whole.  0, or -1 with why.
 */
int
open_input(const struct arg *file, struct input *in, char *why, size_t why_size)
{
	int fd = strcmp(file->bytes, "-") == 0 ? dup(0) : open(file->bytes, O_RDONLY);
	struct stat st;

	memset(in, 0, sizeof(*in));
	in->fd = in->stream = -1;
	if (fd < 0 || fstat(fd, &st) != 0) {
		snprintf(why, why_size, "%s", strerror(errno));
		if (fd >= 0)
			close(fd);
		return -1;
	}
	if (!S_ISREG(st.st_mode) || strcmp(file->bytes, "-") == 0) {
		in->stream = fd;
		return 0;
	}
	in->fd = fd;
	in->size = (uint64_t)st.st_size;
	in->stamp[0] = (uint64_t)st.st_size;
	in->stamp[1] = (uint64_t)st.st_mtim.tv_sec * 1000000000u + (uint64_t)st.st_mtim.tv_nsec;
	return 0;
}

/*
 * Up to n bytes from offset at: fewer at the end, or where a stream has
 * no more yet; -1 when it cannot be read.
 */
long
read_input(struct input *in, uint64_t at, char *buf, size_t n)
{
	size_t got = 0;
	ssize_t k;

	if (in->fd < 0)
		return read_held(in, at, buf, n);
	while (got < n) {
		if ((k = pread((int)in->fd, buf + got, n - got, (off_t)(at + got))) < 0) {
			if (errno == EINTR)
				continue;
			return -1;
		}
		if (k == 0)
			break;
		got += (size_t)k;
	}
	return (long)got;
}

/* Whether a file's size or last write is not what it was when opened. */
int
input_changed(struct input *in)
{
	struct stat st;

	return in->fd >= 0 && (fstat((int)in->fd, &st) != 0 || (uint64_t)st.st_size != in->stamp[0] ||
	    (uint64_t)st.st_mtim.tv_sec * 1000000000u + (uint64_t)st.st_mtim.tv_nsec != in->stamp[1]);
}

/*
 * Asks that a large table be backed by huge pages, where the system has
 * them: its first touch then faults a page in some five hundred times less
 * often.
 */
void
advise_large(void *p, size_t n)
{
#ifdef MADV_HUGEPAGE
	uintptr_t from = ((uintptr_t)p + 0x1FFFFF) & ~(uintptr_t)0x1FFFFF, to = ((uintptr_t)p + n) & ~(uintptr_t)0x1FFFFF;

	if (to > from)
		madvise((void *)from, to - from, MADV_HUGEPAGE);
#else
	(void)p;
	(void)n;
#endif
}

void
close_input(struct input *in)
{
	if (in->stream >= 0)
		close_stream(in->stream);
	if (in->fd >= 0)
		close((int)in->fd);
	free(in->text);
	memset(in, 0, sizeof(*in));
	in->fd = in->stream = -1;
}

/*
 * Converts n bytes of code page cp to UTF-8 in out (room for 3 n bytes),
 * by iconv; a byte it has no character for becomes U+FFFD, counted in
 * *bad.  Returns the bytes written.
 */
size_t
to_utf8(const char *p, size_t n, unsigned cp, char *out, size_t *bad)
{
	static iconv_t cd = (iconv_t)-1;
	static unsigned open_cp;
	char name[16], *in = (char *)p, *o = out;
	size_t left = n, room = 3 * n;

	if (cp == 65001)
		return utf8_checked(p, n, out, bad);
	if (cd == (iconv_t)-1 || open_cp != cp) {
		if (cd != (iconv_t)-1)
			iconv_close(cd);
		snprintf(name, sizeof(name), "CP%u", cp);
		open_cp = cp;
		if ((cd = iconv_open("UTF-8", name)) == (iconv_t)-1) {
			*bad += n;
			for (size_t i = 0; i < n; i++)
				memcpy(out + 3 * i, "\xEF\xBF\xBD", 3);
			return 3 * n;
		}
	}
	iconv(cd, NULL, NULL, NULL, NULL);
	while (left > 0 && iconv(cd, &in, &left, &o, &room) == (size_t)-1) {
		memcpy(o, "\xEF\xBF\xBD", 3);
		o += 3;
		room -= 3;
		in++;
		left--;
		(*bad)++;
		iconv(cd, NULL, NULL, NULL, NULL);
	}
	return (size_t)(o - out);
}

/* Code page 0 is the system's only on Windows. */
int
ansi_is_utf8(void)
{
	return 0;
}

/* Whether iconv knows code page cp. */
int
known_code_page(unsigned cp)
{
	char name[16];
	iconv_t cd;

	if (cp == 65001)
		return 1;
	snprintf(name, sizeof(name), "CP%u", cp);
	if ((cd = iconv_open("UTF-8", name)) == (iconv_t)-1)
		return 0;
	iconv_close(cd);
	return 1;
}

uint64_t
random_key(void)
{
	uint64_t k = 0;
	int fd = open("/dev/urandom", O_RDONLY);

	if (fd < 0 || read(fd, &k, sizeof(k)) != (ssize_t)sizeof(k))
		k = (uint64_t)time(NULL) * 0x9E3779B97F4A7C15ull ^ (uint64_t)(uintptr_t)&k;
	if (fd >= 0)
		close(fd);
	return k;
}
#endif
