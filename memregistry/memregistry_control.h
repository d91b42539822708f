/*
 * Shaping the in-memory registry from tests: building trees and links,
 * making calls fail, changing keys while a walk runs, and reading what was
 * asked of it.
 *
 * Names given as std::string are bytes of the model code page 1252 and are
 * stored as the UTF-16 they stand for; std::u16string names are stored as
 * they are.
 */
#ifndef MEMREGISTRY_CONTROL_H
#define MEMREGISTRY_CONTROL_H

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "memregistry.h"

namespace memreg {

/*
 * The platform's limits, as Wine 8 keeps them, in UTF-16 units: the
 * longest key name (Windows documents 255) and value name.  The program's
 * own limits are its own; a test holds them to these.
 */
constexpr size_t longest_key_name = 256;
constexpr size_t longest_value_name = 16383;

struct Value {
	std::u16string name;
	DWORD type;
};

/* What one query of a key answered, or that it failed. */
struct Answer {
	DWORD subkeys, values;
	uint64_t stamp;
	bool ok;
};

/* A loaded hive's tables, which its keys are made from (hive.cpp). */
struct Hive;

/* Read by tests that model what a listing of the registry holds. */
struct Key : std::enable_shared_from_this<Key> {
	std::u16string name;
	std::string path;	/* For the call log: root name and narrow path. */
	std::u16string cls;
	std::u16string target;	/* A link's target; empty for an ordinary key. */
	bool is_link = false;
	Key *parent = nullptr;
	bool removed = false;
	bool denied = false;
	bool query_fails = false;
	uint64_t stamp = 0;	/* Last-write time, in ticks of the clock. */
	std::vector<std::shared_ptr<Key>> subkeys;	/* Sorted, as the platform keeps them. */
	/*
	 * A loaded hive's subkeys in the hive's own order, which enumerations
	 * follow; empty for the keys of the live tree.
	 */
	std::vector<Key *> listed;
	/* The index of the subkey its enumeration gave last, in listed. */
	size_t hint = 0;
	std::vector<Value> values;
	std::map<DWORD, LONG> subkey_faults;
	std::map<DWORD, LONG> value_faults;
	std::function<void()> opened;
	/* What was asked of it: queries and enumerations of subkeys and values. */
	unsigned queries = 0, subkey_reads = 0, value_reads = 0;
	/* The clock as it was first queried, and what each query answered. */
	uint64_t first_query = 0;
	std::vector<Answer> answers;
	/*
	 * A loaded hive's key: its node in the hive's tables, whether its
	 * subkeys and values are made (read_in), whether a change keeps them
	 * made (pinned), and its open handles, the last of which gives them up.
	 */
	std::shared_ptr<Hive> hive;
	uint32_t node = 0;
	bool read_in = false, pinned = false;
	int handles = 0;
};

/* Empties every root and forgets all faults, hooks, handles and calls. */
void reset();

/*
 * The key at a backslash-separated path below root, created as needed;
 * null where subkey gives null on the way.
 */
Key *key(HKEY root, const std::string &path = "");
Key *key(HKEY root, const std::u16string &path);
/*
 * A subkey of parent by its single name, created as needed, as NtCreateKey
 * makes it on Wine: a key made below a link, or by the name of a link, is
 * made in (or is) the link's target, which is made too when it is missing
 * but its parent is there; null where Wine refuses it.  A name no call
 * takes (none, more than 256 units, or one holding a backslash) is made as
 * it stands, as a crafted hive can hold it.
 */
Key *subkey(Key *parent, const std::string &name);
Key *subkey(Key *parent, const std::u16string &name);
/*
 * As NtSetValueKey sets it, with no data: a name past 16,383 units is
 * refused, and so is any value on a link but SymbolicLinkValue of type
 * REG_LINK, which leaves the link no target.
 */
void add_value(Key *key, const std::string &name, DWORD type = REG_SZ);
void add_value(Key *key, const std::u16string &name, DWORD type = REG_SZ);
/*
 * A value set as on any key, links too: no registry call sets a further
 * value on a link, but a hive written elsewhere may hold one.
 */
void add_link_value(Key *key, const std::u16string &name, DWORD type = REG_SZ);
void set_class(Key *key, const std::string &cls);
/*
 * A link named name below parent, to the full registry name target (see
 * real_name), parsed as Wine parses it when the link is followed, so that
 * it need not name a key, nor be well formed.  Like the platform's, it
 * holds one value, SymbolicLinkValue of type REG_LINK, and no subkeys.
 * When the name is taken, by a key or a link, Wine refuses the link: that
 * key is returned as it was.  A name leads through at most 32 links.
 */
Key *link(Key *parent, const std::u16string &name, const std::u16string &target);
/* Where a plain open of key leads: the key itself, or a link's target. */
const Key *target_of(const Key *key);
/* The key's full registry name, such as \REGISTRY\CURRENT_USER\a. */
std::u16string real_name(const Key *key);
/*
 * Detaches key from its parent; open handles to it and to any key below it
 * report it deleted, as on the platform.  Tests may read it until reset.
 */
void remove(Key *key);
void remove_value(Key *key, const std::string &name);
void remove_value(Key *key, const std::u16string &name);
/*
 * Renames key, which moves to its sorted place among its siblings.  As on
 * Wine 8, nothing is stamped and the parent's counts stay; with
 * set_renames_stamp(true), the parent is stamped too, as on Windows.
 */
void rename(Key *key, const std::u16string &name);
void set_renames_stamp(bool stamp);

/*
 * Subkeys are kept sorted by name, as on the platform; values in the order
 * they were made, as on Windows, or sorted, as Wine keeps them.  Removing
 * an entry closes the gap.
 */
void set_values_sorted(bool sorted);
/*
 * Every change stamps its key with the clock's tick, as its last-write
 * time: two changes within one tick leave the same time.  The clock starts
 * anew at reset, each call takes 20 us of it, Sleep moves it on, and so
 * does advance.  The tick is 15.625 ms unless set (in 100 ns units).
 */
void set_tick(uint64_t tick);
uint64_t tick();
void advance(uint64_t ms);
uint64_t now();
uint64_t stamp(const Key *key);
/* Sets key's last-write time, as Windows lets a program do. */
void set_stamp(Key *key, uint64_t time);
/*
 * Runs action just before the nth call from now whose line in the call log
 * begins with prefix, as in "enumvalue HKEY_CURRENT_USER\\a 2".
 */
void on_call(const std::string &prefix, int nth, std::function<void()> action);
/* Runs action just before every such call. */
void on_every_call(const std::string &prefix, std::function<void()> action);

/*
 * The nth call from now whose line in the call log begins with prefix
 * fails with access denied (STATUS_ACCESS_DENIED for the native calls),
 * as when a key's rights change while it is open.
 */
void fail_call(const std::string &prefix, int nth);
/* RtlGenRandom fails from now. */
void fail_random();
/*
 * Writes fail with ENOSPC from the nth on, as on a device that fills, or
 * for count writes from the nth and then succeed again, as on one that
 * frees room; and each write takes at most bytes, as on one that takes
 * only what it can.
 */
void fail_writes_from(int nth);
void fail_writes(int nth, int count);
void limit_writes(unsigned bytes);
/*
 * The heap has no memory for the nth allocation from now on, or for count
 * allocations from the nth and then has again; and how many allocations
 * have been asked for since reset.
 */
void fail_allocs_from(int nth);
void fail_allocs(int nth, int count);
int allocs();
/*
 * Blocks of the heap found written past their end as they were freed or
 * moved, since reset.  The heap fills what it hands out, and a guard after
 * each block, with 0xff, so that a read past a block, or of bytes never
 * written, finds the same wherever it runs; under the address sanitizer,
 * whose own guards fail such a read at once, a block has no guard.
 */
int heap_overruns();

/*
 * The next RegLoadAppKeyW fails with status, as the platform's does for a
 * hive in use, one it cannot read or a file it may not open.
 */
void fail_load(LONG status);
/* Hives loaded and still open. */
int hives_open();
/*
 * Makes the subkeys and values of a loaded hive's key, as the calls do
 * when first asked of it, for a test that reads the tree itself.
 */
void read_in(Key *key);
/*
 * UTF-8 as UTF-16, into out.  With escape, each byte that is no part of
 * UTF-8 becomes a unit U+DC80 to U+DCFF, as RegLoadAppKeyW here takes a
 * file's name; without, such a byte makes it false.
 */
bool from_utf8(const char *s, size_t n, std::u16string &out, bool escape);

/* Opening key fails with ERROR_ACCESS_DENIED. */
void deny_open(Key *key);
/* The information query fails and leaves every count unwritten. */
void fail_query(Key *key);
/* Enumerating the subkey or value at index fails with status. */
void fail_subkey(Key *key, DWORD index, LONG status);
void fail_value(Key *key, DWORD index, LONG status);
/* Runs action each time key is opened, once the open has succeeded. */
void on_open(Key *key, std::function<void()> action);

/*
 * The ANSI code page of the conversion, unit by unit as Wine 8 converts
 * them (tables.inc, measured by scripts/measure-tables): 1252 (the
 * default), single bytes, with best-fit look-alikes such as "A" for U+0100
 * and "?" for a character it lacks, two for a surrogate pair; 932, single
 * and double bytes; 65001, UTF-8, with U+FFFD for a lone surrogate.
 */
void set_code_page(unsigned cp);
/* name converted to the current code page, as the narrow calls give it. */
std::string ansi(const std::u16string &name);

/* Handles open now, the most open at once, and closes of no open handle. */
int open_now();
int open_max();
int bad_closes();
/*
 * One line per call, such as "open HKEY_CURRENT_USER\A B", unless the log
 * is not kept (it is, from each reset); and how many calls were made.
 */
const std::vector<std::string> &calls();
size_t call_count();
void keep_calls(bool keep);
/* How many times Sleep was called. */
int sleeps();
/* Keys opened after a write of the output failed. */
int opens_after_failed_write();

}

#endif
