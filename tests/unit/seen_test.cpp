// The sets of names a key has listed, looked for in each of their three
// ways: after the newest while names rise, one by one while the set is
// small, and by hash once it outgrows SCAN_NAMES names or SCAN_UNITS units.
#include <stddef.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bounds.h"
#include "memregistry_control.h"
#include "names.h"
#include "seen.h"

namespace {

// count names of len units, all different, falling: the second already
// comes out of order.  Each holds its number in its last units.
std::vector<std::u16string> falling(size_t count, size_t len)
{
	std::vector<std::u16string> names;
	for (size_t i = count; i-- > 0;) {
		std::u16string n(len, u'x');
		for (size_t k = 0, v = i; k < 3 && k < len; k++, v /= 26)
			n[len - 1 - k] = (char16_t)(u'a' + v % 26);
		names.push_back(n);
	}
	return names;
}

int add(struct seen_set *set, const std::u16string &n)
{
	return seen_add(set, (const WCHAR *)n.data(), n.size());
}

std::u16string upper(std::u16string n)
{
	for (char16_t &c : n)
		c = fold(c);
	return n;
}

}

// At the bounds and past them, every name is new once and found again in
// the other case, and the set is searched as its size allows: one by one
// up to SCAN_NAMES names and SCAN_UNITS units, by hash past either.
TEST(Seen, FindsEveryNameAgainAtEachBoundOfTheSearchOneByOne)
{
	memreg::reset();
	draw_hash_key();
	const struct {
		size_t count, len;
		int how;
	} cases[] = {
		{ 2, 1, SEEN_SCANNED },
		{ SCAN_NAMES, 3, SEEN_SCANNED },
		{ SCAN_NAMES + 1, 3, SEEN_HASHED },
		{ SCAN_UNITS / 40, 40, SEEN_SCANNED },
		{ SCAN_UNITS / 40 + 1, 40, SEEN_HASHED },
		{ 1, SCAN_UNITS, SEEN_RISING },
		{ 2, SCAN_UNITS / 2, SEEN_SCANNED },
		{ 2, SCAN_UNITS / 2 + 1, SEEN_HASHED },
		{ 300, 10, SEEN_HASHED },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.count) + " names of " + std::to_string(c.len) + " units");
		const std::vector<std::u16string> names = falling(c.count, c.len);
		struct seen_set set;
		seen_start(&set);
		for (const auto &n : names)
			ASSERT_EQ(add(&set, n), 1);
		EXPECT_EQ(set.how, c.how);
		for (const auto &n : names)
			EXPECT_EQ(add(&set, upper(n)), 0);
		EXPECT_EQ(set.how, c.how == SEEN_RISING ? SEEN_SCANNED : c.how);
		seen_drop(&set);
	}
}

// While a set is searched one by one, a name's length tells most new
// names: a length first met in the rising names, before the search began,
// or added while it went on, is one the set holds; a length alike but for
// a multiple of 64 holds no other name.
TEST(Seen, FindsANameOfEachLengthTheSetHoldsWhileItIsSearchedOneByOne)
{
	memreg::reset();
	draw_hash_key();
	struct seen_set set;
	seen_start(&set);
	EXPECT_EQ(add(&set, u"bb"), 1);
	EXPECT_EQ(add(&set, u"ccc"), 1);
	EXPECT_EQ(set.how, SEEN_RISING);
	EXPECT_EQ(add(&set, u"a"), 1);
	EXPECT_EQ(set.how, SEEN_SCANNED);
	EXPECT_EQ(add(&set, u"dddd"), 1);
	const std::u16string b66 = u"b" + std::u16string(65, u'b');
	EXPECT_EQ(add(&set, b66), 1);
	for (const char16_t *n : { u"BB", u"CCC", u"A", u"DDDD", u"bb", u"a" })
		EXPECT_EQ(add(&set, n), 0) << std::string(n, n + std::char_traits<char16_t>::length(n));
	EXPECT_EQ(add(&set, upper(b66)), 0);
	EXPECT_EQ(add(&set, u"b"), 1);
	EXPECT_EQ(set.how, SEEN_SCANNED);
	seen_drop(&set);
}

// A set started inside another is searched on its own and dropped back to
// where it started; the older set's names are found as before, whichever
// way each was searched.
TEST(Seen, KeepsTheOlderSetWhenANestedOneIsDropped)
{
	memreg::reset();
	draw_hash_key();
	for (size_t inner : { (size_t)2, (size_t)SCAN_NAMES + 1 }) {
		for (size_t outer : { (size_t)2, (size_t)SCAN_NAMES + 1 }) {
			SCOPED_TRACE(std::to_string(outer) + " names, then " + std::to_string(inner) + " nested");
			struct seen_set a, b;
			seen_start(&a);
			const std::vector<std::u16string> older = falling(outer, 5), newer = falling(inner, 6);
			for (const auto &n : older)
				ASSERT_EQ(add(&a, n), 1);
			seen_start(&b);
			for (const auto &n : older)
				EXPECT_EQ(add(&b, n), 1);
			for (const auto &n : newer)
				EXPECT_EQ(add(&b, n), 1);
			seen_drop(&b);
			for (const auto &n : older)
				EXPECT_EQ(add(&a, upper(n)), 0);
			for (const auto &n : newer)
				EXPECT_EQ(add(&a, n), 1);
			seen_drop(&a);
		}
	}
}
