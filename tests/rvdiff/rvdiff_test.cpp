// rvdiff on listings made here: crafted bytes for the check and the
// comparison, and listings of the in-memory registry, made by the walk
// itself, before and after changes.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memregistry_control.h"
#include "output.h"
#include "roots.h"
#include "rvdiff.h"

extern int rvdiff_out_fd, rvdiff_err_fd;

namespace {

struct Outcome {
	int status;
	std::string out, err;
};

std::string slurp(FILE *f)
{
	std::string s;
	char buf[65536];
	size_t n;
	rewind(f);
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		s.append(buf, n);
	return s;
}

// A file holding bytes, removed when the test ends.
struct File {
	std::string path;
	explicit File(const std::string &bytes)
	{
		char name[] = "/tmp/rvdiff-test-XXXXXX";
		int fd = mkstemp(name);
		EXPECT_GE(fd, 0);
		EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
		close(fd);
		path = name;
	}
	~File() { unlink(path.c_str()); }
};

Outcome rvdiff(const std::vector<std::string> &args)
{
	FILE *out = tmpfile(), *err = tmpfile();
	std::vector<struct arg> a;
	a.push_back({ "rvdiff", nullptr });
	for (const std::string &s : args)
		a.push_back({ s.c_str(), nullptr });
	rvdiff_out_fd = fileno(out);
	rvdiff_err_fd = fileno(err);
	Outcome r;
	r.status = rvdiff_main((int)a.size(), a.data());
	rvdiff_out_fd = 1;
	rvdiff_err_fd = 2;
	r.out = slurp(out);
	r.err = slurp(err);
	fclose(out);
	fclose(err);
	return r;
}

Outcome check(const std::string &listing)
{
	File f(listing);
	Outcome r = rvdiff({ "-c", f.path });
	// The file's name starts the first line; the rest is what matters.
	if (r.out.compare(0, f.path.size(), f.path) == 0)
		r.out = "F" + r.out.substr(f.path.size());
	return r;
}

Outcome compare(const std::string &a, const std::string &b, std::vector<std::string> opts = {})
{
	File fa(a), fb(b);
	opts.push_back(fa.path);
	opts.push_back(fb.path);
	return rvdiff(opts);
}

// A listing of these texts (field 2, TAB, field 3), numbered from 1, each
// line feed written as CR LF, as regvalues writes it.
std::string numbered(const std::vector<std::string> &texts)
{
	std::string s;
	for (size_t i = 0; i < texts.size(); i++) {
		s += std::to_string(i + 1) + "\t";
		for (char c : texts[i])
			s += c == '\n' ? std::string("\r\n") : std::string(1, c);
		s += "\r\n";
	}
	return s;
}

const std::string U = "HKEY_CURRENT_USER\\", M = "HKEY_LOCAL_MACHINE\\";
const std::string PLAIN = " lines numbered one after another from 1, each a value's own; the last could still end the name of the one before it, as no listing's bytes can tell\r\n";

}

