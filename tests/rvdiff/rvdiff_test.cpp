// rvdiff on listings made here: crafted bytes for the check and the
// comparison, and listings of the in-memory registry, made by the walk
// itself, before and after changes.
#include <sys/stat.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hive_listing.h"
#include "memregistry_control.h"
#include "output.h"
#include "roots.h"
#include "rvdiff.h"
#include "run.h"

namespace {

Outcome check(const std::string &listing)
{
	File f(listing);
	Outcome r = rvdiff({ "-c", f.path });
	// The file's name starts the first line; the rest is what matters.
	if (r.out.compare(0, f.path.size(), f.path) == 0)
		r.out = "F" + r.out.substr(f.path.size());
	r.name = f.path;
	return r;
}

Outcome compare(const std::string &a, const std::string &b, std::vector<std::string> opts = {})
{
	File fa(a), fb(b);
	opts.push_back(fa.path);
	opts.push_back(fb.path);
	return rvdiff(opts);
}

// The check's first line where names hold line feeds.
std::string header(int lines, int values, int stretches, int doubt)
{
	return "F: names hold line feeds: " + std::to_string(lines) + " lines for " + std::to_string(values) + " values; " +
	    std::to_string(stretches) + (stretches == 1 ? " stretch, " : " stretches, ") + std::to_string(doubt) +
	    (doubt > 0 ? " lines in doubt there: read the lines marked \"in doubt\" by hand, as each may be a value's own or the rest of the name before it; every other line is read one way only\r\n" :
	    " lines in doubt there: nothing to read by hand, as every line is read one way only; the stretches show where names hold line feeds\r\n");
}

const std::string PLAIN = " lines numbered one after another from 1, each a value's own; the last could still end the name of the one before it, as no listing's bytes can tell\r\n";

}

// A listing whose every line is numbered one more than the one before is
// plain; where names hold line feeds, each stretch a line may be the rest
// of a name is shown, bounded by the sure lines around it, and no line
// outside those stretches is doubted.
TEST(Check, ShowsEachStretchWhereANameHoldsALineFeed)
{
	const struct {
		const char *what;
		std::string in, out;
	} cases[] = {
		{ "plain", numbered({ U + "a\tx", U + "a\ty", "HKEY_USERS\\\tz" }), "F: plain: 3" + PLAIN },
		{ "empty: no value listed", "", "F: plain: 0 lines, no value listed\r\n" },
		{ "a name holding a line feed",
		    numbered({ U + "a\tx", U + "a\tna\nme", U + "b\tz" }),
		    header(4, 3, 1, 0) +
		    "lines 2 to 4, from the value numbered 2:\r\n"
		    "2\ttrue\t2\t" + U + "a\tna\r\n3\tpart of a name\tme\r\n4\ttrue\t3\t" + U + "b\tz\r\n" },
		{ "a path holding a line feed, a TAB after it",
		    "1\t" + U + "a\tx\r\n2\t" + U + "k\r\ney\tv\r\n3\t" + U + "b\tz\r\n",
		    header(4, 3, 1, 0) +
		    "lines 2 to 4, from the value numbered 2:\r\n"
		    "2\ttrue\t2\t" + U + "k\r\n3\tpart of a name\tey\tv\r\n4\ttrue\t3\t" + U + "b\tz\r\n" },
		{ "a forged line whose number is not the next",
		    numbered({ U + "a\tx", U + "a\tx\n90\t" + U + "Run\tevil", U + "b\tz" }),
		    header(4, 3, 1, 0) +
		    "lines 2 to 4, from the value numbered 2:\r\n"
		    "2\ttrue\t2\t" + U + "a\tx\r\n3\tpart of a name\t90\t" + U + "Run\tevil\r\n4\ttrue\t3\t" + U + "b\tz\r\n" },
		{ "a forged line numbered as the next, in the same root",
		    numbered({ U + "a\tx", U + "a\tx\n3\t" + U + "Run\tevil", U + "b\tz", U + "c\tw" }),
		    header(5, 4, 1, 2) +
		    "lines 2 to 5, from the value numbered 2:\r\n"
		    "2\ttrue\t2\t" + U + "a\tx\r\n3\tin doubt\t3\t" + U + "Run\tevil\r\n4\tin doubt\t3\t" + U + "b\tz\r\n5\ttrue\t4\t" + U + "c\tw\r\n" },
		{ "a forged line numbered as the next, of a root listed before",
		    numbered({ U + "a\tx", U + "a\tx\n3\t" + M + "Run\tevil", U + "b\tz" }),
		    header(4, 3, 1, 0) +
		    "lines 2 to 4, from the value numbered 2:\r\n"
		    "2\ttrue\t2\t" + U + "a\tx\r\n3\tpart of a name\t3\t" + M + "Run\tevil\r\n4\ttrue\t3\t" + U + "b\tz\r\n" },
		{ "several line feeds, and a forged line numbered as the line feeds before could make it",
		    numbered({ U + "a\t\n\n", U + "b\tx\n2\t" + U + "f\tg\n", U + "c\tz" }),
		    header(7, 3, 1, 2) +
		    "lines 1 to 7, from the value numbered 1:\r\n"
		    "1\ttrue\t1\t" + U + "a\t\r\n2\tpart of a name\t\r\n3\tpart of a name\t\r\n4\tin doubt\t2\t" + U + "b\tx\r\n"
		    "5\tin doubt\t2\t" + U + "f\tg\r\n6\tpart of a name\t\r\n7\ttrue\t3\t" + U + "c\tz\r\n" },
		{ "a forged line numbered as the next, of a root listed before, that could lead on",
		    numbered({ U + "a\tx", U + "a\tx\n3\t" + M + "Run\tevil", U + "b\tz", U + "c\tw" }),
		    header(5, 4, 1, 0) +
		    "lines 2 to 4, from the value numbered 2:\r\n"
		    "2\ttrue\t2\t" + U + "a\tx\r\n3\tpart of a name\t3\t" + M + "Run\tevil\r\n4\ttrue\t3\t" + U + "b\tz\r\n" },
		{ "a forged line numbered as the next, of a root listed after, that leads nowhere",
		    numbered({ U + "a\tx", U + "a\tx\n3\tHKEY_USERS\\Run\tevil", U + "b\tz", U + "c\tw" }),
		    header(5, 4, 1, 0) +
		    "lines 2 to 4, from the value numbered 2:\r\n"
		    "2\ttrue\t2\t" + U + "a\tx\r\n3\tpart of a name\t3\tHKEY_USERS\\Run\tevil\r\n4\ttrue\t3\t" + U + "b\tz\r\n" },
		{ "a forged number with a leading zero",
		    numbered({ U + "a\tx", U + "a\tx\n03\t" + U + "Run\tevil", U + "b\tz", U + "c\tw" }),
		    header(5, 4, 1, 0) +
		    "lines 2 to 4, from the value numbered 2:\r\n"
		    "2\ttrue\t2\t" + U + "a\tx\r\n3\tpart of a name\t03\t" + U + "Run\tevil\r\n4\ttrue\t3\t" + U + "b\tz\r\n" },
		{ "several line feeds in two names",
		    numbered({ U + "a\t\n\n", U + "b\tx\n\ny", U + "c\tz" }),
		    header(7, 3, 2, 0) +
		    "lines 1 to 4, from the value numbered 1:\r\n"
		    "1\ttrue\t1\t" + U + "a\t\r\n2\tpart of a name\t\r\n3\tpart of a name\t\r\n4\ttrue\t2\t" + U + "b\tx\r\n"
		    "lines 4 to 7, from the value numbered 2:\r\n"
		    "4\ttrue\t2\t" + U + "b\tx\r\n5\tpart of a name\t\r\n6\tpart of a name\ty\r\n7\ttrue\t3\t" + U + "c\tz\r\n" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Outcome r = check(c.in);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, c.in.empty() ? "rvdiff: warning: " + r.name + " is empty: no value listed (did the listing fail?)\r\n" : "");
		EXPECT_EQ(r.status, c.out.find("plain") != std::string::npos ? 0 : 1);
		// The header counts the lines it marks in doubt.
		const size_t at = r.out.find(" lines in doubt");
		if (at != std::string::npos) {
			const size_t from = r.out.rfind(' ', at - 1) + 1;
			size_t marked = 0;
			for (size_t k = r.out.find("\tin doubt\t"); k != std::string::npos; k = r.out.find("\tin doubt\t", k + 1))
				marked++;
			EXPECT_EQ(std::stoul(r.out.substr(from, at - from)), marked);
		}
	}
}

