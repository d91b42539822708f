/*
 * rvhive natively: hives written with hivex listed byte for byte, where
 * each is listed, and every kind of file it refuses or reads in part,
 * with its message and its status.
 */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hivex.h>

#include "maker.h"
#include "memregistry_control.h"
#include "output.h"
#include "run.h"
#include "rvhive.h"

namespace {

// Faults for the in-memory registry have to be set inside before: run_rvhive resets that registry
// first, so a fault set ahead of the call would be wiped.
Outcome rvhive(std::vector<std::string> args, const std::function<void()> &before = {})
{
	return run_rvhive(std::move(args), before);
}

// The name counts on the first call alone; later calls return the folder already made. The tests
// of a process therefore share one folder, and those that use the same file name, such as "good",
// write to the same path.
std::string dir()
{
	return scratch_dir("rvhive-test");
}

// Gives back the path even when write_hive fails, since EXPECT_TRUE records the failure and goes
// on. An empty recorded leaves the choice of key to a KEY argument or to the file's name.
std::string hive(const std::string &name, const std::vector<ShapeKey> &shape,
    const std::string &recorded = "")
{
	std::string file = dir() + "/" + name, why;
	EXPECT_TRUE(write_hive(file, shape, recorded, &why)) << why;
	return file;
}

// A file that is empty or cannot be opened gives an empty string, with no error raised here.
std::string bytes_of(const std::string &file)
{
	std::ifstream f(file, std::ios::binary);
	std::ostringstream s;
	s << f.rdbuf();
	return s.str();
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed when the
// statement ends, before a following run opens the file.
void write_bytes(const std::string &file, const std::string &b)
{
	std::ofstream(file, std::ios::binary) << b;
}

/* The cell of the key at path (names between backslashes) in a hive. */
size_t cell_of(const std::string &file, const std::vector<std::string> &path)
{
	// An empty path gives the root's cell. Neither the open nor the lookups are checked, so the
	// file must be a sound hive that holds every name in path; damage goes into the bytes
	// afterwards.
	hive_h *h = hivex_open(file.c_str(), 0);
	hive_node_h n = hivex_root(h);
	for (const std::string &p : path)
		n = hivex_node_get_child(h, n, p.c_str());
	// hivex's node handle is the cell's offset in the file, a plain number, so it stays usable as
	// an index into bytes_of once the hive is closed.
	hivex_close(h);
	return n;
}

// Little-endian, as hives store numbers: 0x7FFFFFF0 becomes F0 FF FF 7F. The four bytes from at
// must lie inside b, as nothing checks the range.
void put32(std::string &b, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b[at + i] = (char)(v >> (8 * i));
}

uint32_t get32(const std::string &b, size_t at)
{
	// Built from the highest byte down. The cast to unsigned char matters: where char is signed, a
	// byte of 0x80 or more would extend its sign over the bits already gathered.
	uint32_t v = 0;
	for (int i = 3; i >= 0; i--)
		v = v << 8 | (unsigned char)b[at + i];
	return v;
}

/* Offsets in an nk cell, from the cell's start. */
const size_t NK_SUBKEYS = 0x18, NK_LIST = 0x20;

const std::string HKCU = "HKEY_CURRENT_USER";

}

TEST(Hive, ListsEachNameAsTheLiveListingPrintsIt)
{
	std::string f = hive("names", {
		{ "", { "z", "", "@", "a" } },
		{ "tab\tkey", { "tab\tvalue" } },
		{ "line\nkey", { "line\nvalue" } },
		{ "back", { "back\\slash" } },
		{ "wide \xc4\x80\xe6\x97\xa5", { "\xce\xa9", "\xf0\x9f\x8c\x8d", "caf\xc3\xa9" } },
		{ "empty\\below", { "v" } },
	});
	// Keys come in the hive's order, each key's subkeys before its own values, which is why the
	// top key's four values end the list. "empty" has no values and so gets no line of its own,
	// only the one for "below".
	Outcome r = rvhive({ f, "HKCU\\Software\\T" });
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	const std::string k = HKCU + "\\Software\\T";
	EXPECT_EQ(r.out,
	    "1\t" + k + "\\back\tback\\slash\r\n"
	    "2\t" + k + "\\empty\\below\tv\r\n"
	    "3\t" + k + "\\line\r\nkey\tline\r\nvalue\r\n"
	    "4\t" + k + "\\tab\tkey\ttab\tvalue\r\n"
	    "5\t" + k + "\\wide A?\tO\r\n"
	    "6\t" + k + "\\wide A?\t??\r\n"
	    "7\t" + k + "\\wide A?\tcaf\xe9\r\n"
	    "8\t" + k + "\tz\r\n"
	    "9\t" + k + "\t@\r\n"
	    "10\t" + k + "\t@\r\n"
	    "11\t" + k + "\ta\r\n");
	/* The same in UTF-8, and in code page 932. */
	r = rvhive({ "--code-page", "65001", f, "HKCU" });
	EXPECT_NE(r.out.find("5\t" + HKCU + "\\wide \xc4\x80\xe6\x97\xa5\t\xce\xa9\r\n"), std::string::npos);
	r = rvhive({ "-c", "932", f, "HKCU" });
	// U+65E5 is the bytes 93 FA in code page 932, while U+0100 has no place there and turns into
	// "?".
	EXPECT_NE(r.out.find("\\wide ?\x93\xfa\t"), std::string::npos);
}

TEST(Hive, KeepsTheHivesOrderOfKeysAndTheOrderValuesWereMade)
{
	/* Windows sorts keys by their upper case: "Ax" before "_x"; Wine the other way. */
	std::vector<ShapeKey> shape = { { "_x", { "1" } }, { "Ax", { "1" } }, { "b", {} } };
	// 17 and 40 share no factor, so the 40 names are all different and run 0, 17, 34, 11 and so
	// on: an order that no sorting by name would give.
	for (int i = 0; i < 40; i++)
		shape.back().values.push_back(std::to_string((i * 17) % 40));
	Outcome r = rvhive({ hive("order", shape), "HKU\\S" });
	std::string want = "1\tHKEY_USERS\\S\\Ax\t1\r\n2\tHKEY_USERS\\S\\b\t0\r\n";
	for (int i = 1; i < 40; i++)
		want += std::to_string(i + 2) + "\tHKEY_USERS\\S\\b\t" + std::to_string((i * 17) % 40) + "\r\n";
	want += "42\tHKEY_USERS\\S\\_x\t1\r\n";
	EXPECT_EQ(r.out, want);
	EXPECT_EQ(r.status, 0);
}

TEST(Hive, ListsTheLongestNamesAndDeepestPaths)
{
	std::string deep;
	// 512 levels of one letter each, a to z and round again. The first has no backslash before it
	// here, while path below puts one before each level so that it can follow "HKLM\L".
	for (int i = 0; i < 512; i++)
		deep += (i ? "\\" : "") + std::string(1, (char)('a' + i % 26));
	// A key name of 255 characters and a value name of 16383 are the longest that are listed;
	// LeavesOutNamesTooLongAndNamesHeldTwiceAndSaysSo takes each one further.
	std::string f = hive("long", { { std::string(255, 'k'), { std::string(16383, 'v') } }, { deep, { "bottom" } } });
	Outcome r = rvhive({ f, "HKLM\\L" });
	EXPECT_EQ(r.status, 0) << r.err;
	std::string path;
	for (int i = 0; i < 512; i++)
		path += "\\" + std::string(1, (char)('a' + i % 26));
	EXPECT_EQ(r.out, "1\tHKEY_LOCAL_MACHINE\\L" + path + "\tbottom\r\n"
	    "2\tHKEY_LOCAL_MACHINE\\L\\" + std::string(255, 'k') + "\t" + std::string(16383, 'v') + "\r\n");
	/* One level more is left out, and said. */
	f = hive("deeper", { { deep + "\\z", { "below" } }, { "top", { "t" } } });
	r = rvhive({ f, "HKLM\\L" });
	EXPECT_EQ(r.status, HV_DAMAGED);
	// The 512 keys on the way down hold no values in this hive, so nothing of that branch shows,
	// yet the walk goes on to its neighbour "top".
	EXPECT_EQ(r.out, "1\tHKEY_LOCAL_MACHINE\\L\\top\tt\r\n");
	EXPECT_NE(r.err.find("1 lie deeper than 512 levels"), std::string::npos) << r.err;
}

TEST(Hive, NumbersRunOnAcrossFilesEachWhereWindowsLoadsIt)
{
	const std::vector<ShapeKey> one = { { "", { "v" } } };
	std::string sys = hive("SYSTEM", one), user = hive("NTUSER.DAT", one),
	    classes = hive("UsrClass.dat", one), def = hive("DEFAULT", one),
	    renamed = hive("evidence-17.bin", one, "\\??\\C:\\Users\\bob\\ntuser.dat"),
	    slashed = hive("evidence-18.bin", one, "C:/Windows/System32/config/SOFTWARE"),
	    other = hive("Amcache.hve", one);
	// The file other comes twice: the first takes the HKU key that follows it, the second has no
	// key and is placed by its name. The output goes root by root, HKLM, HKCU, then HKU, and
	// within HKLM the files keep their order on the command line: SYSTEM, Amcache, SOFTWARE.
	Outcome r = rvhive({ sys, user, def, other, "HKU\\S-1-5-21-1-2-3-1001", other, slashed });
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out,
	    "1\tHKEY_LOCAL_MACHINE\\SYSTEM\tv\r\n"
	    "2\tHKEY_LOCAL_MACHINE\\Amcache\tv\r\n"
	    "3\tHKEY_LOCAL_MACHINE\\SOFTWARE\tv\r\n"
	    "4\tHKEY_CURRENT_USER\\\tv\r\n"
	    "5\tHKEY_USERS\\.DEFAULT\tv\r\n"
	    "6\tHKEY_USERS\\S-1-5-21-1-2-3-1001\tv\r\n");
	r = rvhive({ classes });
	EXPECT_EQ(r.out, "1\tHKEY_CURRENT_USER\\Software\\Classes\tv\r\n");
	// The file's own name says nothing, so the path recorded in its header decides, and
	// "ntuser.dat" in lower case counts as NTUSER.DAT.
	r = rvhive({ renamed });
	EXPECT_EQ(r.out, "1\tHKEY_CURRENT_USER\\\tv\r\n");
	/* A file's name passes to the loader as its bytes, UTF-8 or not. */
	std::string odd = hive("caf\xc3\xa9 \xff\xc3", one);
	r = rvhive({ odd, "HKLM\\O" });
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "1\tHKEY_LOCAL_MACHINE\\O\tv\r\n");
}

