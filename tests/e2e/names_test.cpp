// Keys and values whose names the ANSI code page cannot hold, or that hold
// a NUL: each is listed once, by the bytes the platform's own narrow calls
// give for it.
#include <algorithm>

#include "harness.h"

const char names_key[] = "Software\\regvalues-e2e-names";
const char root_nul_key[] = "regvalues-e2e-nul";
const char root_lead_key[] = "regvalues-e2e-below-lead";

namespace {

struct Node {
	std::wstring name;
	std::vector<std::wstring> values;
	std::vector<Node> subkeys;
};

Node below(const std::wstring &name, const std::wstring &value, const std::wstring &under)
{
	return { name, { value }, { { L"sub", { L"below " + under }, {} } } };
}

// Names with characters outside code page 1252, a look-alike beside the
// letter it looks like, a surrogate pair, a TAB, and NULs.
const Node tree = { L"regvalues-e2e-names", { std::wstring(L"nul\0value", 9) }, {
	below(L"k\u4e2d", L"c\u4e2d", L"cjk"),
	below(L"A", L"in A", L"A"),
	below(L"\u0100", L"in A-macron \u0100", L"A-macron"),
	below(L"e\xD83C\xDF0D", L"v\xD83C\xDF0D", L"emoji"),
	below(L"\u4e2d\ttab", L"\u4e2d\tt", L"cjk-tab"),
	below(L"ab", L"in ab", L"ab"),
	below(std::wstring(L"ab\0cd", 5), L"in ab-nul-cd", L"ab-nul-cd"),
	below(std::wstring(L"\0z", 2), L"in nul-z", L"nul-z"),
} };

void build(HKEY parent, const Node &n)
{
	HKEY k = native_key(parent, n.name, true);
	ASSERT_NE(k, nullptr);
	for (const std::wstring &v : n.values)
		set_value(k, v);
	for (const Node &s : n.subkeys)
		build(k, s);
	RegCloseKey(k);
}

// The texts the listing must hold below the tree's key, each named as the
// narrow enumeration of the same key names it.
void expect(HKEY parent, const Node &n, const std::string &path, std::vector<std::string> *out)
{
	HKEY k = native_key(parent, n.name, false);
	ASSERT_NE(k, nullptr);
	for (const std::wstring &v : n.values) {
		std::string name = narrow_value_name(k, v);
		out->push_back(path + "\t" + (name.empty() ? "@" : name));
	}
	for (const Node &s : n.subkeys)
		expect(k, s, path + "\\" + narrow_subkey_name(k, s.name), out);
	RegCloseKey(k);
}

std::vector<std::string> expected()
{
	std::vector<std::string> e;
	HKEY software;
	EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &software), ERROR_SUCCESS);
	expect(software, tree, "", &e);
	RegCloseKey(software);
	std::sort(e.begin(), e.end());
	return e;
}

std::vector<std::string> sorted_texts_below(const std::vector<Record> &recs, const std::string &prefix)
{
	std::vector<std::string> t = texts_below(recs, prefix);
	std::sort(t.begin(), t.end());
	return t;
}

}

namespace {

// A key with a NUL in its name directly below HKEY_CURRENT_USER, so that it
// is opened below a predefined root; and one whose name starts with a NUL,
// so that it prints empty there.
const Node root_nul = below(std::wstring(L"regvalues-e2e-nul\0root", 22), L"v", L"root nul");
const Node root_lead = { std::wstring(L"\0regvalues-e2e-lead", 20), { L"regvalues-e2e-own" },
	{ { L"regvalues-e2e-below-lead", { L"v" }, {} } } };

}

void build_names_fixture()
{
	HKEY software, user;
	ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_ALL_ACCESS, &software), ERROR_SUCCESS);
	build(software, tree);
	RegCloseKey(software);
	ASSERT_EQ(RegOpenCurrentUser(KEY_ALL_ACCESS, &user), ERROR_SUCCESS);
	build(user, root_nul);
	build(user, root_lead);
	RegCloseKey(user);
}

