#include <string>
#include <vector>

#include "../link_chain.h"
#include "links.h"
#include "listing_fixture.h"

namespace {

memreg::Key *hkcu(const std::string &path)
{
	return memreg::key(HKEY_CURRENT_USER, path);
}

std::u16string target(const std::string &path)
{
	return memreg::real_name(hkcu(path));
}

// The lines' texts, field 2 and 3, without their numbers.
std::vector<std::string> texts(const std::string &listing)
{
	std::vector<std::string> t;
	size_t at = 0, end;
	while ((end = listing.find("\r\n", at)) != std::string::npos) {
		t.push_back(listing.substr(listing.find('\t', at) + 1,
		    end - listing.find('\t', at) - 1));
		at = end + 2;
	}
	return t;
}

const std::string T = "HKEY_CURRENT_USER\\T";
const std::string link_line = "\tSymbolicLinkValue";

}

// A link is followed unless its target lies on the way to it; one that is
// not followed, or leads nowhere, is listed as itself.
TEST_F(Listing, FollowsLinksButNoLoop)
{
	const struct {
		const char *shape;
		void (*build)();
		std::vector<std::string> expected;
	} cases[] = {
		{ "a link to its parent",
		    [] { memreg::link(hkcu("T"), u"loop", target("T")); },
		    { T + "\\loop" + link_line, T + "\tt" } },
		{ "two links to their parent", [] {
			memreg::link(hkcu("T"), u"l1", target("T"));
			memreg::link(hkcu("T"), u"l2", target("T"));
		    },
		    { T + "\\l1" + link_line, T + "\\l2" + link_line, T + "\tt" } },
		// A target's empty names are skipped as doubled backslashes are,
		// so the key below the one with no name is out of its reach.
		{ "a link to the full name of a key below a key with no name: it leads to its own parent",
		    [] {
			    memreg::Key *below = memreg::subkey(memreg::subkey(hkcu("T"), u""), u"a");
			    memreg::add_value(below, "vx");
			    memreg::add_value(hkcu("T\\a"), "va");
			    memreg::link(hkcu("T\\a"), u"l", memreg::real_name(below));
		    },
		    { T + "\\a\\l" + link_line, T + "\\a\tva", T + "\tt" } },
		{ "a link to the top of the registry",
		    [] { memreg::link(hkcu("T"), u"top", u"\\REGISTRY"); },
		    { T + "\\top" + link_line, T + "\tt" } },
		{ "a link to the root, in other case",
		    [] { memreg::link(hkcu("T"), u"up", u"\\registry\\current_user"); },
		    { T + "\\up" + link_line, T + "\tt" } },
		{ "two links to each other's keys", [] {
			memreg::add_value(hkcu("T\\a"), "va");
			memreg::add_value(hkcu("T\\b"), "vb");
			memreg::link(hkcu("T\\a"), u"x", target("T\\b"));
			memreg::link(hkcu("T\\b"), u"y", target("T\\a"));
		    },
		    { T + "\\a\\x\\y" + link_line, T + "\\a\\x\tvb", T + "\\a\tva",
		      T + "\\b\\y\\x" + link_line, T + "\\b\\y\tva", T + "\\b\tvb",
		      T + "\tt" } },
		{ "a link to a sibling subtree", [] {
			memreg::add_value(hkcu("T\\s\\deep"), "d");
			memreg::add_value(hkcu("T\\s"), "s");
			memreg::link(hkcu("T"), u"to s", target("T\\s"));
		    },
		    { T + "\\s\\deep\td", T + "\\s\ts",
		      T + "\\to s\\deep\td", T + "\\to s\ts", T + "\tt" } },
		{ "a link to a key named as the link's parent, elsewhere: no loop", [] {
			memreg::add_value(hkcu("T\\x\\a"), "xa");
			memreg::link(hkcu("T\\a"), u"l", target("T\\x\\a"));
		    },
		    { T + "\\a\\l\txa", T + "\\x\\a\txa", T + "\tt" } },
		{ "a link to a missing key",
		    [] { memreg::link(hkcu("T"), u"gone", target("T") + u"\\missing"); },
		    { T + "\\gone" + link_line, T + "\tt" } },
		{ "a link to a key whose open is denied", [] {
			memreg::add_value(hkcu("T\\shut"), "x");
			memreg::deny_open(hkcu("T\\shut"));
			memreg::link(hkcu("T"), u"to shut", target("T\\shut"));
		    },
		    { T + "\\to shut" + link_line, T + "\tt" } },
		{ "a link through a link to its own parent", [] {
			memreg::link(hkcu("T"), u"alias", target("T\\real"));
			memreg::link(hkcu("T\\real"), u"back", target("T"));
		    },
		    { T + "\\alias\\back" + link_line, T + "\\real\\back" + link_line,
		      T + "\tt" } },
		{ "an ordinary key holding a link's value", [] {
			memreg::add_value(hkcu("T\\plain"), "SymbolicLinkValue", REG_LINK);
		    },
		    { T + "\\plain" + link_line, T + "\tt" } },
		{ "a link holding a further value, as a hive written elsewhere can", [] {
			memreg::add_value(hkcu("T\\s"), "s");
			memreg::Key *l = memreg::link(hkcu("T"), u"to s", target("T\\s"));
			memreg::add_link_value(l, u"x");
		    },
		    { T + "\\s\ts", T + "\\to s" + link_line, T + "\\to s\tx", T + "\tt" } },
		{ "an ordinary key holding a link's value first, beside others", [] {
			memreg::add_value(hkcu("T\\s"), "s");
			memreg::add_value(hkcu("T\\plain"), "SymbolicLinkValue", REG_LINK);
			memreg::add_value(hkcu("T\\plain"), "x");
		    },
		    { T + "\\plain" + link_line, T + "\\plain\tx", T + "\\s\ts", T + "\tt" } },
		{ "a link whose value is named in other case, as Wine takes it", [] {
			memreg::add_value(hkcu("T\\s"), "s");
			memreg::Key *l = memreg::link(hkcu("T"), u"to s", target("T\\s"));
			memreg::remove_value(l, u"SymbolicLinkValue");
			memreg::add_link_value(l, u"symboliclinkvalue", REG_LINK);
		    },
		    { T + "\\s\ts", T + "\\to s\ts", T + "\tt" } },
		{ "a link whose full name cannot be had", [] {
			memreg::add_value(hkcu("T\\s"), "s");
			memreg::link(hkcu("T"), u"to s", target("T\\s"));
			memreg::fail_call("queryname HKEY_CURRENT_USER\\T\\to s", 1);
		    },
		    { T + "\\s\ts", T + "\\to s" + link_line, T + "\tt" } },
		{ "a link whose target's full name cannot be had", [] {
			memreg::add_value(hkcu("T\\s"), "s");
			memreg::link(hkcu("T"), u"to s", target("T\\s"));
			memreg::fail_call("queryname HKEY_CURRENT_USER\\T\\s", 1);
		    },
		    { T + "\\s\ts", T + "\\to s" + link_line, T + "\tt" } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.shape);
		restart();
		memreg::add_value(hkcu("T"), "t");
		c.build();
		EXPECT_EQ(texts(list()), c.expected);
		EXPECT_EQ(memreg::open_now(), 0);
	}
}

