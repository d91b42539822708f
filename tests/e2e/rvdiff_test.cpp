// rvdiff.exe on listings of Wine's registry by regvalues.exe: the changes
// between two listings, and the check of one whose names hold line feeds.
#include <string>

#include "harness.h"

namespace {

// The companion under test: the one RVDIFF_EXE names, or the one beside the tests.
std::string rvdiff_program()
{
	const char *named = getenv("RVDIFF_EXE");
	return named != nullptr && *named != '\0' ? std::string(named) : exe_dir() + "rvdiff.exe";
}

// A listing's bytes in a file of the tests' own.
std::string saved(const std::string &name, const std::string &bytes)
{
	std::string path = exe_dir() + name;
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	DWORD n = 0;
	EXPECT_TRUE(WriteFile(h, bytes.data(), (DWORD)bytes.size(), &n, nullptr));
	CloseHandle(h);
	return path;
}

// A listing of the prefix as it is now, in a file of the tests' own.
std::string list_to(const std::string &name)
{
	Result r = run();
	EXPECT_EQ(r.status, 0u);
	return saved(name, r.out);
}

HKEY rvdiff_key(const std::string &below = "")
{
	return create(HKEY_CURRENT_USER, "Software\\regvalues-rvdiff" + (below.empty() ? "" : "\\" + below));
}

// What a check found: its stretches, the lines in doubt and those part of a name.
struct Found {
	long stretches = -1, in_doubt = -1, parts = 0;
};

Found found(const std::string &out)
{
	Found f;
	size_t at = out.find(" values; ");
	if (at != std::string::npos)
		sscanf(out.c_str() + at, " values; %ld stretch%*s %ld", &f.stretches, &f.in_doubt);
	for (at = 0; (at = out.find("\tpart of a name\t", at)) != std::string::npos; at++)
		f.parts++;
	return f;
}

// What Wine writes anew at each start, left out by prefix.
const std::string left_out = "-x HKLM\\System\\CurrentControlSet\\Control\\Video "
    "-x HKEY_CURRENT_CONFIG\\System\\CurrentControlSet\\Control\\Video -x HKLM\\Hardware\\DEVICEMAP ";

}

// A listing, then values added and removed, a key deleted with its
// subtree, a value renamed, names with a TAB and a line feed, and a second
// listing: rvdiff prints exactly those changes, at both paths of the
// user's hive, and nothing for two listings of an unchanged registry.
TEST(Rvdiff, PrintsExactlyTheChangesBetweenTwoListings)
{
	remove_fixture(L"regvalues-rvdiff");
	add(HKEY_CURRENT_USER, { "Software", "regvalues-rvdiff", "A" }, { "x", "y" });
	add(HKEY_CURRENT_USER, { "Software", "regvalues-rvdiff", "B", "deep" }, { "d" });
	add(HKEY_CURRENT_USER, { "Software", "regvalues-rvdiff", "B" }, { "b" });
	add(HKEY_CURRENT_USER, { "Software", "regvalues-rvdiff", "C" }, { "c" });
	rewrite_as_at_start(1);
	const std::string before = list_to("rvdiff-before.txt");
	rewrite_as_at_start(2);
	const std::string same = list_to("rvdiff-same.txt");
	Result r = run(left_out + "\"" + before + "\" \"" + same + "\"", rvdiff_program());
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0u);

	HKEY k = rvdiff_key();
	delete_tree(k, L"B");
	RegCloseKey(k);
	k = rvdiff_key("A");
	EXPECT_EQ(RegDeleteValueA(k, "y"), ERROR_SUCCESS);
	set_values(k, { "z" });
	RegCloseKey(k);
	k = rvdiff_key("C");
	EXPECT_EQ(RegDeleteValueA(k, "c"), ERROR_SUCCESS);
	set_values(k, { "c2", "t\tab", "l\nf" });
	RegCloseKey(k);
	rewrite_as_at_start(3);
	const std::string after = list_to("rvdiff-after.txt");
	r = run(left_out + "\"" + before + "\" \"" + after + "\"", rvdiff_program());
	std::string expected;
	for (const std::string &at : { std::string("HKEY_CURRENT_USER\\"), "HKEY_USERS\\" + user_sid() + "\\" }) {
		const std::string f = at + "Software\\regvalues-rvdiff\\";
		expected += "-\t" + f + "A\ty\r\n-\t" + f + "B\\deep\td\r\n-\t" + f + "B\tb\r\n-\t" + f + "C\tc\r\n"
		    "+\t" + f + "A\tz\r\n+\t" + f + "C\tc2\r\n+\t" + f + "C\tl\r\n+ f\r\n+\t" + f + "C\tt\tab\r\n";
	}
	EXPECT_EQ(r.out, expected);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 1u);
	// Without the prefixes left out, what Wine rewrote shows too.
	r = run("\"" + before + "\" \"" + same + "\"", rvdiff_program());
	EXPECT_NE(r.out.find("Control\\Video\\{regvalues-e2e-1}\\0000\tDriverError\r\n"), std::string::npos) << r.out;
	remove_fixture(L"regvalues-rvdiff");
	rewrite_as_at_start(0);
}

