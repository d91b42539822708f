// Registry links, as any user can make them in the user's own hive: each
// shape lists what it should, and the listing ends.
#include <algorithm>

#include "../link_chain.h"
#include "harness.h"

const char links_key[] = "Software\\regvalues-e2e-links";

namespace {

// How often a link, or a key reached through links, is followed in one
// root's walk, as the README states.
const int follow_limit = 64;
const int chain_keys = 20;
// Nested keys x, each with a value v and a link l to its own child x.
const int ladder_keys = 40;
// Nested keys of 255 characters whose deepest key's full name passes the
// 32,767 units of a counted string.
const int long_keys = 130;

HKEY create_w(HKEY parent, const std::wstring &name)
{
	HKEY k = nullptr;
	EXPECT_EQ(RegCreateKeyExW(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
	    nullptr, &k, nullptr), ERROR_SUCCESS);
	return k;
}

// A key at path below the fixture with one value, and its full name.
std::wstring key_with_value(HKEY top, const std::wstring &path, const std::wstring &value)
{
	HKEY k = create_w(top, path);
	if (!value.empty()) {
		EXPECT_EQ(RegSetValueExW(k, value.c_str(), 0, REG_SZ, (const BYTE *)L"x", 4), ERROR_SUCCESS);
	}
	std::wstring name = full_name(k);
	RegCloseKey(k);
	return name;
}

// A link's value can be named in any case: the registry takes it alike.
void make_link(HKEY top, const std::wstring &path, const std::wstring &target,
    const wchar_t *value = L"SymbolicLinkValue")
{
	HKEY l = nullptr;
	ASSERT_EQ(RegCreateKeyExW(top, path.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK,
	    KEY_ALL_ACCESS, nullptr, &l, nullptr), ERROR_SUCCESS);
	EXPECT_EQ(RegSetValueExW(l, value, 0, REG_LINK,
	    (const BYTE *)target.data(), (DWORD)(target.size() * sizeof(WCHAR))), ERROR_SUCCESS);
	RegCloseKey(l);
}

std::wstring chain_key(int k)
{
	return L"chain\\c" + std::to_wstring(100 + k);
}

const std::string link_line = "\tSymbolicLinkValue";

// The fixture's texts below one shape, under both roots that show it.
void expect_shape(const std::vector<Record> &recs, const std::string &shape,
    const std::vector<std::string> &expected)
{
	std::string sid = user_sid();
	for (const std::string &root : { std::string("HKEY_CURRENT_USER"), "HKEY_USERS\\" + sid }) {
		std::string prefix = root + "\\" + links_key + "\\" + shape;
		EXPECT_EQ(texts_below(recs, prefix), expected) << prefix;
	}
}

}

void build_links_fixture()
{
	HKEY top = create_w(HKEY_CURRENT_USER, L"Software\\regvalues-e2e-links");
	ASSERT_NE(top, nullptr);
	make_link(top, L"loop1\\loop", key_with_value(top, L"loop1", L"t1"));
	std::wstring loop2 = key_with_value(top, L"loop2", L"t2");
	make_link(top, L"loop2\\l1", loop2);
	make_link(top, L"loop2\\l2", loop2);
	key_with_value(top, L"top", L"t3");
	make_link(top, L"top\\registry", L"\\Registry");
	std::wstring a = key_with_value(top, L"mutual\\a", L"va");
	std::wstring b = key_with_value(top, L"mutual\\b", L"vb");
	make_link(top, L"mutual\\a\\x", b);
	make_link(top, L"mutual\\b\\y", a);
	key_with_value(top, L"sibling\\s\\deep", L"d");
	make_link(top, L"sibling\\to s", key_with_value(top, L"sibling\\s", L"s"));
	make_link(top, L"cased\\to s", key_with_value(top, L"cased\\s", L"s"), L"symboliclinkvalue");
	make_link(top, L"missing\\gone", key_with_value(top, L"missing", L"") + L"\\nowhere");
	for (int k = chain_keys - 1; k >= 0; k--) {
		std::wstring next = k + 1 < chain_keys ? key_with_value(top, chain_key(k + 1), L"") : L"";
		key_with_value(top, chain_key(k), L"v");
		if (k + 1 < chain_keys) {
			make_link(top, chain_key(k) + L"\\a", next);
			make_link(top, chain_key(k) + L"\\b", next);
		}
	}
	std::wstring ladder = L"ladder";
	for (int k = 0; k < ladder_keys; k++) {
		ladder += L"\\x";
		key_with_value(top, ladder, L"v");
		make_link(top, ladder + L"\\l", key_with_value(top, ladder, L"") + L"\\x");
	}
	// One level at a time: a counted string holds no path this long.
	HKEY deep = create_w(top, L"long");
	for (int k = 0; k < long_keys; k++) {
		HKEY next = create_w(deep, std::wstring(255, (wchar_t)(L'a' + k % 26)));
		RegCloseKey(deep);
		deep = next;
	}
	EXPECT_EQ(RegSetValueExW(deep, L"deepest", 0, REG_SZ, (const BYTE *)L"x", 4), ERROR_SUCCESS);
	std::wstring deep_name = full_name(deep);
	RegCloseKey(deep);
	EXPECT_GT(deep_name.size(), 32767u);
	make_link(top, L"to long", deep_name);
	RegCloseKey(top);
}