TEST_F(Listing, FollowsALinkDirectlyBelowARoot)
{
	memreg::add_value(hkcu("s"), "v");
	memreg::link(hkcu(""), u"alias", target("s"));
	memreg::link(hkcu(""), u"self", target(""));
	EXPECT_EQ(texts(list()), (std::vector<std::string>{
	    "HKEY_CURRENT_USER\\alias\tv", "HKEY_CURRENT_USER\\s\tv",
	    "HKEY_CURRENT_USER\\self" + link_line }));
}

// Keys that are not links cost no call beyond those of any key, even
// where their one value is almost a link's: named so but of another type,
// or of the type with a name a unit short, a unit off, or one that goes on
// past the link's (after a NUL, which the name prints up to).  Only the
// link asks its own full name and its target's.
TEST_F(Listing, AsksNothingMoreOfKeysThatAreNotLinks)
{
	memreg::add_value(hkcu("one"), "v");
	memreg::add_value(hkcu("two"), "v");
	memreg::add_value(hkcu("two"), "w");
	memreg::add_value(hkcu("sz"), u"SymbolicLinkValue", REG_SZ);
	memreg::add_value(hkcu("short"), u"SymbolicLinkValu", REG_LINK);
	memreg::add_value(hkcu("off"), u"SymbolicLinkValuf", REG_LINK);
	memreg::add_value(hkcu("longer"), u"SymbolicLinkValuex", REG_LINK);
	memreg::add_value(hkcu("nul"), std::u16string(u"SymbolicLinkValue\0x", 19), REG_LINK);
	memreg::link(hkcu(""), u"alias", target("one"));
	// The count below stands for what only a link costs: its name and its target's.
	EXPECT_EQ(texts(list()), (std::vector<std::string>{
	    "HKEY_CURRENT_USER\\alias\tv", "HKEY_CURRENT_USER\\longer\tSymbolicLinkValuex",
	    "HKEY_CURRENT_USER\\nul\tSymbolicLinkValue", "HKEY_CURRENT_USER\\off\tSymbolicLinkValuf",
	    "HKEY_CURRENT_USER\\one\tv", "HKEY_CURRENT_USER\\short\tSymbolicLinkValu",
	    "HKEY_CURRENT_USER\\sz" + link_line, "HKEY_CURRENT_USER\\two\tv", "HKEY_CURRENT_USER\\two\tw" }));
	EXPECT_EQ(count_calls("queryname "), 2);
}

