/*
 * Telling whether a key changed while it was read: its counts and its
 * last-write time, read again, are what they were.
 */
#include <stddef.h>
#include <stdint.h>

#include "changes.h"

/* Whether keys are read again when they change; the plain baseline's is 0. */
int check_changes = 1;
/* The clock, as read before every query made since. */
static uint64_t clock_seen;

static uint64_t
clock_now(void)
{
	FILETIME ft;

	GetSystemTimeAsFileTime(&ft);
	return (uint64_t)ft.dwHighDateTime << 32 | ft.dwLowDateTime;
}

/* Each root's walk starts from the clock as it is. */
void
start_clock(void)
{
	clock_seen = clock_now();
}

/* Queries key into r; -1, with no counts, when the query fails. */
int
read_key(HKEY key, struct reading *r)
{
	FILETIME ft = { 0, 0 };
	LONG st;

	r->subkeys = r->values = 0;
	st = RegQueryInfoKeyW(key, NULL, NULL, NULL, &r->subkeys, NULL, NULL,
	    &r->values, NULL, NULL, NULL, &ft);
	r->time = (uint64_t)ft.dwHighDateTime << 32 | ft.dwLowDateTime;
	r->settled = r->time + SETTLE_TIME <= clock_seen;
	return st == ERROR_SUCCESS ? 0 : -1;
}

/*
 * Makes r a reading that any later change moves, when it can: a time too
 * close to the clock is waited out and the key queried again.  A time
 * ahead of the clock is settled as it is, since a change would set it back.
 */
void
settle(HKEY key, struct reading *r)
{
	uint64_t now = clock_now();

	if (r->time > now + SETTLE_TIME) {
		r->settled = 1;
		return;
	}
	if (r->time + SETTLE_TIME > now) {
		Sleep((DWORD)((r->time + SETTLE_TIME - now) / 10000 + 1));
		now = clock_now();
	}
	clock_seen = now;
	read_key(key, r);
}

int
unchanged(const struct reading *before, const struct reading *after)
{
	return before->settled && after->time == before->time &&
	    after->subkeys == before->subkeys && after->values == before->values;
}
