// The operations on the platform's registry.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nt.h"
#include "ops.h"
#include "shown.h"
#include "wine.h"

namespace ops_wine {

#include "ops.inc"

}

bool ops_on_wine(const uint8_t *data, size_t size, OpsRun *run)
{
	std::u16string full;
	HKEY scratch = (HKEY)wine_scratch(&full);
	// Returns before *run is assigned, so the caller's run keeps what it held.
	if (scratch == nullptr)
		return false;
	*run = ops_wine::run_ops(data, size, scratch, full);
	if (getenv("OPS_TRACE") != nullptr)
		fprintf(stderr, "the listing\n");
	// Set after run_ops, whose result replaces the whole of *run and would wipe a listing stored
	// earlier.
	run->listing = wine_list_scratch(ops_root);
	return true;
}