TEST(Hive, RefusesWhatIsNoHiveAndGoesOnWithTheNext)
{
	std::string good = hive("good", { { "", { "v" } } });
	std::string b = bytes_of(good);
	// One flipped bit inside the header, with the stored checksum left as it was, so the two no
	// longer agree.
	std::string bad_sum = b;
	bad_sum[0x40] ^= 1;
	// One byte short is enough: the header still counts the full length. The other cut, at 1000
	// bytes, falls inside the 4096-byte header itself.
	std::string cut_bins = b.substr(0, b.size() - 1), cut_head = b.substr(0, 1000);
	std::string no_bin = b;
	// The first bin starts right after the header, at 4096. The header and its checksum stay
	// right, so the refusal has to come from reading the cells.
	memcpy(&no_bin[4096], "nbih", 4);
	struct {
		const char *name;
		std::string bytes;
		int status;
		const char *says;
	} cases[] = {
		{ "text", "regedit4\r\n", HV_NO_HIVE, "it does not begin as a hive does, with \"regf\"" },
		{ "empty", "", HV_NO_HIVE, "it does not begin as a hive does" },
		{ "head", cut_head, HV_NO_HIVE, "it is cut short: 1000 bytes, less than a hive's header" },
		{ "sum", bad_sum, HV_NO_HIVE, "the checksum of its header is wrong" },
		{ "bins", cut_bins, HV_NO_HIVE, "it is cut short: its header counts" },
		{ "nobin", no_bin, HV_NO_HIVE, "its cells cannot be read as a hive's" },
	};
	for (const auto &c : cases) {
		std::string f = dir() + "/" + c.name;
		write_bytes(f, c.bytes);
		// The bad file goes first and the good one second. That the good one's line is numbered 1
		// shows that a refused file uses up no line number.
		Outcome r = rvhive({ f, "HKLM\\X", good, "HKLM\\G" });
		EXPECT_EQ(r.status, c.status) << c.name;
		EXPECT_EQ(r.out, "1\tHKEY_LOCAL_MACHINE\\G\tv\r\n") << c.name;
		EXPECT_NE(r.err.find("rvhive: " + f + ": is no hive that can be read: " + c.says), std::string::npos)
		    << c.name << ": " << r.err;
	}
	Outcome r = rvhive({ dir() + "/missing", good });
	EXPECT_EQ(r.status, HV_NO_FILE);
	EXPECT_EQ(r.err, "rvhive: " + dir() + "/missing: cannot be read: The system cannot find the file specified\n");
	// A folder in place of a file ends with the same status as a missing file.
	r = rvhive({ dir(), good });
	EXPECT_EQ(r.status, HV_NO_FILE);
}

