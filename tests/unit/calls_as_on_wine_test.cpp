// The in-memory registry's calls that change it answer as Wine 8's do,
// status for status: how a name is parsed through links, what may be made
// or refused, and the rights a handle needs.  Every case was measured on
// Wine by wine_compare --ops.
#include <string>
#include <vector>

#include "listing_fixture.h"

namespace {

// The full name of the key T. Link targets are built from it, so they start with one backslash;
// t.substr(1) gives a target without it, and where() cuts this prefix off again.
const std::u16string t = u"\\REGISTRY\\CURRENT_USER\\T";

memreg::Key *hkcu(const std::u16string &path)
{
	return memreg::key(HKEY_CURRENT_USER, path);
}

std::string in_t(const std::string &rest)
{
	return "HKEY_CURRENT_USER\\T" + rest;
}

// The calls, on handles opened to keys below T.
struct Calls {
	// Opens a path relative to T and keeps the handle for the destructor, so callers must not
	// close it. It goes through create, so a last key that is missing is made, and an empty path
	// gives T itself. With as_link the handle is to the link and not to its target, which setting
	// or deleting a link's value needs.
	HKEY open(const std::u16string &path, bool as_link = false, ACCESS_MASK access = KEY_ALL_ACCESS)
	{
		HKEY hkcu_handle = nullptr, h = nullptr;
		EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"T", 0, KEY_READ, &hkcu_handle), ERROR_SUCCESS);
		NTSTATUS st = create(hkcu_handle, path, 0, as_link ? OBJ_OPENLINK : 0, access, &h);
		RegCloseKey(hkcu_handle);
		EXPECT_EQ(st, 0) << "opening";
		handles.push_back(h);
		return h;
	}

	// Returns the status unchecked so that a case can expect a refusal. Unlike open, it leaves the
	// handle to the caller, who pushes it to handles to have it closed.
	NTSTATUS create(HKEY parent, const std::u16string &name, ULONG options, ULONG attributes,
	    ACCESS_MASK access, HKEY *out, ULONG *disposition = nullptr)
	{
		// Lengths are in bytes and leave out the terminator, so a NUL inside the name counts as
		// one of its units. The longest names used here have 16,384 units, 32,768 bytes, which a
		// USHORT still holds.
		UNICODE_STRING us = { (USHORT)(name.size() * 2), (USHORT)(name.size() * 2), (PWSTR)name.data() };
		OBJECT_ATTRIBUTES oa;
		InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE | attributes, parent, nullptr);
		return NtCreateKey((PHANDLE)out, access, &oa, 0, nullptr, options, disposition);
	}

	// The data goes in without a terminating NUL, since a link's target would take it as a unit of
	// its last name. The default data is one unit, 2 bytes.
	NTSTATUS set(HKEY k, const std::u16string &name, ULONG type, const std::u16string &data = u"x")
	{
		UNICODE_STRING us = { (USHORT)(name.size() * 2), (USHORT)(name.size() * 2), (PWSTR)name.data() };
		return NtSetValueKey(k, &us, 0, type, (PVOID)data.data(), (ULONG)(data.size() * 2));
	}

	~Calls()
	{
		// Where a Calls is declared inside a loop, this runs at the end of each pass, also after a
		// continue, so the handles are closed before the next restart().
		for (HKEY h : handles)
			RegCloseKey(h);
	}

	std::vector<HKEY> handles;
};

// Where a handle leads: its full name below T.
std::u16string where(HKEY k)
{
	// Static, to keep 64 KiB off the stack. Each call overwrites it, which does no harm because
	// the name is copied into a string before returning.
	static char buf[1 << 16];
	ULONG got = 0;
	// No expected place is "?", as they are empty or start with a backslash, so a failed query
	// fails the comparison.
	if (NtQueryKey(k, KeyNameInformation, buf, sizeof buf, &got) != 0)
		return u"?";
	const KEY_NAME_INFORMATION *info = (const KEY_NAME_INFORMATION *)buf;
	// NameLength is in bytes and Name has no terminator, hence the explicit count of units.
	std::u16string name(info->Name, info->NameLength / 2);
	// \REGISTRY\CURRENT_USER\T\A\B gives \A\B, and T itself gives an empty string. A name that
	// does not start with T's is returned whole.
	return name.compare(0, t.size(), t) == 0 ? name.substr(t.size()) : name;
}

}

