// The table of names under names planted to collide: a lookup never
// probes far, whatever names it is given.
#include <ctype.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bounds.h"
#include "memregistry_control.h"
#include "names.h"
#include "table.h"

namespace {

// Names whose fast hash, with the key a failed draw leaves, shares its low
// 12 bits: all of them start from one slot in any table of up to 4,096.
std::vector<std::u16string> colliding(size_t count, uint64_t owner = 0)
{
	std::vector<std::u16string> names;
	const uint64_t want = name_hash_fast(owner, u"n0", 2) & 0xfff;
	for (uint64_t i = 0; names.size() < count; i++) {
		std::string s = "n" + std::to_string(i);
		std::u16string n(s.begin(), s.end());
		if ((name_hash_fast(owner, (const WCHAR *)n.data(), n.size()) & 0xfff) == want)
			names.push_back(n);
	}
	return names;
}

}

// Planted names collide under the fast hash alone: the table turns to
// SipHash once a lookup probes past PROBE_LIMIT, so no lookup probes far
// after that, and every name is still found once, whatever its case.
TEST(Table, TurnsToSipHashWhenPlantedNamesCollide)
{
	memreg::reset();
	memreg::fail_random();
	draw_hash_key();
	const std::vector<std::u16string> names = colliding(200);
	for (bool appended : { false, true }) {
		SCOPED_TRACE(appended ? "names appended, then hashed at once" : "names put one at a time");
		struct table t = {};
		int added = 0;
		for (size_t i = 0; i < names.size(); i++) {
			const WCHAR *n = (const WCHAR *)names[i].data();
			if (appended) {
				ASSERT_EQ(table_append(&t, 0, n, names[i].size()), i + 1);
				continue;
			}
			ASSERT_EQ(table_put(&t, 0, n, names[i].size(), &added), i + 1);
			ASSERT_EQ(added, 1);
		}
		if (appended) {
			ASSERT_EQ(table_hash_from(&t, 0), 0);
		}
		EXPECT_EQ(t.strong, 1);
		EXPECT_LE(table_longest_probe(&t), (size_t)PROBE_LIMIT);
		for (size_t i = 0; i < names.size(); i++) {
			std::u16string upper = names[i];
			upper[0] = u'N';
			EXPECT_EQ(table_put(&t, 0, (const WCHAR *)upper.data(), upper.size(), &added), i + 1);
			EXPECT_EQ(added, 0);
		}
		table_free(&t);
	}
	memreg::reset();
}

// Names that do not collide keep the fast hash.
TEST(Table, KeepsTheFastHashForNamesThatDoNotCollide)
{
	memreg::reset();
	draw_hash_key();
	struct table t = {};
	int added;
	for (int i = 0; i < 100000; i++) {
		std::string s = "value" + std::to_string(i);
		std::u16string n(s.begin(), s.end());
		ASSERT_NE(table_put(&t, 0, (const WCHAR *)n.data(), n.size(), &added), 0u);
	}
	EXPECT_EQ(t.strong, 0);
	table_free(&t);
	memreg::reset();
}

namespace {

std::u16string units(std::initializer_list<char16_t> l) { return std::u16string(l); }

// Each slot in use holds an entry there is, whose own slot it is, and each
// hashed entry holds one: no slot is left to an entry dropped or moved.
void expect_slots_hold_their_entries(const struct table &t)
{
	size_t in_use = 0, hashed = 0;
	for (size_t i = 0; i < t.slots_size; i++) {
		const uint32_t e = t.slots[i];
		if (e == 0)
			continue;
		in_use++;
		ASSERT_LE(e, t.used) << "slot " << i;
		EXPECT_EQ(t.entries[e - 1].slot, i) << "slot " << i;
	}
	for (size_t e = 0; e < t.used; e++)
		hashed += t.entries[e].slot != TABLE_UNHASHED;
	EXPECT_EQ(in_use, hashed);
}

// Puts each name, then each again in the other case where it has one:
// every name is added once, numbered in order, and found again.
void put_all_and_find_again(struct table &t, const std::vector<std::u16string> &names)
{
	int added = 0;
	for (size_t i = 0; i < names.size(); i++) {
		ASSERT_EQ(table_put(&t, 7, (const WCHAR *)names[i].data(), names[i].size(), &added), i + 1);
		ASSERT_EQ(added, 1) << i;
	}
	for (size_t i = 0; i < names.size(); i++) {
		std::u16string other = names[i];
		for (char16_t &c : other)
			if (c < 0x80 && isalpha(c))
				c ^= 0x20;
		EXPECT_EQ(table_put(&t, 7, (const WCHAR *)other.data(), other.size(), &added), i + 1) << i;
		EXPECT_EQ(added, 0) << i;
	}
}

}