/* What the platform's loader answers, as the Windows build meets it. */
TEST(Hive, SaysWhatTheSystemsLoaderRefuses)
{
	std::string good = hive("good", { { "", { "v" } } });
	struct {
		LONG status;
		int exit;
		const char *says;
	} cases[] = {
		{ ERROR_SHARING_VIOLATION, HV_NO_FILE, "is in use: the system has it loaded; save a copy with reg save and list that" },
		{ ERROR_ACCESS_DENIED, HV_NO_FILE, "cannot be read: Access is denied" },
		{ ERROR_BADDB, HV_NO_HIVE, "is no hive that can be read: its cells cannot be read as a hive's" },
		{ ERROR_REGISTRY_CORRUPT, HV_NO_HIVE, "is no hive that can be read: its cells cannot be read as a hive's" },
		{ 1450, HV_NO_FILE, "cannot be read: error 1450" },
	};
	for (const auto &c : cases) {
		Outcome r = rvhive({ good, good, "HKLM\\good2" }, [&] { memreg::fail_load(c.status); });
		EXPECT_EQ(r.status, c.exit) << c.status;
		// Only a file refused as no hive gets the words on nothing being listed; one that could
		// not be read gets the plain message. An error without a text of its own, like 1450, is
		// given by its number.
		EXPECT_EQ(r.err, "rvhive: " + good + ": " + c.says + (c.exit == HV_NO_HIVE ? "; nothing of it is listed\n" : "\n"));
		EXPECT_EQ(r.out, "1\tHKEY_LOCAL_MACHINE\\good2\tv\r\n");
		EXPECT_EQ(memreg::open_now(), 0);
	}
	/*
	 * A loader that answers success with a key that answers nothing, as
	 * Wine's does: said once, the run stops, whatever came before.
	 */
	std::string damaged = dir() + "/damaged-first";
	std::string b = bytes_of(hive("to-damage", { { "a", { "in a" } }, { "c", { "in c" } } }));
	// Key c now claims one subkey, in a list far outside the file. Its own cell and its value are
	// untouched, so "in c" can still be listed.
	put32(b, cell_of(dir() + "/to-damage", { "c" }) + NK_SUBKEYS, 1);
	put32(b, cell_of(dir() + "/to-damage", { "c" }) + NK_LIST, 0x7FFFFFF0);
	write_bytes(damaged, b);
	for (int nth : { 1, 2 }) {
		/* The query that follows the nth file's load fails. */
		Outcome r = rvhive({ damaged, "HKCC", good, good, "HKLM\\good3", good, "HKU\\X" }, [&] {
			memreg::on_call("loadappkey " + (nth == 1 ? damaged : good), 1,
			    [] { memreg::fail_call("query \\REGISTRY\\A\\", 1); });
		});
		EXPECT_EQ(r.status, HV_NO_LOADER) << nth;
		const std::string says = ": this system cannot load hive files: its loader gives a key that "
		    "answers nothing (Wine's is a stub); list the file on Linux with rvhive, or on Windows\n";
		if (nth == 1) {
			EXPECT_EQ(r.out, "");
			EXPECT_EQ(r.err, "rvhive: " + damaged + says);
		} else {
			EXPECT_EQ(r.out, "1\tHKEY_CURRENT_CONFIG\\a\tin a\r\n2\tHKEY_CURRENT_CONFIG\\c\tin c\r\n");
			EXPECT_NE(r.err.find("rvhive: " + damaged + ": is damaged"), std::string::npos) << r.err;
			EXPECT_NE(r.err.find("\nrvhive: " + good + says), std::string::npos) << r.err;
			// Two lines, one on the damage and one on the loader: HKLM\good3 and HKU\X were not
			// tried after the stop, or more would have been said.
			EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
		}
	}
}

