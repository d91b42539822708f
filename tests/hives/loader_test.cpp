/*
 * The hive loader: a hive hivex refuses read as far as it can be, and
 * names no conversion takes listed as the live listing lists them.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hivex.h>

#include "maker.h"
#include "memregistry_control.h"
#include "output.h"
#include "rooms.h"
#include "run.h"
#include "rvhive.h"
#include "walk.h"

namespace {

Outcome rvhive(std::vector<std::string> args)
{
	return run_rvhive(std::move(args));
}

/* regvalues' listing of HKCU\path as the in-memory registry holds it now, in code page cp. */
std::string live(const char *path, unsigned cp)
{
	memreg::set_code_page(cp);
	line_counter = 0;
	FILE *out = tmpfile();
	output_fd = fileno(out);
	current_root_name = "HKEY_CURRENT_USER";
	walk_key(HKEY_CURRENT_USER, path);
	flush_output();
	output_fd = 1;
	memreg::set_code_page(1252);
	return read_all(out);
}

std::string dir()
{
	return scratch_dir("loader-test");
}

std::string bytes_of(const std::string &file)
{
	std::ifstream f(file, std::ios::binary);
	std::ostringstream s;
	s << f.rdbuf();
	return s.str();
}

void write_bytes(const std::string &file, const std::string &b)
{
	std::ofstream(file, std::ios::binary) << b;
}

/* A hive of shape with each UTF-16 unit from, as it holds it, made to, once for each. */
std::string hive_with(const std::string &name, const std::vector<ShapeKey> &shape,
    const std::vector<std::pair<std::string, std::string>> &units)
{
	std::string file = dir() + "/" + name, why;
	EXPECT_TRUE(write_hive(file, shape, "", &why)) << why;
	std::string b = bytes_of(file);
	for (const auto &u : units) {
		size_t n = 0;
		for (size_t at = 0; (at = b.find(u.first, at)) != std::string::npos; at += 2)
			if (at % 2 == 0) {
				b.replace(at, 2, u.second);
				n++;
			}
		EXPECT_EQ(n, 1u) << name;
	}
	write_bytes(file, b);
	return file;
}

}

/*
 * Lone surrogates in a key's name and in values' names, as a hive holds
 * them (each made of a unit hivex writes, U+0100 to U+0103): listed as
 * regvalues lists the same names made live, "?" in code page 1252 and
 * U+FFFD in 65001, and the key's subtree with it.
 */
TEST(Loader, ListsNamesNoConversionTakesAsTheLiveListingDoes)
{
	std::string f = hive_with("surrogates", {
		{ "k\xc4\x80", { "a\xc4\x81", "\xc4\x82\xc4\x83", "z" } },
		{ "k\xc4\x80\\below", { "b" } },
		{ "", { "t" } },
	}, {
		{ std::string("\x00\x01", 2), std::string("\x00\xd8", 2) },	/* U+D800 */
		{ std::string("\x01\x01", 2), std::string("\x00\xdc", 2) },	/* U+DC00 */
		{ std::string("\x02\x01", 2), std::string("\x01\xdc", 2) },	/* U+DC01, then */
		{ std::string("\x03\x01", 2), std::string("\xff\xdb", 2) },	/* U+DBFF: a pair reversed */
	});
	const std::string k = "HKEY_CURRENT_USER\\Software\\T";
	struct {
		const char *cp, *lone;
	} cases[] = { { "1252", "?" }, { "65001", "\xef\xbf\xbd" } };
	for (const auto &c : cases) {
		std::string q = c.lone;
		Outcome r = rvhive({ "--code-page", c.cp, f, "HKCU\\Software\\T" });
		EXPECT_EQ(r.status, HV_OK) << c.cp;
		EXPECT_EQ(r.err, "") << c.cp;
		EXPECT_EQ(r.out,
		    "1\t" + k + "\\k" + q + "\\below\tb\r\n"
		    "2\t" + k + "\\k" + q + "\ta" + q + "\r\n"
		    "3\t" + k + "\\k" + q + "\t" + q + q + "\r\n"
		    "4\t" + k + "\\k" + q + "\tz\r\n"
		    "5\t" + k + "\tt\r\n") << c.cp;
		/* The same names made live. */
		memreg::reset();
		memreg::Key *key = memreg::key(HKEY_CURRENT_USER, u"Software\\T\\k\xd800");
		memreg::add_value(memreg::subkey(key, u"below"), u"b");
		memreg::add_value(key, u"a\xdc00");
		memreg::add_value(key, u"\xdc01\xdbff");
		memreg::add_value(key, u"z");
		memreg::add_value(memreg::key(HKEY_CURRENT_USER, "Software\\T"), u"t");
		EXPECT_EQ(live("Software\\T", (unsigned)atoi(c.cp)), r.out) << c.cp;
	}
}

