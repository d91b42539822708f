#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "changes.h"
#include "links.h"
#include "listing_fixture.h"
#include "seen.h"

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

// A listing holds these texts (field 2 and 3), each once, in any order.
void expect_texts(const std::string &out, std::vector<std::string> want)
{
	std::vector<std::string> got;
	for (size_t at = 0, end; (end = out.find("\r\n", at)) != std::string::npos; at = end + 2)
		got.push_back(out.substr(out.find('\t', at) + 1, end - out.find('\t', at) - 1));
	std::sort(got.begin(), got.end());
	std::sort(want.begin(), want.end());
	EXPECT_EQ(got, want);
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
		{ "a value added before it, the key's time set back", "enumvalue HKEY_CURRENT_USER\\T 1",
		    [] { uint64_t t = memreg::stamp(hkcu("T")); add_t("v0"); memreg::set_stamp(hkcu("T"), t); },
		    { a, c, e, T + "\tv1", T + "\tv3", T + "\tv0", T + "\tv5" },
		    { a, c, e, T + "\tv1", T + "\tv3", T + "\tv5", T + "\tv0" } },
		{ "a subkey added before the one being walked, the key's time set back",
		    "query HKEY_CURRENT_USER\\T\\c",
		    [] {
			    uint64_t t = memreg::stamp(hkcu("T"));
			    memreg::add_value(hkcu("T\\b"), "b");
			    memreg::set_stamp(hkcu("T"), t);
		    },
		    { a, c, T + "\\b\tb", e, T + "\tv1", T + "\tv3", T + "\tv5" },
		    { a, c, T + "\\b\tb", e, T + "\tv1", T + "\tv3", T + "\tv5" } },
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
	// The count stands for the link being followed once: one name each of it and its target.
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

// The bound is on readings in all: a key whose subkeys change at every
// reading has none left for its values, which are read once, by the counts
// of the last reading made.  Here each reading of T's subkeys adds one
// after the last, and the last reading also gains T a value, v0.
TEST_F(Listing, ReadsAKeysValuesOnceWhenItsSubkeysUsedUpItsReadings)
{
	memreg::set_values_sorted(true);
	build_t();
	int added = 0;
	memreg::on_every_call("enumkey HKEY_CURRENT_USER\\T 0", [&added] {
		memreg::add_value(hkcu("T\\z" + std::to_string(100 + added)), "z");
		if (++added == REREAD_LIMIT + 1)
			add_t("v0");
	});
	EXPECT_BYTES(list(), numbered({ T + "\\a\ta", T + "\\c\tc", T + "\\e\te",
	    T + "\\z100\tz", T + "\\z101\tz", T + "\\z102\tz", T + "\\z103\tz",
	    T + "\tv0", T + "\tv1", T + "\tv3", T + "\tv5" }));
	EXPECT_EQ(added, REREAD_LIMIT + 1);
	// The count stands for one reading of T's four values: the bound is on readings in all.
	EXPECT_EQ(count_calls("enumvalue " + T + " "), 4);
}

namespace {

const uint64_t tick = 156250;
const std::string W = "HKEY_CURRENT_USER\\W";

// Moves the clock to just past the start of a tick, so that the next
// dozen milliseconds share it.
void start_of_tick()
{
	memreg::advance((tick - memreg::now() % tick) / 10000 + 1);
}

// Writes W again, leaving it as it was.
void touch_w()
{
	memreg::add_value(hkcu("W"), "w7");
	memreg::remove_value(hkcu("W"), "w7");
}

}

// Two changes within one clock tick leave the same last-write time, so a
// key written within two ticks of its reading cannot be shown unchanged
// by its time.  It is read once more, and again while each reading finds
// an entry not listed yet; it is never waited out.  Here W's first reading
// is disturbed by a change that keeps its counts and its time: w3 moves
// to an index already read.
TEST_F(Listing, ReadsOnceMoreAKeyWrittenWithinTwoTicksOfItsReading)
{
	const struct {
		const char *when;
		std::function<void()> before;	// after the registry is built
		std::function<void()> at_open_a;	// as the walk opens A
		bool next_tick;	// the change comes in the next tick
	} cases[] = {
		{ "written in the tick the walk starts", [] { start_of_tick(); touch_w(); }, nullptr, false },
		{ "written while the walk runs, long after its root's clock", nullptr,
		    [] { memreg::advance(100); start_of_tick(); touch_w(); }, false },
		{ "its time set by hand a tick ahead of the clock",
		    [] {
			    start_of_tick();
			    memreg::set_stamp(hkcu("W"), memreg::now() / tick * tick + tick);
		    },
		    nullptr, true },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.when);
		restart();
		memreg::set_values_sorted(true);
		memreg::add_value(hkcu("A"), "a");
		for (const char *v : { "w1", "w3", "w5" })
			memreg::add_value(hkcu("W"), v);
		memreg::advance(1000);
		if (c.before)
			c.before();
		if (c.at_open_a)
			memreg::on_call("open HKEY_CURRENT_USER A", 1, c.at_open_a);
		bool next_tick = c.next_tick;
		memreg::on_call("enumvalue HKEY_CURRENT_USER\\W 1", 1, [next_tick] {
			if (next_tick)
				memreg::advance(16);
			memreg::remove_value(hkcu("W"), "w1");
			memreg::add_value(hkcu("W"), "w9");
		});
		EXPECT_EQ(list_roots(), 0);
		EXPECT_BYTES(written(), numbered({ "HKEY_CURRENT_USER\\A\ta",
		    W + "\tw1", W + "\tw5", W + "\tw9", W + "\tw3" }));
		// Three readings: the disturbed one, the one that finds w3, and
		// one that finds nothing new.  The count stands for that rule.
		EXPECT_EQ(count_calls("enumvalue " + W + " "), 9);
	}
}