// SymbolicLinkValue of type REG_LINK, in any case, set again on a link
// opened as itself gives it a new target; no other value is taken, and
// the link leads nowhere once its value is deleted.
TEST_F(Listing, RetargetsALinkAsWineDoes)
{
	Calls c;
	memreg::add_value(hkcu(u"T\\A"), u"va");
	memreg::add_value(hkcu(u"T\\B"), u"vb");
	memreg::link(hkcu(u"T"), u"L", t + u"\\A");
	// Opened as itself; without that the values set below would go to A, the link's target.
	HKEY l = c.open(u"L", true);
	EXPECT_EQ(c.set(l, u"symboliclinkvalue", REG_LINK, t + u"\\B"), 0);
	EXPECT_EQ(c.set(l, u"SymbolicLinkValue", REG_SZ), STATUS_ACCESS_DENIED);
	EXPECT_EQ(c.set(l, u"other", REG_LINK), STATUS_ACCESS_DENIED);
	// L lists B's value, which shows both that the first set moved the link and that the two
	// refused ones left its target alone.
	EXPECT_BYTES(list(), line(1, in_t("\\A"), "va") + line(2, in_t("\\B"), "vb") +
	    line(3, in_t("\\L"), "vb"));
	std::u16string name = u"SymbolicLinkValue";
	UNICODE_STRING us = { (USHORT)(name.size() * 2), (USHORT)(name.size() * 2), (PWSTR)name.data() };
	EXPECT_EQ(NtDeleteValueKey(l, &us), 0);
	HKEY k = nullptr;
	// The link's own handle still serves as a root once the value is gone: an empty name from it
	// succeeds, while the name L looked up from T below finds nothing.
	EXPECT_EQ(c.create(l, u"", 0, 0, KEY_ALL_ACCESS, &k), 0);
	c.handles.push_back(k);
	HKEY hkcu_t = c.open(u"");
	EXPECT_EQ(c.create(hkcu_t, u"L", 0, 0, KEY_ALL_ACCESS, &k), STATUS_OBJECT_NAME_NOT_FOUND);
}

