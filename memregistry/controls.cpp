/*
 * What tests set beside the tree: denied keys and failing calls, changes
 * at a chosen call, the clock, and the output's writes and the heap that
 * fail as a full device or a full memory does.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "rooms.h"

namespace memreg {

namespace {

/* The clock, in 100 ns units since 1601: it starts in 2020. */
const uint64_t clock_start = 132223104000000000ull;
/* Windows' default clock tick, 15.625 ms. */
const uint64_t default_tick = 156250;

struct Controls {
	uint64_t now = clock_start;
	uint64_t tick = default_tick;
	struct Hook {
		std::string prefix;
		int nth;	/* -1: every call */
		std::function<void()> action;	/* empty: the call fails */
	};
	std::vector<Hook> hooks;
	bool random_fails = false;
	int writes = 0;
	int writes_fail_from = 0;
	int writes_failing = 0;	/* 0: for good */
	unsigned longest_write = 0;
	bool write_failed = false;
	int allocs = 0;
	int allocs_fail_from = 0;
	int allocs_failing = 0;	/* 0: for good */
	int overruns = 0;
};

Controls controls;

}

bool fire_hooks(const std::string &line)
{
	bool fails = false;
	for (size_t i = 0; i < controls.hooks.size(); i++) {
		Controls::Hook &h = controls.hooks[i];
		if (h.nth != 0 && line.compare(0, h.prefix.size(), h.prefix) == 0 &&
		    (h.nth < 0 || --h.nth == 0)) {
			std::function<void()> action = h.action;
			if (action)
				action();
			else
				fails = true;
		}
	}
	return fails;
}

bool hooks_set() { return !controls.hooks.empty(); }
bool write_failed() { return controls.write_failed; }
void pass_time(uint64_t t) { controls.now += t; }
void reset_controls() { controls = Controls(); }

void reset()
{
	reset_controls();
	reset_calls();
	reset_tree();
	reset_names();
}

void deny_open(Key *k) { k->denied = true; }
void fail_query(Key *k) { k->query_fails = true; }
void fail_subkey(Key *k, DWORD i, LONG status) { k->subkey_faults[i] = status; }
void fail_value(Key *k, DWORD i, LONG status) { k->value_faults[i] = status; }
void on_open(Key *k, std::function<void()> action) { k->opened = std::move(action); }

void on_call(const std::string &prefix, int nth, std::function<void()> action)
{
	controls.hooks.push_back({ prefix, nth, std::move(action) });
}

void on_every_call(const std::string &prefix, std::function<void()> action)
{
	controls.hooks.push_back({ prefix, -1, std::move(action) });
}

void fail_call(const std::string &prefix, int nth)
{
	controls.hooks.push_back({ prefix, nth, nullptr });
}

void fail_random() { controls.random_fails = true; }
void fail_writes_from(int nth) { fail_writes(nth, 0); }

void fail_writes(int nth, int count)
{
	controls.writes_fail_from = nth;
	controls.writes_failing = count;
}

void limit_writes(unsigned bytes) { controls.longest_write = bytes; }
void fail_allocs_from(int nth) { fail_allocs(nth, 0); }

void fail_allocs(int nth, int count)
{
	controls.allocs_fail_from = controls.allocs + nth;
	controls.allocs_failing = count;
}

int allocs() { return controls.allocs; }
int heap_overruns() { return controls.overruns; }
void set_tick(uint64_t tick) { controls.tick = tick; }
uint64_t tick() { return controls.tick; }
void advance(uint64_t ms) { controls.now += ms * 10000; }
uint64_t now() { return controls.now; }

}

using namespace memreg;

BOOLEAN RtlGenRandom(PVOID out, ULONG size)
{
	if (controls.random_fails)
		return 0;
	for (ULONG i = 0; i < size; i++)
		((unsigned char *)out)[i] = (unsigned char)(i * 37 + 11);
	return 1;
}

#ifndef _WIN32
/* Whether the allocation asked for now is one tests make fail. */
static bool no_memory()
{
	Controls &s = controls;
	return ++s.allocs >= s.allocs_fail_from && s.allocs_fail_from > 0 &&
	    (s.allocs_failing == 0 || s.allocs < s.allocs_fail_from + s.allocs_failing);
}

HANDLE GetProcessHeap(void)
{
	return (HANDLE)&controls;
}

/*
 * As a debug heap lays them out: each block behind a header of its size
 * and before a guard, its bytes never written and the guard all 0xff, so
 * that reading past a block, or what was never written, gives the same
 * everywhere, and a write into the guard is counted as the block is freed
 * or moved.
 */
#if defined(__SANITIZE_ADDRESS__)
#define HEAP_BY_ASAN
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_BY_ASAN
#endif
#endif
#ifdef HEAP_BY_ASAN
/* The sanitizer guards each block better: a read past it fails at once. */
const size_t heap_header = 16, heap_guard = 0;
#else
const size_t heap_header = 16, heap_guard = 32;
#endif

static PVOID heap_block(unsigned char *raw, size_t from, size_t bytes)
{
	if (raw == nullptr)
		return nullptr;
	memcpy(raw, &bytes, sizeof(bytes));
	memset(raw + heap_header + from, 0xff, bytes - from + heap_guard);
	return raw + heap_header;
}

/* The block's start and size, its guard checked. */
static unsigned char *heap_raw(PVOID p, size_t *bytes)
{
	unsigned char *raw = (unsigned char *)p - heap_header;
	memcpy(bytes, raw, sizeof(*bytes));
	for (size_t i = 0; i < heap_guard; i++)
		if (raw[heap_header + *bytes + i] != 0xff) {
			controls.overruns++;
			break;
		}
	return raw;
}

PVOID HeapAlloc(HANDLE, DWORD flags, size_t bytes)
{
	if (no_memory())
		return nullptr;
	PVOID p = heap_block((unsigned char *)malloc(heap_header + bytes + heap_guard), 0, bytes);
	if (p != nullptr && flags & HEAP_ZERO_MEMORY)
		memset(p, 0, bytes);
	return p;
}

/* Like the platform's, it leaves the block as it was when it fails. */
PVOID HeapReAlloc(HANDLE, DWORD, PVOID p, size_t bytes)
{
	if (no_memory())
		return nullptr;
	size_t had;
	unsigned char *raw = heap_raw(p, &had);
	if (bytes < had)
		had = bytes;
	return heap_block((unsigned char *)realloc(raw, heap_header + bytes + heap_guard), had, bytes);
}

int HeapFree(HANDLE, DWORD, PVOID p)
{
	size_t bytes;
	free(heap_raw(p, &bytes));
	return 1;
}

/*
 * As on Windows, a write is never interrupted: it writes all it can, and
 * fails with ENOSPC when the device is full.
 */
int _write(int fd, const void *buf, unsigned n)
{
	Controls &s = controls;
	if (s.writes_fail_from > 0 && ++s.writes >= s.writes_fail_from &&
	    (s.writes_failing == 0 || s.writes < s.writes_fail_from + s.writes_failing)) {
		errno = ENOSPC;
		s.write_failed = true;
		return -1;
	}
	if (s.longest_write > 0)
		n = std::min(n, s.longest_write);
	ssize_t r;
	while ((r = write(fd, buf, n)) < 0 && errno == EINTR)
		;
	if (r <= 0)
		s.write_failed = true;
	return (int)r;
}
#endif
