/*
 * The shape of keys the comparison with Wine makes both as a hive and in
 * Wine's registry: no hivex here, so that Windows builds make it too.
 */
#include <algorithm>

#include "maker.h"

namespace {

/* Wine orders names by their lower case, then by length; ASCII is enough here. */
bool wine_before(const std::string &a, const std::string &b)
{
	size_t n = std::min(a.size(), b.size());
	for (size_t i = 0; i < n; i++) {
		int x = (unsigned char)a[i], y = (unsigned char)b[i];
		x = x >= 'A' && x <= 'Z' ? x + 32 : x;
		y = y >= 'A' && y <= 'Z' ? y + 32 : y;
		if (x != y)
			return x < y;
	}
	return a.size() < b.size();
}

}

std::vector<ShapeKey> comparison_shape()
{
	std::vector<ShapeKey> s;
	s.push_back({ "", { "", "@", "at top" } });
	s.push_back({ "tab\there", { "a\tb", "\t" } });
	s.push_back({ "line\nfeed", { "x\ny", "\n" } });
	s.push_back({ "odd", { "back\\slash", "\\", "@x", "=[]\";:" } });
	/* Outside code page 1252: a look-alike (A), a letter it lacks, CJK, an emoji. */
	s.push_back({ "wide \xc4\x80", { "\xc4\x80", "\xce\xa9mega", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x8c\x8d" } });
	s.push_back({ "Latin \xc3\xa9", { "caf\xc3\xa9", "\xc3\xbf" } });
	s.push_back({ std::string(255, 'k'), { std::string(16383, 'v') } });
	std::string deep;
	for (int i = 0; i < 40; i++)
		deep += (i ? "\\d" : "d") + std::to_string(i);
	s.push_back({ deep, { "bottom" } });
	std::vector<std::string> many;
	for (int i = 0; i < 300; i++)
		many.push_back("value " + std::to_string(i * 7919 % 1000));
	s.push_back({ "many", many });
	s.push_back({ "empty", {} });
	s.push_back({ "empty\\below", { "only" } });
	for (ShapeKey &k : s)
		std::sort(k.values.begin(), k.values.end(), wine_before);
	return s;
}