// What NtCreateKey and NtOpenKey make, open or refuse, and where they lead.
TEST_F(Listing, ParsesNamesAsWineDoes)
{
	const struct {
		const char *what;
		std::u16string name;
		ULONG options, attributes;
		NTSTATUS status;
		// Empty for a refused case too, where it is not looked at. A "+" alone means T itself,
		// reported as newly made.
		std::u16string lands;	// where, below T; "+" when made
	} cases[] = {
		{ "keys on the way are not made", u"x\\y", 0, 0, STATUS_OBJECT_NAME_NOT_FOUND, u"" },
		{ "a leading backslash", u"\\A", 0, 0, STATUS_OBJECT_PATH_SYNTAX_BAD, u"" },
		{ "doubled and trailing backslashes separate and no more", u"A\\\\B\\\\", 0, 0, 0, u"\\A\\B" },
		{ "no name: the key itself, said to be made", u"", 0, 0, 0, u"+" },
		{ "a name of 256 units", std::u16string(256, u'n'), 0, 0, 0, u"+\\" + std::u16string(256, u'n') },
		{ "257 units", std::u16string(257, u'n'), 0, 0, STATUS_INVALID_PARAMETER, u"" },
		{ "257 units on the way", std::u16string(257, u'n') + u"\\a", 0, 0, STATUS_INVALID_PARAMETER, u"" },
		{ "256 units and a NUL", std::u16string(256, u'n') + std::u16string(1, 0), 0, 0,
		    STATUS_INVALID_PARAMETER, u"" },
		{ "by a link's name, its target", u"L", 0, 0, 0, u"\\A\\B" },
		{ "by a link's name as itself", u"l", 0, OBJ_OPENLINK, 0, u"\\L" },
		{ "below a link, in its target", u"L\\new", 0, 0, 0, u"+\\A\\B\\new" },
		{ "a link where a link is", u"L", REG_OPTION_CREATE_LINK, 0, STATUS_OBJECT_NAME_COLLISION, u"" },
		{ "a link where a key is", u"A", REG_OPTION_CREATE_LINK, OBJ_OPENLINK, STATUS_OBJECT_NAME_COLLISION,
		    u"" },
		{ "a link below a link, in its target", u"L\\l2", REG_OPTION_CREATE_LINK, 0, 0, u"+\\A\\B\\l2" },
		{ "a link with no value yet", u"N", 0, 0, STATUS_OBJECT_NAME_NOT_FOUND, u"" },
		{ "a link to itself", u"Self", 0, 0, STATUS_INVALID_PARAMETER, u"" },
		{ "a target in other case", u"Lower", 0, 0, 0, u"\\A\\B" },
		{ "a target with a doubled leading backslash", u"Doubled", 0, 0, STATUS_OBJECT_NAME_INVALID, u"" },
		{ "a target with no leading backslash", u"Relative", 0, 0, STATUS_OBJECT_NAME_NOT_FOUND, u"" },
		{ "a target whose NUL is a unit of its name", u"Nul", 0, 0, 0, u"+\\A\\B\\c" + std::u16string(1, 0) },
		{ "a target whose parent is missing", u"Far", 0, 0, STATUS_OBJECT_NAME_NOT_FOUND, u"" },
	};
	// The registry is built afresh for each case, because some cases make keys that would change
	// what a later one finds.
	for (const auto &k : cases) {
		restart();
		Calls c;
		hkcu(u"T\\A\\B\\c");
		memreg::link(hkcu(u"T"), u"L", t + u"\\A\\B");
		memreg::link(hkcu(u"T"), u"Self", t + u"\\Self");
		memreg::link(hkcu(u"T"), u"Lower", u"\\registry\\current_user\\t\\a\\b");
		memreg::link(hkcu(u"T"), u"Doubled", u"\\" + t + u"\\A\\B");
		memreg::link(hkcu(u"T"), u"Relative", t.substr(1) + u"\\A\\B");
		// The NUL makes this a different name from the key c that is already there, so following
		// the link makes a second key beside it.
		memreg::link(hkcu(u"T"), u"Nul", t + u"\\A\\B\\c" + std::u16string(1, 0));
		memreg::link(hkcu(u"T"), u"Far", t + u"\\gone\\x");
		HKEY top = c.open(u""), made = nullptr;
		// Made by the call itself because memreg::link takes a target, and N must be a link that
		// has none yet.
		EXPECT_EQ(c.create(top, u"N", REG_OPTION_CREATE_LINK, 0, KEY_ALL_ACCESS, &made), 0);
		c.handles.push_back(made);
		HKEY h = nullptr;
		ULONG disposition = 0;
		EXPECT_EQ(c.create(top, k.name, k.options, k.attributes, KEY_ALL_ACCESS, &h, &disposition), k.status)
		    << k.what;
		if (k.status != 0)
			continue;
		c.handles.push_back(h);
		bool made_new = !k.lands.empty() && k.lands[0] == u'+';
		EXPECT_EQ(disposition, made_new ? (ULONG)REG_CREATED_NEW_KEY : (ULONG)REG_OPENED_EXISTING_KEY) << k.what;
		// made_new counts as 1 or 0 here, so it skips the "+" if there is one: "+\A\B\new" is
		// compared as "\A\B\new".
		EXPECT_TRUE(where(h) == k.lands.substr(made_new)) << k.what;
		UNICODE_STRING us = { (USHORT)(k.name.size() * 2), (USHORT)(k.name.size() * 2), (PWSTR)k.name.data() };
		OBJECT_ATTRIBUTES oa;
		InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE | k.attributes, top, nullptr);
		HKEY o = nullptr;
		// The key exists by now, so opening it by the same name must lead to the same place. Cases
		// that make a link are left out: the new link has no value, and a plain open would try to
		// follow it.
		if (k.options == 0) {
			EXPECT_EQ(NtOpenKey((PHANDLE)&o, KEY_READ, &oa), 0) << k.what;
			EXPECT_TRUE(where(o) == where(h)) << k.what;
			c.handles.push_back(o);
		}
	}
}