// A plain listing is reported so; names holding line feeds are shown in
// their stretches: one forging a line of a number no value has, one
// forging the next value's line, whose two lines are in doubt, and one
// holding several line feeds; nothing outside them is doubted.
TEST(Rvdiff, ShowsEachStretchWhereANameHoldsALineFeed)
{
	// The prefix as Wine made it, listed before the fixtures of the tests.
	Result r = run("-c \"" + saved("rvdiff-plain.txt", listings().before->run.out) + "\"", rvdiff_program());
	EXPECT_NE(r.out.find(": plain: "), std::string::npos) << r.out;
	EXPECT_EQ(r.status, 0u);
	// The fixtures' own names hold line feeds too: what this test adds is
	// counted beyond theirs.
	remove_fixture(L"regvalues-rvdiff");
	r = run("-c \"" + list_to("rvdiff-fixtures.txt") + "\"", rvdiff_program());
	const Found before = found(r.out);
	EXPECT_GE(before.stretches, 0) << r.out;

	const std::string f = "HKEY_CURRENT_USER\\Software\\regvalues-rvdiff\\F";
	add(HKEY_CURRENT_USER, { "Software", "regvalues-rvdiff", "F" }, { "b", "s\n\n\nt" });
	add(HKEY_CURRENT_USER, { "Software", "regvalues-rvdiff", "G" }, { "far\n99999999\t" + f + "\tevil" });
	// The value "a..." lists just before "b": its forged line takes b's number.
	std::string forged, path;
	for (int tries = 0; tries < 3; tries++) {
		HKEY k = rvdiff_key("F");
		RegDeleteValueA(k, forged.c_str());
		path = list_to("rvdiff-forged.txt");
		std::string text = read_file(path);
		size_t at = text.find("\t" + f + "\tb\r\n");
		ASSERT_NE(at, std::string::npos);
		long b = atol(text.c_str() + text.rfind("\r\n", at) + 2) + 1;
		forged = "a\n" + std::to_string(b) + "\t" + f + "\tforged";
		set_values(k, { forged });
		RegCloseKey(k);
		path = list_to("rvdiff-forged.txt");
		text = read_file(path);
		if (text.find("\r\n" + std::to_string(b) + "\t" + f + "\tb\r\n") != std::string::npos)
			break;
	}
	r = run("-c \"" + path + "\"", rvdiff_program());
	EXPECT_EQ(r.status, 1u);
	EXPECT_EQ(r.err, "");
	const std::string &o = r.out;
	EXPECT_NE(o.find("names hold line feeds: "), std::string::npos) << o;
	// Each name at two paths, HKEY_CURRENT_USER's and HKEY_USERS'; at the
	// second, the forged number leads nowhere, and is part of a name.
	const Found now = found(o);
	EXPECT_EQ(now.stretches, before.stretches + 6) << o;
	EXPECT_EQ(now.in_doubt, before.in_doubt + 2) << o;
	EXPECT_NE(o.find("\tin doubt\t" + forged.substr(2) + "\r\n"), std::string::npos) << o;
	EXPECT_NE(o.find("\tin doubt\t" + forged.substr(2, forged.find('\t') - 2) + "\t" + f + "\tb\r\n"), std::string::npos) << o;
	EXPECT_NE(o.find("\tpart of a name\t99999999\t" + f + "\tevil\r\n"), std::string::npos) << o;
	EXPECT_NE(o.find("\tpart of a name\t\r\n"), std::string::npos) << o;
	EXPECT_NE(o.find("\tpart of a name\tt\r\n"), std::string::npos) << o;
	// far's forged line and s's three at each path, and a's at the second.
	EXPECT_EQ(now.parts, before.parts + 9) << o;
	remove_fixture(L"regvalues-rvdiff");
}

