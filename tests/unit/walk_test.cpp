#include <string>
#include <vector>

#include "listing_fixture.h"

namespace {

memreg::Key *hkcu(const std::string &path = "")
{
	return memreg::key(HKEY_CURRENT_USER, path);
}

}

TEST_F(Listing, ListsEachSubtreeBeforeTheKeysOwnValuesInEnumerationOrder)
{
	memreg::add_value(hkcu(), "root value");
	memreg::add_value(hkcu("b"), "b1");
	memreg::add_value(hkcu("b"), "b0");
	memreg::add_value(hkcu("b\\deep"), "d");
	memreg::add_value(hkcu("a"), "a1");
	memreg::add_value(hkcu("b\\deep\\deeper"), "e");
	EXPECT_BYTES(list(),
	    "1\tHKEY_CURRENT_USER\\a\ta1\r\n"
	    "2\tHKEY_CURRENT_USER\\b\\deep\\deeper\te\r\n"
	    "3\tHKEY_CURRENT_USER\\b\\deep\td\r\n"
	    "4\tHKEY_CURRENT_USER\\b\tb1\r\n"
	    "5\tHKEY_CURRENT_USER\\b\tb0\r\n"
	    "6\tHKEY_CURRENT_USER\\\troot value\r\n");
}

// Each key is queried as it is opened, and again after its subkeys and
// after its values, to tell that it did not change while it was read.
TEST_F(Listing, OpensEachSubkeyByNameBelowItsParentAndQueriesItAfterEachReading)
{
	memreg::add_value(hkcu("a\\b"), "v");
	list();
	std::vector<std::string> expected = {
		"open HKEY_CURRENT_USER ",
		"query HKEY_CURRENT_USER",
		"enumkey HKEY_CURRENT_USER 0",
		"open HKEY_CURRENT_USER a",
		"query HKEY_CURRENT_USER\\a",
		"enumkey HKEY_CURRENT_USER\\a 0",
		"open HKEY_CURRENT_USER\\a b",
		"query HKEY_CURRENT_USER\\a\\b",
		"enumvalue HKEY_CURRENT_USER\\a\\b 0",
		"query HKEY_CURRENT_USER\\a\\b",
		"close HKEY_CURRENT_USER\\a\\b",
		"query HKEY_CURRENT_USER\\a",
		"close HKEY_CURRENT_USER\\a",
		"query HKEY_CURRENT_USER",
		"close HKEY_CURRENT_USER",
	};
	std::vector<std::string> seen;
	for (const std::string &c : memreg::calls())
		if (c.find("HKEY_CURRENT_USER") != std::string::npos)
			seen.push_back(c);
	// The sequence stands for the cost of a quiet key and for post-order.
	EXPECT_EQ(seen, expected);
}

TEST_F(Listing, PrintsTheDefaultValueAndAValueNamedAtBothAsAt)
{
	memreg::add_value(hkcu("k"), "");
	memreg::add_value(hkcu("k"), "@");
	memreg::add_value(hkcu("k"), "@@");
	EXPECT_BYTES(list(),
	    "1\tHKEY_CURRENT_USER\\k\t@\r\n"
	    "2\tHKEY_CURRENT_USER\\k\t@\r\n"
	    "3\tHKEY_CURRENT_USER\\k\t@@\r\n");
}

TEST_F(Listing, KeysWithoutValuesAddNoLines)
{
	hkcu("empty");
	memreg::add_value(hkcu("novalues\\child"), "c");
	memreg::add_value(hkcu("last"), "l");
	EXPECT_BYTES(list(),
	    "1\tHKEY_CURRENT_USER\\last\tl\r\n"
	    "2\tHKEY_CURRENT_USER\\novalues\\child\tc\r\n");
}

TEST_F(Listing, PassesNameBytesUnchangedButWritesLineFeedsAsCrLf)
{
	memreg::add_value(hkcu("tab\there"), "line\nfeed");
	memreg::add_value(hkcu("line\nkey"), "back\\slash");
	memreg::add_value(hkcu("cp"), "\xe9\x80\xff\r");
	EXPECT_BYTES(list(),
	    "1\tHKEY_CURRENT_USER\\cp\t\xe9\x80\xff\r\r\n"
	    "2\tHKEY_CURRENT_USER\\line\r\nkey\tback\\slash\r\n"
	    "3\tHKEY_CURRENT_USER\\tab\there\tline\r\nfeed\r\n");
}