/*
 * What the registry itself cannot hold is still left out, with what it
 * names: a key's name with a backslash (made of U+0100).
 */
TEST(Loader, LeavesOutOnlyNamesTheRegistryCannotHold)
{
	std::string f = hive_with("backslash", {
		{ "a\xc4\x80" "b", { "in a\\b" } },
		{ "a\xc4\x80" "b\\below", { "below a\\b" } },
		{ "c\xc4\x81", { "in c" } },
	}, {
		{ std::string("\x00\x01", 2), std::string("\\\x00", 2) },
		{ std::string("\x01\x01", 2), std::string("\x00\xd8", 2) },
	});
	Outcome r = rvhive({ f, "HKLM\\B" });
	EXPECT_EQ(r.status, HV_NAMES);
	EXPECT_EQ(r.out, "1\tHKEY_LOCAL_MACHINE\\B\\c?\tin c\r\n");
	EXPECT_EQ(r.err, "rvhive: " + f + ": 1 names could not be converted, and 0 are longer than the "
	    "registry takes: they are left out with what they name, the rest is listed\n");
}

/*
 * A hive whose third bin of five is damaged, so that hivex refuses it:
 * read in its unsafe mode, which skips the bin.  The keys whose cells lie
 * there (key 22 to key 30) are not listed, nor the subkey of key 21,
 * whose list lies there; every other value is, as the whole hive lists
 * it, and nothing more.
 */
TEST(Loader, ReadsWhatItCanOfAHiveHivexRefuses)
{
	std::vector<ShapeKey> shape;
	for (int i = 10; i < 40; i++) {
		std::string k = "key " + std::to_string(i);
		shape.push_back({ k, { "value " + std::to_string(i) } });
		shape.push_back({ k + "\\sub", { "below " + std::to_string(i) } });
	}
	std::string f = dir() + "/bins", why;
	ASSERT_TRUE(write_hive(f, shape, "", &why)) << why;
	const size_t bad = 0x3000;
	hive_h *h = hivex_open(f.c_str(), 0);
	ASSERT_NE(h, nullptr);
	/* Where hivex's writer put the cells, as the listing below takes it. */
	for (int i = 10; i < 40; i++) {
		hive_node_h k = hivex_node_get_child(h, hivex_root(h), ("key " + std::to_string(i)).c_str());
		hive_node_h s = hivex_node_get_child(h, k, "sub");
		EXPECT_EQ(k >= bad && k < bad + 4096, i >= 22 && i <= 30) << i;
		EXPECT_EQ(s >= bad && s < bad + 4096, i >= 21 && i <= 30) << i;
	}
	hivex_close(h);
	Outcome whole = rvhive({ f, "HKLM\\D" });
	ASSERT_EQ(whole.status, HV_OK);
	std::string b = bytes_of(f);
	ASSERT_EQ(b.substr(bad, 4), "hbin");
	memcpy(&b[bad], "nbih", 4);
	std::string damaged = dir() + "/bins-damaged";
	write_bytes(damaged, b);
	Outcome r = rvhive({ damaged, "HKLM\\D" });
	EXPECT_EQ(r.status, HV_DAMAGED);
	std::string want;
	int n = 0;
	for (int i = 10; i < 40; i++) {
		std::string k = "\tHKEY_LOCAL_MACHINE\\D\\key " + std::to_string(i);
		if (i >= 22 && i <= 30)
			continue;
		if (i != 21)
			want += std::to_string(++n) + k + "\\sub\tbelow " + std::to_string(i) + "\r\n";
		want += std::to_string(++n) + k + "\tvalue " + std::to_string(i) + "\r\n";
	}
	EXPECT_EQ(r.out, want);
	/* Each line listed is the whole hive's, its number aside. */
	std::istringstream lines(r.out);
	for (std::string line; std::getline(lines, line);)
		EXPECT_NE(whole.out.find(line.substr(line.find('\t'))), std::string::npos) << line;
	EXPECT_EQ(r.err,
	    "rvhive: " + damaged + ": is damaged: its bins cannot all be read, and it is read as far as "
	    "they can be, skipping the rest (hivex's unsafe mode): what is listed is what could be read\n"
	    "rvhive: " + damaged + ": is damaged, and is listed in part: 1 lists and 0 keys or values "
	    "could not be read, 0 keys were met again (a cycle, or a key of two parents), 0 lie deeper "
	    "than 512 levels and 0 names were held twice by one key\n");
}