// In a chain of keys each holding two links to the next there are 2^19
// ways to the last key; a key is entered through links at most
// LINK_FOLLOW_LIMIT times, so each link tried beyond that is listed as
// itself.
TEST_F(Listing, BoundsHowOftenLinksAreFollowed)
{
	const int keys = 20, limit = LINK_FOLLOW_LIMIT;
	for (int k = 0; k < keys; k++) {
		std::string name = "T\\c" + std::to_string(100 + k);
		memreg::add_value(hkcu(name), "v");
		if (k + 1 < keys) {
			std::u16string next = target("T\\c" + std::to_string(101 + k));
			memreg::link(hkcu(name), u"a", next);
			memreg::link(hkcu(name), u"b", next);
		}
	}
	std::vector<std::string> got = texts(list());
	EXPECT_EQ((long)got.size(), link_chain_lines(keys, limit));
	EXPECT_LT(got.size(), 2500u);
	for (const std::string &t : got)
		EXPECT_TRUE(is_link_chain_line(t)) << t;
}

// Many links to one key: the key is entered LINK_FOLLOW_LIMIT times, and
// the links beyond are listed as themselves.
TEST_F(Listing, BoundsHowOftenOneKeyIsEnteredThroughLinks)
{
	memreg::add_value(hkcu("s"), "v");
	std::vector<std::string> expected;
	for (int i = 0; i < LINK_FOLLOW_LIMIT + 10; i++) {
		std::string name = "l" + std::to_string(1000 + i);
		memreg::link(hkcu(""), std::u16string(name.begin(), name.end()), target("s"));
		expected.push_back("HKEY_CURRENT_USER\\" + name +
		    (i < LINK_FOLLOW_LIMIT ? "\tv" : link_line));
	}
	expected.push_back("HKEY_CURRENT_USER\\s\tv");
	EXPECT_EQ(texts(list()), expected);
}

// Each root's walk counts afresh.
TEST_F(Listing, CountsLinksFollowedForEachRootAfresh)
{
	for (HKEY r : { HKEY_CURRENT_USER, HKEY_USERS }) {
		memreg::add_value(memreg::key(r, "s"), "v");
		for (int i = 0; i < LINK_FOLLOW_LIMIT; i++)
			memreg::link(memreg::key(r), u"l" + std::u16string(1, (char16_t)(u'A' + i % 26)) +
			    std::u16string(1, (char16_t)(u'A' + i / 26)),
			    memreg::real_name(memreg::key(r, "s")));
	}
	std::string out = list();
	size_t followed = 0;
	for (const std::string &t : texts(out))
		followed += t.compare(t.size() - 2, 2, "\tv") == 0;
	EXPECT_EQ(followed, 2u * (LINK_FOLLOW_LIMIT + 1));
}

namespace {

// Nested keys x below T\ladder, each with a value v and links to its own
// child x, named a, b, ... as many as given.
void build_ladder(int keys, int links)
{
	std::string path = "T\\ladder";
	for (int k = 0; k < keys; k++) {
		path += "\\x";
		memreg::add_value(hkcu(path), "v");
		for (int l = 0; l < links; l++)
			memreg::link(hkcu(path), std::u16string(1, (char16_t)(u'a' + l)),
			    target(path) + u"\\x");
	}
}

// How often the value of each key of the ladder is listed, by its depth.
std::vector<long> ladder_listings(const std::vector<std::string> &texts, int keys)
{
	std::vector<long> listed((size_t)keys + 1, 0);
	const std::string prefix = "HKEY_CURRENT_USER\\T\\ladder";
	for (const std::string &t : texts) {
		if (t.compare(0, prefix.size(), prefix) != 0 || t.compare(t.size() - 2, 2, "\tv") != 0)
			continue;
		size_t depth = 0;
		for (size_t i = prefix.size(); i < t.size(); i++)
			depth += t[i] == '\\';
		listed[depth]++;
	}
	return listed;
}

long power(long base, int exp)
{
	long p = 1;
	while (exp-- > 0 && p <= LINK_FOLLOW_LIMIT)
		p *= base;
	return p;
}

}