// A time set ahead of the clock is settled only while the clock stays more
// than two ticks before it: once the clock reaches that tick, a change is
// stamped with the very time the key holds.  Here T's 4,000 values take
// about five ticks to read, its time is set to the tick in which index
// 3,500 is read, and there its first value goes and one sorting last
// comes: its counts and its time stay as they were, and v3500 moves to an
// index already read.
TEST_F(Listing, ReadsAgainAKeyWhoseTimeAheadOfTheClockIsReachedAsItIsRead)
{
	std::vector<std::string> names, want;
	char name[8];
	for (int i = 0; i < 4000; i++) {
		snprintf(name, sizeof name, "v%04d", i);
		names.push_back(name);
	}
	auto build = [&names] {
		memreg::set_values_sorted(true);
		for (const std::string &v : names)
			add_t(v.c_str());
		memreg::advance(1000);
	};
	// The ticks in which T's reading starts and reaches index 3,500.
	uint64_t first = 0, at = 0;
	build();
	memreg::on_call("enumvalue HKEY_CURRENT_USER\\T 0", 1, [&first] { first = memreg::now() / tick * tick; });
	memreg::on_call("enumvalue HKEY_CURRENT_USER\\T 3500", 1, [&at] { at = memreg::now() / tick * tick; });
	EXPECT_EQ(list_roots(), 0);
	ASSERT_GT(at, first + 2 * tick);

	restart();
	build();
	memreg::set_stamp(hkcu("T"), at);
	memreg::on_call("enumvalue HKEY_CURRENT_USER\\T 3500", 1, [at] {
		drop_t("v0000");
		add_t("w");
		EXPECT_EQ(memreg::stamp(hkcu("T")), at);
	});
	EXPECT_EQ(list_roots(), 0);
	for (const std::string &v : names)
		if (v != "v3500")
			want.push_back(T + "\t" + v);
	want.push_back(T + "\tw");
	want.push_back(T + "\tv3500");
	EXPECT_BYTES(written(), numbered(want));
}