TEST_F(Listing, LeavesOutWhatCannotBeOpenedQueriedOrEnumerated)
{
	memreg::add_value(hkcu("denied"), "x");
	memreg::add_value(hkcu("denied\\openable"), "x");
	memreg::deny_open(hkcu("denied"));
	memreg::add_value(hkcu("unqueried"), "x");
	memreg::add_value(hkcu("unqueried\\sub"), "x");
	memreg::fail_query(hkcu("unqueried"));
	hkcu("skippedkey");
	memreg::add_value(hkcu("skippedkey\\sub"), "x");
	memreg::add_value(hkcu("kept"), "v0");
	memreg::add_value(hkcu("kept"), "v1");
	memreg::add_value(hkcu("kept"), "v2");
	memreg::fail_value(hkcu("kept"), 1, ERROR_MORE_DATA);
	memreg::fail_subkey(hkcu(), 2, ERROR_ACCESS_DENIED);
	EXPECT_BYTES(list(),
	    "1\tHKEY_CURRENT_USER\\kept\tv0\r\n"
	    "2\tHKEY_CURRENT_USER\\kept\tv2\r\n");
}

// No registry call makes a key with no name, but one that came back from
// the enumeration would open its parent again, and again below that.
TEST_F(Listing, LeavesOutASubkeyWithNoName)
{
	memreg::add_value(memreg::subkey(hkcu("p"), u""), "x");
	memreg::add_value(hkcu("p"), "pv");
	memreg::add_value(hkcu("q"), "qv");
	EXPECT_BYTES(list(),
	    "1\tHKEY_CURRENT_USER\\p\tpv\r\n"
	    "2\tHKEY_CURRENT_USER\\q\tqv\r\n");
}

TEST_F(Listing, ListsKeysWhoseClassNameIsLong)
{
	memreg::add_value(hkcu("classy"), "v");
	memreg::add_value(hkcu("classy\\sub"), "s");
	memreg::set_class(hkcu("classy"), std::string(300, 'c'));
	EXPECT_BYTES(list(),
	    "1\tHKEY_CURRENT_USER\\classy\\sub\ts\r\n"
	    "2\tHKEY_CURRENT_USER\\classy\tv\r\n");
}

// Field 2 holds the full path from the root however long it grows; each
// open names one key below its parent, never a path.
TEST_F(Listing, ListsKeysWhosePathIsFarLongerThanTheNarrowOpenTakes)
{
	std::string path;
	memreg::Key *k = hkcu();
	for (int i = 0; i < 8; i++) {
		std::string name(250, (char)('a' + i));
		k = memreg::subkey(k, name);
		path += (path.empty() ? "" : "\\") + name;
	}
	memreg::add_value(k, "v");
	ASSERT_EQ(path.size(), 2007u);
	EXPECT_BYTES(list(), line(1, "HKEY_CURRENT_USER\\" + path, "v"));
	for (const std::string &c : memreg::calls()) {
		if (c.compare(0, 5, "open ") == 0) {
			EXPECT_EQ(c.find('\\', c.rfind(' ')), std::string::npos) << c;
		}
	}
}

// Under the UTF-8 code page a character can take three bytes: the longest
// names then outgrow what the narrow calls could hand over.
TEST_F(Listing, ListsTheLongestNamesTheRegistryHoldsInAnyCodePage)
{
	memreg::set_code_page(65001);
	const std::u16string key255(255, u'k'), key256(256, u'\u4e2d');
	const std::u16string value16383(16383, u'\u4e2d');
	memreg::add_value(memreg::key(HKEY_CURRENT_USER, key255 + u"\\below"), "under 255");
	memreg::add_value(memreg::key(HKEY_CURRENT_USER, key256), "under 256");
	memreg::Key *values = hkcu("values");
	memreg::add_value(values, value16383);
	memreg::add_value(values, std::u16string(16384, u'x'));
	memreg::add_value(values, "after");
	ASSERT_EQ(memreg::ansi(value16383).size(), 49149u);
	EXPECT_BYTES(list(),
	    line(1, "HKEY_CURRENT_USER\\" + memreg::ansi(key255) + "\\below", "under 255") +
	    line(2, "HKEY_CURRENT_USER\\values", memreg::ansi(value16383)) +
	    line(3, "HKEY_CURRENT_USER\\values", "after") +
	    line(4, "HKEY_CURRENT_USER\\" + memreg::ansi(key256), "under 256"));
}

