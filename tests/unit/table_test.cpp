// The table of names under names planted to collide: a lookup never
// probes far, whatever names it is given.
#include <stdint.h>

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
std::vector<std::u16string> colliding(size_t count)
{
	std::vector<std::u16string> names;
	const uint64_t want = name_hash_fast(0, u"n0", 2) & 0xfff;
	for (uint64_t i = 0; names.size() < count; i++) {
		std::string s = "n" + std::to_string(i);
		std::u16string n(s.begin(), s.end());
		if ((name_hash_fast(0, (const WCHAR *)n.data(), n.size()) & 0xfff) == want)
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