// A quiet key costs one reading of its subkeys and one of its values, and
// a query after each, unless it was written within two ticks of its
// reading: then exactly one reading more of each, and the clock read
// before each reading.  A key written while its root is walked but long
// before its reading costs one clock read more, and no reading.  (In the
// tick of the walk, the root and A, just written too, read the clock as
// W does.)
TEST_F(Listing, ReadsAQuietKeyOnceMoreOnlyWhenItWasJustWritten)
{
	const struct {
		const char *when;
		int advance_before;	// ms from the last write to the walk
		bool written_while_walked;
		int readings;
		int clock_reads;	// five roots' starts, and rechecks
	} cases[] = {
		{ "written a second before the walk", 1000, false, 1, 5 },
		{ "written in the tick of its reading", 0, false, 2, 15 },
		{ "written while the walk runs, a second before its reading", 1000, true, 1, 6 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.when);
		restart();
		memreg::add_value(hkcu("A"), "a");
		memreg::add_value(hkcu("W\\s"), "s");
		for (const char *v : { "w1", "w3", "w5" })
			memreg::add_value(hkcu("W"), v);
		memreg::advance(c.advance_before);
		if (c.advance_before == 0)
			start_of_tick();
		if (c.written_while_walked)
			memreg::on_call("open HKEY_CURRENT_USER A", 1, [] { touch_w(); memreg::advance(1000); });
		EXPECT_EQ(list_roots(), 0);
		EXPECT_BYTES(written(), numbered({ "HKEY_CURRENT_USER\\A\ta",
		    W + "\\s\ts", W + "\tw1", W + "\tw3", W + "\tw5" }));
		// The counts stand for a quiet key's cost, and the clock reads
		// for one where a time needs settling, no call more.
		EXPECT_EQ(count_calls("enumkey " + W + " "), c.readings);
		EXPECT_EQ(count_calls("enumvalue " + W + " "), 3 * c.readings);
		EXPECT_EQ(count_calls("query " + W) - count_calls("query " + W + "\\"), 1 + 2 * c.readings);
		EXPECT_EQ(count_calls("clock"), c.clock_reads);
	}
}

// The edges of a settled time, in ticks from the clock as W's root starts:
// exactly two before is settled; exactly two ahead is not, and costs a
// reading more; three ahead is, as long as the clock read after each
// reading is still more than two ticks before it: where the clock reaches
// the tick before as the values are read, the time is then exactly two
// ticks ahead of it, and the values cost a reading more.
TEST_F(Listing, SettlesATimeTwoTicksBeforeTheClockOrMoreThanTwoAhead)
{
	const struct {
		const char *when;
		int ticks;	// W's time, from the clock
		bool tick_in_values;	// the clock moves a tick as W's values are read
		int subkey_readings, value_readings;
		int clock_reads;	// five roots' starts, rechecks and confirmations
	} cases[] = {
		{ "two ticks before the clock", -2, false, 1, 1, 5 },
		{ "two ticks ahead of it", 2, false, 2, 2, 9 },
		{ "three ticks ahead of it", 3, false, 1, 1, 9 },
		{ "three ticks ahead of it, two once the values are read", 3, true, 1, 2, 10 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.when);
		restart();
		memreg::add_value(hkcu("W\\s"), "s");
		for (const char *v : { "w1", "w3", "w5" })
			memreg::add_value(hkcu("W"), v);
		memreg::advance(1000);
		start_of_tick();
		memreg::set_stamp(hkcu("W"), memreg::now() / tick * tick + c.ticks * (int64_t)tick);
		if (c.tick_in_values)
			memreg::on_call("enumvalue " + W + " 2", 1, [] { memreg::advance(16); });
		EXPECT_EQ(list_roots(), 0);
		EXPECT_BYTES(written(), numbered({ W + "\\s\ts", W + "\tw1", W + "\tw3", W + "\tw5" }));
		// The counts stand for the edges of a settled time: a reading more, or none.
		EXPECT_EQ(count_calls("enumkey " + W + " "), c.subkey_readings);
		EXPECT_EQ(count_calls("enumvalue " + W + " "), 3 * c.value_readings);
		EXPECT_EQ(count_calls("clock"), c.clock_reads);
	}
}