TEST(Hive, ListsOnceWhatCellsLeadToAgainAndSaysTheHiveIsDamaged)
{
	std::string f = hive("loop", { { "a\\b", { "in b" } }, { "a", { "in a" } }, { "c", { "in c" } } });
	std::string b = bytes_of(f);
	size_t top = cell_of(f, {}), bk = cell_of(f, { "a", "b" }), c = cell_of(f, { "c" });
	// A cell opens with its 4-byte size, then the two letters of its kind. This makes sure that
	// cell_of gave an offset into these bytes before anything is overwritten.
	ASSERT_EQ(b.substr(bk + 4, 2), "nk");
	/* b's subkeys are the top's: a, below itself, and c, of another parent. */
	put32(b, bk + NK_SUBKEYS, get32(b, top + NK_SUBKEYS));
	// Count and list must be copied together: the count says how many entries are read from the
	// list.
	put32(b, bk + NK_LIST, get32(b, top + NK_LIST));
	std::string looped = dir() + "/looped";
	write_bytes(looped, b);
	Outcome r = rvhive({ looped, "HKLM\\H" });
	EXPECT_EQ(r.status, HV_DAMAGED);
	// The walk goes a, b, then meets a and c below b, the two keys met again. Although c is met
	// there first, its one line stands in its right place at the top.
	EXPECT_EQ(r.out, "1\tHKEY_LOCAL_MACHINE\\H\\a\\b\tin b\r\n2\tHKEY_LOCAL_MACHINE\\H\\a\tin a\r\n"
	    "3\tHKEY_LOCAL_MACHINE\\H\\c\tin c\r\n");
	EXPECT_NE(r.err.find(looped + ": is damaged, and is listed in part: 0 lists and 0 keys or values could "
	    "not be read, 2 keys were met again"), std::string::npos) << r.err;
	/* A list that points outside the file. */
	b = bytes_of(f);
	// b was read afresh from the sound file, so the loop is gone and this is the one fault left:
	// one list lost, while c's own value is still listed.
	put32(b, c + NK_SUBKEYS, 1);
	put32(b, c + NK_LIST, 0x7FFFFFF0);
	write_bytes(looped, b);
	r = rvhive({ looped, "HKLM\\H" });
	EXPECT_EQ(r.status, HV_DAMAGED);
	EXPECT_EQ(r.out, "1\tHKEY_LOCAL_MACHINE\\H\\a\\b\tin b\r\n2\tHKEY_LOCAL_MACHINE\\H\\a\tin a\r\n"
	    "3\tHKEY_LOCAL_MACHINE\\H\\c\tin c\r\n");
	EXPECT_NE(r.err.find("1 lists and 0 keys"), std::string::npos) << r.err;
}

TEST(Hive, ListsNamesNoConversionTakesAsTheLiveListingDoes)
{
	std::string f = hive("names", { { "x\xc4\x80y", { "in" } }, { "ok", { "v\xc4\x80w", "fine" } } });
	std::string b = bytes_of(f);
	/* U+0100 stored as UTF-16 made a lone surrogate, U+D800, in a key name and a value name. */
	size_t n = 0;
	// The length of 2 is needed, since a string made from the literal alone would end at its zero
	// byte. 00 01 is U+0100 in little-endian UTF-16; a match at an odd offset straddles two units
	// and is passed over.
	for (size_t at = 0; (at = b.find(std::string("\x00\x01", 2), at)) != std::string::npos; at += 2)
		if (at % 2 == 0) {
			b[at] = 0;
			b[at + 1] = (char)0xD8;
			n++;
		}
	// One match in the key name and one in the value name. Any other number would mean that
	// unrelated bytes had been changed too.
	ASSERT_EQ(n, 2u);
	std::string bad = dir() + "/badnames";
	write_bytes(bad, b);
	Outcome r = rvhive({ bad, "HKLM\\N" });
	// A lone surrogate prints as "?" and counts neither as damage nor as a name left out, so the
	// status stays HV_OK and nothing is said.
	EXPECT_EQ(r.status, HV_OK);
	EXPECT_EQ(r.out, "1\tHKEY_LOCAL_MACHINE\\N\\ok\tv?w\r\n2\tHKEY_LOCAL_MACHINE\\N\\ok\tfine\r\n"
	    "3\tHKEY_LOCAL_MACHINE\\N\\x?y\tin\r\n");
	EXPECT_EQ(r.err, "");
}