// What is no whole listing fails with a message and a status of its own,
// and nothing on standard output; a file that cannot be read, another.
TEST(Check, FailsOnWhatIsNoWholeListing)
{
	std::string long_tail;
	for (int i = 3; i < 30000; i++)
		long_tail += std::to_string(i) + "\t" + U + "some\\key\\of\\a\\kind\tvalue\r\n";
	const struct {
		const char *what;
		std::string in, err;
	} cases[] = {
		{ "UTF-16, as Windows PowerShell 5.1 writes it", std::string("\xff\xfe" "1\0\t\0", 6), "is UTF-16" },
		{ "a UTF-8 byte-order mark", "\xef\xbb\xbf" + numbered({ U + "a\tx" }), "byte-order mark" },
		{ "cut short in a line", numbered({ U + "a\tx", U + "a\ty" }).substr(0, 30), "is cut short" },
		{ "lines ending in a line feed alone", "1\t" + U + "a\tx\n", "with no carriage return" },
		{ "not starting at 1", "2\t" + U + "a\tx\r\n", "does not begin as a listing does" },
		{ "text of another kind", "hello\r\n", "does not begin as a listing does" },
		{ "a NUL byte", std::string("1\t") + U + std::string("a\0\tx\r\n", 6), "a NUL byte" },
		{ "a line left out far before the end", numbered({ U + "a\tx" }) + long_tail, "the numbering breaks after line 1 (numbered 1)" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Outcome r = check(c.in);
		EXPECT_EQ(r.status, 4);
		EXPECT_EQ(r.out, "");
		EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
		// The comparison refuses it too, before it prints anything.
		Outcome d = compare(numbered({ U + "a\tx" }), c.in);
		EXPECT_EQ(d.status, 4);
		EXPECT_EQ(d.out, "");
	}
	Outcome r = rvdiff({ "-c", "/nonexistent/listing.txt" });
	EXPECT_EQ(r.status, 3);
	EXPECT_NE(r.err.find("/nonexistent/listing.txt: cannot be read"), std::string::npos) << r.err;
	EXPECT_EQ(rvdiff({ "one" }).status, 2);
	EXPECT_EQ(rvdiff({ "-x", "HKLM", "one" }).status, 2);
}

// Values compared as texts, numbers aside, each as often as a listing
// holds it; the changes in the walk's order, names as the listing has
// them, a line feed's line begun by the sign and a space.
TEST(Compare, PrintsEachValueRemovedAndAddedNumbersAside)
{
	const struct {
		const char *what;
		std::vector<std::string> old_texts, new_texts, opts;
		std::string out;
		int status;
	} cases[] = {
		{ "the same values, numbered alike", { U + "a\tx", U + "b\ty" }, { U + "a\tx", U + "b\ty" }, {}, "", 0 },
		{ "one added first: every number moves, nothing else shows",
		    { U + "a\tx", U + "b\ty" }, { U + "0\tn", U + "a\tx", U + "b\ty" }, {}, "+\t" + U + "0\tn\r\n", 1 },
		{ "removed, added, renamed, in the walk's order",
		    { U + "a\tx", U + "a\tgone", U + "b\told", U + "c\tz" },
		    { U + "a\tx", U + "b\tnew", U + "c\tz", U + "d\tadded" }, {},
		    "-\t" + U + "a\tgone\r\n-\t" + U + "b\told\r\n+\t" + U + "b\tnew\r\n+\t" + U + "d\tadded\r\n", 1 },
		{ "names holding a TAB and a line feed",
		    { U + "a\tx" }, { U + "a\tx", U + "a\tt\tab", U + "a\tl\nf\n-\t" + M + "forged" }, {},
		    "+\t" + U + "a\tt\tab\r\n+\t" + U + "a\tl\r\n+ f\r\n+ -\t" + M + "forged\r\n", 1 },
		{ "a value listed twice before, once now",
		    { U + "a\tx", U + "a\tx" }, { U + "a\tx" }, {}, "-\t" + U + "a\tx\r\n", 1 },
		{ "prefixes left out, short roots, case aside, whole names only",
		    { M + "System\\Video\\{1}\tv", U + "a\tx", U + "ab\tx", U + "a\\b\tx" },
		    { M + "System\\Video\\{2}\tv", U + "ab\ty" }, { "-x", "hkcu\\A\\", "-x", "HKEY_LOCAL_MACHINE\\system\\video" },
		    "-\t" + U + "ab\tx\r\n+\t" + U + "ab\ty\r\n", 1 },
		{ "a whole root left out", { "HKEY_USERS\\\tv", U + "a\tx" }, { "HKEY_USERS\\\tw", U + "a\tx" }, { "-x", "HKU" },
		    "", 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Outcome r = compare(numbered(c.old_texts), numbered(c.new_texts), c.opts);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, c.status);
	}
}

// A listing with lines in doubt is compared as read, and the status and a
// message say so.
TEST(Compare, SaysWhenLinesAreInDoubt)
{
	std::string doubtful = numbered({ U + "a\tx\n2\t" + U + "Run\tevil", U + "b\tz", U + "c\tw" });
	Outcome r = compare(numbered({ U + "a\tx", U + "b\tz", U + "c\tw" }), doubtful);
	EXPECT_EQ(r.status, 5);
	// Read with the latest line each value could begin at: the forged line
	// is the end of a's name.
	EXPECT_EQ(r.out, "-\t" + U + "a\tx\r\n+\t" + U + "a\tx\r\n+ 2\t" + U + "Run\tevil\r\n");
	EXPECT_NE(r.err.find("lines in doubt"), std::string::npos) << r.err;
}

namespace {

memreg::Key *hkcu(const std::string &path)
{
	return memreg::key(HKEY_CURRENT_USER, path);
}

// The five roots as the walk lists them, into a file's bytes.
std::string list_registry()
{
	FILE *f = tmpfile();
	output_fd = fileno(f);
	line_counter = 0;
	memreg::advance(1000);
	EXPECT_EQ(list_roots(), 0);
	output_fd = 1;
	std::string s = slurp(f);
	fclose(f);
	return s;
}

}

// Two listings of the registry by the walk itself, values added and
// removed between them, a key deleted with its subtree, a value renamed,
// names holding a TAB and a line feed: exactly those changes show, and
// none for a registry that did not change.
TEST(Compare, ShowsTheChangesBetweenTwoListingsOfTheRegistry)
{
	memreg::reset();
	for (const char *k : { "Software\\A", "Software\\B", "Software\\B\\deep", "Software\\C" })
		for (const char *v : { "", "one", "two" })
			memreg::add_value(hkcu(k), v);
	memreg::add_value(memreg::key(HKEY_LOCAL_MACHINE, "System\\Video\\{1}"), "DriverError");
	const std::string before = list_registry();
	Outcome same = compare(before, list_registry());
	EXPECT_EQ(same.out, "");
	EXPECT_EQ(same.status, 0);

	memreg::remove(hkcu("Software\\B"));
	memreg::remove_value(hkcu("Software\\A"), "one");
	memreg::add_value(hkcu("Software\\A"), "uno");
	memreg::add_value(hkcu("Software\\C"), "tab\there");
	memreg::add_value(hkcu("Software\\C"), "line\nfeed");
	memreg::remove(memreg::key(HKEY_LOCAL_MACHINE, "System\\Video\\{1}"));
	memreg::add_value(memreg::key(HKEY_LOCAL_MACHINE, "System\\Video\\{2}"), "DriverError");
	const std::string after = list_registry();
	Outcome r = compare(before, after, { "-x", "HKLM\\System\\Video" });
	const std::string A = U + "Software\\A\t", B = U + "Software\\B", C = U + "Software\\C\t";
	// A's values come before B's subtree, and the added uno after A's two.
	EXPECT_EQ(r.out,
	    "-\t" + A + "one\r\n"
	    "-\t" + B + "\\deep\t@\r\n-\t" + B + "\\deep\tone\r\n-\t" + B + "\\deep\ttwo\r\n"
	    "-\t" + B + "\t@\r\n-\t" + B + "\tone\r\n-\t" + B + "\ttwo\r\n"
	    "+\t" + A + "uno\r\n"
	    "+\t" + C + "tab\there\r\n+\t" + C + "line\r\n+ feed\r\n");
	EXPECT_EQ(r.status, 1);
	memreg::reset();
}

// Output that cannot be written is said, with its own status, whether the
// write that fails is the last or one before it.
TEST(Compare, SaysWhenItsOutputCannotBeWritten)
{
	std::vector<std::string> many;
	for (int i = 0; i < 5000; i++)
		many.push_back(U + "key\\of\\some\\length\\" + std::to_string(i) + "\tvalue");
	File a(numbered({ U + "a\tx" })), b(numbered(many)), other(numbered({ U + "b\tx" }));
	int full = open("/dev/full", O_WRONLY);
	ASSERT_GE(full, 0);
	for (bool large : { false, true }) {
		SCOPED_TRACE(large ? "more than a buffer-full" : "less than a buffer-full");
		Outcome r = rvdiff({ a.path, large ? b.path : other.path }, full);
		EXPECT_EQ(r.status, 3);
		EXPECT_NE(r.err.find("the output cannot be written"), std::string::npos);
	}
	close(full);
}

// The comparison reads, from the last value back, the latest line each
// value could begin at in its own root or an earlier one: never a forged
// line of a later root, though it leads on by a chain of its own.  Here a
// name forges lines 2 and 3 of HKEY_USERS, each of which leads on to the
// last value; the reading takes the true lines 2 and 3.
TEST(Compare, ReadsTheLinesOfEachValueInTheRootsOrder)
{
	const std::string two = U + "a\ttwo\n2\tHKEY_USERS\\f\tg\n3\tHKEY_USERS\\f\tg";
	const std::string listing = numbered({ U + "a\tone", two, U + "b\tthree", "HKEY_USERS\\\tfour" });
	Outcome c = check(listing);
	EXPECT_EQ(c.status, 1);
	EXPECT_NE(c.out.find("4 lines in doubt"), std::string::npos) << c.out;
	Outcome r = compare(listing, numbered({ U + "a\tone", U + "a\ttwo", U + "b\tthree", "HKEY_USERS\\\tfour" }));
	EXPECT_EQ(r.out, "-\t" + U + "a\ttwo\r\n- 2\tHKEY_USERS\\f\tg\r\n- 3\tHKEY_USERS\\f\tg\r\n+\t" + U + "a\ttwo\r\n");
	EXPECT_EQ(r.status, 5);
}

// A command line of any other shape is a usage error, whatever files it
// names: each of these names files that could be read.
TEST(CommandLine, RefusesAnyOtherShape)
{
	File a(numbered({ U + "a\tx" })), b(numbered({ U + "a\tx" }));
	const std::vector<std::vector<std::string>> shapes = {
		{},
		{ a.path },
		{ a.path, b.path, b.path },
		{ "-c" },
		{ "-c", a.path, b.path },
		{ "-x", a.path, b.path },
		{ "-x", "HKLM", a.path },
		{ "-x", "HKLM", a.path, b.path, a.path },
		{ "-q", a.path, b.path },
		{ "-c", "-c", a.path },
		{ "-c", "--export", "csv", a.path },
		{ "--host", "h", a.path, b.path },
		{ "-", "-" },
		{ "-x", "Software", a.path, b.path },
		{ "-o", "", a.path, b.path },
		{ "--export", "xml", a.path },
		{ "--export", "csv", "--code-page", "70000", a.path },
		{ "--help", a.path },
		{ "--case", "-c", a.path },
		{ "--case", "--export", "csv", a.path },
		{ "--case", "--case", a.path, b.path },
		{ "-c", "--code-page", "932", a.path },
		{ "--code-page", "0", a.path, b.path },
		{ "--code-page", "932x", a.path, b.path },
		{ a.path, b.path, "--code-page" },
	};
	for (const auto &args : shapes) {
		std::string shown;
		for (const std::string &s : args)
			shown += " " + s;
		SCOPED_TRACE("rvdiff" + shown);
		Outcome r = rvdiff(args);
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_NE(r.err.find("usage: "), std::string::npos) << r.err;
	}
}

// Every command whose output cannot be written ends with status 3 and
// says so: the check of a plain listing and of one with stretches, and a
// comparison with changes, with lines in doubt too.
TEST(CommandLine, EndsWithStatusThreeWhenItsOutputCannotBeWritten)
{
	File plain(numbered({ U + "a\tx", U + "b\ty" })), lf(numbered({ U + "a\tx\ny", U + "b\ty" })),
	    doubt(numbered({ U + "a\tx\n2\t" + U + "Run\tevil", U + "b\tz", U + "c\tw" }));
	const std::vector<std::vector<std::string>> commands = {
		{ "-c", plain.path }, { "-c", lf.path }, { "-c", doubt.path },
		{ plain.path, lf.path }, { plain.path, doubt.path }, { "-x", "HKCU\\b", plain.path, lf.path },
		{ "--export", "csv", plain.path }, { "--export", "jsonl", doubt.path }, { "--help" }, { "--version" },
	};
	int full = open("/dev/full", O_WRONLY);
	ASSERT_GE(full, 0);
	for (const auto &args : commands) {
		SCOPED_TRACE(args[0] + " " + args.back());
		Outcome r = rvdiff(args, full);
		EXPECT_EQ(r.status, 3);
		EXPECT_NE(r.err.find("the output cannot be written"), std::string::npos);
	}
	close(full);
}

// -x folds every ASCII letter, of the prefix and of the listing alike.
TEST(Compare, LeavesOutAPrefixWhateverTheCaseOfEachLetter)
{
	for (bool upper_prefix : { false, true }) {
		SCOPED_TRACE(upper_prefix ? "prefixes in capitals" : "prefixes in small letters");
		std::vector<std::string> old_texts = { U + "keep\tv" }, new_texts = { U + "keep\tv" }, opts;
		for (char c = 'a'; c <= 'z'; c++) {
			const char C = (char)(c - 'a' + 'A');
			old_texts.push_back(U + "Software\\" + std::string(1, C) + "oom" + std::string(1, C) + "\tv");
			new_texts.push_back(U + "Software\\" + std::string(1, c) + "oom" + std::string(1, c) + "\\below\tw");
			opts.push_back("-x");
			opts.push_back(std::string("HKCU\\Software\\") + (upper_prefix ? C : c) + (upper_prefix ? "OOM" : "oom") + (upper_prefix ? C : c));
		}
		Outcome r = compare(numbered(old_texts), numbered(new_texts), opts);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.status, 0);
	}
}