// A key that had one value when it was opened read that value to tell
// whether it is a link; a later reading, after it gained a value, reads
// every index afresh.
TEST_F(Listing, ReadsAgainAOneValueKeyThatGainsValues)
{
	memreg::set_values_sorted(true);
	memreg::add_value(hkcu("K"), "m");
	memreg::on_call("query HKEY_CURRENT_USER\\K", 2, [] { memreg::add_value(hkcu("K"), "a"); });
	EXPECT_BYTES(list(), numbered({ "HKEY_CURRENT_USER\\K\tm", "HKEY_CURRENT_USER\\K\ta" }));
}

// The names a key has listed outgrow their table's first size; read
// again, it still walks each subkey once.
TEST_F(Listing, WalksEachSubkeyOnceWhenItsNamesOutgrowTheirTable)
{
	std::vector<std::string> want;
	char name[8];
	for (int i = 0; i < 300; i++) {
		snprintf(name, sizeof name, "s%03d", i);
		memreg::add_value(hkcu(std::string("P\\") + name), "v");
		if (i < 299)
			want.push_back("HKEY_CURRENT_USER\\P\\" + std::string(name) + "\tv");
	}
	want.push_back("HKEY_CURRENT_USER\\P\\!\tv");
	want.push_back("HKEY_CURRENT_USER\\P\\s299\tv");
	want.push_back("HKEY_CURRENT_USER\\!\tr");
	// The root is read again too, so its first name, P, the oldest on the
	// path, must still be known.
	memreg::on_call("enumkey HKEY_CURRENT_USER\\P 200", 1, [] {
		memreg::add_value(hkcu("P\\!"), "v");
		memreg::add_value(hkcu("!"), "r");
	});
	EXPECT_BYTES(list(), numbered(want));
}

// A renamed subkey moves to its sorted place and shifts its siblings.
// Where a rename stamps its parent, as on Windows, the parent is read
// again and a sibling that shifted past the reading is listed once; the
// renamed key may be listed under both names.  (On Wine 8 a rename
// stamps nothing, and such a sibling can be missed.)
TEST_F(Listing, ListsASiblingOnceWhenAKeyIsRenamedAndItsParentStamped)
{
	memreg::set_renames_stamp(true);
	for (const char *k : { "a", "m", "z" })
		memreg::add_value(hkcu(std::string("P\\") + k), std::string("v") + k);
	memreg::on_call("enumkey HKEY_CURRENT_USER\\P 1", 1, [] { memreg::rename(hkcu("P\\a"), u"n"); });
	const std::string P = "HKEY_CURRENT_USER\\P\\";
	EXPECT_BYTES(list(), numbered({ P + "a\tva", P + "n\tva", P + "z\tvz", P + "m\tvm" }));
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
	// The count stands for one query a key, as it is opened: five roots, T and its three subkeys.
	EXPECT_EQ(count_calls("query "), 9);
}

// A key whose query fails after its subkeys were read (its rights changed
// while it was open) still lists the values its first query counted, as
// the enumerations give them; one deleted there lists none, and the walk
// goes on.
TEST_F(Listing, ListsTheValuesFirstCountedWhenALaterQueryFails)
{
	// T's second query comes after its own and two of each subkey's,
	// whose calls begin alike.
	static const int second_query = 1 + 2 * 3 + 1;
	const struct {
		const char *when;
		std::function<void()> at_second_query;
		std::vector<std::string> expected;
	} cases[] = {
		{ "the query denied", [] { memreg::fail_call("query " + T, second_query); },
		    { T + "\\a\ta", T + "\\c\tc", T + "\\e\te", T + "\tv1", T + "\tv3", T + "\tv5",
		      "HKEY_CURRENT_USER\\U\tu" } },
		{ "the key deleted", [] {
			    memreg::on_call("query " + T, second_query, [] { memreg::remove(hkcu("T")); });
		    },
		    { T + "\\a\ta", T + "\\c\tc", T + "\\e\te", "HKEY_CURRENT_USER\\U\tu" } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.when);
		restart();
		build_t();
		memreg::add_value(hkcu("U"), "u");
		c.at_second_query();
		EXPECT_BYTES(list(), numbered(c.expected));
	}
}