// Values, deletes and renames: the checks Wine makes, in the order it
// makes them, rights of the handle among them.
TEST_F(Listing, ChangesKeysAsWineDoes)
{
	Calls c;
	memreg::add_value(hkcu(u"T\\k\\sub"), u"s");
	// Two handles to each key: k and sub have all rights, read and write only some. Neither
	// KEY_READ nor KEY_WRITE includes the right to delete, so both are refused below. The steps
	// build on each other, so their order matters.
	HKEY k = c.open(u"k"), sub = c.open(u"k\\sub"), read = c.open(u"k", false, KEY_READ),
	    write = c.open(u"k\\sub", false, KEY_WRITE);
	std::u16string at_limit(16383, u'v'), past(16384, u'v');
	EXPECT_EQ(c.set(k, at_limit, REG_SZ), 0);
	EXPECT_EQ(c.set(k, past, REG_SZ), STATUS_INVALID_PARAMETER);
	// On a key that is not a link, REG_LINK is a type like any other. This value is the one left
	// for the listing at the end.
	EXPECT_EQ(c.set(k, u"l", REG_LINK), 0);
	EXPECT_EQ(c.set(read, u"v", REG_SZ), STATUS_ACCESS_DENIED);
	EXPECT_EQ(c.set(write, u"w", REG_SZ), 0);
	EXPECT_EQ(NtDeleteKey(read), STATUS_ACCESS_DENIED);
	EXPECT_EQ(NtDeleteKey(write), STATUS_ACCESS_DENIED);
	EXPECT_EQ(NtDeleteKey(k), STATUS_ACCESS_DENIED) << "a key with subkeys";
	auto rename = [](HKEY h, const std::u16string &name) {
		UNICODE_STRING us = { (USHORT)(name.size() * 2), (USHORT)(name.size() * 2), (PWSTR)name.data() };
		return NtRenameKey(h, &us);
	};
	auto remove_value = [](HKEY h, const std::u16string &name) {
		UNICODE_STRING us = { (USHORT)(name.size() * 2), (USHORT)(name.size() * 2), (PWSTR)name.data() };
		return NtDeleteValueKey(h, &us);
	};
	EXPECT_EQ(rename(sub, u"SUB"), STATUS_CANNOT_DELETE) << "its own name, in any case";
	EXPECT_EQ(rename(sub, u""), STATUS_INVALID_PARAMETER);
	EXPECT_EQ(rename(sub, u"a\\b"), STATUS_INVALID_PARAMETER);
	EXPECT_EQ(rename(read, u"r"), STATUS_ACCESS_DENIED);
	EXPECT_EQ(rename(read, u"a\\b"), STATUS_ACCESS_DENIED) << "rights before the name's backslash";
	EXPECT_EQ(rename(read, std::u16string(257, u'n')), STATUS_ACCESS_DENIED) << "and its length";
	EXPECT_EQ(rename(read, u""), STATUS_INVALID_PARAMETER) << "but after an empty name";
	// Renames the key that sub is also open to; sub goes on referring to it under its new name,
	// and is used to delete it below.
	EXPECT_EQ(rename(write, u"w"), 0);
	// One V and 16,382 v's make 16,383 units, the name set at the limit above but for the case of
	// its first letter.
	EXPECT_EQ(remove_value(k, u"V" + std::u16string(16382, u'v')), 0) << "in any case";
	// A name too long to be set is simply not found when deleting, where setting it is an invalid
	// parameter.
	EXPECT_EQ(remove_value(k, past), STATUS_OBJECT_NAME_NOT_FOUND);
	EXPECT_EQ(remove_value(k, u"gone"), STATUS_OBJECT_NAME_NOT_FOUND);
	EXPECT_EQ(remove_value(write, u"s"), 0);
	// The key still holds the value w; values do not stand in the way of a delete, only subkeys
	// do.
	EXPECT_EQ(NtDeleteKey(sub), 0);
	EXPECT_EQ(NtDeleteKey(sub), 0) << "removed again";
	EXPECT_EQ(c.set(sub, past, REG_SZ), STATUS_INVALID_PARAMETER) << "measured before the key";
	EXPECT_EQ(c.set(sub, u"v", REG_SZ), STATUS_KEY_DELETED);
	EXPECT_EQ(remove_value(sub, past), STATUS_OBJECT_NAME_NOT_FOUND);
	// On a deleted key the empty name is still noticed first, but the backslash in the next call
	// is not: the check for a deleted key comes between the two.
	EXPECT_EQ(rename(sub, u""), STATUS_INVALID_PARAMETER);
	EXPECT_EQ(rename(sub, u"a\\b"), STATUS_KEY_DELETED);
	EXPECT_EQ(rename(sub, u"x"), STATUS_KEY_DELETED);
	HKEY below = nullptr;
	// From a live key a leading backslash is a path syntax error; here the deleted parent is
	// reported instead.
	EXPECT_EQ(c.create(sub, u"\\x", 0, 0, KEY_ALL_ACCESS, &below), STATUS_KEY_DELETED);
	EXPECT_BYTES(list(), line(1, in_t("\\k"), "l"));
}