// The longest a value's line can be: a number of 19 digits, the longest
// root's name, 1,024 levels of 256-unit key names and a 16,383-unit value
// name, every unit three bytes.  It reads as a value's own line, and so
// does one up to the bound the check allows, 836,650 bytes from one
// value's first line to the next; one byte more is a break in the
// numbering, and no whole listing.
TEST(Check, ReadsTheLongestLineAValueCanHave)
{
	const std::string unit = "\xe4\xb8\xad";
	std::string path;
	for (int level = 0; level < 1024; level++) {
		if (level > 0)
			path += "\\";
		for (int i = 0; i < 256; i++)
			path += unit;
	}
	std::string name;
	for (int i = 0; i < 16383; i++)
		name += unit;
	const std::string longest = "9223372036854775807\tHKEY_CURRENT_CONFIG\\" + path + "\t" + name + "\r\n";
	ASSERT_EQ(longest.size(), 836647u);
	for (size_t extra : { 0, 3, 4 }) {
		SCOPED_TRACE(std::to_string(longest.size() + extra) + " bytes from value 2 to value 3");
		// Value 2's line is as long, its number and root as the listing has them.
		std::string two = "2\tHKEY_CURRENT_USER\\" + path + "\t" + name + std::string(extra + 18 + 2, 'x');
		const std::string listing = "1\t" + U + "a\tx\r\n" + two + "\r\n" + "3\t" + U + "b\ty\r\n";
		ASSERT_EQ(two.size() + 2, longest.size() + extra);
		Outcome r = check(listing);
		if (extra <= 3) {
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.out, "F: plain: 3" + PLAIN);
			EXPECT_EQ(compare(listing, listing).status, 0);
		} else {
			EXPECT_EQ(r.status, 4);
			EXPECT_NE(r.err.find("the numbering breaks after line 2 (numbered 2)"), std::string::npos) << r.err;
		}
	}
}

