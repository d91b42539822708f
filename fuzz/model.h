// What the README says a listing of the in-memory registry holds, worked
// out from the registry's own tree, apart from the walk.
#ifndef FUZZ_MODEL_H
#define FUZZ_MODEL_H

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "memregistry_control.h"

struct Expected {
	std::string out;	// the listing's bytes
	bool bound_met = false;	// some key was entered through links LINK_FOLLOW_LIMIT times
	std::vector<bool> through_links;	// for each line, whether a link led to it
	// Fields 2 of the links met without links: every path links lead
	// along starts with one.
	std::set<std::string> link_paths;
	// How many times the keys asked about are walked at each field 2 of a
	// line: paths whose names print alike print as one.
	std::map<std::string, int> walks;
	// The fields 2 of the keys asked about.
	std::map<const memreg::Key *, std::set<std::string>> fields;
	// What each key walked costs when it holds still and its time is
	// settled: the walks, and the queries and enumerations they make;
	// what more it costs when its time is never settled (each reading
	// that finds an entry is made once more, and finds none); and
	// whether its walk reads its subkeys at all (it is not at the depth
	// bound).
	struct Cost {
		unsigned walks = 0, queries = 0, subkey_reads = 0, value_reads = 0;
		unsigned unsettled_queries = 0, unsettled_subkey_reads = 0, unsettled_value_reads = 0;
		bool reads_subkeys = false;
	};
	std::unordered_map<const memreg::Key *, Cost> costs;
};

// The keys whose walks are counted, as the check of changes needs.
using Counted = std::set<const memreg::Key *>;

// The five listed roots in the order they are listed, with their names.
const std::vector<std::pair<HKEY, const char *>> &listed_roots();
Expected model_listing(long long first_number, const Counted &counted = Counted());
// The listing of one key's subtree, as walked from path below the root
// named root.
Expected model_subtree(const memreg::Key *key, const std::string &root, const std::string &path,
    long long first_number, const Counted &counted = Counted());

#endif