TEST_F(Listing, WalksToTheDepthBoundAndLeavesOutWhatLiesDeeper)
{
	const int levels = MAX_DEPTH + 50;
	std::vector<std::string> paths;
	std::string path;
	memreg::Key *k = hkcu();
	for (int d = 1; d <= levels; d++) {
		k = memreg::subkey(k, "k");
		memreg::add_value(k, "v");
		path += d == 1 ? "k" : "\\k";
		paths.push_back(path);
	}
	std::string expected;
	for (int d = MAX_DEPTH; d >= 1; d--)
		expected += line(MAX_DEPTH - d + 1,
		    "HKEY_CURRENT_USER\\" + paths[(size_t)d - 1], "v");
	EXPECT_BYTES(list(), expected);
	// One handle for each level below the root, whose predefined handle
	// is the platform's own.
	EXPECT_EQ(memreg::open_max(), MAX_DEPTH);
}

// The path buffer holds the deepest path listed, each name of the longest
// at three bytes a character.
TEST_F(Listing, ListsTheDeepestPathOfTheLongestNamesWhole)
{
	memreg::set_code_page(65001);
	const std::u16string name(KEY_NAME_CHARS, u'\u4e2d');
	std::string path;
	memreg::Key *k = hkcu();
	for (int d = 1; d <= MAX_DEPTH; d++) {
		k = memreg::subkey(k, name);
		path += (d == 1 ? "" : "\\") + memreg::ansi(name);
	}
	memreg::add_value(k, "bottom");
	ASSERT_EQ(path.size(), (size_t)KEY_PATH_SIZE - 1);
	EXPECT_BYTES(list(), line(1, "HKEY_CURRENT_USER\\" + path, "bottom"));
}

TEST_F(Listing, WalkKeyListsOnePathBelowARoot)
{
	memreg::add_value(hkcu("a\\b"), "v");
	memreg::add_value(hkcu("a"), "w");
	memreg::add_value(hkcu("c"), "not listed");
	current_root_name = "HKEY_CURRENT_USER";
	EXPECT_EQ(walk_key(HKEY_CURRENT_USER, "a"), 0);
	EXPECT_EQ(walk_key(HKEY_CURRENT_USER, "missing"), 0);
	std::string deep = "a";
	for (int i = 0; i < MAX_DEPTH; i++)
		deep += "\\a";
	EXPECT_EQ(walk_key(HKEY_CURRENT_USER, deep.c_str()), 0);
	EXPECT_EQ(walk_key(HKEY_CURRENT_USER, std::string(KEY_NAME_SIZE, 'a').c_str()), 0);
	EXPECT_EQ(flush_output(), 0);
	EXPECT_BYTES(written(),
	    "1\tHKEY_CURRENT_USER\\a\\b\tv\r\n"
	    "2\tHKEY_CURRENT_USER\\a\tw\r\n");
}

// A hive's top key is listed as it would print loaded at path, however
// deep that lies within the depth bound: at exactly the bound its own
// values are listed and its subkeys lie deeper.  A path deeper than that,
// or longer than its names could print, is refused, and the key it was
// given is closed all the same.
TEST_F(Listing, WalkHiveListsItsKeyToTheDepthBoundAndClosesAKeyItRefuses)
{
	auto path_of = [](int depth) {
		std::string p = "h";
		for (int d = 1; d < depth; d++)
			p += "\\h";
		return p;
	};
	const struct {
		const char *shape;
		std::string path;
		int status;
		bool sub;
	} cases[] = {
		{ "a name", "h", 0, true },
		{ "one level above the bound", path_of(MAX_DEPTH - 1), 0, true },
		{ "at the bound", path_of(MAX_DEPTH), 0, false },
		{ "one level below it", path_of(MAX_DEPTH + 1), -2, false },
		{ "a name longer than the walk prints", std::string(KEY_NAME_SIZE, 'h'), -2, false },
		{ "a name as long as it prints", std::string(KEY_NAME_SIZE - 1, 'h'), 0, true },
	};
	current_root_name = "HKEY_LOCAL_MACHINE";
	for (const auto &c : cases) {
		SCOPED_TRACE(c.shape);
		restart();
		memreg::add_value(hkcu("hive"), "v");
		memreg::add_value(hkcu("hive\\sub"), "w");
		HKEY key;
		ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "hive", 0, KEY_READ, &key), ERROR_SUCCESS);
		EXPECT_EQ(walk_hive(key, c.path.c_str()), c.status);
		EXPECT_EQ(memreg::open_now(), 0);
		EXPECT_EQ(flush_output(), 0);
		const std::string at = "HKEY_LOCAL_MACHINE\\" + c.path;
		EXPECT_BYTES(written(), c.status != 0 ? "" : c.sub ?
		    "1\t" + at + "\\sub\tw\r\n2\t" + at + "\tv\r\n" : "1\t" + at + "\tv\r\n");
	}
	current_root_name = "";
}