TEST(Hive, TakesOnlyTheCommandLinesItCanRun)
{
	std::string good = hive("good", { { "", { "v" } } });
	struct {
		std::vector<std::string> args;
		int status;
		const char *says;
	} cases[] = {
		{ {}, HV_USAGE, "no hive file is given" },
		{ { "HKLM\\X" }, HV_USAGE, "HKLM\\X is a key, and no hive file comes before it" },
		{ { good, "HKLM\\X", "HKLM\\Y" }, HV_USAGE, "HKLM\\Y is a key, and no hive" },
		{ { good, "HKLM\\a\\\\b" }, HV_USAGE, "names a root but no key" },
		{ { good, "HKLM\\\\a" }, HV_USAGE, "names a root but no key" },
		{ { good, "HKLM\\" + std::string(769, 'n') }, HV_USAGE, "names a root but no key" },
		{ { good, "HKLM\\a\\" + std::string(769, 'n') + "\\b" }, HV_USAGE, "names a root but no key" },
		{ { "--bogus", good }, HV_USAGE, "--bogus is no option" },
		{ { "--code-page", "437", good }, HV_USAGE, "437 is no code page rvhive has" },
	};
	for (const auto &c : cases) {
		// A KEY belongs to the file just before it, so a second KEY in a row has no file. An empty
		// name between two backslashes is refused, and so is a name of 769 characters, one over
		// the longest, whether it ends the key or stands inside it.
		Outcome r = rvhive(c.args);
		EXPECT_EQ(r.status, c.status) << c.says;
		if (c.status == HV_USAGE) {
			EXPECT_EQ(r.out, "");
			EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
		}
	}
	/* After --, and for a key of many levels, names pass as they are. */
	Outcome r = rvhive({ "--", good, "hklm\\A\\B\\", good, "HKEY_CURRENT_CONFIG" });
	// The root is known in lower case and printed in full, the backslash at the end is dropped,
	// and HKCC comes first although it was given second.
	EXPECT_EQ(r.out, "1\tHKEY_CURRENT_CONFIG\\\tv\r\n2\tHKEY_LOCAL_MACHINE\\A\\B\tv\r\n");
	/* The longest name a key given may have, the walk's. */
	r = rvhive({ good, "HKU\\" + std::string(768, 'n') + "\\x" });
	EXPECT_EQ(r.status, HV_OK) << r.err;
	EXPECT_EQ(r.out, "1\tHKEY_USERS\\" + std::string(768, 'n') + "\\x\tv\r\n");
	r = rvhive({ "--version" });
	EXPECT_EQ(r.out.substr(0, 7), "rvhive ");
	r = rvhive({ "--help" });
	EXPECT_EQ(r.status, 0);
	EXPECT_NE(r.out.find("usage: rvhive"), std::string::npos);
}

TEST(Hive, EndsWithStatusOneWhenItsOutputCannotBeWritten)
{
	std::vector<ShapeKey> shape = { { "k", {} } };
	// 5000 lines of about 40 bytes make some 200 kB, so that there is a second write for the round
	// that fails from the second on.
	for (int i = 0; i < 5000; i++)
		shape[0].values.push_back("value " + std::to_string(i));
	std::string f = hive("big", shape);
	for (int nth : { 1, 2 }) {
		Outcome r = rvhive({ f, f, "HKLM\\big2" }, [&] { memreg::fail_writes_from(nth); });
		EXPECT_EQ(r.status, HV_WRITE);
		/* Nothing of the failure is left for the next run. */
		r = rvhive({ f });
		EXPECT_EQ(r.status, HV_OK);
		const std::string first = "1\tHKEY_LOCAL_MACHINE\\big\\k\tvalue 0\r\n",
		    last = "5000\tHKEY_LOCAL_MACHINE\\big\\k\tvalue 4999\r\n";
		EXPECT_EQ(r.out.substr(0, first.size()), first);
		// Guards the subtraction below, which would wrap round if the output were shorter than the
		// last line.
		ASSERT_GE(r.out.size(), last.size());
		EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
	}
}