// --help prints the usage and the options on standard output; --version
// the version; both end with status 0.
TEST(CommandLine, PrintsItsHelpAndVersion)
{
	Outcome h = rvdiff({ "--help" });
	EXPECT_EQ(h.status, 0);
	EXPECT_EQ(h.out.compare(0, 30, "usage: rvdiff [-x PREFIX | -o "), 0) << h.out;
	for (const char *option : { "-x PREFIX", "-o PREFIX", "-c LISTING", "--export FORMAT", "--host NAME",
		 "--code-page CP", "Exit status: 0" })
		EXPECT_NE(h.out.find(option), std::string::npos) << option;
	EXPECT_EQ(h.err, "");
	Outcome v = rvdiff({ "--version" });
	EXPECT_EQ(v.status, 0);
	EXPECT_EQ(v.out, "rvdiff 1.0.0\r\n");
}

namespace {

// rvdiff with standard input read from bytes.
Outcome with_input(const std::string &input, const std::vector<std::string> &args)
{
	File in(input);
	int saved = dup(0), fd = open(in.path.c_str(), O_RDONLY);
	dup2(fd, 0);
	close(fd);
	Outcome r = rvdiff(args);
	dup2(saved, 0);
	close(saved);
	return r;
}

}

// A file named - is standard input, for either listing or the one checked;
// only one listing can be.
TEST(CommandLine, ReadsAListingFromStandardInput)
{
	const std::string a = numbered({ U + "a\tx" }), b = numbered({ U + "a\tx", U + "b\ty" });
	File fa(a), fb(b);
	Outcome c = with_input(b, { "-c", "-" });
	EXPECT_EQ(c.out, "-: plain: 2" + PLAIN);
	EXPECT_EQ(c.status, 0);
	Outcome d = with_input(b, { fa.path, "-" });
	EXPECT_EQ(d.out, "+\t" + U + "b\ty\r\n");
	EXPECT_EQ(d.status, 1);
	Outcome e = with_input(a, { "-", fb.path });
	EXPECT_EQ(e.out, "+\t" + U + "b\ty\r\n");
	EXPECT_EQ(e.status, 1);
	EXPECT_EQ(with_input(a, { "-", "-" }).status, 2);
}

// -o keeps only what lies below its keys, as -x leaves them out (root
// names short or whole, case aside, whole names only); with both, -x
// leaves out of what -o keeps.
TEST(Compare, KeepsOnlyWhatLiesBelowAPrefix)
{
	const std::vector<std::string> old_texts = { M + "SYSTEM\\Select\tCurrent", M + "SYSTEM\\Setup\tx", M + "SYSTEMX\\a\tv",
		M + "SYSTEM\tw", U + "a\tx" };
	const std::vector<std::string> new_texts = { M + "SYSTEM\\Select\tDefault", M + "SYSTEM\\Setup\ty", M + "SYSTEMX\\a\tw",
		U + "a\ty" };
	const struct {
		std::vector<std::string> opts;
		std::string out;
	} cases[] = {
		{ { "-o", "hklm\\system" },
		    "-\t" + M + "SYSTEM\\Select\tCurrent\r\n-\t" + M + "SYSTEM\\Setup\tx\r\n-\t" + M + "SYSTEM\tw\r\n+\t" + M +
		    "SYSTEM\\Select\tDefault\r\n+\t" + M + "SYSTEM\\Setup\ty\r\n" },
		{ { "-o", "HKEY_LOCAL_MACHINE\\SYSTEM\\Setup\\", "-o", "HKCU" },
		    "-\t" + M + "SYSTEM\\Setup\tx\r\n-\t" + U + "a\tx\r\n+\t" + M + "SYSTEM\\Setup\ty\r\n+\t" + U + "a\ty\r\n" },
		{ { "-o", "HKLM\\SYSTEM", "-x", "HKLM\\SYSTEM\\Select" },
		    "-\t" + M + "SYSTEM\\Setup\tx\r\n-\t" + M + "SYSTEM\tw\r\n+\t" + M + "SYSTEM\\Setup\ty\r\n" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.opts[1]);
		Outcome r = compare(numbered(old_texts), numbered(new_texts), c.opts);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 1);
	}
}

// Within a run of changes the removed come first, then the added, even
// where an added value's root is listed before the removed ones'; runs
// come in the walk's order, between the values both listings hold.
TEST(Compare, PrintsTheRemovedBeforeTheAddedWithinARun)
{
	Outcome r = compare(numbered({ U + "a\tx", U + "b\tx", U + "keep\tv", U + "c\tx" }),
	    numbered({ M + "m\tx", U + "b2\tx", U + "keep\tv", U + "c2\tx" }));
	EXPECT_EQ(r.out, "-\t" + U + "a\tx\r\n-\t" + U + "b\tx\r\n+\t" + M + "m\tx\r\n+\t" + U + "b2\tx\r\n"
	    "-\t" + U + "c\tx\r\n+\t" + U + "c2\tx\r\n");
}

// What may mean a mistake is said on standard error, and the answer given:
// a prefix that matched no value in either listing, an empty listing, and
// one listing in UTF-8 beside one that is not.
TEST(Compare, WarnsOfPrefixesThatMatchNothingEmptyListingsAndUtf8)
{
	const std::string a = numbered({ U + "caf\xe9\tx" }), b = numbered({ U + "caf\xc3\xa9\tx" });
	Outcome r = compare(a, a, { "-x", "HKCU\\nothing", "-o", "HKCU", "-o", "HKLM\\none" });
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "rvdiff: warning: -x HKCU\\nothing matched no value in either listing\r\n"
	    "rvdiff: warning: -o HKLM\\none matched no value in either listing\r\n");
	File e(""), fa(a);
	Outcome empty = rvdiff({ e.path, fa.path });
	EXPECT_EQ(empty.status, 1);
	EXPECT_EQ(empty.err, "rvdiff: warning: " + e.path + " is empty: no value listed (did the listing fail?)\r\n");
	File fb(b);
	Outcome u = rvdiff({ fa.path, fb.path });
	EXPECT_EQ(u.status, 1);
	EXPECT_EQ(u.err, "rvdiff: warning: " + fb.path + " is UTF-8 and " + fa.path +
	    " is not: was one re-encoded? Their names past ASCII would all show as removed and added\r\n");
	EXPECT_EQ(compare(b, b).err, "");
}