// Wine follows no 33rd link of a chain, whatever its target, but finds no
// target with no leading backslash first; a handle to a link leads to its
// target before the name is looked for, and the chain below counts anew.
TEST_F(Listing, CountsLinksAsWineDoes)
{
	const struct {
		const char *what;
		int links;
		// Empty stands for a target naming X without its leading backslash, not for T.
		std::u16string end;	// the last link's target, below T
		bool through_a_link_handle;
		NTSTATUS status;
	} cases[] = {
		{ "32 to a key", 32, u"\\X", false, 0 },
		{ "32 to a key not there: made", 32, u"\\M", false, 0 },
		{ "33 to a key", 33, u"\\X", false, STATUS_INVALID_PARAMETER },
		{ "33 to a key not there", 33, u"\\M", false, STATUS_INVALID_PARAMETER },
		{ "33, the last to no leading backslash", 33, u"", false, STATUS_OBJECT_NAME_NOT_FOUND },
		{ "32 below a handle to a link, which makes 33", 32, u"\\X", true, 0 },
	};
	for (const auto &k : cases) {
		restart();
		Calls c;
		hkcu(u"T\\X");
		memreg::Key *from = hkcu(u"T");
		// Gives distinct names past 26 links: 0 is caa, 25 is cza and 26 is cab. The chain
		// therefore starts at caa, the name opened below.
		auto name = [](int i) {
			return u"c" + std::u16string(1, (char16_t)(u'a' + i % 26)) +
			    std::u16string(1, (char16_t)(u'a' + i / 26));
		};
		// Each link points to the next by name before that one exists; only the last gets the
		// case's end.
		for (int i = 0; i < k.links; i++) {
			std::u16string next = i + 1 < k.links ? t + u"\\" + name(i + 1) :
			    k.end.empty() ? t.substr(1) + u"\\X" : t + k.end;
			memreg::link(from, name(i), next);
		}
		// Leads back to T, so that caa is found through a handle to this link. That makes 33 links
		// followed in all, but counted as 1 and then 32.
		memreg::link(from, u"self", t);
		HKEY start = c.open(k.through_a_link_handle ? u"self" : u"", k.through_a_link_handle), h = nullptr;
		EXPECT_EQ(c.create(start, u"caa", 0, 0, KEY_ALL_ACCESS, &h), k.status) << k.what;
		if (h != nullptr)
			c.handles.push_back(h);
	}
}

