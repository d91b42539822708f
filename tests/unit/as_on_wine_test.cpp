// The in-memory registry behaves as Wine 8 was measured to, where the
// walk's listing depends on it: how names convert and fold, and what
// making keys and links through links does.  wine_compare holds it to
// Wine over fuzz inputs; these cases are the shapes where it once did
// otherwise.
#include <string>
#include <vector>

#include "listing_fixture.h"

namespace {

memreg::Key *hkcu(const std::u16string &path)
{
	return memreg::key(HKEY_CURRENT_USER, path);
}

std::string in_t(const std::string &rest)
{
	return "HKEY_CURRENT_USER\\T" + rest;
}

std::u16string registry_t()
{
	return memreg::real_name(hkcu(u"T"));
}

// A value on a key a control made, which must have made it.
void put_value(memreg::Key *k, const std::u16string &name)
{
	if (k == nullptr)
		ADD_FAILURE() << "no key for " << memreg::ansi(name);
	else
		memreg::add_value(k, name);
}


}

// Each value's name as the code page converts it, unit by unit: best-fit
// look-alikes, the 27 characters code page 1252 keeps at 0x80 to 0x9F,
// its five controls there as themselves, double bytes in 932.
TEST_F(Listing, ConvertsNamesAsWineDoes)
{
	const std::u16string lone(1, (char16_t)0xD800);
	const struct {
		unsigned cp;
		std::u16string name;
		std::string printed;
	} cases[] = {
		{ 1252, u"\u0141\u0393\u03BC\uFF21\u3000", "LG\xB5" "A " },
		{ 1252, u"\u0152\u2122\u201A\u2019\u0160", "\x8C\x99\x82\x92\x8A" },
		{ 1252, u"\u0081\u008D\u008F\u0090\u009D\u0080\u0085", std::string("\x81\x8D\x8F\x90\x9D??") },
		{ 1252, u"\u4E2D\U0001F30D\uE000\uFFFF", "?????" },
		{ 932, u"\u4E2D\u00E9\uFF21\u0393", "\x92\x86" "e\x82\x60\x83\xA1" },
		{ 932, u"\U0001F30D" + lone, "???" },
		{ 65001, u"\u00E9" + lone + u"x\U0001F30D", "\xC3\xA9\xEF\xBF\xBDx\xF0\x9F\x8C\x8D" },
	};
	for (const auto &c : cases) {
		restart();
		memreg::set_code_page(c.cp);
		memreg::add_value(hkcu(u"T"), c.name);
		EXPECT_BYTES(list(), line(1, in_t(""), c.printed)) << c.cp;
	}
}

// Names that fold alike are one key, named as it was first made; keys
// sort by their folded units, then by length.  Wine folds Greek, Cyrillic,
// circled and fullwidth letters and more, but not U+0130 to U+0131.
TEST_F(Listing, FoldsAndSortsNamesAsWineDoes)
{
	const char16_t *const names[] = {
		u"\u03B1", u"\u0391", u"\u0414", u"\u0434", u"\uFF41", u"\uFF21", u"\u017D",
		u"\u017E", u"\u0131", u"\u0130", u"\u0178", u"\u00FF", u"\u24B6", u"\u24D0",
	};
	memreg::set_code_page(65001);
	for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++)
		memreg::add_value(memreg::subkey(hkcu(u"T"), names[i]), "v" + std::to_string(i));
	EXPECT_BYTES(list(),
	    line(1, in_t("\\\xC5\xB8"), "v10") +	// U+0178, and U+00FF folded to it
	    line(2, in_t("\\\xC5\xB8"), "v11") +
	    line(3, in_t("\\\xC4\xB0"), "v9") +	// U+0130, folded to nothing
	    line(4, in_t("\\\xC4\xB1"), "v8") +	// U+0131
	    line(5, in_t("\\\xC5\xBD"), "v6") +	// U+017D and U+017E
	    line(6, in_t("\\\xC5\xBD"), "v7") +
	    line(7, in_t("\\\xCE\xB1"), "v0") +	// alpha and Alpha
	    line(8, in_t("\\\xCE\xB1"), "v1") +
	    line(9, in_t("\\\xD0\x94"), "v2") +	// De and de
	    line(10, in_t("\\\xD0\x94"), "v3") +
	    line(11, in_t("\\\xE2\x92\xB6"), "v12") +	// circled A and a
	    line(12, in_t("\\\xE2\x92\xB6"), "v13") +
	    line(13, in_t("\\\xEF\xBD\x81"), "v4") +	// fullwidth a and A
	    line(14, in_t("\\\xEF\xBD\x81"), "v5"));
}