// Below a followed link every key counts as entered through links, so no
// key is listed more than 1 + LINK_FOLLOW_LIMIT times, however many ways
// lead to it: the listing grows with the ladder, not with its paths.
TEST_F(Listing, BoundsHowOftenALadderOfLinksListsEachKey)
{
	const struct {
		int keys, links;
	} cases[] = { { 5, 1 }, { 200, 1 }, { 60, 2 } };
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.keys) + " keys, " + std::to_string(c.links) + " links each");
		restart();
		memreg::add_value(hkcu("T"), "t");
		build_ladder(c.keys, c.links);
		std::vector<std::string> got = texts(list());
		std::vector<long> listed = ladder_listings(got, c.keys);
		long values = 0;
		for (int k = 1; k <= c.keys; k++) {
			EXPECT_EQ(listed[(size_t)k], std::min(power(c.links + 1, k - 1),
			    (long)LINK_FOLLOW_LIMIT + 1)) << "key " << k;
			values += listed[(size_t)k];
		}
		for (const std::string &t : got)
			EXPECT_TRUE(is_link_chain_line(t) || t == "HKEY_CURRENT_USER\\T\tt") << t;
		// Each link is listed as itself where it is not followed, and a
		// link key is entered through links no more often than any key.
		EXPECT_LE((long)got.size() - 1 - values, (long)c.keys * c.links *
		    (LINK_FOLLOW_LIMIT + 1));
		if (c.keys == 5) {
			EXPECT_EQ(values, 31);
			EXPECT_EQ(got.size(), 1u + 31 + 16);
		}
	}
}

// Keys below the target of a link count too: a key reached through links
// to itself and through links to its parent is still entered through links
// at most LINK_FOLLOW_LIMIT times.
TEST_F(Listing, BoundsAKeyReachedThroughLinksToItselfAndToItsParent)
{
	memreg::add_value(hkcu("T\\K"), "k");
	memreg::add_value(hkcu("T\\K\\sub"), "s");
	for (int i = 10; i < 50; i++) {
		std::u16string n = { (char16_t)(u'0' + i / 10), (char16_t)(u'0' + i % 10) };
		memreg::link(hkcu("T\\to K"), n, target("T\\K"));
		memreg::link(hkcu("T\\to sub"), n, target("T\\K\\sub"));
	}
	long k = 0, s = 0;
	for (const std::string &t : texts(list())) {
		k += t.compare(t.size() - 2, 2, "\tk") == 0;
		s += t.compare(t.size() - 2, 2, "\ts") == 0;
	}
	EXPECT_EQ(k, 41);
	EXPECT_EQ(s, LINK_FOLLOW_LIMIT + 1);
}

// A link into a sibling subtree that holds a link of its own: each is
// followed where no loop arises, and the names below the first target are
// what tell the second link's place.
TEST_F(Listing, FollowsALinkIntoASubtreeThatHoldsLinksOfItsOwn)
{
	memreg::add_value(hkcu("T"), "t");
	memreg::add_value(hkcu("T\\A\\B"), "b");
	memreg::add_value(hkcu("T\\A\\C"), "c");
	memreg::add_value(hkcu("T\\S"), "s");
	memreg::link(hkcu("T\\A\\B"), u"L", target("T\\S"));
	memreg::link(hkcu("T\\S"), u"M", target("T\\A\\C"));
	memreg::link(hkcu("T\\S"), u"N", target("T\\A"));
	EXPECT_EQ(texts(list()), (std::vector<std::string>{
	    T + "\\A\\B\\L\\M\tc",
	    T + "\\A\\B\\L\\N" + link_line,
	    T + "\\A\\B\\L\ts",
	    T + "\\A\\B\tb",
	    T + "\\A\\C\tc",
	    T + "\\S\\M\tc",
	    T + "\\S\\N\\B\\L" + link_line,
	    T + "\\S\\N\\B\tb",
	    T + "\\S\\N\\C\tc",
	    T + "\\S\ts",
	    T + "\tt" }));
}

// The full name of a key 130 names of 255 units deep is longer than a
// counted string holds; a link to it is followed all the same.
TEST_F(Listing, FollowsALinkToAKeyWhoseFullNameIsLongerThanACountedString)
{
	std::string path = "T\\long";
	for (int k = 0; k < 130; k++)
		path += "\\" + std::string(255, (char)('a' + k % 26));
	memreg::add_value(hkcu("T"), "t");
	memreg::add_value(hkcu(path), "deepest");
	ASSERT_GT(target(path).size(), 32767u);
	memreg::link(hkcu("T"), u"to long", target(path));
	std::vector<std::string> got = texts(list());
	ASSERT_EQ(got.size(), 3u);
	EXPECT_EQ(got[1], T + "\\to long\tdeepest");
}

