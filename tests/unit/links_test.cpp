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
		    { T + "\\real\\back" + link_line, T + "\\alias\\back" + link_line,
		      T + "\tt" } },
		{ "an ordinary key holding a link's value", [] {
			memreg::add_value(hkcu("T\\plain"), "SymbolicLinkValue", REG_LINK);
		    },
		    { T + "\\plain" + link_line, T + "\tt" } },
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
	    "HKEY_CURRENT_USER\\s\tv", "HKEY_CURRENT_USER\\alias\tv",
	    "HKEY_CURRENT_USER\\self" + link_line }));
}

// Keys that are not links cost no call beyond those of any key.
TEST_F(Listing, AsksNothingMoreOfKeysThatAreNotLinks)
{
	memreg::add_value(hkcu("one"), "v");
	memreg::add_value(hkcu("two"), "v");
	memreg::add_value(hkcu("two"), "w");
	memreg::link(hkcu(""), u"alias", target("one"));
	list();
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
	std::vector<std::string> expected = { "HKEY_CURRENT_USER\\s\tv" };
	for (int i = 0; i < LINK_FOLLOW_LIMIT + 10; i++) {
		std::string name = "l" + std::to_string(1000 + i);
		memreg::link(hkcu(""), std::u16string(name.begin(), name.end()), target("s"));
		expected.push_back("HKEY_CURRENT_USER\\" + name +
		    (i < LINK_FOLLOW_LIMIT ? "\tv" : link_line));
	}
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