// The export on Windows: names converted from the system's ANSI code page
// (1252 here) by its own conversion, or from the code page named.
TEST(Rvdiff, ExportsInUtf8FromTheSystemsCodePage)
{
	const std::string path = saved("rvdiff-export.txt", "1\tHKEY_CURRENT_USER\\K\xe9y\tcaf\xe9, \"x\"\r\n2\tHKEY_CURRENT_USER\\a\tl\r\nf\r\n");
	Result r = run("--export csv --host pc1 \"" + path + "\"", rvdiff_program());
	EXPECT_EQ(r.out, "host,number,key,name,in_doubt\r\npc1,1,HKEY_CURRENT_USER\\K\xc3\xa9y,\"caf\xc3\xa9, \"\"x\"\"\",0\r\n"
	    "pc1,2,HKEY_CURRENT_USER\\a,\"l\nf\",0\r\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0u);
	r = run("--export jsonl --code-page 932 \"" + saved("rvdiff-export-932.txt", "1\tHKEY_CURRENT_USER\\a\t\x81\x40\r\n") + "\"",
	    rvdiff_program());
	EXPECT_EQ(r.out, "{\"host\":\"\",\"number\":1,\"key\":\"HKEY_CURRENT_USER\\\\a\",\"name\":\"\xe3\x80\x80\",\"in_doubt\":false}\n");
	EXPECT_EQ(r.status, 0u);
}

// A listing read from standard input, named -, as the one checked and as
// either listing compared.
TEST(Rvdiff, ReadsAListingFromStandardInput)
{
	const std::string a = saved("rvdiff-stdin-a.txt", "1\tHKEY_CURRENT_USER\\a\tx\r\n");
	const std::string b = saved("rvdiff-stdin-b.txt", "1\tHKEY_CURRENT_USER\\a\tx\r\n2\tHKEY_CURRENT_USER\\b\ty\r\n");
	Result r = run("-c -", rvdiff_program(), b);
	EXPECT_EQ(r.out, "-: plain: 2 lines numbered one after another from 1, each a value's own; the last could still end the name of the one before it, as no listing's bytes can tell\r\n");
	EXPECT_EQ(r.status, 0u);
	r = run("\"" + a + "\" -", rvdiff_program(), b);
	EXPECT_EQ(r.out, "+\tHKEY_CURRENT_USER\\b\ty\r\n");
	EXPECT_EQ(r.status, 1u);
	r = run("- \"" + b + "\"", rvdiff_program(), a);
	EXPECT_EQ(r.out, "+\tHKEY_CURRENT_USER\\b\ty\r\n");
	EXPECT_EQ(r.status, 1u);
}

// Wine's live registry spells HKEY_LOCAL_MACHINE\System, a SYSTEM hive's
// listing HKEY_LOCAL_MACHINE\SYSTEM: the live values of that key, made
// into a hive's listing with every ASCII letter of their paths in
// capitals and numbered again, are equal to the live listing's; a value
// the hive's listing adds shows alone, as it spells it.
TEST(Rvdiff, FindsTheLiveSystemKeyEqualToItsHivesSpelling)
{
	Result live = run();
	ASSERT_EQ(live.status, 0u);
	const std::string root = "\tHKEY_LOCAL_MACHINE\\System\\";
	ASSERT_NE(live.out.find(root), std::string::npos);
	std::string hive;
	size_t n = 0;
	for (size_t at = 0, end; (end = live.out.find("\r\n", at)) != std::string::npos; at = end + 2) {
		std::string line = live.out.substr(at, end + 2 - at);
		size_t tab = line.find('\t'), name;
		if (tab == std::string::npos || line.compare(tab, root.size(), root) != 0 ||
		    (name = line.find('\t', tab + 1)) == std::string::npos)
			continue;
		for (size_t k = tab + root.size(); k < name; k++)
			line[k] = (char)(line[k] >= 'a' && line[k] <= 'z' ? line[k] - 32 : line[k]);
		hive += std::to_string(++n) + "\tHKEY_LOCAL_MACHINE\\SYSTEM\\" + line.substr(tab + root.size());
	}
	ASSERT_GT(n, 10u);
	const std::string a = saved("rvdiff-live.txt", live.out), b = saved("rvdiff-hive.txt", hive);
	Result r = run("-o HKLM\\SYSTEM \"" + a + "\" \"" + b + "\"", rvdiff_program());
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0u);
	hive += std::to_string(n + 1) + "\tHKEY_LOCAL_MACHINE\\SYSTEM\\ADDED\tValue\r\n";
	r = run("-o HKLM\\System \"" + a + "\" \"" + saved("rvdiff-hive.txt", hive) + "\"", rvdiff_program());
	EXPECT_EQ(r.out, "+\tHKEY_LOCAL_MACHINE\\SYSTEM\\ADDED\tValue\r\n");
	EXPECT_EQ(r.status, 1u);
}
