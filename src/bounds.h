/*
 * The walk's limits and margins: how deep it goes, the longest names it
 * lists, how often it follows links and reads a changing key again, how
 * near the clock a key's time shows no change, how long a lookup in its
 * tables may probe, how big a set of names is searched without a hash,
 * and the output's buffer.
 */
#ifndef BOUNDS_H
#define BOUNDS_H

/* Deepest level listed below a root; deeper keys are left out with their subtrees. */
#define MAX_DEPTH 1024
/* Longest names the registry holds, in UTF-16 units: Windows takes 255 for a key, Wine 256. */
#define KEY_NAME_CHARS 256
#define VALUE_NAME_CHARS 16383
/* Most bytes an ANSI code page gives one UTF-16 unit: three, in UTF-8. */
#define ANSI_BYTES_PER_CHAR 3
#define KEY_NAME_SIZE (KEY_NAME_CHARS * ANSI_BYTES_PER_CHAR + 1)
#define VALUE_NAME_SIZE (VALUE_NAME_CHARS * ANSI_BYTES_PER_CHAR + 1)
/* Room for MAX_DEPTH names with their separators: no path outgrows it. */
#define KEY_PATH_SIZE (MAX_DEPTH * KEY_NAME_SIZE)
/*
 * Most times one key is entered through links in the walk of one root.
 * The fuzz build sets it lower, so that a registry full of links costs few
 * calls there while it takes the same paths.
 */
#ifndef LINK_FOLLOW_LIMIT
#define LINK_FOLLOW_LIMIT 64
#endif
/*
 * Most times a key is read again because it changed while it was read;
 * then what was read is listed and the walk goes on.
 */
#define REREAD_LIMIT 4
/*
 * A last-write time within this much of the clock, in 100 ns units, cannot
 * show a key unchanged: Windows stamps changes with its clock tick, up to
 * 15.625 ms, so a change in the same tick leaves the time as it was.  Two
 * ticks.
 */
#define SETTLE_TIME 312500
/*
 * Most slots one lookup in a table of names may pass before the table
 * gives up its fast hash for SipHash: past that, names were likely chosen
 * to collide.  Random names at most half filling a table of 2^31 slots
 * seldom probe a hundred.
 */
#define PROBE_LIMIT 96
/*
 * Most names, and most units in all, that a key's set of names listed may
 * hold and still be searched name by name for one read again, before it
 * is hashed: a few compares a name beat a hash for most keys, and these
 * bound what a set of names alike can cost.
 */
#define SCAN_NAMES 32
#define SCAN_UNITS 1024
/* Lines are collected in a buffer this size and written a buffer-full at a time. */
#define OUTPUT_BUFFER_SIZE (64 * 1024)

#endif
