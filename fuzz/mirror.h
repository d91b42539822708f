// A second registry that the decoder builds beside the in-memory one: every
// key, value and link the decoder makes there is made here too, by the same
// names.  Keys are named by the in-memory registry's own keys, as opaque
// pointers, so this header needs neither registry's types.
#ifndef FUZZ_MIRROR_H
#define FUZZ_MIRROR_H

#include <stdint.h>

#include <string>

class Mirror {
public:
	virtual ~Mirror() = default;
	// The in-memory registry's top key, \REGISTRY, which every full name
	// starts from.
	virtual void top(const void *key) = 0;
	// name made or opened below parent, where the in-memory registry gave
	// made (a link's target, when name is a link's); refused when it gave
	// none, or one that no registry call makes or that lies below one,
	// which the platform must refuse too.
	virtual void subkey(const void *parent, const std::u16string &name, const void *made,
	    bool refused) = 0;
	virtual void value(const void *key, const std::u16string &name, uint32_t type) = 0;
	// A link named name below parent to target, a full name in the
	// in-memory registry; made is what it gave, the key itself when the
	// name was taken.
	virtual void link(const void *parent, const std::u16string &name, const std::u16string &target,
	    const void *made, bool refused) = 0;
};

#endif
