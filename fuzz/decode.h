// Turning a fuzz input into a registry: keys, values and links in the
// in-memory registry, the faults and changes it injects there, and, given a
// mirror, the same keys, values and links in a second registry.
#ifndef FUZZ_DECODE_H
#define FUZZ_DECODE_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "memregistry_control.h"
#include "mirror.h"
#include "model.h"

struct Input {
	const uint8_t *p;
	size_t n;

	unsigned byte()
	{
		if (n == 0)
			return 0;
		n--;
		return *p++;
	}
};

// How the listing is made: of the five roots, of a key as a root of no
// name, or of a key by its path below its root, or a path no key has.
enum Mode { ROOTS, UNKNOWN_ROOT, BY_PATH, BAD_PATH };

// What the input asks of the listing beside the registry: the code page
// and the order of values are set in the in-memory registry as they are
// read; the rest is for the caller.
struct Header {
	long long first = 0;		// the number before the first line
	bool full = false;		// a device that takes no write
	bool plain = false;		// the checks for changing keys off
	int writes_fail_from = 0;	// the first write that fails, or 0
	int allocs_fail_from = 0;	// the first of the walk's allocations that fails, or 0
	bool allocs_fail_once = false;	// and only it, not every later one
	Mode mode = ROOTS;
	// The mode's own bytes, which also ask for names drawn from all of
	// UTF-16 (Build::wide_names) and for code page 932.
	unsigned how = 0, which = 0;
};

struct Build {
	Mirror *mirror = nullptr;
	// As another registry can be: values sorted, and no fault or change
	// injected, their bytes read all the same.
	bool as_on_wine = false;
	bool wide_names = false;
	// The last unit drawn from all of UTF-16, which the next can lie near.
	char16_t last_wide = 0x391;
	std::vector<memreg::Key *> keys;
	std::vector<std::pair<memreg::Key *, std::u16string>> churn_values;
	std::vector<memreg::Key *> churn_keys;
	// Names of the values changes add, as they print, and their keys.
	std::set<std::string, std::less<>> churn_names;
	Counted churn_homes;
	// Keys whose entries changes touched, and those a change touched at
	// every call it was set on.
	std::set<const memreg::Key *> changed, stormed;
	// Keys stormed at calls other than enumerations of subkeys, which a
	// key's values may be read between, and keys a change made once
	// touched, which can fall in the one reading of values a storm left.
	std::set<const memreg::Key *> stormed_values, changed_once;
	int hooks = 0;		// changes at chosen calls
	int failures = 0;	// calls failing at a chosen moment
	int faults = 0;		// denied keys, failing queries and enumerations
	bool stamp_set_back = false;
	int churn = 0;

	// Whether the input asks for faults or changes: the registry does not
	// hold still, or a call does other than the registry says.
	bool injects() const { return hooks > 0 || failures > 0 || faults > 0; }

	memreg::Key *subkey(memreg::Key *parent, const std::u16string &name);
	void value(memreg::Key *key, const std::u16string &name, DWORD type = REG_SZ);
	memreg::Key *link(memreg::Key *parent, const std::u16string &name, const std::u16string &target);
	std::u16string name(Input &in, bool value);
	char16_t wide_unit(Input &in);
	memreg::Key *pick(Input &in, bool plain = true);
	std::u16string target(Input &in, memreg::Key *parent);
	void hook(Input &in);
	void op(Input &in);
};

// Resets nothing: decodes the input into the in-memory registry as it is
// (and the mirror, when there is one), with the five listed roots first in
// b.keys.
Header decode(Input &in, Build &b);
// Resets the in-memory registry and decodes the input as the comparison
// with Wine lists it, the native check and the comparison alike: values
// sorted, no fault or change made, the keys no call makes left out, names
// converted to code_page.  Whether any such keys were left out.
bool decode_as_on_wine(Input &in, Build &b, unsigned code_page);
// Makes an input ask for names drawn from all of UTF-16.
void ask_wide_names(std::vector<uint8_t> &input);
// Removes the keys no registry call can make, a key with no name or one
// longer than 256 units, with their subtrees; whether there were any.
bool leave_out_crafted();

#endif
