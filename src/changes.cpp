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

/* Whether time lies at least SETTLE_TIME before the clock last read. */
static int
before_clock(uint64_t time)
{
	return clock_seen >= SETTLE_TIME && time <= clock_seen - SETTLE_TIME;
}

/*
 * Queries key into r; -1, with no counts, when the query fails.  A time
 * well before a clock read before the query is settled: any later change
 * stamps a later tick.  Any other time is left for recheck_settled.
 */
int
read_key(HKEY key, struct reading *r)
{
	FILETIME ft = { 0, 0 };
	LONG st;

	r->subkeys = r->values = 0;
	st = RegQueryInfoKeyW(key, NULL, NULL, NULL, &r->subkeys, NULL, NULL,
	    &r->values, NULL, NULL, NULL, &ft);
	r->time = (uint64_t)ft.dwHighDateTime << 32 | ft.dwLowDateTime;
	r->settled = before_clock(r->time) ? SETTLED : UNSETTLED;
	return st == ERROR_SUCCESS ? 0 : -1;
}

/*
 * Reads the clock again for a reading that was not settled by the clock
 * of its root's start.  What counts is the clock before the entries are
 * read, not before the query: a change from now on stamps a tick at least
 * the clock's, which moves a time well before it.  A time well ahead of it
 * is moved only by changes stamped before the clock reaches it, which
 * confirm_settled tells after the reading.  The clock is kept, so later
 * keys have it too.
 */
void
recheck_settled(struct reading *r)
{
	clock_seen = clock_now();
	if (before_clock(r->time))
		r->settled = SETTLED;
	else
		r->settled = r->time > clock_seen + SETTLE_TIME ? SETTLED_AHEAD :
		    UNSETTLED;
}

/*
 * A reading settled by a time ahead of the clock stays so only if the
 * clock, read after it, is still well before that time: a change stamped
 * in the tick the time names would leave it as it was.  A reading can take
 * many ticks, so a time ahead of the clock at its start may be reached
 * before its end.
 */
void
confirm_settled(struct reading *r)
{
	if (r->settled != SETTLED_AHEAD)
		return;
	clock_seen = clock_now();
	if (r->time <= clock_seen + SETTLE_TIME)
		r->settled = UNSETTLED;
}

/*
 * Whether a reading of a key's entries, made between the queries before
 * and after, is the last one: the key's counts and time held, and either
 * any change during the reading would have moved the time, or the reading
 * found no entry (fresh) that had not been listed yet.
 */
int
holds_still(const struct reading *before, const struct reading *after,
    long fresh)
{
	return after->time == before->time && after->subkeys == before->subkeys &&
	    after->values == before->values &&
	    (before->settled != UNSETTLED || fresh == 0);
}