void remove_names_fixture()
{
	remove_fixture(L"regvalues-e2e-names");
	HKEY user;
	if (RegOpenCurrentUser(KEY_ALL_ACCESS, &user) == ERROR_SUCCESS) {
		delete_tree(user, root_nul.name);
		delete_tree(user, root_lead.name);
		RegCloseKey(user);
	}
}

TEST_F(Listing, ListsEveryNameOnceAsTheNarrowCallsGiveIt)
{
	ASSERT_TRUE(plain_->ok);
	std::vector<std::string> e = expected();
	// Two pairs of keys print alike: "A" beside its look-alike, and "ab"
	// beside the name that holds a NUL after "ab".
	ASSERT_EQ(e.size(), 17u);
	EXPECT_EQ(std::count(e.begin(), e.end(), "\\A\tin A"), 1);
	EXPECT_EQ(std::count(e.begin(), e.end(), "\\A\tin A-macron A"), 1);
	EXPECT_EQ(std::count(e.begin(), e.end(), "\\ab\\sub\tbelow ab-nul-cd"), 1);
	EXPECT_EQ(std::count(e.begin(), e.end(), "\\\\sub\tbelow nul-z"), 1);
	EXPECT_EQ(std::count(e.begin(), e.end(), "\tnul"), 1);
	std::string sid = user_sid();
	ASSERT_FALSE(sid.empty());
	EXPECT_EQ(sorted_texts_below(plain_->recs, std::string("HKEY_CURRENT_USER\\") + names_key), e);
	EXPECT_EQ(sorted_texts_below(plain_->recs, "HKEY_USERS\\" + sid + "\\" + names_key), e);
}

// A fresh prefix names a key with three globe emoji, which code page 1252
// shows as question marks.
TEST_F(Listing, ListsTheKeyNamedWithGlobesInAFreshPrefix)
{
	ASSERT_TRUE(plain_->ok);
	HKEY intl;
	ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\International", 0, KEY_READ, &intl), ERROR_SUCCESS);
	std::wstring globes;
	for (DWORD i = 0;; i++) {
		WCHAR w[300];
		DWORD n = 300;
		if (RegEnumKeyExW(intl, i, w, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
			break;
		if (n > 0 && w[0] >= 0xD800 && w[0] < 0xDC00)
			globes.assign(w, n);
	}
	ASSERT_EQ(globes.size(), 6u);
	std::string narrow = narrow_subkey_name(intl, globes);
	RegCloseKey(intl);
	EXPECT_EQ(narrow, "??????");
	std::string sid = user_sid();
	for (const std::string &root : { std::string("HKEY_CURRENT_USER"), "HKEY_USERS\\" + sid }) {
		std::string prefix = root + "\\Control Panel\\International\\" + narrow;
		EXPECT_EQ(texts_below(plain_->recs, prefix), std::vector<std::string>{ "\tCurrencies" }) << root;
	}
}

TEST_F(Listing, ListsAKeyWithANulInItsNameDirectlyBelowARoot)
{
	ASSERT_TRUE(plain_->ok);
	std::string sid = user_sid();
	for (const std::string &root : { std::string("HKEY_CURRENT_USER"), "HKEY_USERS\\" + sid }) {
		EXPECT_EQ(texts_below(plain_->recs, root + "\\" + root_nul_key),
		    (std::vector<std::string>{ "\\sub\tbelow root nul", "\tv" })) << root;
	}
}

// A key below a root whose name prints empty still has its separator: its
// subkey is not taken for a subkey of the root.
TEST_F(Listing, KeepsTheSeparatorAfterAKeyBelowARootWhoseNamePrintsEmpty)
{
	ASSERT_TRUE(plain_->ok);
	std::string sid = user_sid();
	for (const std::string &root : { std::string("HKEY_CURRENT_USER"), "HKEY_USERS\\" + sid }) {
		EXPECT_EQ(texts_below(plain_->recs, root + "\\\\" + root_lead_key),
		    std::vector<std::string>{ "\tv" }) << root;
		EXPECT_EQ(texts_below(plain_->recs, root + "\\" + root_lead_key),
		    std::vector<std::string>{}) << root;
		size_t own = 0;
		for (const Record &r : plain_->recs)
			own += r.text == root + "\\\tregvalues-e2e-own";
		EXPECT_EQ(own, 1u) << root;
	}
}