// What Wine does where a name is taken, below a link and by a link's name,
// through targets parsed as Wine parses them, and how many links one open
// follows.
TEST_F(Listing, MakesKeysAndLinksThroughLinksAsWineDoes)
{
	const struct {
		const char *shape;
		void (*build)();
		std::vector<std::string> expected;
	} cases[] = {
		{ "a link whose name a key has: refused, the key kept", [] {
			memreg::add_value(hkcu(u"T\\k\\sub"), u"s");
			memreg::add_value(hkcu(u"T\\k"), u"kv");
			memreg::link(hkcu(u"T"), u"K", memreg::real_name(hkcu(u"T\\t")));
		    },
		    { in_t("\\k\\sub\ts"), in_t("\\k\tkv") } },
		{ "a link whose name a link has: refused, the first kept", [] {
			memreg::add_value(hkcu(u"T\\a"), u"va");
			memreg::add_value(hkcu(u"T\\b"), u"vb");
			memreg::link(hkcu(u"T"), u"l", memreg::real_name(hkcu(u"T\\a")));
			memreg::link(hkcu(u"T"), u"l", memreg::real_name(hkcu(u"T\\b")));
		    },
		    { in_t("\\a\tva"), in_t("\\b\tvb"), in_t("\\l\tva") } },
		{ "a key made by a link's name, and below a link: made in its target", [] {
			memreg::add_value(hkcu(u"T\\t"), u"tv");
			memreg::Key *l = memreg::link(hkcu(u"T"), u"l", memreg::real_name(hkcu(u"T\\t")));
			memreg::add_value(memreg::subkey(hkcu(u"T"), u"l"), u"through");
			memreg::add_value(memreg::subkey(l, u"below"), u"b");
		    },
		    { in_t("\\l\\below\tb"), in_t("\\l\ttv"), in_t("\\l\tthrough"),
			in_t("\\t\\below\tb"), in_t("\\t\ttv"), in_t("\\t\tthrough") } },
		{ "a key made by the name of a link to a missing key: the target made", [] {
			memreg::link(hkcu(u"T"), u"l", memreg::real_name(hkcu(u"T")) + u"\\gone");
			memreg::add_value(memreg::subkey(hkcu(u"T"), u"l"), u"made");
		    },
		    { in_t("\\gone\tmade"), in_t("\\l\tmade") } },
		// Measured by the comparison of operations.
		{ "below a link whose target is missing while its parent is there: refused", [] {
			memreg::add_value(hkcu(u"T\\A"), u"va");
			memreg::Key *l = memreg::link(hkcu(u"T"), u"L", registry_t() + u"\\A\\M");
			EXPECT_EQ(memreg::subkey(l, u"x"), nullptr);
		    },
		    { in_t("\\A\tva"), in_t("\\L\tSymbolicLinkValue") } },
		{ "a target with a doubled backslash: followed, as any doubled backslash is", [] {
			memreg::add_value(hkcu(u"T\\A\\B"), u"vb");
			memreg::link(hkcu(u"T"), u"L", registry_t() + u"\\A\\\\B");
			put_value(memreg::subkey(hkcu(u"T"), u"L"), u"through");
		    },
		    { in_t("\\A\\B\tvb"), in_t("\\A\\B\tthrough"), in_t("\\L\tvb"), in_t("\\L\tthrough") } },
		{ "by a link's name, a missing target ending in a backslash: made", [] {
			memreg::link(hkcu(u"T"), u"L", registry_t() + u"\\M\\");
			put_value(memreg::subkey(hkcu(u"T"), u"L"), u"made");
		    },
		    { in_t("\\L\tmade"), in_t("\\M\tmade") } },
		{ "a value name of 16,384 units: refused", [] {
			memreg::add_value(hkcu(u"T"), std::u16string(16384, u'v'));
			memreg::add_value(hkcu(u"T"), u"kept");
			EXPECT_EQ(hkcu(u"T")->values.size(), 1u) << "the walk lists no longer name anyway";
		    },
		    { in_t("\tkept") } },
		{ "by a link's name, a missing target whose last name is 257 units: refused", [] {
			memreg::link(hkcu(u"T"), u"L", registry_t() + u"\\" + std::u16string(257, u'w'));
			EXPECT_EQ(memreg::subkey(hkcu(u"T"), u"L"), nullptr);
		    },
		    { in_t("\\L\tSymbolicLinkValue") } },
		{ "by a link's name, a link to a link whose target is missing: the last target made", [] {
			memreg::link(hkcu(u"T"), u"L1", registry_t() + u"\\L2");
			memreg::link(hkcu(u"T"), u"L2", registry_t() + u"\\M");
			put_value(memreg::subkey(hkcu(u"T"), u"L1"), u"made");
		    },
		    { in_t("\\L1\tmade"), in_t("\\L2\tmade"), in_t("\\M\tmade") } },
	};
	for (const auto &c : cases) {
		restart();
		c.build();
		std::string expected;
		for (size_t i = 0; i < c.expected.size(); i++)
			expected += line((int)i + 1, c.expected[i].substr(0, c.expected[i].find('\t')),
			    c.expected[i].substr(c.expected[i].find('\t') + 1));
		EXPECT_BYTES(list(), expected) << c.shape;
	}
}

// Wine follows 32 links in a row and no more: in a chain of 40, each ahead
// of the next, the first 8 lead nowhere and list as themselves.
TEST_F(Listing, FollowsThirtyTwoLinksInARow)
{
	memreg::add_value(hkcu(u"T\\t"), u"v");
	std::u16string to = memreg::real_name(hkcu(u"T\\t"));
	for (int i = 0; i < 40; i++) {
		std::u16string name = u"h" + std::u16string(1, (char16_t)(u'A' + i / 26)) +
		    std::u16string(1, (char16_t)(u'a' + i % 26));
		memreg::link(hkcu(u"T"), name, to);
		to = memreg::real_name(hkcu(u"T")) + u"\\" + name;
	}
	std::string out = list();
	for (int i = 0; i < 40; i++) {
		std::string name = std::string("h") + (char)('A' + i / 26) + (char)('a' + i % 26);
		std::string as_link = "\t" + in_t("\\" + name) + "\tSymbolicLinkValue\r\n";
		std::string as_target = "\t" + in_t("\\" + name) + "\tv\r\n";
		EXPECT_EQ(out.find(i < 32 ? as_target : as_link) != std::string::npos, true) << name;
	}
}