namespace {

// What a command prints on standard output.
std::string run(const std::string &command)
{
	std::string out;
	FILE *p = popen(command.c_str(), "r");
	EXPECT_NE(p, nullptr) << command;
	if (p == nullptr)
		return out;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, p)) > 0)
		out.append(buf, n);
	EXPECT_EQ(pclose(p), 0) << command;
	return out;
}

std::string hex(const std::string &s)
{
	static const char digits[] = "0123456789ABCDEF";
	std::string h;
	for (unsigned char c : s)
		h += std::string(1, digits[c >> 4]) + digits[c & 15];
	return h;
}

// Names a data tool must load exactly, in code page 1252: a TAB, a line
// feed, a quote, a comma, é, a byte 1252 has no character for; and a key
// outside ASCII.
const std::vector<std::pair<std::string, std::string>> export_values = {
	{ U + "K\xe9y", "@" }, { U + "K\xe9y", "tab\there" }, { U + "K\xe9y", "line\nfeed" },
	{ U + "K\xe9y", "quo\"te" }, { U + "K\xe9y", "com,ma" }, { U + "K\xe9y", "caf\xe9" }, { U + "K\xe9y", "x\x81" },
};
// The same, as UTF-8.
const std::vector<std::pair<std::string, std::string>> export_utf8 = {
	{ U + "K\xc3\xa9y", "@" }, { U + "K\xc3\xa9y", "tab\there" }, { U + "K\xc3\xa9y", "line\nfeed" },
	{ U + "K\xc3\xa9y", "quo\"te" }, { U + "K\xc3\xa9y", "com,ma" }, { U + "K\xc3\xa9y", "caf\xc3\xa9" },
	{ U + "K\xc3\xa9y", "x\xef\xbf\xbd" },
};

std::string export_listing_text(const std::vector<std::pair<std::string, std::string>> &values)
{
	std::vector<std::string> texts;
	for (const auto &v : values)
		texts.push_back(v.first + "\t" + v.second);
	return numbered(texts);
}

}

// The export writes one row a value, names joined back and in UTF-8, as
// RFC 4180 CSV and as JSON Lines, with the host named; a byte the code
// page lacks is U+FFFD, and said.
TEST(Export, WritesEachValueAsARowInUtf8)
{
	File f(export_listing_text(export_values));
	Outcome csv = rvdiff({ "--export", "csv", "--host", "pc,1", f.path });
	EXPECT_EQ(csv.status, 0);
	const std::string K = "HKEY_CURRENT_USER\\K\xc3\xa9y";
	EXPECT_EQ(csv.out, "host,number,key,name,in_doubt\r\n"
	    "\"pc,1\",1," + K + ",@,0\r\n\"pc,1\",2," + K + ",tab\there,0\r\n\"pc,1\",3," + K + ",\"line\nfeed\",0\r\n"
	    "\"pc,1\",4," + K + ",\"quo\"\"te\",0\r\n\"pc,1\",5," + K + ",\"com,ma\",0\r\n\"pc,1\",6," + K + ",caf\xc3\xa9,0\r\n"
	    "\"pc,1\",7," + K + ",x\xef\xbf\xbd,0\r\n");
	EXPECT_EQ(csv.err, "rvdiff: warning: " + f.path + ": 1 bytes the code page has no character for, written as U+FFFD\r\n");
	Outcome json = rvdiff({ "--export", "jsonl", f.path });
	EXPECT_EQ(json.status, 0);
	const std::string J = "{\"host\":\"\",\"number\":";
	const std::string JK = "HKEY_CURRENT_USER\\\\K\xc3\xa9y";
	EXPECT_EQ(json.out, J + "1,\"key\":\"" + JK + "\",\"name\":\"@\",\"in_doubt\":false}\n" +
	    J + "2,\"key\":\"" + JK + "\",\"name\":\"tab\\there\",\"in_doubt\":false}\n" +
	    J + "3,\"key\":\"" + JK + "\",\"name\":\"line\\nfeed\",\"in_doubt\":false}\n" +
	    J + "4,\"key\":\"" + JK + "\",\"name\":\"quo\\\"te\",\"in_doubt\":false}\n" +
	    J + "5,\"key\":\"" + JK + "\",\"name\":\"com,ma\",\"in_doubt\":false}\n" +
	    J + "6,\"key\":\"" + JK + "\",\"name\":\"caf\xc3\xa9\",\"in_doubt\":false}\n" +
	    J + "7,\"key\":\"" + JK + "\",\"name\":\"x\xef\xbf\xbd\",\"in_doubt\":false}\n");
	// Another code page: 932 takes 0x81 0x40 for U+3000.
	File g(numbered({ U + "a\t\x81\x40" }));
	EXPECT_EQ(rvdiff({ "--export", "csv", "--code-page", "932", g.path }).out,
	    "host,number,key,name,in_doubt\r\n,1,HKEY_CURRENT_USER\\a,\xe3\x80\x80,0\r\n");
	// Code page 65001: well-formed UTF-8 as it is, every byte of an
	// overlong form, a surrogate or a unit past U+10FFFF as U+FFFD.
	File u(numbered({ U + "a\t\xf0\x9f\x8c\x8d\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80|\xf5\x80\x80\x80|\xe9" }));
	const std::string R = "\xef\xbf\xbd";
	Outcome utf8 = rvdiff({ "--export", "csv", "--code-page", "65001", u.path });
	EXPECT_EQ(utf8.out, "host,number,key,name,in_doubt\r\n,1,HKEY_CURRENT_USER\\a,\xf0\x9f\x8c\x8d" + R + R + "|" + R + R + R + "|" +
	    R + R + R + R + "|" + R + R + R + R + "|" + R + ",0\r\n");
	EXPECT_NE(utf8.err.find(": 14 bytes the code page has no character for"), std::string::npos) << utf8.err;
	// Lines in doubt: exported as read, the values they touch marked.
	File d(numbered({ U + "a\tx\n2\t" + U + "Run\tevil", U + "b\tz", U + "c\tw" }));
	Outcome doubt = rvdiff({ "--export", "csv", d.path });
	EXPECT_EQ(doubt.status, 5);
	EXPECT_EQ(doubt.out, "host,number,key,name,in_doubt\r\n,1,HKEY_CURRENT_USER\\a,\"x\n2\tHKEY_CURRENT_USER\\Run\tevil\",1\r\n"
	    ",2,HKEY_CURRENT_USER\\b,z,1\r\n,3,HKEY_CURRENT_USER\\c,w,0\r\n");
	EXPECT_NE(doubt.err.find("lines in doubt"), std::string::npos);
}

// SQLite and Python's csv and json modules load every row exactly.
TEST(Export, LoadsIntoSqliteAndPythonExactly)
{
	File f(export_listing_text(export_values));
	char dir[] = "/tmp/rvdiff-export-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	const std::string d = dir, csv = d + "/v.csv", jsonl = d + "/v.jsonl", db = d + "/v.db";
	for (const std::string &format : { std::string("csv"), std::string("jsonl") }) {
		Outcome r = rvdiff({ "--export", format, "--host", "pc1", f.path });
		FILE *out = fopen((format == "csv" ? csv : jsonl).c_str(), "wb");
		ASSERT_NE(out, nullptr);
		fwrite(r.out.data(), 1, r.out.size(), out);
		fclose(out);
	}
	std::string want;
	for (const auto &v : export_utf8)
		want += hex(v.first) + " " + hex(v.second) + "\n";
	EXPECT_EQ(run("sqlite3 " + db + " \".import --csv " + csv + " v\" \"select hex(key) || ' ' || hex(name) from v order by rowid\""), want);
	EXPECT_EQ(run("sqlite3 " + db + " \"select count(*), min(host), max(host), sum(in_doubt) from v\""), "7|pc1|pc1|0\n");
	const std::string py = "python3 -c \"import csv, json, sys\n"
	    "rows = list(csv.DictReader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
	    "lines = [json.loads(l) for l in open(sys.argv[2], encoding='utf-8')]\n"
	    "assert len(rows) == len(lines)\n"
	    "for r, j in zip(rows, lines):\n"
	    "    assert r['key'] == j['key'] and r['name'] == j['name'] and int(r['number']) == j['number']\n"
	    "    print(r['key'].encode().hex().upper(), r['name'].encode().hex().upper())\n\" ";
	EXPECT_EQ(run(py + csv + " " + jsonl), want);
	system(("rm -rf " + d).c_str());
}