// The registry does not tell names apart by ASCII case, so an entry that
// comes back in another case while its key is read again is the one
// listed already: each name is listed, and each subkey walked, once.
// Here T's first value is V, which may come back as v, after V as the
// units stand but no other name as the registry has it.
TEST_F(Listing, ListsANameOnceWhenItComesBackInAnotherCase)
{
	const struct {
		const char *change;
		const char *at;
		std::function<void()> action;
		std::vector<std::string> expected;
	} cases[] = {
		{ "a value swapped for its name in other case", "enumvalue HKEY_CURRENT_USER\\T 2",
		    [] { drop_t("v3"); add_t("V3"); },
		    { T + "\\a\ta", T + "\\c\tc", T + "\\e\te", T + "\tV", T + "\tv3", T + "\tv5" } },
		{ "a value back in small letters behind one added before it, next in order as they stand",
		    "enumvalue HKEY_CURRENT_USER\\T 1",
		    [] { drop_t("V"); add_t("v"); add_t("0"); },
		    { T + "\\a\ta", T + "\\c\tc", T + "\\e\te", T + "\tV", T + "\tv3", T + "\t0", T + "\tv5" } },
		{ "a subkey swapped for its name in other case", "enumkey HKEY_CURRENT_USER\\T 2",
		    [] { memreg::remove(hkcu("T\\c")); memreg::add_value(hkcu("T\\C"), "C"); },
		    { T + "\\a\ta", T + "\\c\tc", T + "\\e\te", T + "\tV", T + "\tv3", T + "\tv5" } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.change);
		restart();
		memreg::set_values_sorted(true);
		build_t();
		memreg::remove_value(hkcu("T"), "v1");
		add_t("V");
		memreg::on_call(c.at, 1, c.action);
		EXPECT_BYTES(list(), numbered(c.expected));
	}
}

// A query that fails from T's second query on, as on a handle that can no
// longer be queried: the values the first query counted are still listed,
// since no failed query is taken for an answer of no values.
TEST_F(Listing, ListsTheValuesFirstCountedWhenEveryLaterQueryFails)
{
	static const int second_query = 1 + 2 * 3 + 1;
	for (bool sorted : { true, false }) {
		SCOPED_TRACE(sorted ? "values sorted" : "values in the order made");
		restart();
		memreg::set_values_sorted(sorted);
		build_t();
		memreg::on_call("query " + T, second_query, [] { memreg::fail_query(hkcu("T")); });
		EXPECT_BYTES(list(), numbered({ T + "\\a\ta", T + "\\c\tc", T + "\\e\te", T + "\tv1", T + "\tv3",
		    T + "\tv5" }));
	}
}

// The shortcut for names in rising order compares them as the registry
// orders them, case aside, at their first difference: a name that comes
// again in the other case is never taken for a new one after the newest,
// nor are names that differ only past their first four units.
TEST_F(Listing, ListsANameOnceWhateverOrderItComesBackIn)
{
	const struct {
		const char *change;
		std::vector<const char *> values;
		const char *at;
		std::function<void()> action;
		std::vector<std::string> expected;
	} cases[] = {
		{ "A made again as a while B is read, after B only as the units stand", { "A", "B" },
		    "enumvalue HKEY_CURRENT_USER\\T 1", [] { drop_t("A"); add_t("a"); },
		    { T + "\tA", T + "\tB" } },
		{ "AAAAx made again as aaaax while BBBBx is read, after it as whole words stand",
		    { "AAAAx", "BBBBx" }, "enumvalue HKEY_CURRENT_USER\\T 1", [] { drop_t("AAAAx"); add_t("aaaax"); },
		    { T + "\tAAAAx", T + "\tBBBBx" } },
		{ "names alike in their first four units, the key read again",
		    { "aaaappppx", "aaaaqqqqa", "zzzzppppb" }, "enumvalue HKEY_CURRENT_USER\\T 1",
		    [] { add_t("0"); drop_t("0"); },
		    { T + "\taaaappppx", T + "\taaaaqqqqa", T + "\tzzzzppppb" } },
		{ "names alike in their first eight units but case, the key read again",
		    { "aaaaaaaaZ", "AAAAAAAAb", "aaaaaaab" }, "enumvalue HKEY_CURRENT_USER\\T 1",
		    [] { add_t("0"); drop_t("0"); },
		    { T + "\taaaaaaaaZ", T + "\tAAAAAAAAb", T + "\taaaaaaab" } },
	};
	for (const auto &c : cases)
		for (bool sorted : { true, false }) {
			SCOPED_TRACE(std::string(c.change) + (sorted ? ", values sorted" : ", values in the order made"));
			restart();
			memreg::set_values_sorted(sorted);
			for (const char *v : c.values)
				add_t(v);
			memreg::on_call(c.at, 1, c.action);
			expect_texts(list(), c.expected);
		}
}

