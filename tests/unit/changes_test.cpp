#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "changes.h"
#include "links.h"
#include "listing_fixture.h"

namespace {

memreg::Key *hkcu(const std::string &path)
{
	return memreg::key(HKEY_CURRENT_USER, path);
}

const std::string T = "HKEY_CURRENT_USER\\T";

// Three subkeys with a value each, and three values of its own.
void build_t()
{
	memreg::add_value(hkcu("T\\a"), "a");
	memreg::add_value(hkcu("T\\c"), "c");
	memreg::add_value(hkcu("T\\e"), "e");
	for (const char *v : { "v1", "v3", "v5" })
		memreg::add_value(hkcu("T"), v);
}

// A listing numbered from 1 holding these texts, field 2 and 3.
std::string numbered(const std::vector<std::string> &texts)
{
	std::string out;
	for (size_t i = 0; i < texts.size(); i++)
		out += std::to_string(i + 1) + "\t" + texts[i] + "\r\n";
	return out;
}

void add_t(const char *v) { memreg::add_value(hkcu("T"), v); }
void drop_t(const char *v) { memreg::remove_value(hkcu("T"), v); }

}

// Entries that shift while a key is read are neither lost nor listed twice:
// a key that changed is read again, and lists only what it has not.
// Subkeys are sorted; values are sorted as Wine keeps them, or in the order
// they were made, as on Windows.
TEST_F(Listing, ListsEachEntryOnceHoweverItsSiblingsChange)
{
	const std::string a = T + "\\a\ta", c = T + "\\c\tc", e = T + "\\e\te";
	const struct {
		const char *change;
		const char *at;
		std::function<void()> action;
		std::vector<std::string> sorted, made;
	} cases[] = {
		{ "a value added before the one being read", "enumvalue HKEY_CURRENT_USER\\T 1",
		    [] { add_t("v0"); },
		    { a, c, e, T + "\tv1", T + "\tv3", T + "\tv0", T + "\tv5" },
		    { a, c, e, T + "\tv1", T + "\tv3", T + "\tv5", T + "\tv0" } },
		{ "a value added after it", "enumvalue HKEY_CURRENT_USER\\T 1",
		    [] { add_t("v9"); },
		    { a, c, e, T + "\tv1", T + "\tv3", T + "\tv5", T + "\tv9" },
		    { a, c, e, T + "\tv1", T + "\tv3", T + "\tv5", T + "\tv9" } },
		{ "a value removed before it", "enumvalue HKEY_CURRENT_USER\\T 1",
		    [] { drop_t("v1"); },
		    { a, c, e, T + "\tv1", T + "\tv5", T + "\tv3" },
		    { a, c, e, T + "\tv1", T + "\tv5", T + "\tv3" } },
		{ "a value removed after it", "enumvalue HKEY_CURRENT_USER\\T 1",
		    [] { drop_t("v5"); },
		    { a, c, e, T + "\tv1", T + "\tv3" },
		    { a, c, e, T + "\tv1", T + "\tv3" } },
		{ "one removed before and one added after: the counts stay",
		    "enumvalue HKEY_CURRENT_USER\\T 1",
		    [] { drop_t("v1"); add_t("v9"); },
		    { a, c, e, T + "\tv1", T + "\tv5", T + "\tv9", T + "\tv3" },
		    { a, c, e, T + "\tv1", T + "\tv5", T + "\tv9", T + "\tv3" } },
		{ "a subkey added before the one being walked", "query HKEY_CURRENT_USER\\T\\c",
		    [] { memreg::add_value(hkcu("T\\b"), "b"); },
		    { a, c, T + "\\b\tb", e, T + "\tv1", T + "\tv3", T + "\tv5" },
		    { a, c, T + "\\b\tb", e, T + "\tv1", T + "\tv3", T + "\tv5" } },
		{ "the subkey being walked removed", "open HKEY_CURRENT_USER\\T c",
		    [] { memreg::remove(hkcu("T\\c")); },
		    { a, e, T + "\tv1", T + "\tv3", T + "\tv5" },
		    { a, e, T + "\tv1", T + "\tv3", T + "\tv5" } },
		{ "a subkey removed while its parent's values are read",
		    "enumvalue HKEY_CURRENT_USER\\T 0",
		    [] { memreg::remove(hkcu("T\\a")); },
		    { a, c, e, T + "\tv1", T + "\tv3", T + "\tv5" },
		    { a, c, e, T + "\tv1", T + "\tv3", T + "\tv5" } },
	};
	for (bool sorted : { true, false }) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(c.change) + (sorted ? ", values sorted" : ", values as made"));
			restart();
			memreg::set_values_sorted(sorted);
			build_t();
			memreg::on_call(c.at, 1, c.action);
			EXPECT_BYTES(list(), numbered(sorted ? c.sorted : c.made));
		}
	}
}