// Wine looks for a link's target one level below the level the link was
// met at and follows no link met at the 32nd; the rest of a name after a
// link goes on at the name's own level.  A target must name a key below
// \REGISTRY with one backslash after it.
TEST_F(Listing, LeadsThroughLinksByLevelsAsWineDoes)
{
	// The name may have a path before it, as K1\B, which puts the link B in the key K1.
	struct Link {
		std::u16string name, target;	// a target starting with @ is below T
	};
	auto num = [](int i) {
		std::string s = std::to_string(i);
		return std::u16string(s.begin(), s.end());
	};
	// Adds p0 to p(n-1), each leading to the next and the last to end. With n of 1 there is only
	// p0, leading straight to end.
	auto chain = [num](std::vector<Link> *v, const std::u16string &p, int n, const std::u16string &end) {
		for (int i = 0; i < n; i++)
			v->push_back({ p + num(i), i + 1 < n ? u"@\\" + p + num(i + 1) : end });
	};
	struct Case {
		const char *what;
		std::vector<Link> links;
		std::u16string from_link, name;	// from T, or from a link opened as itself
		NTSTATUS status;
	};
	std::vector<Case> cases;
	// S stands at level 0 and b0 at 1, so with 31 links the last is met at level 31 and followed;
	// with 32 it is met at level 32 and refused.
	for (int n : { 31, 32 }) {
		Case c = { n == 31 ? "a handle to a link to a chain of 31" : "a handle to a link to a chain of 32",
			{ { u"S", u"@\\b0" } }, u"S", u"Y", n == 31 ? 0 : STATUS_INVALID_PARAMETER };
		chain(&c.links, u"b", n, u"@\\X");
		cases.push_back(c);
	}
	// With 31, the name follows 63 links and still opens: after the c chain, B is looked for at
	// level 0 again, and the d chain takes levels 1 to 31. With 32, the last d link is met at
	// level 32.
	for (int n : { 31, 32 }) {
		Case c = { n == 31 ? "a name through two chains of 31, side by side" : "two of 32",
			{ { u"K1\\B", u"@\\d0" } }, u"", u"c0\\B\\C", n == 31 ? 0 : STATUS_INVALID_PARAMETER };
		chain(&c.links, u"c", n, u"@\\K1");
		chain(&c.links, u"d", n, u"@\\K2");
		cases.push_back(c);
	}
	// L is at level 0, so the rest of its target, B, is met at level 1 whatever the c chain used,
	// and d0 at 2. A chain of 30 ends at level 31, one of 31 at level 32.
	for (int m : { 30, 31 }) {
		Case c = { m == 30 ? "a link to a chain of 20, then to a link to a chain of 30" : "then of 31",
			{ { u"L", u"@\\c0\\B" }, { u"K1\\B", u"@\\d0" } }, u"", u"L", m == 30 ? 0 : STATUS_INVALID_PARAMETER };
		chain(&c.links, u"c", 20, u"@\\K1");
		chain(&c.links, u"d", m, u"@\\X");
		cases.push_back(c);
	}
	{
		// A plain chain of 32 would open. Here e31 is followed at level 31, but its target starts
		// with lx, which is then met at level 32.
		Case c = { "a chain of 32 whose every target leads through a link", { { u"lx", u"@" } }, u"", u"e0",
			STATUS_INVALID_PARAMETER };
		for (int i = 0; i < 32; i++)
			c.links.push_back({ u"e" + num(i),
			    u"@\\lx\\" + (i + 1 < 32 ? u"e" + num(i + 1) : std::u16string(u"X")) });
		cases.push_back(c);
	}
	// The pairs of 32 and 33 show which check comes first: a 32nd link's target is parsed and gets
	// its own error, while a 33rd is refused before its target matters.
	const struct {
		const char *what;
		int links;
		std::u16string end;
		NTSTATUS status;
	} ends[] = {
		{ "the 32nd to a doubled leading backslash", 32, u"\\\\REGISTRY\\CURRENT_USER\\T", STATUS_OBJECT_NAME_INVALID },
		{ "the 33rd to a doubled leading backslash", 33, u"\\\\REGISTRY\\CURRENT_USER\\T", STATUS_INVALID_PARAMETER },
		{ "the 32nd to a path outside the registry", 32, u"\\Foo\\X", STATUS_OBJECT_PATH_NOT_FOUND },
		{ "the 33rd to a path outside the registry", 33, u"\\Foo\\X", STATUS_INVALID_PARAMETER },
		{ "a name outside the registry", 1, u"\\Foo", STATUS_OBJECT_NAME_NOT_FOUND },
		{ "two backslashes after \\REGISTRY", 1, u"\\REGISTRY\\\\CURRENT_USER\\T", STATUS_OBJECT_NAME_NOT_FOUND },
		{ "three", 1, u"\\REGISTRY\\\\\\CURRENT_USER\\T", STATUS_OBJECT_NAME_NOT_FOUND },
		{ "\\REGISTRY with two and nothing after", 1, u"\\REGISTRY\\\\", 0 },
		{ "two further on", 1, t + u"\\\\X", 0 },
	};
	for (const auto &e : ends) {
		Case c = { e.what, {}, u"", u"a0", e.status };
		chain(&c.links, u"a", e.links, e.end);
		cases.push_back(c);
	}
	for (const Case &k : cases) {
		restart();
		Calls c;
		for (const char16_t *made : { u"T\\X\\Y", u"T\\K1", u"T\\K2\\C" })
			hkcu(made);
		for (const Link &l : k.links) {
			// Splits off the last name: K1\B goes in as B below T\K1, and a name without a
			// backslash goes directly below T.
			size_t cut = l.name.rfind(u'\\');
			memreg::Key *in = cut == std::u16string::npos ? hkcu(u"T") : hkcu(u"T\\" + l.name.substr(0, cut));
			memreg::link(in, cut == std::u16string::npos ? l.name : l.name.substr(cut + 1),
			    l.target[0] == u'@' ? t + l.target.substr(1) : l.target);
		}
		// With from_link empty this opens T; otherwise it opens the link itself, leaving its
		// target to be followed when the name is looked up.
		HKEY start = c.open(k.from_link, !k.from_link.empty()), h = nullptr;
		EXPECT_EQ(c.create(start, k.name, 0, 0, KEY_READ, &h), k.status) << k.what;
		if (h != nullptr)
			c.handles.push_back(h);
	}
}