// Only ASCII letters fold: names that differ but for what the registry
// takes for case are each listed, in both value orders and when their key
// is read again, so that every one is looked up among those listed.  The
// units around the letters ('@', '[', '`', '{'), and units past ASCII
// whose low bits are a letter's, are not letters.
TEST_F(Listing, ListsEachNameThatDiffersOtherwiseThanByAsciiCase)
{
	const std::vector<std::u16string> names = { u"b", u"@x", u"`x", u"[x", u"{x", u"\u8041y", u"\u8061y",
		u"zz\u0141", u"zz\u0161", u"a" };
	for (bool sorted : { true, false })
		for (bool again : { false, true }) {
			SCOPED_TRACE(std::string(sorted ? "values sorted" : "values in the order made") +
			    (again ? ", the key read again" : ""));
			restart();
			memreg::set_values_sorted(sorted);
			for (const std::u16string &n : names)
				memreg::add_value(hkcu("T"), n);
			if (again)
				memreg::on_call("enumvalue HKEY_CURRENT_USER\\T 1", 1, [] { add_t("0"); drop_t("0"); });
			const std::string out = list();
			for (const std::u16string &n : names)
				EXPECT_NE(out.find("\t" + T + "\t" + memreg::ansi(n) + "\r\n"), std::string::npos) << memreg::ansi(n);
			EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), (long)names.size()) << out;
		}
}

// Every ASCII letter folds, at every place in a name: a value listed, then
// made again in the other case before its key's reading is checked, is
// listed once.  The name is the newest listed as it comes back, so that it
// is looked up rather than taken as one in rising order; names of one to
// seventeen units put the letter at both ends of each group of four, and
// in the first and second words of each block the hash takes at once.
TEST_F(Listing, ListsANameOnceWhicheverLetterComesBackInOtherCase)
{
	std::vector<std::pair<std::string, std::string>> shapes;
	for (char c = 'a'; c <= 'z'; c++)
		for (size_t n : { 1, 3, 4, 5, 7, 8, 9, 12, 13, 16, 17 }) {
			const std::string lower(n, c), upper(n, (char)(c - 'a' + 'A'));
			shapes.push_back({ lower, upper });
			shapes.push_back({ upper, lower });
		}
	// One word of the hash's block folded, the other as it stands.
	shapes.push_back({ "abcdefgh", "abcdEFGH" });
	shapes.push_back({ "abcdefgh", "ABCDefgh" });
	shapes.push_back({ "0123abcdefgh", "0123abcdEFGH" });
	std::string failed;
	for (bool sorted : { true, false })
		for (const auto &s : shapes) {
			restart();
			memreg::set_values_sorted(sorted);
			add_t(s.first.c_str());
			const std::string again = s.second;
			memreg::on_call("query " + T, 2, [s, again] { drop_t(s.first.c_str()); add_t(again.c_str()); });
			if (list() != numbered({ T + "\t" + s.first }))
				failed += " " + s.first + "->" + s.second + (sorted ? " (sorted)" : " (made)");
		}
	EXPECT_EQ(failed, "");
}

