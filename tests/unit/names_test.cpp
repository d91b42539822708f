#include <string>

#include "bounds.h"
#include "listing_fixture.h"

// The walk's buffers hold the platform's longest names, each unit as the
// most bytes a code page gives it.
static_assert(KEY_NAME_CHARS >= memreg::longest_key_name, "a key name the platform holds does not fit");
static_assert(VALUE_NAME_CHARS >= memreg::longest_value_name, "a value name the platform holds does not fit");
static_assert(KEY_NAME_SIZE >= KEY_NAME_CHARS * 3 + 1 && VALUE_NAME_SIZE >= VALUE_NAME_CHARS * 3 + 1,
    "a name in UTF-8 does not fit");

namespace {

memreg::Key *hkcu(const std::u16string &path)
{
	return memreg::key(HKEY_CURRENT_USER, path);
}

std::string under_t(const std::string &rest)
{
	return "HKEY_CURRENT_USER\\T\\" + rest;
}

const std::u16string nul_name(u"ab\0cd", 5);
const std::u16string leading_nul(u"\0z", 2);

}

// Each key is opened by its exact name, whatever its printed name: "?"
// for what the code page lacks, a look-alike, a NUL inside the name or at
// its start.  The printed bytes are the code page's, up to the first NUL.
TEST_F(Listing, ListsEverySubtreeWhateverTheNamePrintsAs)
{
	memreg::add_value(hkcu(u"T\\kA"), "a");
	memreg::add_value(hkcu(u"T\\k\u0100"), "b");
	memreg::add_value(hkcu(u"T\\k\u0100\\below"), u"\u0100 value");
	memreg::add_value(hkcu(u"T\\k\u4e2d"), "c");
	memreg::add_value(hkcu(u"T\\k\u4e2d\\\U0001F30D"), u"e\U0001F30D\tf");
	memreg::add_value(hkcu(u"T\\ab"), "sibling");
	memreg::Key *t = hkcu(u"T");
	memreg::add_value(memreg::subkey(t, nul_name), "inside");
	memreg::add_value(memreg::subkey(memreg::subkey(t, nul_name), u"sub"), "deeper");
	memreg::add_value(memreg::subkey(t, leading_nul), "lead");
	memreg::add_value(t, std::u16string(u"v\0w", 3));
	EXPECT_BYTES(list(),
	    line(1, under_t(""), "lead") +
	    line(2, under_t("ab"), "sibling") +
	    line(3, under_t("ab\\sub"), "deeper") +
	    line(4, under_t("ab"), "inside") +
	    line(5, under_t("kA"), "a") +
	    line(6, under_t("kA\\below"), "A value") +
	    line(7, under_t("kA"), "b") +
	    line(8, under_t("k?\\??"), "e??\tf") +
	    line(9, under_t("k?"), "c") +
	    line(10, "HKEY_CURRENT_USER\\T", "v"));
	// Only the names holding a NUL need the native open: the count stands for that cost.
	EXPECT_EQ(count_calls("ntopen "), 2);
}

// Below a predefined root the native open needs a real handle to the root.
TEST_F(Listing, OpensANameWithANulDirectlyBelowARoot)
{
	memreg::Key *k = memreg::subkey(memreg::key(HKEY_CURRENT_USER), nul_name);
	memreg::add_value(k, "v");
	memreg::add_value(memreg::subkey(k, u"sub"), "s");
	memreg::add_value(hkcu(u"ab"), "sibling");
	EXPECT_BYTES(list(),
	    line(1, "HKEY_CURRENT_USER\\ab", "sibling") +
	    line(2, "HKEY_CURRENT_USER\\ab\\sub", "s") +
	    line(3, "HKEY_CURRENT_USER\\ab", "v"));
	// The count stands for one real handle to the root, made once.
	EXPECT_EQ(count_calls("reopen HKEY_CURRENT_USER"), 1);
}

// A name that prints empty directly below a root still takes its
// separator, as it does deeper down.
TEST_F(Listing, KeepsTheSeparatorAfterANameThatPrintsEmptyBelowARoot)
{
	memreg::Key *k = memreg::subkey(memreg::key(HKEY_CURRENT_USER), leading_nul);
	memreg::add_value(k, "own");
	memreg::add_value(memreg::subkey(k, u"g"), "v");
	memreg::add_value(hkcu(u"g"), "real g");
	EXPECT_BYTES(list(),
	    line(1, "HKEY_CURRENT_USER\\\\g", "v") +
	    line(2, "HKEY_CURRENT_USER\\", "own") +
	    line(3, "HKEY_CURRENT_USER\\g", "real g"));
}