// Every ASCII letter folds in both hashes and in the comparison, at every
// place of a name: each name is found again in the other case, with the
// fast hash and with SipHash.
TEST(Table, FindsEveryNameAgainInTheOtherCase)
{
	memreg::reset();
	draw_hash_key();
	std::vector<std::u16string> names;
	for (char16_t c = u'a'; c <= u'z'; c++)
		for (size_t n : { 1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 16, 17 })
			names.push_back(std::u16string(n, c));
	for (const char16_t *n : { u"abcdefgh", u"0123abcdefgh", u"0123456789abcdef", u"a1b2c3d4e5" })
		names.push_back(n);
	for (bool strong : { false, true }) {
		SCOPED_TRACE(strong ? "SipHash" : "the fast hash");
		struct table t = {};
		t.strong = strong;
		put_all_and_find_again(t, names);
		EXPECT_EQ(t.strong, strong);
		table_free(&t);
	}
	memreg::reset();
}

// Names planted to differ in one place only: in their first word, in the
// second word of a block of the fast hash, in the last one to three units,
// or in their length alone.  Every lookup stays within PROBE_LIMIT, with
// the fast hash (which may turn to SipHash) and with SipHash from the
// start, and every name is found again: a hash that left out the place
// where they differ would collide them all.
TEST(Table, BoundsTheProbesOfNamesAlikeButInOnePlace)
{
	memreg::reset();
	draw_hash_key();
	const size_t count = 2000;
	const struct {
		const char *what;
		std::function<std::u16string(size_t)> name;
	} shapes[] = {
		{ "the first word", [](size_t i) {
			return units({ (char16_t)(0x4e00 + i % 64), (char16_t)(0x4e00 + i / 64), u'x', u'x' }) + u"xxxxxxxxxxxx"; } },
		{ "the second word of a block", [](size_t i) {
			return u"xxxx" + units({ u'x', (char16_t)(0x4e00 + i % 64), u'x', (char16_t)(0x4e00 + i / 64) }) + u"xxxxxxxx"; } },
		{ "the last unit", [](size_t i) { return u"xxxxxxxx" + units({ (char16_t)(0x4e00 + i) }); } },
		{ "the last two units", [](size_t i) {
			return u"xxxxxxxx" + units({ (char16_t)(0x4e00 + i % 50), (char16_t)(0x4e00 + i / 50) }); } },
		{ "the last three units", [](size_t i) {
			return u"xxxxxxxxxxxx" + units({ (char16_t)(0x4e00 + i % 13), (char16_t)(0x4e00 + i / 13 % 13), (char16_t)(0x4e00 + i / 169) }); } },
		{ "the length", [](size_t i) { return std::u16string(i + 1, u'\0'); } },
	};
	for (const auto &s : shapes)
		for (bool strong : { false, true }) {
			SCOPED_TRACE(std::string(s.what) + (strong ? ", SipHash" : ", the fast hash"));
			std::vector<std::u16string> names;
			for (size_t i = 0; i < count; i++)
				names.push_back(s.name(i));
			struct table t = {};
			t.strong = strong;
			put_all_and_find_again(t, names);
			EXPECT_LE(table_longest_probe(&t), (size_t)PROBE_LIMIT);
			expect_slots_hold_their_entries(t);
			table_free(&t);
		}
	memreg::reset();
}

// The table turns to SipHash at the first lookup that passes more than
// PROBE_LIMIT slots, and not before: names sharing one slot under the
// fast hash, each put passing every one put before it.  The turn fills
// every slot anew.
TEST(Table, TurnsToSipHashAtTheFirstLookupPastTheBound)
{
	memreg::reset();
	memreg::fail_random();
	draw_hash_key();
	const std::vector<std::u16string> names = colliding(PROBE_LIMIT + 2);
	struct table t = {};
	int added;
	for (size_t i = 0; i < names.size(); i++) {
		ASSERT_EQ(table_put(&t, 0, (const WCHAR *)names[i].data(), names[i].size(), &added), i + 1);
		// The put of name i passes the i names before it.
		EXPECT_EQ(t.strong, i > PROBE_LIMIT) << "after name " << i;
	}
	// Turned with no growth after it: every slot was filled anew.
	expect_slots_hold_their_entries(t);
	for (size_t i = 0; i < names.size(); i++) {
		EXPECT_EQ(table_put(&t, 0, (const WCHAR *)names[i].data(), names[i].size(), &added), i + 1);
		EXPECT_EQ(added, 0);
	}
	table_free(&t);
	memreg::reset();
}

