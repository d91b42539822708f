/*
 * Telling that a key changed while it was read: one query's counts and
 * last-write time, and whether any change from then on would move that
 * time (SETTLE_TIME in bounds.h).
 */
#ifndef CHANGES_H
#define CHANGES_H

#include <stdint.h>

#include "bounds.h"
#include "registry.h"


/*
 * Whether any change from now on moves a key's last-write time: not, or
 * settled, or settled while the clock stays well before a time ahead of it.
 */
#define UNSETTLED 0
#define SETTLED 1
#define SETTLED_AHEAD 2

/* A key's counts and last-write time, as one query gave them. */
struct reading {
	DWORD subkeys;
	DWORD values;
	uint64_t time;
	int settled;
};

extern int check_changes;

void start_clock(void);
int read_key(HKEY key, struct reading *r);
void recheck_settled(struct reading *r);
void confirm_settled(struct reading *r);
int holds_still(const struct reading *before, const struct reading *after,
    long fresh);

#endif