// The same through a link, and in a key whose name holds a NUL, which is
// opened by the native call.
TEST_F(Listing, ReadsAgainAKeyReachedThroughALinkOrNamedWithANul)
{
	memreg::set_values_sorted(true);
	for (const char *v : { "s1", "s3", "s5" })
		memreg::add_value(hkcu("T\\S"), v);
	memreg::link(hkcu("T"), u"to S", memreg::real_name(hkcu("T\\S")));
	memreg::Key *nul = memreg::subkey(hkcu("T"), std::u16string(u"n\0x", 3));
	for (const char *v : { "n1", "n3" })
		memreg::add_value(nul, v);
	// The second reading of S is the one through the link.
	memreg::on_call("enumvalue HKEY_CURRENT_USER\\T\\S 1", 2,
	    [] { memreg::remove_value(hkcu("T\\S"), "s1"); });
	memreg::on_call("enumvalue HKEY_CURRENT_USER\\T\\n<NUL>x 1", 1,
	    [nul] { memreg::add_value(nul, "n0"); });
	EXPECT_BYTES(list(), numbered({
	    T + "\\n\tn1", T + "\\n\tn0", T + "\\n\tn3",
	    T + "\\S\ts1", T + "\\S\ts3", T + "\\S\ts5",
	    T + "\\to S\ts1", T + "\\to S\ts5", T + "\\to S\ts3" }));
}

// A link among the subkeys of a key read again is not followed again, so
// a key reached through it is counted toward the bound once.
TEST_F(Listing, FollowsALinkOnceWhenItsParentIsReadAgain)
{
	memreg::add_value(hkcu("T\\S"), "s");
	memreg::link(hkcu("T"), u"to S", memreg::real_name(hkcu("T\\S")));
	memreg::on_call("query HKEY_CURRENT_USER\\T\\S", 2, [] { memreg::add_value(hkcu("T\\R"), "r"); });
	EXPECT_BYTES(list(), numbered({ T + "\\S\ts", T + "\\R\tr", T + "\\to S\ts" }));
	EXPECT_EQ(count_calls("queryname "), 2);
}

// A key that changes at every reading is read again REREAD_LIMIT times;
// then what was read is listed, and the walk goes on.  Here each reading
// finds a new value before the first, so the last is never reached.
TEST_F(Listing, ReadsAKeyThatNeverStopsChangingABoundedNumberOfTimes)
{
	memreg::set_values_sorted(true);
	build_t();
	memreg::add_value(hkcu("U"), "u");
	int added = 0;
	memreg::on_every_call("enumvalue HKEY_CURRENT_USER\\T 0", [&added] {
		memreg::add_value(hkcu("T"), "v0-" + std::to_string(100 + added++));
	});
	EXPECT_BYTES(list(), numbered({ T + "\\a\ta", T + "\\c\tc", T + "\\e\te",
	    T + "\tv0-100", T + "\tv1", T + "\tv3",
	    T + "\tv0-101", T + "\tv0-102", T + "\tv0-103", T + "\tv0-104",
	    "HKEY_CURRENT_USER\\U\tu" }));
	EXPECT_EQ(added, REREAD_LIMIT + 1);
}

// Two changes within one clock tick leave the same last-write time.  A key
// written within a tick or so of the clock is waited out before it is
// read, so that a change while it is read moves its time: here W, written
// as the walk begins, loses a value and gains one while it is read.
TEST_F(Listing, WaitsOutAKeyWrittenWithinATickOfTheClock)
{
	memreg::set_values_sorted(true);
	memreg::add_value(hkcu("A"), "a");
	for (const char *v : { "w1", "w3", "w5" })
		memreg::add_value(hkcu("W"), v);
	memreg::advance(1000);
	// Start at the beginning of a tick, so that all that follows shares it.
	memreg::advance((156250 - memreg::now() % 156250) / 10000 + 1);
	memreg::on_call("open HKEY_CURRENT_USER A", 1,
	    [] { memreg::add_value(hkcu("W"), "w7"); memreg::remove_value(hkcu("W"), "w7"); });
	memreg::on_call("enumvalue HKEY_CURRENT_USER\\W 1", 1,
	    [] { memreg::remove_value(hkcu("W"), "w1"); memreg::add_value(hkcu("W"), "w9"); });
	EXPECT_EQ(list_roots(), 0);
	EXPECT_BYTES(written(), numbered({ "HKEY_CURRENT_USER\\A\ta",
	    "HKEY_CURRENT_USER\\W\tw1", "HKEY_CURRENT_USER\\W\tw5",
	    "HKEY_CURRENT_USER\\W\tw9", "HKEY_CURRENT_USER\\W\tw3" }));
	EXPECT_EQ(count_calls("sleep "), 2);
}

// With the checks off, as in the plain baseline, keys are read once and
// queried only as they are opened.
TEST_F(Listing, ReadsEachKeyOnceWithTheChecksOff)
{
	build_t();
	check_changes = 0;
	memreg::on_call("enumvalue HKEY_CURRENT_USER\\T 1", 1, [] { drop_t("v1"); });
	std::string out = list();
	check_changes = 1;
	EXPECT_BYTES(out, numbered({ T + "\\a\ta", T + "\\c\tc", T + "\\e\te", T + "\tv1", T + "\tv5" }));
	EXPECT_EQ(count_calls("query "), 9);
}