// Three machines' exports in one SQLite table: the values fewer than two
// of them hold are exactly the one planted on one machine.
TEST(Export, FindsTheValueFewMachinesHold)
{
	char dir[] = "/tmp/rvdiff-fleet-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	const std::string d = dir, db = d + "/fleet.db";
	std::string imports;
	for (int host = 1; host <= 3; host++) {
		std::vector<std::string> texts = { M + "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\tSecurityHealth",
			U + "Software\\Microsoft\\Windows\\CurrentVersion\\Run\tOneDrive" };
		if (host == 2)
			texts.push_back(U + "Software\\Microsoft\\Windows\\CurrentVersion\\Run\tupdater, \"x\"");
		texts.push_back(U + "Environment\tTEMP");
		File f(numbered(texts));
		Outcome r = rvdiff({ "--export", "csv", "--host", "pc" + std::to_string(host), f.path });
		ASSERT_EQ(r.status, 0);
		const std::string path = d + "/pc" + std::to_string(host) + ".csv";
		FILE *out = fopen(path.c_str(), "wb");
		fwrite(r.out.data(), 1, r.out.size(), out);
		fclose(out);
		imports += " \".import --csv" + std::string(host > 1 ? " --skip 1 " : " ") + path + " v\"";
	}
	EXPECT_EQ(run("sqlite3 " + db + imports +
	    " \"select host, key, name from v where (key, name) in (select key, name from v group by key, name having count(distinct host) < 2)\""),
	    "pc2|HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run|updater, \"x\"\n");
	system(("rm -rf " + d).c_str());
}

namespace {

// A listing of n values of texts of many lengths, each named by i, a third
// of them in HKEY_LOCAL_MACHINE, the rest in HKEY_CURRENT_USER; the names of
// some (every seventh, from the fourth) hold a line feed.
std::vector<std::string> many_texts(size_t n)
{
	std::vector<std::string> t;
	for (size_t i = 0; i < n; i++) {
		std::string s = (i < n / 3 ? M : U) + "Software\\Vendor" + std::to_string(i / 100) + "\\" +
		    std::string(i % 211, 'k') + "\tvalue " + std::to_string(i);
		if (i % 7 == 3)
			s += "\nrest of " + std::to_string(i);
		t.push_back(s);
	}
	return t;
}

// The lines rvdiff prints for a change to a text, each line feed of a name
// as CR LF, with the sign and a space after it.
std::string change(char sign, const std::string &text)
{
	std::string s(1, sign);
	s += "\t";
	for (char c : text)
		s += c == '\n' ? std::string("\r\n") + sign + " " : std::string(1, c);
	return s + "\r\n";
}

}

// Listings many times the size of a block read and of what is read again,
// their lines meeting the blocks' edges: changes far apart, side by side,
// at the start and at the end, in values of one line and of several, are
// each printed once, as the whole texts are; so with a prefix left out,
// whose values are all read again, and in an export, read in order.
TEST(Compare, ReadsListingsManyBlocksLongAsTheyStand)
{
	const std::vector<std::string> old_texts = many_texts(40000);
	std::vector<std::string> new_texts;
	std::string want, want_x;
	for (size_t i = 0; i < old_texts.size(); i++) {
		const bool gone = i == 0 || i % 5003 == 17 || i == 20000 || i == 20001 || i + 1 == old_texts.size();
		const bool renamed = i % 9001 == 10 || i == 20002;
		if (gone || renamed) {
			want += change('-', old_texts[i]);
			if (old_texts[i].compare(0, M.size(), M) != 0)
				want_x += change('-', old_texts[i]);
		}
		if (renamed) {
			new_texts.push_back(old_texts[i] + " renamed\nand split");
			want += change('+', new_texts.back());
			if (old_texts[i].compare(0, M.size(), M) != 0)
				want_x += change('+', new_texts.back());
		} else if (!gone)
			new_texts.push_back(old_texts[i]);
		if (i % 12007 == 5) {
			const bool m = old_texts[i].compare(0, M.size(), M) == 0;
			new_texts.push_back((m ? M : U) + "Added\tafter " + std::to_string(i));
			want += change('+', new_texts.back());
			if (!m)
				want_x += change('+', new_texts.back());
		}
	}
	const std::string a = numbered(old_texts), b = numbered(new_texts);
	ASSERT_GT(a.size(), (size_t)4 << 20);
	Outcome r = compare(a, b);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(r.out == want) << r.out.size() << " bytes, not " << want.size();
	Outcome x = compare(a, b, { "-x", "HKLM" });
	EXPECT_EQ(x.status, 1);
	EXPECT_TRUE(x.out == want_x) << x.out.size() << " bytes, not " << want_x.size();
	EXPECT_EQ(compare(a, a).out, "");
	File fa(a);
	Outcome e = rvdiff({ "--export", "csv", "--host", "h", fa.path });
	EXPECT_EQ(e.status, 0);
	size_t rows = 0, at = 0;
	for (; (at = e.out.find("\r\nh,", at)) != std::string::npos; at++)
		rows++;
	EXPECT_EQ(rows, old_texts.size());
	EXPECT_NE(e.out.find("\r\nh,40000,HKEY_CURRENT_USER\\Software\\Vendor399\\" + std::string(39999 % 211, 'k') +
	    ",value 39999,0\r\n"), std::string::npos);
	Outcome c = rvdiff({ "-c", fa.path });
	EXPECT_EQ(c.status, 1);
	EXPECT_NE(c.out.find(": names hold line feeds: " + std::to_string(old_texts.size() + 5714) + " lines for 40000 values; 5714 stretches, 0 lines in doubt"), std::string::npos) << c.out.substr(0, 300);
	EXPECT_NE(c.out.find("\r\nlines 45708 to 45710, from the value numbered 39995:\r\n45708\ttrue\t"), std::string::npos);
}

// A file that changes between its first reading and the reading again of
// the texts printed is refused, with status 3, whether its size or last
// write tells it or only the text read again does: in a comparison, and in
// a check, which reads its stretches again.
TEST(Compare, RefusesAListingThatChangesWhileItIsRead)
{
	const std::string a = numbered({ U + "a\tx", U + "b\ty", U + "c\tz" }), b = numbered({ U + "a\tx", U + "c\tz" });
	for (bool same : { false, true }) {
		SCOPED_TRACE(same ? "size and time kept" : "size changed");
		File fa(a), fb(b);
		changed_path = fa.path;
		changed_after = fb.path;
		changed_at = a.find("\ty\r\n") + 1;
		keep_size_and_time = same;
		rvdiff_read_hook = change_file;
		Outcome r = rvdiff({ fa.path, fb.path });
		rvdiff_read_hook = nullptr;
		changed_path.clear();
		EXPECT_EQ(r.status, 3);
		EXPECT_NE(r.err.find(fa.path + ": changed while it was read"), std::string::npos) << r.err;
	}
	// The check reads the lines of its stretches again: a value's line and
	// the rest of a name.
	const std::string c = numbered({ U + "a\tx\nrest", U + "b\ty" });
	for (size_t at : { c.find("\ty\r\n") + 1, c.find("rest") }) {
		for (bool same : { false, true }) {
			SCOPED_TRACE(std::string(same ? "size and time kept, " : "size changed, ") + "byte " + std::to_string(at));
			File fc(c);
			changed_path = changed_after = fc.path;
			changed_at = at;
			keep_size_and_time = same;
			rvdiff_read_hook = change_file;
			Outcome r = rvdiff({ "-c", fc.path });
			rvdiff_read_hook = nullptr;
			changed_path.clear();
			EXPECT_EQ(r.status, 3);
			EXPECT_NE(r.err.find(fc.path + ": changed while it was read"), std::string::npos) << r.err;
		}
	}
}