// A subkey of a few hundred values appears while its parent is read: the
// parent is read again, and walking the new subkey grows the table that
// holds the names the parent has walked.  Every subkey is walked once,
// and every value listed once.
TEST_F(Listing, WalksEachSubkeyOnceWhenANewOneGrowsTheNamesTable)
{
	for (bool sorted : { true, false }) {
		SCOPED_TRACE(sorted ? "values sorted" : "values in the order made");
		restart();
		memreg::set_values_sorted(sorted);
		std::vector<std::string> want;
		for (int i = 0; i < 60; i++) {
			memreg::add_value(hkcu("T\\S" + std::to_string(100 + i)), "s");
			want.push_back(T + "\\S" + std::to_string(100 + i) + "\ts");
		}
		memreg::on_call("query " + T, 2, [] {
			for (int i = 0; i < 300; i++)
				memreg::add_value(hkcu("T\\N"), "v" + std::to_string(i * 7919 % 1000));
		});
		for (int i = 0; i < 300; i++)
			want.push_back(T + "\\N\tv" + std::to_string(i * 7919 % 1000));
		expect_texts(list(), want);
	}
}

// A writer who owns a key deletes a value its reading has listed, makes it
// again, so that it comes after the others, and sets the key's time back:
// the reading looks quiet, and meets the name a second time.  It is listed
// once; the value the deletion shifted under an index already read is
// left out, as a key that does not hold still for one reading may be.
TEST_F(Listing, ListsAValueOnceWhenItIsMadeAgainAndTheKeysTimeSetBack)
{
	memreg::set_values_sorted(false);
	for (const char *v : { "a", "b", "c" })
		add_t(v);
	memreg::on_call("enumvalue " + T + " 2", 1, [] {
		uint64_t t = memreg::stamp(hkcu("T"));
		drop_t("a");
		add_t("a");
		memreg::set_stamp(hkcu("T"), t);
	});
	EXPECT_BYTES(list(), numbered({ T + "\ta", T + "\tb" }));
}

namespace {

// A listing numbered from 1 without a gap, holding these texts (field 2
// and 3), each once, in any order.
void expect_numbered_texts(const std::string &out, const std::vector<std::string> &want)
{
	long n = 0;
	for (size_t at = 0, end; (end = out.find("\r\n", at)) != std::string::npos; at = end + 2)
		EXPECT_EQ(out.substr(at, out.find('\t', at) - at), std::to_string(++n));
	EXPECT_EQ(n, (long)want.size());
	expect_texts(out, want);
}

}