TEST(Hive, LeavesOutNamesTooLongAndNamesHeldTwiceAndSaysSo)
{
	std::string f = hive("twice", { { "ab", { "in ab" } }, { "ac", { "in ac" } }, { std::string(256, 'k'), { "long" } },
	    { "v", { "x1", "x2", std::string(16384, 'n') } } });
	std::string b = bytes_of(f);
	/* "ac" made "AB", and "x2" made "X1": the later of each is left out. */
	size_t at = b.find("ac");
	ASSERT_NE(at, std::string::npos);
	// The names are stored one byte to a letter, so a replacement of equal length moves nothing in
	// the file. Had the search hit another place than the key's name, "ac" would still be listed
	// and the check of the output would fail.
	b.replace(at, 2, "AB");
	at = b.find("x2");
	ASSERT_NE(at, std::string::npos);
	b.replace(at, 2, "X1");
	std::string bad = dir() + "/twice-bad";
	write_bytes(bad, b);
	Outcome r = rvhive({ bad, "HKLM\\T" });
	// Both faults are present: two names one character too long (256 and 16384) and two held
	// twice. The names alone would give HV_NAMES; the doubled ones raise the status to HV_DAMAGED.
	EXPECT_EQ(r.status, HV_DAMAGED);
	EXPECT_EQ(r.out, "1\tHKEY_LOCAL_MACHINE\\T\\ab\tin ab\r\n2\tHKEY_LOCAL_MACHINE\\T\\v\tx1\r\n");
	EXPECT_NE(r.err.find("0 names could not be converted, and 2 are longer"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("and 2 names were held twice by one key"), std::string::npos) << r.err;
}

TEST(Hive, ListsTheRootsInTheListingsOrderWhateverTheOrderOfTheFiles)
{
	const std::vector<ShapeKey> one = { { "k", { "v" } } };
	// args is the file with its KEY, if it needs one; at is where it must be listed; rank is the
	// place of its root in the output, HKCC 0, HKCR 1, HKLM 2, HKCU 3, HKU 4.
	struct File {
		std::vector<std::string> args;
		std::string at;
		int rank;
	} files[] = {
		{ { hive("SYSTEM", one) }, "HKEY_LOCAL_MACHINE\\SYSTEM", 2 },
		{ { hive("SAM", one) }, "HKEY_LOCAL_MACHINE\\SAM", 2 },
		{ { hive("NTUSER.DAT", one) }, "HKEY_CURRENT_USER\\", 3 },
		{ { hive("DEFAULT", one) }, "HKEY_USERS\\.DEFAULT", 4 },
		{ { hive("cc", one), "HKCC" }, "HKEY_CURRENT_CONFIG\\", 0 },
		{ { hive("cr", one), "HKCR\\x" }, "HKEY_CLASSES_ROOT\\x", 1 },
	};
	// next_permutation stops once it comes back to ascending order, so the start must be sorted
	// for the loop to go through all 6! = 720 orders.
	std::vector<int> order = { 0, 1, 2, 3, 4, 5 };
	int runs = 0;
	do {
		std::vector<std::string> args;
		for (int i : order)
			args.insert(args.end(), files[i].args.begin(), files[i].args.end());
		std::string want;
		int n = 0;
		// The listing expected: root by root, and inside a root in the order given, which here
		// matters for SYSTEM and SAM, both of rank 2. A place that is a bare root already ends in
		// a backslash, so none is added before "k".
		for (int rank = 0; rank < 5; rank++)
			for (int i : order)
				if (files[i].rank == rank)
					want += std::to_string(++n) + "\t" + files[i].at + (files[i].at.back() == '\\' ? "" : "\\") +
					    "k\tv\r\n";
		Outcome r = rvhive(args);
		// An ASSERT, so that the first order that goes wrong ends the test instead of repeating
		// the failure hundreds of times.
		ASSERT_EQ(r.status, 0) << r.err;
		ASSERT_EQ(r.out, want);
		runs++;
	} while (std::next_permutation(order.begin(), order.end()));
	EXPECT_EQ(runs, 720);
}

TEST(Hive, RefusesTwoFilesAtOneKeyOrOneInsideTheOther)
{
	std::string good = hive("good", { { "", { "v" } } }), user = hive("NTUSER.DAT", { { "", { "v" } } }),
	    classes = hive("UsrClass.dat", { { "", { "v" } } });
	struct {
		std::vector<std::string> args;
		int status;
	} cases[] = {
		{ { user, classes }, HV_USAGE },
		{ { classes, user }, HV_USAGE },
		{ { good, "HKLM\\A", good, "hklm\\a" }, HV_USAGE },
		{ { good, "HKLM\\A", good, "HKLM\\a\\b" }, HV_USAGE },
		{ { good, "HKLM\\A\\B\\C", good, "HKLM\\z", good, "HKLM\\a\\b" }, HV_USAGE },
		{ { good, "HKLM\\A", good, "HKLM\\A!", good, "HKLM\\A\\B" }, HV_USAGE },
		{ { good, "HKU", good, "HKEY_USERS\\S" }, HV_USAGE },
		{ { good, "HKLM\\SAM", good, "HKLM\\SAM2", good, "HKLM\\SA" }, HV_OK },
		{ { good, "HKLM\\A!", good, "HKLM\\A\\B", good, "HKLM\\A b" }, HV_OK },
		{ { good, "HKCU\\x", good, "HKU\\x" }, HV_OK },
		{ { user, classes, "HKU\\S-1-5-21-1-2-3-1001_Classes" }, HV_OK },
	};
	// Keys overlap by whole names and whatever the case: SA, SAM and SAM2 stand side by side, A
	// and a\b do not. "A!" sorts between "A" and "A\B", since "!" is below the backslash, so
	// comparing only neighbours in plain byte order would miss that overlap.
	for (const auto &c : cases) {
		Outcome r = rvhive(c.args);
		EXPECT_EQ(r.status, c.status) << c.args[1] << " " << r.err;
		// An accepted case is checked by its number of lines, one per file. Files with a KEY make
		// args.size() / 2; the last case has three arguments, 3 / 2 = 1, and one more for user,
		// which has no KEY.
		if (c.status == HV_USAGE) {
			EXPECT_EQ(r.out, "");
			EXPECT_NE(r.err.find(" overlap: no two hives are listed at one key or one inside the other; give one a KEY"),
			    std::string::npos) << r.err;
		} else
			EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), (long)c.args.size() / 2 + (c.args[0] == user))
			    << r.out;
	}
	Outcome r = rvhive({ user, classes });
	// Only the first line of the message is compared, up to and with its line feed.
	EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "rvhive: " + user + " at HKEY_CURRENT_USER and " + classes +
	    " at HKEY_CURRENT_USER\\Software\\Classes overlap: no two hives are listed at one key or one inside the "
	    "other; give one a KEY of its own (UsrClass.dat beside NTUSER.DAT: HKU\\<SID>_Classes)\n");
}