// What is no listing is refused from its first bytes: a file of NULs far
// larger than memory, and standard input that never ends, whose first
// line is no value's, or ends in a bare line feed, or holds a NUL.
TEST(Check, RefusesWhatIsNoListingFromItsFirstBytes)
{
	File huge("");
	ASSERT_EQ(truncate(huge.path.c_str(), (off_t)1 << 36), 0);
	Outcome r = rvdiff({ "-c", huge.path });
	EXPECT_EQ(r.status, 4);
	EXPECT_EQ(r.err, "rvdiff: " + huge.path + ": holds a NUL byte at byte 0, which no listing does\r\n");
	for (const std::string &junk : { "this is no listing\r\n" + std::string(60000, 'x'), std::string("1\tHKEY_USERS\\a\tb\r\n0\tHKEY_USERS\\a\tc\nx"),
	    std::string("1\tHKEY_USERS\\a\tb\r\n\0", 20) }) {
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		ASSERT_EQ(write(p[1], junk.data(), junk.size() < 65536 ? junk.size() : 65536), (ssize_t)(junk.size() < 65536 ? junk.size() : 65536));
		int saved = dup(0);
		dup2(p[0], 0);
		close(p[0]);
		Outcome s = rvdiff({ "-c", "-" });
		dup2(saved, 0);
		close(saved);
		close(p[1]);
		EXPECT_EQ(s.status, 4);
		EXPECT_NE(s.err, "");
	}
}

namespace {

// The changes between two lists of texts by their rule: of the values of
// one text, the first as many as the other listing holds match; the rest
// are printed, in the walk's order, the removed first within a run.
std::string changes_by_rule(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
	std::map<std::string, size_t> in[2], seen[2];
	for (const auto &t : a)
		in[0][t]++;
	for (const auto &t : b)
		in[1][t]++;
	std::vector<bool> ca, cb;
	for (const auto &t : a)
		ca.push_back(++seen[0][t] > in[1][t]);
	for (const auto &t : b)
		cb.push_back(++seen[1][t] > in[0][t]);
	std::string out;
	for (size_t i = 0, j = 0; i < a.size() || j < b.size();) {
		if (i < a.size() && ca[i])
			out += change('-', a[i++]);
		else if (j < b.size() && cb[j])
			out += change('+', b[j++]);
		else {
			i += i < a.size();
			j += j < b.size();
		}
	}
	return out;
}

}

// Values that move: the other listing in reverse, shuffled, in blocks
// swapped, with values doubled, dropped and new; every value waits for
// its match at some point, thousands at once, and each is printed as the
// rule says, however far it moved.
TEST(Compare, MatchesValuesHoweverFarTheyMove)
{
	std::vector<std::string> base;
	for (int i = 0; i < 6000; i++)
		base.push_back(U + "k" + std::to_string(i % 997) + "\tv" + std::to_string(i % 2003));
	std::vector<std::vector<std::string>> others;
	others.push_back(std::vector<std::string>(base.rbegin(), base.rend()));
	std::vector<std::string> shuffled = base;
	for (size_t i = shuffled.size(); i > 1; i--)
		std::swap(shuffled[i - 1], shuffled[(i * 7919) % i]);
	others.push_back(shuffled);
	std::vector<std::string> swapped(base.begin() + 3000, base.end());
	swapped.insert(swapped.end(), base.begin(), base.begin() + 3000);
	others.push_back(swapped);
	std::vector<std::string> edited;
	for (size_t i = 0; i < base.size(); i++) {
		if (i % 13 == 0)
			continue;
		edited.push_back(base[(i * 31) % base.size()]);
		if (i % 17 == 0)
			edited.push_back(U + "new\t" + std::to_string(i));
	}
	others.push_back(edited);
	for (size_t k = 0; k < others.size(); k++) {
		SCOPED_TRACE("shape " + std::to_string(k));
		const std::string want = changes_by_rule(base, others[k]);
		Outcome r = compare(numbered(base), numbered(others[k]));
		EXPECT_EQ(r.status, want.empty() ? 0 : 1);
		EXPECT_TRUE(r.out == want) << r.out.size() << " bytes, not " << want.size();
		Outcome back = compare(numbered(others[k]), numbered(base));
		EXPECT_TRUE(back.out == changes_by_rule(others[k], base));
	}
}

// The table of texts waiting for their match is probed from a text's hash
// on, past its last slot to its first: a listing compared with itself in
// another order, its texts chosen by this run's key to share the table's
// last slot at any size to 65,536, shows no change, each way.  Chosen,
// not drawn, so that the wrap is met in every run.
TEST(Compare, FindsAWaitingTextThatProbedPastTheTablesEnd)
{
	compare(numbered({ U + "k\tv" }), numbered({ U + "k\tv" }));	// draws the run's key
	std::vector<std::string> last;
	for (unsigned i = 0; last.size() < 6; i++) {
		const std::string t = U + "k\tv" + std::to_string(i);
		if ((hash_value(t.data(), t.size()) & 0xFFFF) == 0xFFFF)
			last.push_back(t);
	}
	const std::vector<std::string> orders[] = {
		{ last[0], last[1], last[2], last[3], last[4], last[5] },
		{ last[5], last[4], last[3], last[2], last[1], last[0] },
		{ last[1], last[3], last[5], last[0], last[2], last[4] },
	};
	for (const auto &a : orders)
		for (const auto &b : orders) {
			Outcome r = compare(numbered(a), numbered(b));
			EXPECT_EQ(r.status, 0) << r.out;
			EXPECT_EQ(r.out, "");
		}
}

