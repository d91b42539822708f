#ifndef CHANGES_H
#define CHANGES_H

#include <stdint.h>

#include "bounds.h"
#include "registry.h"

/*
 * A last-write time within this much of the clock, in 100 ns units, cannot
 * show a key unchanged: Windows stamps changes with its clock tick, up to
 * 15.625 ms, so a change in the same tick leaves the time as it was.
 */
#define SETTLE_TIME 312500

/* A key's counts and last-write time, as one query gave them. */
struct reading {
	DWORD subkeys;
	DWORD values;
	uint64_t time;
	int settled;	/* any change from now on moves time */
};

extern int check_changes;

void start_clock(void);
int read_key(HKEY key, struct reading *r);
void recheck_settled(struct reading *r);
int holds_still(const struct reading *before, const struct reading *after,
    long fresh);

#endif