// A key's first reading of its values keeps no set of names while they are
// plain ASCII and their lines sit in the output whole: the set is built
// from those lines once a name is not (past ASCII, holding a NUL), once
// the output's buffer fills, once two names' hashes meet, or before the
// key is read again.  The key, quiet or read again, lists no name twice
// and each once, whatever ended the hold; an empty name and one named "@",
// which print alike, are two.  The buffer holds some 1,800 of the longest
// cases' lines.
TEST_F(Listing, ListsEachValueOnceWhateverEndedItsFirstReadingsHold)
{
	// Names of scattered letters: a run of numbered names can fall in
	// slots of their own.
	std::vector<std::u16string> many;
	std::set<std::u16string> distinct;
	for (uint32_t x = 1; many.size() < 2500;) {
		std::u16string n = u"v";
		for (int i = 0; i < 8; i++) {
			x ^= x << 13;
			x ^= x >> 17;
			x ^= x << 5;
			n += (char16_t)('a' + x % 26);
		}
		if (distinct.insert(n).second)
			many.push_back(n);
	}
	struct seen_set held;
	int meets = 0;
	seen_start(&held);
	ASSERT_EQ(seen_hold(&held), 1);
	for (size_t i = 0; i < 1500; i++)
		meets += seen_held_meets(many[i].data(), many[i].size());
	seen_drop(&held);
	EXPECT_GT(meets, 0) << "no two names of the buffer's share a slot";
	// Numbered names that each take a slot of their own, so that their
	// hold lasts until the buffer is full.
	std::vector<std::u16string> apart;
	seen_start(&held);
	ASSERT_EQ(seen_hold(&held), 1);
	for (int i = 0; apart.size() < 2500 && i < 1000000; i++) {
		const std::string d = std::to_string(i);
		const std::u16string n = u"value" + std::u16string(d.begin(), d.end());
		if (!seen_held_meets(n.data(), n.size()))
			apart.push_back(n);
	}
	seen_drop(&held);
	ASSERT_EQ(apart.size(), 2500u) << "too few names in slots of their own";
	const struct {
		const char *shape;
		std::vector<std::u16string> names;
	} cases[] = {
		{ "plain ASCII", { u"m", u"b", u"zz", u"abc", u"Abcd", u"abcde" } },
		{ "a name past ASCII among them", { u"m", u"b", u"k\u00e9", u"zz", u"abc" } },
		{ "a name holding a NUL, printed as another", { u"m", u"b", std::u16string(u"b\0x", 3), u"zz" } },
		{ "the empty name and one named @", { u"m", u"", u"@", u"zz" } },
		{ "one named @ and then the empty name", { u"m", u"@", u"", u"zz" } },
		{ "more lines than the buffer holds, names whose slots meet", many },
		{ "more lines than the buffer holds, names whose slots never meet", apart },
	};
	for (bool sorted : { true, false })
		for (bool again : { true, false })
			for (const auto &c : cases) {
				SCOPED_TRACE(std::string(c.shape) + (sorted ? ", values sorted" : ", values in the order made") +
				    (again ? ", the key read again" : ", the key quiet"));
				restart();
				memreg::set_values_sorted(sorted);
				std::vector<std::string> want;
				for (const std::u16string &n : c.names) {
					memreg::add_value(hkcu("T"), n);
					std::u16string shown = n.substr(0, n.find(u'\0'));
					want.push_back(T + "\t" + (shown.empty() ? "@" : memreg::ansi(shown)));
				}
				if (again)
					memreg::on_call("enumvalue " + T + " 1", 1, [] { add_t("0"); drop_t("0"); });
				expect_numbered_texts(list(), want);
			}
}

// A writer drops a value the first reading has listed and makes it again,
// in the same case or another, so that it comes after the others (values
// in the order made), and sets the key's time back: the reading meets the
// name a second time while it holds its names, and lists it once.  Names
// of every length the hash takes in a different way, the empty one too.
TEST_F(Listing, ListsAValueOnceWhenItComesBackWithinItsFirstReading)
{
	const struct {
		std::u16string name, again;
	} cases[] = {
		{ u"", u"" }, { u"a", u"A" }, { u"ab", u"aB" }, { u"abc", u"ABC" }, { u"Abcd", u"abcD" },
		{ u"abcde", u"abcdE" }, { u"abcdefgh", u"abcdefgH" }, { u"abcdefghi", u"abcdEfghi" },
		{ u"abcdefghijklmnopq", u"abcdefghIjklmnopq" }, { u"same", u"same" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(memreg::ansi(c.name) + " made again as " + memreg::ansi(c.again));
		restart();
		memreg::set_values_sorted(false);
		for (const std::u16string &n : { std::u16string(u"p"), c.name, std::u16string(u"q") })
			memreg::add_value(hkcu("T"), n);
		const std::u16string name = c.name, again = c.again;
		memreg::on_call("enumvalue " + T + " 2", 1, [name, again] {
			uint64_t t = memreg::stamp(hkcu("T"));
			memreg::remove_value(hkcu("T"), name);
			memreg::add_value(hkcu("T"), again);
			memreg::set_stamp(hkcu("T"), t);
		});
		EXPECT_BYTES(list(), numbered({ T + "\tp", T + "\t" + (name.empty() ? "@" : memreg::ansi(name)) }));
	}
}