// Paths and names match as the registry matches them, without regard to
// case: ASCII always, bytes past it by the listing's code page (1252
// unless --code-page names another), a double-byte character whole, its
// second byte never a backslash nor a letter.  A change of case alone is
// no change; --case shows it, the old spelling after "<" and the new
// after ">".  Prefixes match the same way.
TEST(Compare, MatchesPathsAndNamesWithoutRegardToCase)
{
	const std::string S = M + "Software\\";
	const struct {
		const char *what;
		std::vector<std::string> old_texts, new_texts, opts;
		std::string out;
		int status;
	} cases[] = {
		{ "a root's key spelled otherwise: live System, a hive's SYSTEM",
		    { M + "SYSTEM\\Setup\tSystemSetupInProgress", M + "SYSTEM\\Setup\tv" },
		    { M + "System\\Setup\tSystemSetupInProgress", M + "System\\setup\tV" }, {}, "", 0 },
		{ "a value added beside a change of case: the added one alone, as the new listing spells it",
		    { M + "SYSTEM\\a\tv" }, { M + "System\\A\tv", M + "System\\A\tnew" }, {},
		    "+\t" + M + "System\\A\tnew\r\n", 1 },
		{ "a value removed beside a change of case", { U + "Run\tx", U + "Run\ty" }, { U + "RUN\tX" }, {},
		    "-\t" + U + "Run\ty\r\n", 1 },
		{ "code page 1252: \xe9 \xc9, \x9a \x8a, \xff \x9f",
		    { U + "caf\xe9\t\x9a\xff" }, { U + "CAF\xc9\t\x8a\x9f" }, {}, "", 0 },
		{ "code page 1252: \xd7 and \xf7 are no pair, nor \xdf and SS",
		    { U + "a\t\xd7", U + "b\t\xdf" }, { U + "a\t\xf7", U + "b\tSS" }, {},
		    "-\t" + U + "a\t\xd7\r\n-\t" + U + "b\t\xdf\r\n+\t" + U + "a\t\xf7\r\n+\t" + U + "b\tSS\r\n", 1 },
		{ "ASCII: only letters fold (@ [ \\ ] ^ _ are not ` { | } ~ DEL)",
		    { U + "k\t@", U + "k\t[", U + "k\t\\", U + "k\t]", U + "k\t^", U + "k\t_" },
		    { U + "k\t`", U + "k\t{", U + "k\t|", U + "k\t}", U + "k\t~", U + "k\t\x7f" }, {},
		    "-\t" + U + "k\t@\r\n-\t" + U + "k\t[\r\n-\t" + U + "k\t\\\r\n-\t" + U + "k\t]\r\n-\t" + U + "k\t^\r\n-\t" + U +
		    "k\t_\r\n+\t" + U + "k\t`\r\n+\t" + U + "k\t{\r\n+\t" + U + "k\t|\r\n+\t" + U + "k\t}\r\n+\t" + U + "k\t~\r\n+\t" + U +
		    "k\t\x7f\r\n", 1 },
		{ "every root, each in other case below it",
		    { "HKEY_CURRENT_CONFIG\\a\tv", "HKEY_CLASSES_ROOT\\a\tv", M + "a\tv", U + "a\tv", "HKEY_USERS\\a\tv" },
		    { "HKEY_CURRENT_CONFIG\\A\tV", "HKEY_CLASSES_ROOT\\A\tV", M + "A\tV", U + "A\tV", "HKEY_USERS\\A\tV" }, {},
		    "", 0 },
		{ "a name forging a line of an earlier number, the next value's line read as it is",
		    { U + "a\tx", U + "b\ty", U + "c\tz\n1\t" + U + "f", U + "d\tw" },
		    { U + "a\tx", U + "b\ty", U + "C\tz\n1\t" + U + "f", U + "d\tw", U + "e\tnew" }, {},
		    "+\t" + U + "e\tnew\r\n", 1 },
		{ "code page 932: full-width letters and Greek fold",
		    { U + "\x82\x81\t\x83\xbf" }, { U + "\x82\x60\t\x83\x9f" }, { "--code-page", "932" }, "", 0 },
		{ "code page 932: a second byte is never folded (\x83\x41 and \x83\x61 differ)",
		    { U + "k\t\x83\x41" }, { U + "k\t\x83\x61" }, { "--code-page", "932" },
		    "-\t" + U + "k\t\x83\x41\r\n+\t" + U + "k\t\x83\x61\r\n", 1 },
		{ "code page 932: the second byte of two that are no character is no letter either",
		    { U + "k\t\x88\x41" }, { U + "k\t\x88\x61" }, { "--code-page", "932" },
		    "-\t" + U + "k\t\x88\x41\r\n+\t" + U + "k\t\x88\x61\r\n", 1 },
		{ "code page 65001: \xc3\xa9 \xc3\x89", { U + "caf\xc3\xa9\tv" }, { U + "CAF\xc3\x89\tv" },
		    { "--code-page", "65001" }, "", 0 },
		{ "-x folds past ASCII by the code page",
		    { U + "\xc9t\xc9\tv", U + "b\tx" }, { U + "b\tx" }, { "-x", "HKCU\\\xe9T\xe9" }, "", 0 },
		{ "code page 932: -x of \x95\x5c leaves \x95\x5c\x8e\xa6 in (its second byte is no backslash)",
		    { S + "\x95\x5c\tv", S + "\x95\x5c\x8e\xa6\tw" }, { S + "\x95\x5c\tv" },
		    { "--code-page", "932", "-x", "HKLM\\Software\\\x95\x5c" }, "-\t" + S + "\x95\x5c\x8e\xa6\tw\r\n", 1 },
		{ "code page 932: -x of \x83\x41 leaves \x83\x61 in (its second byte is no letter)",
		    { S + "\x83\x41\tv", S + "\x83\x61\tw" }, { S + "\x83\x41\tv" },
		    { "--code-page", "932", "-x", "HKLM\\Software\\\x83\x41" }, "-\t" + S + "\x83\x61\tw\r\n", 1 },
		{ "code page 932: -o of \x95\x5c keeps \x95\x5c\\x, not \x95\x5c\x8e\xa6",
		    { S + "\x95\x5c\\x\tv", S + "\x95\x5c\x8e\xa6\tw" }, { S + "\x95\x5c\x8e\xa6\tw" },
		    { "--code-page", "932", "-o", "HKLM\\Software\\\x95\x5c" }, "-\t" + S + "\x95\x5c\\x\tv\r\n", 1 },
		{ "--case: a change of case alone shown, marked",
		    { M + "SYSTEM\\a\tv", U + "x\ty" }, { M + "System\\A\tv", U + "x\ty", U + "z\tw" }, { "--case" },
		    "<\t" + M + "SYSTEM\\a\tv\r\n>\t" + M + "System\\A\tv\r\n+\t" + U + "z\tw\r\n", 1 },
		{ "--case: a value moved and spelled otherwise, shown at its new place",
		    { U + "a\tx", U + "b\ty" }, { U + "B\ty", U + "a\tx" }, { "--case" },
		    "<\t" + U + "b\ty\r\n>\t" + U + "B\ty\r\n", 1 },
		{ "--case: nothing but case changed", { U + "Run\tx" }, { U + "RUN\tx" }, { "--case" },
		    "<\t" + U + "Run\tx\r\n>\t" + U + "RUN\tx\r\n", 1 },
		{ "--case: the same spelling shows nothing", { U + "Run\tx" }, { U + "Run\tx" }, { "--case" }, "", 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Outcome r = compare(numbered(c.old_texts), numbered(c.new_texts), c.opts);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, c.status);
	}
}

// The live registry spells HKEY_LOCAL_MACHINE\System (as Wine does), the
// listing of its SYSTEM hive HKEY_LOCAL_MACHINE\SYSTEM, and its keys as
// the hive does: the two are equal, and a value the hive adds shows
// alone, as the hive's listing spells it.
TEST(Compare, FindsALiveSystemKeyEqualToItsHivesListing)
{
	memreg::reset();
	memreg::add_value(memreg::key(HKEY_LOCAL_MACHINE, "System\\Setup"), "SystemSetupInProgress");
	memreg::add_value(memreg::key(HKEY_LOCAL_MACHINE, "System\\ControlSet001\\Control"), "CurrentUser");
	memreg::add_value(memreg::key(HKEY_LOCAL_MACHINE, "System\\ControlSet001\\Control"), "SystemBootDevice");
	const std::string live = list_registry();
	ASSERT_NE(live.find("\tHKEY_LOCAL_MACHINE\\System\\Setup\t"), std::string::npos) << live;
	std::vector<ShapeKey> shape = { { "CONTROLSET001\\Control", { "currentuser", "SystemBootDevice" } },
		{ "Setup", { "SystemSetupInProgress" } } };
	const std::string hive = list_system_hive(shape);
	ASSERT_NE(hive.find("\tHKEY_LOCAL_MACHINE\\SYSTEM\\Setup\t"), std::string::npos) << hive;
	Outcome r = compare(live, hive, { "-o", "HKLM\\SYSTEM" });
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);

	shape[1].values.push_back("Added");
	r = compare(live, list_system_hive(shape), { "-o", "HKLM\\System" });
	EXPECT_EQ(r.out, "+\t" + M + "SYSTEM\\Setup\tAdded\r\n");
	EXPECT_EQ(r.status, 1);
}