TEST_F(Listing, ListsALinkThatLoopsAsItself)
{
	ASSERT_TRUE(plain_->ok);
	expect_shape(plain_->recs, "loop1", { "\\loop" + link_line, "\tt1" });
	expect_shape(plain_->recs, "loop2", { "\\l1" + link_line, "\\l2" + link_line, "\tt2" });
	expect_shape(plain_->recs, "top", { "\\registry" + link_line, "\tt3" });
	expect_shape(plain_->recs, "mutual", {
	    "\\a\\x\\y" + link_line, "\\a\\x\tvb", "\\a\tva",
	    "\\b\\y\\x" + link_line, "\\b\\y\tva", "\\b\tvb" });
}

TEST_F(Listing, FollowsALinkToASiblingAndListsAMissingTargetAsTheLink)
{
	ASSERT_TRUE(plain_->ok);
	expect_shape(plain_->recs, "sibling", {
	    "\\s\\deep\td", "\\s\ts", "\\to s\\deep\td", "\\to s\ts" });
	expect_shape(plain_->recs, "missing", { "\\gone" + link_line });
	expect_shape(plain_->recs, "cased", { "\\s\ts", "\\to s\ts" });
}

// Twenty keys, each with two links to the next: 2^19 ways to the last, but
// each key is entered through links at most follow_limit times.
TEST_F(Listing, BoundsAChainOfDoubleLinks)
{
	ASSERT_TRUE(plain_->ok);
	std::string sid = user_sid();
	for (const std::string &root : { std::string("HKEY_CURRENT_USER"), "HKEY_USERS\\" + sid }) {
		std::string prefix = root + "\\" + links_key + "\\chain";
		std::vector<std::string> got = texts_below(plain_->recs, prefix);
		EXPECT_EQ((long)got.size(), link_chain_lines(chain_keys, follow_limit)) << root;
		EXPECT_EQ(std::count(got.begin(), got.end(), "\\c100\tv"), 1);
		EXPECT_EQ(std::count(got.begin(), got.end(), "\\c100\\a\tv"), 1);
		EXPECT_EQ(std::count(got.begin(), got.end(), "\\c119\tv"), 1);
		for (const std::string &t : got)
			EXPECT_TRUE(is_link_chain_line(t)) << t;
	}
}

// Every key of the ladder is reached directly and through the link of each
// key above it; through links it is listed at most follow_limit times.
TEST_F(Listing, BoundsHowOftenALadderOfLinksListsEachKey)
{
	ASSERT_TRUE(plain_->ok);
	std::string sid = user_sid();
	for (const std::string &root : { std::string("HKEY_CURRENT_USER"), "HKEY_USERS\\" + sid }) {
		std::vector<std::string> got = texts_below(plain_->recs, root + "\\" + links_key + "\\ladder");
		std::vector<long> listed(ladder_keys + 1, 0);
		for (const std::string &t : got) {
			if (t.size() < 2 || t.compare(t.size() - 2, 2, "\tv") != 0)
				continue;
			size_t depth = 0;
			for (size_t i = 0; i + 2 < t.size(); i += 2)
				depth += t.compare(i, 2, "\\x") == 0 || t.compare(i, 2, "\\l") == 0;
			ASSERT_LE(depth, (size_t)ladder_keys) << t;
			listed[depth]++;
		}
		for (int k = 1; k <= ladder_keys; k++)
			EXPECT_EQ(listed[k], std::min(1L << std::min(k - 1, 20), (long)follow_limit + 1)) << root << " key " << k;
	}
}

TEST_F(Listing, FollowsALinkToAKeyWhoseFullNameIsLongerThanACountedString)
{
	ASSERT_TRUE(plain_->ok);
	std::string sid = user_sid();
	for (const std::string &root : { std::string("HKEY_CURRENT_USER"), "HKEY_USERS\\" + sid }) {
		EXPECT_EQ(texts_below(plain_->recs, root + "\\" + links_key + "\\to long"),
		    std::vector<std::string>{ "\tdeepest" }) << root;
	}
}
