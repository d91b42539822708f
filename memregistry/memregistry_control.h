/*
 * Shaping the in-memory registry from tests: building trees, making calls
 * fail, changing keys while a walk runs, and reading what was asked of it.
 */
#ifndef MEMREGISTRY_CONTROL_H
#define MEMREGISTRY_CONTROL_H

#include <functional>
#include <string>
#include <vector>

#include "memregistry.h"

namespace memreg {

struct Key;

/* Empties every root and forgets all faults, hooks, handles and calls. */
void reset();

/* The key at a backslash-separated path below root, created as needed. */
Key *key(HKEY root, const std::string &path = "");
/* A subkey of parent by its single name, created as needed. */
Key *subkey(Key *parent, const std::string &name);
void add_value(Key *key, const std::string &name);
void set_class(Key *key, const std::string &cls);
/* Detaches key from its parent; open handles to it report it deleted. */
void remove(Key *key);
void remove_value(Key *key, const std::string &name);

/* Opening key fails with ERROR_ACCESS_DENIED. */
void deny_open(Key *key);
/* The information query fails and leaves every count unwritten. */
void fail_query(Key *key);
/* Enumerating the subkey or value at index fails with status. */
void fail_subkey(Key *key, DWORD index, LONG status);
void fail_value(Key *key, DWORD index, LONG status);
/*
 * The longest subkey path one open takes, 260 by default as for the narrow
 * open; names longer than the platform allows stand in for names whose
 * characters take several bytes each.
 */
void set_open_limit(size_t chars);
/* Runs action each time key is opened, once the open has succeeded. */
void on_open(Key *key, std::function<void()> action);

/* Handles open now, the most open at once, and closes of no open handle. */
int open_now();
int open_max();
int bad_closes();
/* One line per call, such as "open HKEY_CURRENT_USER\A B". */
const std::vector<std::string> &calls();

}

#endif
