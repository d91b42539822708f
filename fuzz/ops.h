// The second generator: an input read as operations made by the
// platform's calls below a scratch key, run on the in-memory registry or
// on the platform's, with what each call did.  Only standard types cross
// this header, so neither side sees the other's.
#ifndef FUZZ_OPS_H
#define FUZZ_OPS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct OpsRun {
	std::vector<std::string> said;	// what each call did, one line each
	std::string tree;		// the tree below the scratch key afterwards
	std::string listing;		// its listing, as a root of this name
};

// The root name the scratch key is listed under.
extern const char *const ops_root;

// On the in-memory registry, reset first, with values sorted as on Wine
// and names converted to code_page; the listing is the model's.
OpsRun ops_on_double(const uint8_t *data, size_t size, unsigned code_page);
// The scratch key of the in-memory registry after ops_on_double, for the
// walk to list natively.
const void *ops_double_scratch();
// On the platform's registry, below a scratch key made afresh and removed
// after; the listing is the walk's.  False when the scratch key cannot be
// made.
bool ops_on_wine(const uint8_t *data, size_t size, OpsRun *run);

#endif