TEST(Hive, TellsAKeyThatLostItsBackslashToBeQuoted)
{
	std::string good = hive("good", { { "", { "v" } } });
	struct {
		std::vector<std::string> args;
		const char *fix;
	} cases[] = {
		{ { good, "HKUS-1-5-21-1-2-3-1001" }, "'HKU\\S-1-5-21-1-2-3-1001'" },
		{ { "HKLMSYSTEM" }, "'HKLM\\SYSTEM'" },
		{ { good, "hkey_current_userSoftware" }, "'hkey_current_user\\Software'" },
	};
	for (const auto &c : cases) {
		Outcome r = rvhive(c.args);
		EXPECT_EQ(r.status, HV_USAGE);
		EXPECT_EQ(r.out, "");
		// The suggestion keeps the letters as they were typed, "hkey_current_user" included, and
		// only puts the backslash back after the root.
		EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "rvhive: " + c.args.back() + ": no such file; a KEY given "
		    "unquoted in bash loses its backslash: quote it, as " + c.fix + "\n");
	}
	/* A file of such a name that is there is listed, and one that is not, with a dot, is missing. */
	char was[4096];
	ASSERT_NE(getcwd(was, sizeof(was)), nullptr);
	// The names must be bare to look like a KEY, so both runs happen inside the scratch folder.
	// Their results are kept and checked after the way back, so that a failed check cannot leave
	// later tests in another folder.
	ASSERT_EQ(chdir(dir().c_str()), 0);
	write_bytes("HKCUx", bytes_of(good));
	Outcome r = rvhive({ "HKCUx", "HKLM\\Y" });
	Outcome dotted = rvhive({ "HKLM.hiv" });
	ASSERT_EQ(chdir(was), 0);
	EXPECT_EQ(r.status, HV_OK) << r.err;
	EXPECT_EQ(r.out, "1\tHKEY_LOCAL_MACHINE\\Y\tv\r\n");
	// "HKLM.hiv" also begins with a root's name, but the dot makes it a file: status HV_NO_FILE,
	// not HV_USAGE, and no advice on quoting.
	EXPECT_EQ(dotted.status, HV_NO_FILE);
	EXPECT_EQ(dotted.err, "rvhive: HKLM.hiv: cannot be read: The system cannot find the file specified\n");
}

TEST(Hive, TakesAKeyOfUpTo1023Bytes)
{
	std::string good = hive("good", { { "", { "v" } } });
	// 768 + 1 + 254 = 1023 bytes, counted without the root. One more "m" makes 1024, which is
	// refused although neither name is over 768 by itself.
	const std::string taken = std::string(768, 'n') + "\\" + std::string(254, 'm');
	ASSERT_EQ(taken.size(), 1023u);
	Outcome r = rvhive({ good, "HKU\\" + taken });
	EXPECT_EQ(r.status, HV_OK) << r.err;
	EXPECT_EQ(r.out, "1\tHKEY_USERS\\" + taken + "\tv\r\n");
	r = rvhive({ good, "HKU\\" + taken + "m" });
	EXPECT_EQ(r.status, HV_USAGE);
	EXPECT_EQ(r.out, "");
	EXPECT_NE(r.err.find("names a root but no key a hive can be listed at"), std::string::npos) << r.err;
	/* Backslashes at the end are no part of it. */
	r = rvhive({ good, "HKU\\" + taken + "\\\\" });
	EXPECT_EQ(r.status, HV_OK) << r.err;
}

TEST(Hive, PlacesAFileByItsOwnKnownNameFirstThenByItsHeaderThenByItsName)
{
	const std::vector<ShapeKey> one = { { "", { "v" } } };
	// A folder of its own keeps this SYSTEM apart from the one other tests write in the shared
	// folder. The result of mkdir is not looked at; a folder that cannot be used shows in the
	// ASSERTs on write_hive.
	std::string d = dir() + "/places";
	mkdir(d.c_str(), 0700);
	std::string dotted = d + "/my.hive.dat", sys = d + "/SYSTEM", why;
	ASSERT_TRUE(write_hive(dotted, one, "", &why)) << why;
	ASSERT_TRUE(write_hive(sys, one, "\\??\\C:\\Users\\bob\\ntuser.dat", &why)) << why;
	Outcome r = rvhive({ dotted, sys });
	EXPECT_EQ(r.status, HV_OK) << r.err;
	// "my.hive.dat" is no known name and has no recorded path, so it is placed by its name less
	// the last extension. SYSTEM keeps its place even though its header records ntuser.dat, which
	// alone would have put it under HKCU.
	EXPECT_EQ(r.out, "1\tHKEY_LOCAL_MACHINE\\my.hive\tv\r\n2\tHKEY_LOCAL_MACHINE\\SYSTEM\tv\r\n");
}

