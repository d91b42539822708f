/*
 * What the in-memory registry's rooms give each other: the tree of keys,
 * values and links (tree.cpp), names (names.cpp), the platform's calls
 * with their handles and log (calls.cpp), and the controls tests set:
 * faults, hooks, the clock, writes and the heap (controls.cpp).  Tests see
 * none of it; they see memregistry_control.h.
 */
#ifndef MEMREGISTRY_ROOMS_H
#define MEMREGISTRY_ROOMS_H

#include <memory>
#include <string>

#include "memregistry_control.h"

namespace memreg {

/* Names: folded, ordered and converted as Wine 8 does. */
char16_t lower(char16_t c);
/* Names compare in lower case, then by length, as Wine sorts them. */
int compare(const char16_t *a, size_t an, const char16_t *b, size_t bn);
int compare(const std::u16string &a, const std::u16string &b);
bool same_name(const std::u16string &a, const std::u16string &b);
/*
 * The bytes of one character, or of a surrogate pair, at in[*i] in the
 * current code page, into out; returns how many.
 */
size_t convert_one(const char16_t *in, size_t n, size_t *i, char out[4]);
/* As much of in[0..n) as fits in size bytes, into out; the bytes written. */
size_t convert(const char16_t *in, size_t n, char *out, size_t size);
/* Bytes of the model code page 1252 as the UTF-16 they stand for. */
std::u16string widen(const std::string &s);
/* A name for the call log, its NULs shown, appended to out. */
void append_logged(std::string &out, const std::u16string &name);
void reset_names();

/* The tree. */
extern const int root_count;
/* The predefined root i, made below \REGISTRY when first asked for. */
std::shared_ptr<Key> root(int i);
/* The top key, \REGISTRY. */
std::shared_ptr<Key> top();
/*
 * Where a name leads from a key, as Wine parses it.  The name's elements
 * are separated by backslashes, any number of them; it may not start with
 * one.  A link on the way, or at the end unless REACH_LINK, leads to its
 * target's full name, parsed a level deeper, and the rest of the name goes
 * on from there at its own level.  With
 * REACH_MAKE a missing last element is made, a link with REACH_MAKE_LINK.
 */
enum { REACH_LINK = 1, REACH_MAKE = 2, REACH_MAKE_LINK = 4 };
struct Reached {
	NTSTATUS status;
	std::shared_ptr<Key> key;
	bool made;
};
Reached reach(std::shared_ptr<Key> from, const char16_t *name, size_t n, unsigned how);
/*
 * What the native calls do to the key behind a handle, as on Wine, in
 * Wine's order of checks; may says whether the handle has the rights.
 */
NTSTATUS set_value(Key *k, const std::u16string &name, DWORD type, const void *data, size_t bytes,
    bool may);
NTSTATUS delete_value(Key *k, const std::u16string &name, bool may);
NTSTATUS delete_key(Key *k);
NTSTATUS rename_key(Key *k, const std::u16string &name, bool may);
void reset_tree();
/* Gives a key made outside the tree its path for the call log. */
void name_path(Key *k);
/* A key's path for the call log, made when first asked for a hive's key. */
const std::string &path_of(const Key *k);

#ifndef _WIN32
/* Hives. */
/*
 * The tree of a hive file, its top key below \REGISTRY\A; null, with
 * status, when the file cannot be read or is no hive.  last_faults,
 * emptied by the caller, tells what was left out.
 */
std::shared_ptr<Key> load_tree(const char16_t *file, LONG *status);
extern memreg_hive_faults last_faults;
/* The key the trees of hives hang below, as Windows keeps app hives. */
Key *hives_top();
/*
 * A hive's key gives up its subkeys and values once its last handle is
 * closed, unless a change pinned them (and its parents' too).
 */
void give_up(Key *k);
void pin(Key *k);
#endif

/* The calls. */
/* The key behind a handle, predefined or open, or null. */
std::shared_ptr<Key> resolve(HKEY key);
void reset_calls();

/* The controls. */
/* Runs the hooks the call of this log line fires; true when one makes it fail. */
bool fire_hooks(const std::string &line);
bool hooks_set();
/* Whether a write of the output has failed since reset. */
bool write_failed();
/* The clock moves on by t, in 100 ns units. */
void pass_time(uint64_t t);
void reset_controls();

}

#endif