// Keys below a followed link are opened, queried and enumerated like any
// other: only the link and its target are asked their full names.
TEST_F(Listing, AsksNothingMoreOfKeysBelowAFollowedLink)
{
	memreg::add_value(hkcu("T\\s\\a"), "v");
	memreg::add_value(hkcu("T\\s\\a\\b"), "w");
	memreg::link(hkcu("T"), u"l", target("T\\s"));
	list();
	std::vector<std::string> below;
	for (const std::string &c : memreg::calls())
		if (c.find("\\T\\s\\a") != std::string::npos || c.find("\\T\\s a") != std::string::npos)
			below.push_back(c);
	const std::vector<std::string> once = {
		"open HKEY_CURRENT_USER\\T\\s a",
		"query HKEY_CURRENT_USER\\T\\s\\a",
		"enumkey HKEY_CURRENT_USER\\T\\s\\a 0",
		"open HKEY_CURRENT_USER\\T\\s\\a b",
		"query HKEY_CURRENT_USER\\T\\s\\a\\b",
		"enumvalue HKEY_CURRENT_USER\\T\\s\\a\\b 0",
		"query HKEY_CURRENT_USER\\T\\s\\a\\b",
		"close HKEY_CURRENT_USER\\T\\s\\a\\b",
		"query HKEY_CURRENT_USER\\T\\s\\a",
		"enumvalue HKEY_CURRENT_USER\\T\\s\\a 0",
		"query HKEY_CURRENT_USER\\T\\s\\a",
		"close HKEY_CURRENT_USER\\T\\s\\a",
	};
	std::vector<std::string> twice = once;
	twice.insert(twice.end(), once.begin(), once.end());
	// The sequence stands for a quiet key's cost, the same below a link.
	EXPECT_EQ(below, twice);
	EXPECT_EQ(count_calls("queryname "), 2);
}

// A target removed as the link is entered has no full name to give, as on
// the platform, and the link is listed as itself.
TEST_F(Listing, ListsALinkAsItselfWhenItsTargetGoesAsItIsEntered)
{
	memreg::add_value(hkcu("T\\s"), "v");
	memreg::link(hkcu("T"), u"to s", target("T\\s"));
	memreg::on_call("queryname HKEY_CURRENT_USER\\T\\s", 1, [] { memreg::remove(hkcu("T\\s")); });
	EXPECT_EQ(texts(list()), (std::vector<std::string>{ T + "\\s\tv", T + "\\to s" + link_line }));
}

// A subkey that the link bound leaves out still counts as an entry found
// by the reading, so a reading that found only such entries is not taken
// for one that found nothing new.  Here Q's a0 and z have been entered
// through links LINK_FOLLOW_LIMIT times when Q is read through M.  As
// that reading starts, z goes; as it reads index 1, a0 is renamed z, as
// on Wine 8, which stamps nothing and keeps Q's counts: b moves to index
// 0, read already, and the reading finds a0 and z, both left out.
TEST_F(Listing, ReadsAgainThroughALinkAReadingThatFoundOnlyKeysLeftOut)
{
	for (const char *k : { "a0", "b", "z" })
		memreg::add_value(hkcu(std::string("Q\\") + k), k);
	for (int i = 0; i < LINK_FOLLOW_LIMIT; i++) {
		std::u16string n(1, (char16_t)(u'0' + i / 10));
		n += (char16_t)(u'0' + i % 10);
		memreg::link(hkcu("P"), u"a" + n, target("Q\\a0"));
		memreg::link(hkcu("P"), u"z" + n, target("Q\\z"));
	}
	memreg::link(hkcu("T"), u"M", target("Q"));
	memreg::on_call("open HKEY_CURRENT_USER\\T M", 1, [] { memreg::remove(hkcu("Q\\z")); });
	memreg::on_call("enumkey HKEY_CURRENT_USER\\Q 1", 2, [] { memreg::rename(hkcu("Q\\a0"), u"z"); });
	std::string out = list();
	const std::string b = "\tHKEY_CURRENT_USER\\T\\M\\b\tb\r\n";
	size_t at = out.find(b);
	EXPECT_NE(at, std::string::npos);
	EXPECT_EQ(out.find(b, at + 1), std::string::npos);
	EXPECT_EQ(out.find("HKEY_CURRENT_USER\\T\\M\\z\t"), std::string::npos);
}