TEST_F(Listing, NumbersLinesPastTheRangeOfA32BitCount)
{
	memreg::add_value(hkcu(u"k"), "a");
	memreg::add_value(hkcu(u"k"), "b");
	line_counter = 2147483646;
	EXPECT_BYTES(list(),
	    "2147483647\tHKEY_CURRENT_USER\\k\ta\r\n"
	    "2147483648\tHKEY_CURRENT_USER\\k\tb\r\n");
	restart();
	memreg::add_value(hkcu(u"k"), "a");
	line_counter = 9223372036854775806;
	EXPECT_BYTES(list(), "9223372036854775807\tHKEY_CURRENT_USER\\k\ta\r\n");
}

// A name of plain ASCII units that ends with a unit past ASCII is converted
// whole, as the code page gives it, at every length the copying of ASCII
// takes in blocks and in its tail: never the raw unit's low byte.
TEST_F(Listing, ConvertsANameWhoseLastUnitIsPastAscii)
{
	const struct {
		unsigned cp;
		char16_t last;
		const char *bytes;
	} cases[] = {
		{ 1252, u'\u0080', "?" },
		{ 1252, u'\u00ff', "\xff" },
		{ 1252, u'\u0100', "A" },
		{ 65001, u'\u0080', "\xc2\x80" },
		{ 65001, u'\u00ff', "\xc3\xbf" },
		{ 65001, u'\u4e2d', "\xe4\xb8\xad" },
	};
	for (const auto &c : cases)
		for (size_t ascii : { 1, 6, 7, 8, 9, 15, 16, 17 }) {
			SCOPED_TRACE("code page " + std::to_string(c.cp) + ", " + std::to_string(ascii) +
			    " units then U+" + std::to_string((unsigned)c.last));
			restart();
			memreg::set_code_page(c.cp);
			std::u16string name(ascii, u'x');
			name += c.last;
			memreg::add_value(hkcu(u"T\\" + name), name);
			const std::string printed = std::string(ascii, 'x') + c.bytes;
			EXPECT_BYTES(list(), line(1, under_t(printed), printed));
		}
	memreg::set_code_page(1252);
}

// The copy of plain ASCII takes no unit past ASCII for ASCII wherever it
// lies, at every length up to 40: the halves of four and of eight units
// that short names are copied in, each block of sixteen, and the last
// block, which overlaps the one before.  A unit whose low byte is ASCII but
// whose high byte is set, or one past it, is converted as the code page
// gives it, never printed as its low byte or as a NUL; a line feed goes out
// as CR LF, and a NUL ends the printed name, in a key's path as in a
// value's name.
TEST_F(Listing, ConvertsAUnitPastAsciiInEveryPlaceOfAName)
{
	const struct {
		char16_t unit;
		const char *bytes;
	} units[] = {
		{ u'\u007f', "\x7f" }, { u'\u0080', "?" }, { u'\u00ff', "\xff" }, { u'\u0100', "A" },
		{ u'\u0141', "L" }, { u'\u8041', "?" }, { u'\u0a0a', "?" }, { u'\uffff', "?" },
		{ u'\n', "\r\n" }, { u'\0', nullptr },
	};
	std::string failed;
	for (const auto &u : units)
		for (size_t n = 1; n <= 40; n++)
			for (size_t at = 0; at < n; at++) {
				restart();
				std::u16string name(n, u'x');
				name[at] = u.unit;
				memreg::add_value(hkcu(u"T\\" + name), name);
				std::string printed = std::string(at, 'x');
				if (u.bytes != nullptr)
					printed += u.bytes + std::string(n - at - 1, 'x');
				if (list() != line(1, under_t(printed), printed.empty() ? "@" : printed))
					failed += " U+" + std::to_string((unsigned)u.unit) + "@" + std::to_string(at) + "/" + std::to_string(n);
			}
	EXPECT_EQ(failed, "");
}