// A listing whose every line is numbered one more than the one before is
// plain; where names hold line feeds, each stretch a line may be the rest
// of a name is shown, bounded by the sure lines around it, and no line
// outside those stretches is doubted.
TEST(Check, ShowsEachStretchWhereANameHoldsALineFeed)
{
	const std::string head = "F: names hold line feeds: ";
	const struct {
		const char *what;
		std::string in, out;
	} cases[] = {
		{ "plain", numbered({ U + "a\tx", U + "a\ty", "HKEY_USERS\\\tz" }), "F: plain: 3" + PLAIN },
		{ "empty: no value listed", "", "F: plain: 0 lines, no value listed\r\n" },
		{ "a name holding a line feed",
		    numbered({ U + "a\tx", U + "a\tna\nme", U + "b\tz" }),
		    head + "4 lines for 3 values; 1 stretch to read by hand, 0 lines in doubt there; every line outside them is a value's own\r\n"
		    "lines 2 to 4, from the value numbered 2:\r\n"
		    "2\ttrue\t2\t" + U + "a\tna\r\n3\tpart of a name\tme\r\n4\ttrue\t3\t" + U + "b\tz\r\n" },
		{ "a path holding a line feed, a TAB after it",
		    "1\t" + U + "a\tx\r\n2\t" + U + "k\r\ney\tv\r\n3\t" + U + "b\tz\r\n",
		    head + "4 lines for 3 values; 1 stretch to read by hand, 0 lines in doubt there; every line outside them is a value's own\r\n"
		    "lines 2 to 4, from the value numbered 2:\r\n"
		    "2\ttrue\t2\t" + U + "k\r\n3\tpart of a name\tey\tv\r\n4\ttrue\t3\t" + U + "b\tz\r\n" },
		{ "a forged line whose number is not the next",
		    numbered({ U + "a\tx", U + "a\tx\n90\t" + U + "Run\tevil", U + "b\tz" }),
		    head + "4 lines for 3 values; 1 stretch to read by hand, 0 lines in doubt there; every line outside them is a value's own\r\n"
		    "lines 2 to 4, from the value numbered 2:\r\n"
		    "2\ttrue\t2\t" + U + "a\tx\r\n3\tpart of a name\t90\t" + U + "Run\tevil\r\n4\ttrue\t3\t" + U + "b\tz\r\n" },
		{ "a forged line numbered as the next, in the same root",
		    numbered({ U + "a\tx", U + "a\tx\n3\t" + U + "Run\tevil", U + "b\tz", U + "c\tw" }),
		    head + "5 lines for 4 values; 1 stretch to read by hand, 2 lines in doubt there; every line outside them is a value's own\r\n"
		    "lines 2 to 5, from the value numbered 2:\r\n"
		    "2\ttrue\t2\t" + U + "a\tx\r\n3\tin doubt\t3\t" + U + "Run\tevil\r\n4\tin doubt\t3\t" + U + "b\tz\r\n5\ttrue\t4\t" + U + "c\tw\r\n" },
		{ "a forged line numbered as the next, of a root listed before",
		    numbered({ U + "a\tx", U + "a\tx\n3\t" + M + "Run\tevil", U + "b\tz" }),
		    head + "4 lines for 3 values; 1 stretch to read by hand, 0 lines in doubt there; every line outside them is a value's own\r\n"
		    "lines 2 to 4, from the value numbered 2:\r\n"
		    "2\ttrue\t2\t" + U + "a\tx\r\n3\tpart of a name\t3\t" + M + "Run\tevil\r\n4\ttrue\t3\t" + U + "b\tz\r\n" },
		{ "several line feeds, and a forged line numbered as the line feeds before could make it",
		    numbered({ U + "a\t\n\n", U + "b\tx\n2\t" + U + "f\tg\n", U + "c\tz" }),
		    head + "7 lines for 3 values; 1 stretch to read by hand, 2 lines in doubt there; every line outside them is a value's own\r\n"
		    "lines 1 to 7, from the value numbered 1:\r\n"
		    "1\ttrue\t1\t" + U + "a\t\r\n2\tpart of a name\t\r\n3\tpart of a name\t\r\n4\tin doubt\t2\t" + U + "b\tx\r\n"
		    "5\tin doubt\t2\t" + U + "f\tg\r\n6\tpart of a name\t\r\n7\ttrue\t3\t" + U + "c\tz\r\n" },
		{ "a forged line numbered as the next, of a root listed before, that could lead on",
		    numbered({ U + "a\tx", U + "a\tx\n3\t" + M + "Run\tevil", U + "b\tz", U + "c\tw" }),
		    head + "5 lines for 4 values; 1 stretch to read by hand, 0 lines in doubt there; every line outside them is a value's own\r\n"
		    "lines 2 to 4, from the value numbered 2:\r\n"
		    "2\ttrue\t2\t" + U + "a\tx\r\n3\tpart of a name\t3\t" + M + "Run\tevil\r\n4\ttrue\t3\t" + U + "b\tz\r\n" },
		{ "a forged line numbered as the next, of a root listed after, that leads nowhere",
		    numbered({ U + "a\tx", U + "a\tx\n3\tHKEY_USERS\\Run\tevil", U + "b\tz", U + "c\tw" }),
		    head + "5 lines for 4 values; 1 stretch to read by hand, 0 lines in doubt there; every line outside them is a value's own\r\n"
		    "lines 2 to 4, from the value numbered 2:\r\n"
		    "2\ttrue\t2\t" + U + "a\tx\r\n3\tpart of a name\t3\tHKEY_USERS\\Run\tevil\r\n4\ttrue\t3\t" + U + "b\tz\r\n" },
		{ "a forged number with a leading zero",
		    numbered({ U + "a\tx", U + "a\tx\n03\t" + U + "Run\tevil", U + "b\tz", U + "c\tw" }),
		    head + "5 lines for 4 values; 1 stretch to read by hand, 0 lines in doubt there; every line outside them is a value's own\r\n"
		    "lines 2 to 4, from the value numbered 2:\r\n"
		    "2\ttrue\t2\t" + U + "a\tx\r\n3\tpart of a name\t03\t" + U + "Run\tevil\r\n4\ttrue\t3\t" + U + "b\tz\r\n" },
		{ "several line feeds in two names",
		    numbered({ U + "a\t\n\n", U + "b\tx\n\ny", U + "c\tz" }),
		    head + "7 lines for 3 values; 2 stretches to read by hand, 0 lines in doubt there; every line outside them is a value's own\r\n"
		    "lines 1 to 4, from the value numbered 1:\r\n"
		    "1\ttrue\t1\t" + U + "a\t\r\n2\tpart of a name\t\r\n3\tpart of a name\t\r\n4\ttrue\t2\t" + U + "b\tx\r\n"
		    "lines 4 to 7, from the value numbered 2:\r\n"
		    "4\ttrue\t2\t" + U + "b\tx\r\n5\tpart of a name\t\r\n6\tpart of a name\ty\r\n7\ttrue\t3\t" + U + "c\tz\r\n" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Outcome r = check(c.in);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, "");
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
	File a(numbered({ U + "a\tx" })), b(numbered(many));
	for (bool large : { false, true }) {
		SCOPED_TRACE(large ? "more than a buffer-full" : "less than a buffer-full");
		FILE *err = tmpfile();
		int full = open("/dev/full", O_WRONLY);
		ASSERT_GE(full, 0);
		rvdiff_out_fd = full;
		rvdiff_err_fd = fileno(err);
		std::vector<struct arg> args = { { "rvdiff", nullptr }, { a.path.c_str(), nullptr },
			{ large ? b.path.c_str() : a.path.c_str(), nullptr } };
		File same(numbered({ U + "b\tx" }));
		if (!large)
			args[2].bytes = same.path.c_str();
		EXPECT_EQ(rvdiff_main(3, args.data()), 3);
		rvdiff_out_fd = 1;
		rvdiff_err_fd = 2;
		close(full);
		EXPECT_NE(slurp(err).find("the output cannot be written"), std::string::npos);
		fclose(err);
	}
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
		{ a.path, "-x", "HKLM", b.path },
		{ "-q", a.path, b.path },
		{ a.path, "-c" },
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
	};
	for (const auto &args : commands) {
		SCOPED_TRACE(args[0] + " " + args[1]);
		FILE *err = tmpfile();
		int full = open("/dev/full", O_WRONLY);
		ASSERT_GE(full, 0);
		std::vector<struct arg> a = { { "rvdiff", nullptr } };
		for (const std::string &s : args)
			a.push_back({ s.c_str(), nullptr });
		rvdiff_out_fd = full;
		rvdiff_err_fd = fileno(err);
		EXPECT_EQ(rvdiff_main((int)a.size(), a.data()), 3);
		rvdiff_out_fd = 1;
		rvdiff_err_fd = 2;
		close(full);
		EXPECT_NE(slurp(err).find("the output cannot be written"), std::string::npos);
		fclose(err);
	}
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