// Entries dropped back to a mark free only their own slots, however the
// table grew or turned while they were there: a set of names, then a
// nested set that grows the table (and, planted to collide, turns it to
// SipHash), dropped; the older names are all found again, and the nested
// set's names, put again, are all new.
TEST(Table, FindsTheOlderNamesAfterANestedSetThatGrewItIsDropped)
{
	for (bool collide : { false, true }) {
		SCOPED_TRACE(collide ? "names planted to collide" : "ordinary names");
		memreg::reset();
		if (collide)
			memreg::fail_random();
		draw_hash_key();
		std::vector<std::u16string> older, nested;
		if (collide) {
			older = colliding(50, 1);
			nested = colliding(550, 51);
		} else
			for (int i = 0; i < 600; i++) {
				std::string s = "name" + std::to_string(i);
				(i < 50 ? older : nested).push_back(std::u16string(s.begin(), s.end()));
			}
		struct table t = {};
		int added;
		for (size_t i = 0; i < older.size(); i++)
			ASSERT_EQ(table_put(&t, 1, (const WCHAR *)older[i].data(), older[i].size(), &added), i + 1);
		const size_t slots = t.slots_size;
		for (int round = 0; round < 2; round++) {
			for (size_t i = 0; i < nested.size(); i++) {
				ASSERT_EQ(table_put(&t, 51, (const WCHAR *)nested[i].data(), nested[i].size(), &added), older.size() + 1 + i);
				EXPECT_EQ(added, 1) << "round " << round << ", nested name " << i;
			}
			EXPECT_GT(t.slots_size, slots);
			EXPECT_EQ(t.strong, collide);
			expect_slots_hold_their_entries(t);
			table_drop(&t, older.size());
			expect_slots_hold_their_entries(t);
			for (size_t i = 0; i < older.size(); i++) {
				EXPECT_EQ(table_put(&t, 1, (const WCHAR *)older[i].data(), older[i].size(), &added), i + 1);
				EXPECT_EQ(added, 0) << "round " << round << ", older name " << i;
			}
		}
		table_free(&t);
	}
	memreg::reset();
}

// Entries dropped back to a mark leave no slot behind and give their text
// back, however they were added: appended without slots (a cut), appended
// then hashed at once with no name put after, put one by one, or appended
// after older entries that hold slots.
TEST(Table, DropsEntriesWithTheirSlotsAndTextHoweverTheyWereAdded)
{
	memreg::reset();
	draw_hash_key();
	std::vector<std::u16string> names;
	for (int i = 0; i < 40; i++) {
		std::string s = "entry" + std::to_string(i);
		names.push_back(std::u16string(s.begin(), s.end()));
	}
	for (int how = 0; how < 4; how++) {
		SCOPED_TRACE("way " + std::to_string(how));
		struct table t = {};
		int added;
		// Older entries, hashed in the last way, under the mark.
		for (size_t i = 0; i < 5; i++) {
			if (how == 3) {
				ASSERT_NE(table_put(&t, 1, (const WCHAR *)names[i].data(), names[i].size(), &added), 0u);
			} else {
				ASSERT_NE(table_append(&t, 1, (const WCHAR *)names[i].data(), names[i].size()), 0u);
			}
		}
		const size_t mark = t.used, text = t.text_used;
		for (size_t i = 5; i < names.size(); i++) {
			if (how == 2) {
				ASSERT_NE(table_put(&t, 2, (const WCHAR *)names[i].data(), names[i].size(), &added), 0u);
			} else {
				ASSERT_NE(table_append(&t, 2, (const WCHAR *)names[i].data(), names[i].size()), 0u);
			}
		}
		if (how == 1) {
			ASSERT_EQ(table_hash_from(&t, mark), 0);
		}
		table_drop(&t, mark);
		EXPECT_EQ(t.used, mark);
		EXPECT_EQ(t.text_used, text);
		expect_slots_hold_their_entries(t);
		// Dropped names are new again, and the older ones, where hashed,
		// still found.
		for (size_t i = 5; i < names.size(); i++) {
			EXPECT_NE(table_put(&t, 2, (const WCHAR *)names[i].data(), names[i].size(), &added), 0u);
			EXPECT_EQ(added, 1) << i;
		}
		for (size_t i = 0; i < 5 && how == 3; i++) {
			EXPECT_EQ(table_put(&t, 1, (const WCHAR *)names[i].data(), names[i].size(), &added), i + 1);
			EXPECT_EQ(added, 0) << i;
		}
		table_free(&t);
	}
	memreg::reset();
}