namespace {

/* A key's subkeys and values, as the calls enumerate them: "k:NAME" and "v:NAME". */
std::vector<std::string> entries(HKEY key)
{
	std::vector<std::string> out;
	WCHAR name[300];
	for (DWORD i = 0;; i++) {
		DWORD n = 300;
		if (RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
			break;
		out.push_back("k:" + std::string(name, name + n));
	}
	for (DWORD i = 0;; i++) {
		DWORD n = 300;
		if (RegEnumValueW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
			break;
		out.push_back("v:" + std::string(name, name + n));
	}
	return out;
}

HKEY open_rw(HKEY parent, const std::u16string &name)
{
	UNICODE_STRING us = { (USHORT)(name.size() * 2), (USHORT)(name.size() * 2), (PWSTR)name.data() };
	OBJECT_ATTRIBUTES oa;
	InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, parent, nullptr);
	HKEY k = nullptr;
	EXPECT_EQ(NtOpenKey((PHANDLE)&k, KEY_ALL_ACCESS, &oa), 0);
	return k;
}

}

/*
 * A hive's key is made from the hive when first asked of, and given up
 * when its last handle closes: made again, it answers as before, by any
 * case of its name; a key changed keeps its change, and a key still open
 * below one given up still answers.
 */
TEST(Loader, GivesUpAKeyClosedAndMakesItAgainAsItWas)
{
	std::string f = dir() + "/again", why;
	ASSERT_TRUE(write_hive(f, { { "a\\b", { "in b" } }, { "a", { "x", "y" } }, { "c", {} }, { "d\\e", { "in e" } } }, "", &why)) << why;
	memreg::reset();
	std::u16string w(f.begin(), f.end());
	HKEY top, a, b;
	ASSERT_EQ(RegLoadAppKeyW(w.c_str(), &top, KEY_ALL_ACCESS, 0, 0), ERROR_SUCCESS);
	EXPECT_EQ(entries(top), (std::vector<std::string>{ "k:a", "k:c", "k:d" }));
	memreg::Key *ka = memreg::resolve(top)->subkeys[0].get();
	ASSERT_EQ(RegOpenKeyExW(top, u"a", 0, KEY_READ, &a), ERROR_SUCCESS);
	const std::vector<std::string> want = { "k:b", "v:x", "v:y" };
	EXPECT_EQ(entries(a), want);
	EXPECT_TRUE(ka->read_in);
	RegCloseKey(a);
	/* The call log names a key of the hive by its path. */
	bool logged = false;
	for (const std::string &c : memreg::calls())
		logged |= c.compare(0, 20, "enumkey \\REGISTRY\\A\\") == 0 && c.find("}\\a 1") == c.size() - 5;
	EXPECT_TRUE(logged);
	EXPECT_FALSE(ka->read_in);
	EXPECT_TRUE(ka->subkeys.empty() && ka->values.empty());
	ASSERT_EQ(RegOpenKeyExW(top, u"A", 0, KEY_READ, &a), ERROR_SUCCESS);
	EXPECT_EQ(entries(a), want);
	/* b stays open while a is closed and made again. */
	ASSERT_EQ(RegOpenKeyExW(a, u"B", 0, KEY_READ, &b), ERROR_SUCCESS);
	RegCloseKey(a);
	EXPECT_EQ(entries(b), (std::vector<std::string>{ "v:in b" }));
	ASSERT_EQ(RegOpenKeyExW(top, u"a", 0, KEY_READ, &a), ERROR_SUCCESS);
	EXPECT_EQ(entries(a), want);
	RegCloseKey(a);
	RegCloseKey(b);
	/* A value set is kept once the key is closed. */
	a = open_rw(top, u"a");
	std::u16string z = u"z";
	UNICODE_STRING us = { 2, 2, (PWSTR)z.data() };
	EXPECT_EQ(NtSetValueKey(a, &us, 0, REG_SZ, nullptr, 0), 0);
	RegCloseKey(a);
	ASSERT_EQ(RegOpenKeyExW(top, u"a", 0, KEY_READ, &a), ERROR_SUCCESS);
	EXPECT_EQ(entries(a), (std::vector<std::string>{ "k:b", "v:x", "v:y", "v:z" }));
	RegCloseKey(a);
	/* And one set through a subkey's handle left open once its parent's closed. */
	HKEY d, e;
	ASSERT_EQ(RegOpenKeyExW(top, u"d", 0, KEY_READ, &d), ERROR_SUCCESS);
	e = open_rw(d, u"e");
	RegCloseKey(d);
	EXPECT_EQ(NtSetValueKey(e, &us, 0, REG_SZ, nullptr, 0), 0);
	RegCloseKey(e);
	ASSERT_EQ(RegOpenKeyExW(top, u"d\\e", 0, KEY_READ, &e), ERROR_SUCCESS);
	EXPECT_EQ(entries(e), (std::vector<std::string>{ "v:in e", "v:z" }));
	RegCloseKey(e);
	/* A key removed is found no more, though its enumeration gave it last. */
	WCHAR name[8];
	DWORD n = 8;
	ASSERT_EQ(RegEnumKeyExW(top, 1, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
	ASSERT_EQ(std::u16string(name, n), u"c");
	HKEY c = open_rw(top, u"c");
	EXPECT_EQ(NtDeleteKey(c), 0);
	RegCloseKey(c);
	EXPECT_EQ(RegOpenKeyExW(top, u"c", 0, KEY_READ, &c), ERROR_FILE_NOT_FOUND);
	RegCloseKey(top);
	EXPECT_EQ(memreg::open_now(), 0);
}

namespace {

void put16(std::string &b, size_t at, unsigned v)
{
	b[at] = (char)v;
	b[at + 1] = (char)(v >> 8);
}

/* The cell of the key at path (names between backslashes), and of its first value. */
size_t key_cell(const std::string &file, const std::vector<std::string> &path, bool value = false)
{
	hive_h *h = hivex_open(file.c_str(), 0);
	hive_node_h n = hivex_root(h);
	for (const std::string &p : path)
		n = hivex_node_get_child(h, n, p.c_str());
	size_t at = n;
	if (value) {
		hive_value_h *v = hivex_node_values(h, n);
		at = v[0];
		free(v);
	}
	hivex_close(h);
	return at;
}

}

/*
 * A name is read within its own cell: a key's or a value's name said to
 * be longer than its cell holds is a cell not read, left out with what it
 * names, and the hive is damaged.
 */
TEST(Loader, ReadsANameOnlyWithinItsCell)
{
	std::string f = dir() + "/bounds", why;
	ASSERT_TRUE(write_hive(f, { { "a", { "in a" } }, { "b", { "in b", "more b" } }, { "c", { "in c" } } }, "", &why))
	    << why;
	struct {
		const char *name;
		size_t at;
		const char *out;
	} cases[] = {
		{ "key", key_cell(f, { "b" }) + 0x4C,
		    "1\tHKEY_LOCAL_MACHINE\\X\\a\tin a\r\n2\tHKEY_LOCAL_MACHINE\\X\\c\tin c\r\n" },
		{ "value", key_cell(f, { "b" }, true) + 6,
		    "1\tHKEY_LOCAL_MACHINE\\X\\a\tin a\r\n2\tHKEY_LOCAL_MACHINE\\X\\b\tmore b\r\n"
		    "3\tHKEY_LOCAL_MACHINE\\X\\c\tin c\r\n" },
	};
	for (const auto &c : cases) {
		std::string b = bytes_of(f);
		/* Within the file, past the cell. */
		put16(b, c.at, 0x200);
		std::string bad = dir() + "/bounds-" + c.name;
		write_bytes(bad, b);
		Outcome r = rvhive({ bad, "HKLM\\X" });
		EXPECT_EQ(r.status, HV_DAMAGED) << c.name;
		EXPECT_EQ(r.out, c.out) << c.name;
		EXPECT_NE(r.err.find("0 lists and 1 keys or values could not be read"), std::string::npos) << r.err;
	}
}

/*
 * Names alike but for case, as the registry folds them (A to Z and a to
 * z, no other ASCII), are one name: the later is left out.  "@" and "`",
 * "[" and "{" are not alike.
 */
TEST(Loader, LeavesOutTheLaterOfNamesAlikeButForCase)
{
	std::string f = hive_with("case", {
		{ "Zk", { "v" } }, { "y\xc4\x80", { "w" } },
		{ "v", { "Zq", "z\xc4\x81", "@a", "`a", "[b", "{b", "Aa", "a\xc4\x82" } },
	}, {
		{ std::string("\x00\x01", 2), std::string("K\x00", 2) },
		{ std::string("\x01\x01", 2), std::string("Q\x00", 2) },
		{ std::string("\x02\x01", 2), std::string("A\x00", 2) },
	});
	/* The key was written as "y" and a unit: made "yK", then "zK", which the hive holds before "Zk". */
	std::string b = bytes_of(f);
	size_t at = b.find(std::string("y\x00K\x00", 4));
	ASSERT_NE(at, std::string::npos);
	b[at] = 'z';
	write_bytes(f, b);
	Outcome r = rvhive({ f, "HKLM\\C" });
	EXPECT_EQ(r.status, HV_DAMAGED);
	const std::string k = "\tHKEY_LOCAL_MACHINE\\C\\v\t";
	EXPECT_EQ(r.out, "1" + k + "Zq\r\n2" + k + "@a\r\n3" + k + "`a\r\n4" + k + "[b\r\n5" + k + "{b\r\n6" + k +
	    "Aa\r\n7\tHKEY_LOCAL_MACHINE\\C\\zK\tw\r\n");
	EXPECT_NE(r.err.find("and 3 names were held twice by one key"), std::string::npos) << r.err;
}