TEST(Hive, EndsWithTheHighestStatusWhateverTheOrderOfTheFiles)
{
	std::string f = hive("to-damage-2", { { "a", { "in a" } }, { "c", { "in c" } } });
	std::string b = bytes_of(f);
	put32(b, cell_of(f, { "c" }) + NK_SUBKEYS, 1);
	put32(b, cell_of(f, { "c" }) + NK_LIST, 0x7FFFFFF0);
	std::string damaged = dir() + "/damaged-4";
	write_bytes(damaged, b);
	std::string long_name = hive("long-3", { { std::string(256, 'k'), { "long" } }, { "k", { "v" } } });
	std::string missing = dir() + "/missing-6";
	struct {
		std::vector<std::string> args;
		int status;
	} cases[] = {
		{ { damaged, "HKLM\\D", long_name, "HKLM\\L" }, HV_DAMAGED },
		{ { long_name, "HKLM\\L", damaged, "HKLM\\D" }, HV_DAMAGED },
		{ { long_name, "HKU\\L", damaged, "HKLM\\D" }, HV_DAMAGED },
		{ { damaged, "HKU\\D", long_name, "HKLM\\L" }, HV_DAMAGED },
		{ { missing, long_name, "HKLM\\L", damaged, "HKLM\\D" }, HV_NO_FILE },
		{ { long_name, "HKLM\\L", damaged, "HKLM\\D", missing }, HV_NO_FILE },
		{ { long_name, "HKLM\\L", long_name, "HKLM\\M" }, HV_NAMES },
	};
	// The statuses rank HV_NAMES 3, HV_DAMAGED 4, HV_NO_FILE 6. The cases under HKU and HKLM make
	// the order of listing differ from the order given, so that neither the last file given nor
	// the last one listed can decide the status.
	for (const auto &c : cases) {
		Outcome r = rvhive(c.args);
		EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << ": " << r.err;
	}
}

TEST(Hive, LeavesOutAKeyWhoseNameHoldsABackslashWithItsSubtreeAndSaysSo)
{
	std::string f = hive("slashed", { { "aQb\\below", { "deep" } }, { "aQb", { "in it" } }, { "ok", { "v" } } });
	std::string b = bytes_of(f);
	size_t at = b.find("aQb");
	ASSERT_NE(at, std::string::npos);
	// Both shapes that name aQb lead to one key, so its name is in the file once, and the byte
	// changed is surely in it.
	ASSERT_EQ(b.find("aQb", at + 1), std::string::npos);
	b[at + 1] = '\\';
	std::string bad = dir() + "/slashed-bad";
	write_bytes(bad, b);
	Outcome r = rvhive({ bad, "HKLM\\S" });
	EXPECT_EQ(r.status, HV_NAMES);
	// Printed, the name a\b would look like a key b below a key a. So its own value and everything
	// under "below" go with it, though the message counts a single name.
	EXPECT_EQ(r.out, "1\tHKEY_LOCAL_MACHINE\\S\\ok\tv\r\n");
	EXPECT_EQ(r.err.find("rvhive: " + bad + ": 1 names"), 0u) << r.err;
	EXPECT_NE(r.err.find("left out with what they name"), std::string::npos) << r.err;
}

TEST(Hive, OpensAFileWhoseNameIsNoUtf8)
{
	// A continuation byte between letters, one alone, and a lead byte with nothing after it: three
	// ways for a name to break off from UTF-8.
	for (const char *name : { "x\x80y", "\x80", "a\xc3" }) {
		std::string f = hive(name, { { "k", { "v" } } });
		Outcome r = rvhive({ f, "HKLM\\O" });
		EXPECT_EQ(r.status, HV_OK) << r.err;
		EXPECT_EQ(r.out, "1\tHKEY_LOCAL_MACHINE\\O\\k\tv\r\n");
	}
}

/* The exit statuses are a contract: each keeps its number. */
TEST(Hive, KeepsEachExitStatusItsNumber)
{
	const int statuses[] = { HV_OK, HV_WRITE, HV_USAGE, HV_NAMES, HV_DAMAGED, HV_NO_HIVE, HV_NO_FILE, HV_NO_LOADER };
	// Paired with statuses by position, so both must keep the same length and order. The numbers
	// go from 6 to 8; 7 is not among them.
	const int numbers[] = { 0, 1, 2, 3, 4, 5, 6, 8 };
	for (size_t i = 0; i < sizeof(numbers) / sizeof(numbers[0]); i++)
		EXPECT_EQ(statuses[i], numbers[i]) << i;
	Outcome r = rvhive({ "--help" });
	EXPECT_NE(r.out.find("8 this system cannot load hive files."), std::string::npos) << r.out;
}
