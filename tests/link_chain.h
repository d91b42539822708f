// The lines a listing holds for a chain of keys, each with one value "v"
// and two links to the next key: each key is listed once as itself and once
// for every link that leads to it, at most limit times, and every link
// tried beyond that is listed as itself.
#ifndef LINK_CHAIN_H
#define LINK_CHAIN_H

#include <algorithm>
#include <string>
#include <vector>

inline long link_chain_lines(int keys, int limit)
{
	std::vector<long> visits(keys, 1);
	long lines = 0;
	for (int k = 0; k < keys; k++) {
		if (k > 0)
			visits[k] += std::min(2 * visits[k - 1], (long)limit);
		lines += visits[k];
	}
	for (int k = 0; k + 1 < keys; k++)
		lines += 2 * visits[k] - (visits[k + 1] - 1);
	return lines;
}

// Whether a line's text is the chain's value or a link listed as itself.
inline bool is_link_chain_line(const std::string &t)
{
	const std::string value = "\tv", link = "\tSymbolicLinkValue";
	return (t.size() > value.size() && t.compare(t.size() - value.size(), value.size(), value) == 0) ||
	    (t.size() > link.size() && t.compare(t.size() - link.size(), link.size(), link) == 0);
}

#endif
