// Turning a fuzz input into a registry: keys, values and links in the
// in-memory registry, the faults and changes it injects there, and, given a
// mirror, the same keys, values and links in a second registry.
// FUZZ_TRACE=1 in the environment prints what an input builds, each op,
// fault, change and hook, to standard error.
//
// An input, byte by byte (a byte past the end reads as 0):
//
//   flags     bit 0 code page 65001 (else 1252); 1 values sorted, as on
//             Wine; 2 numbering from 2147483645; 3 a device that takes no
//             write; 4 the checks for changing keys off; 5 a write byte
//             follows; 6 RtlGenRandom fails; 7 a how and a which byte follow
//   write     odd: each write takes at most 1 + w * 37 bytes; even: writes
//             fail from the (1 + (w >> 1) % 4)th
//   how       % 4 the mode: the five roots, a key as a root of no name, a
//             key by its path, a path no key has (bit 2: too deep, else
//             too long); 0x10 names from all of UTF-16; 0x20 code page
//             932; 0x40 an alloc byte follows
//   which     the key listed by the second and third modes, of those made
//   alloc     allocations fail from the (1 + a % 64)th; 0x40 only that one
//   ops       up to 48, each a key byte (of the keys made so far, the five
//             roots first; a link drawn is drawn again, four draws at
//             most, then the first root) and an op byte, % 14:
//               0, 1  a subkey, named by a name (below)
//               2, 3  a value: a name, then a type byte % 16: 1 names it
//                     SymbolicLinkValue, 2 SymbolicLinkValuf; under 3 of
//                     type REG_LINK, else REG_SZ
//               4     a link: a name, then a target (below)
//               5, 6  a key byte: its open denied, or its query failing
//               7, 8  an index byte % 4: that subkey's enumeration fails
//                     (ERROR_MORE_DATA), or that value's
//               9     a chain of "c" keys: a byte, % 8 levels; from 0xF8 a
//                     further byte c: 8 + c levels, or from 250 the depth
//                     bound less 4 plus c - 250; "bottom" at its end
//               10    a ladder of "x" keys each with a value "v" and one or
//                     two links to its own child: a byte b, b % 4 rungs
//                     (from 0xF0, 4 + b % 8), 1 + (b >> 3) % 2 links
//               11    a hook (below), while fewer than REREAD_LIMIT are set
//               12    a last-write time: a byte b, 0 exactly two ticks
//                     before the walk's clock, odd b tenths of a second
//                     ahead, even b tenths of a millisecond before
//               13    a byte b: b % 8 == 6 a key of no name; 1 a value of
//                     16,382 + (b >> 3) % 3 units of a unit (a byte % 16 of
//                     the alphabet); else a key of 255 + (b >> 3) % 3 "k"s
//   name      a length byte % 5 (at least 1 for a key), then a byte a unit:
//             % 16 of the alphabet (a surrogate pair where the unit is a
//             high surrogate and bit 7 is set; a value's name gains a
//             backslash where the byte % 32 is 31), or, with names from
//             all of UTF-16 and bit 7 set, a wide unit: a byte k, k % 4:
//             two bytes of a unit, a unit near the last, a high surrogate
//             (a byte), or a unit of a block of interest (a byte)
//   target    a key byte, then a byte % 6: the parent's parent, \REGISTRY,
//             a root (a byte % 5), the key with \nowhere, the key in small
//             letters, the key
//   hook      a key byte, whose call: a byte % 6 (query, enumkey,
//             enumvalue, open, queryname, reopen); a when byte, the
//             (1 + w % 3)th such call, bit 7 once the clock moved on; a
//             what byte; and a key byte, where the change is made.  what:
//             bit 4 the call fails instead, with bit 0 from then on (a
//             query: the key's own, every later one); % 4 a value added,
//             the last added removed (with bit 6: a value the key held
//             from the start made again in the other case, after its
//             others as Windows keeps them), a subkey added, the last
//             added removed; bit 2
//             names "!h..." (else "~h..."); bit 6 with an even byte a swap
//             that keeps the counts; bit 7, even, at every such call (a
//             storm); bit 3 with % 4 == 2 a subkey that goes as it is
//             read; bit 5 the key's time set back after the change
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

struct Change;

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
	// Keys whose own queries fail from their second on, among those.
	std::vector<const memreg::Key *> unqueried;
	// Values made again in the other case: their key, and the name as
	// it was and as it came back.
	struct Recased {
		const memreg::Key *key;
		std::u16string was, is;
	};
	std::vector<Recased> recased;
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
	void prepare_swap(Change &c);
	void op(Input &in);
	void op_subkey(Input &in, memreg::Key *k);
	void op_value(Input &in, memreg::Key *k);
	void op_link(Input &in, memreg::Key *k);
	void op_fault(Input &in, bool open);
	void op_entry_fault(Input &in, memreg::Key *k, bool subkey);
	void op_chain(Input &in, memreg::Key *k);
	void op_ladder(Input &in, memreg::Key *k);
	void op_stamp(Input &in, memreg::Key *k);
	void op_limits(Input &in, memreg::Key *k);
};

// The five listed roots in the order an input names them, b.keys[0] to
// [4]; the model lists them in the listing's own order (model.h).
extern const HKEY input_roots[5];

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
