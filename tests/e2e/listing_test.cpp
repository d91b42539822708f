// Runs the real regvalues.exe against the real registry and checks the lines
// of fixtures it builds under HKEY_CURRENT_USER\Software.
#include <set>

#include "harness.h"

const char fixture_key[] = "Software\\regvalues-e2e";

namespace {

const std::string long_key(255, 'k');
const std::string long_value(16383, 'v');
const std::string name100a(100, 'a'), name100b(100, 'b'), name100c(100, 'c');
const int chain_levels = 600;
const std::string chain_name = "level";

// The lines of the fixture below the fixture key's path, in listing order.
std::vector<std::string> expected_fixture()
{
	std::string chain;
	for (int i = 0; i < chain_levels; i++)
		chain += "\\" + chain_name;
	std::vector<std::string> e = {
		"\\classy\\sub\ts",
		"\\classy\tv",
		"\\long\\" + name100a + "\\" + name100b + "\\" + name100c + "\tpast 260",
		"\\long\\" + long_key + "\\below\tunder 255",
		"\\long" + chain + "\tbottom",
		"\\long\\values\t" + long_value,
		"\\names\\caf\xe9\tx",
		"\\names\\key\twith tab\tx",
		"\\names\\key\r\nwith lf\tx",
		"\\names\tback\\slash",
		"\\names\tcp \xe9\x80\xfc",
		"\\names\tline\r\nfeed",
		"\\names\ttab\there",
		"\\novalues\\child\tc",
		"\\walk\\one\\two\tdeep",
		"\\walk\\one\tv1",
		"\\walk\\one\tv2",
		"\\walk\town",
		"\t@",
		"\t@",
	};
	return e;
}

const char *const root_order[] = {
	"HKEY_CURRENT_CONFIG", "HKEY_CLASSES_ROOT", "HKEY_LOCAL_MACHINE",
	"HKEY_CURRENT_USER", "HKEY_USERS",
};

int root_index(const std::string &text)
{
	for (int i = 0; i < 5; i++) {
		std::string r = std::string(root_order[i]) + "\\";
		if (text.compare(0, r.size(), r) == 0)
			return i;
	}
	return -1;
}

// Lists the prefix before and after the fixtures are built; removes them
// when the tests end, passed or failed.
class Fixtures : public ::testing::Environment {
public:
	void SetUp() override
	{
		remove_all();
		rewrite_as_at_start(1);
		l.before = list_and_split("");
		build_fixture();
		build_names_fixture();
		build_links_fixture();
		rewrite_as_at_start(2);
		l.plain = list_and_split("");
		rewrite_as_at_start(3);
		l.with_args = list_and_split("/s --help extra \"quoted arg\"");
		rewrite_as_at_start(4);
		if (!other_build().empty())
			l.other = list_and_split("", other_build());
	}

	void TearDown() override
	{
		remove_all();
	}

	static void remove_all()
	{
		rewrite_as_at_start(0);
		remove_fixture(L"regvalues-e2e");
		remove_fixture(L"regvalues-e2e-links");
		remove_fixture(L"regvalues-e2e-churn");
		remove_names_fixture();
	}

	Listings l = {};
};

Fixtures *fixtures = static_cast<Fixtures *>(
    ::testing::AddGlobalTestEnvironment(new Fixtures));

}

const Listings &listings()
{
	return fixtures->l;
}

// Wine enumerates subkeys and values in name order, as Windows does for
// subkeys; the fixture creates values in that order so both agree.
void build_fixture()
{
	HKEY f = create(HKEY_CURRENT_USER, fixture_key);
	set_values(f, { "", "@" });
	// A class name longer than the 260 bytes a class buffer commonly gets.
	HKEY classy = nullptr;
	std::string cls(300, 'c');
	EXPECT_EQ(RegCreateKeyExA(f, "classy", 0, &cls[0], 0, KEY_ALL_ACCESS,
	    nullptr, &classy, nullptr), ERROR_SUCCESS);
	add(classy, { "sub" }, { "s" });
	set_values(classy, { "v" });
	RegCloseKey(classy);
	add(f, { "names" }, { "back\\slash", "cp \xe9\x80\xfc", "line\nfeed", "tab\there" });
	add(f, { "names", "key\twith tab" }, { "x" });
	add(f, { "names", "key\nwith lf" }, { "x" });
	add(f, { "names", "caf\xe9" }, { "x" });
	add(f, { "novalues", "child" }, { "c" });
	add(f, { "walk", "three" }, {});
	add(f, { "walk", "one" }, { "v1", "v2" });
	add(f, { "walk", "one", "two" }, { "deep" });
	add(f, { "walk" }, { "own" });
	add(f, { "long", long_key, "below" }, { "under 255" });
	add(f, { "long", "values" }, { long_value });
	add(f, { "long", name100a, name100b, name100c }, { "past 260" });
	std::vector<std::string> chain(chain_levels, chain_name);
	HKEY k = create(f, "long");
	add(k, chain, { "bottom" });
	RegCloseKey(k);
	RegCloseKey(f);
}


TEST_F(Listing, NumbersEveryLineInRootOrderAndEndsEachWithCrLf)
{
	ASSERT_TRUE(plain_->ok);
	const std::string &out = plain_->run.out;
	const std::vector<Record> &recs = plain_->recs;
	// A fresh prefix holds some 34,000 values.
	EXPECT_GT(recs.size(), 20000u);
	ASSERT_FALSE(recs.empty());
	EXPECT_EQ(root_index(recs[0].text), 0) << shorten(recs[0].text);
	int last = 0;
	for (const Record &rec : recs) {
		int i = root_index(rec.text);
		ASSERT_GE(i, last) << "line " << rec.number << ": " << shorten(rec.text);
		last = i;
	}
	EXPECT_EQ(last, 4);
	for (size_t i = 0; i < out.size(); i++) {
		if (out[i] == '\n') {
			ASSERT_TRUE(i > 0 && out[i - 1] == '\r') << "bare line feed at byte " << i;
		}
	}
}

TEST_F(Listing, ListsTheFixtureByteForByteUnderHkeyCurrentUser)
{
	ASSERT_TRUE(plain_->ok);
	std::string prefix = std::string("HKEY_CURRENT_USER\\") + fixture_key;
	EXPECT_TRUE(fixture_is(plain_->recs, prefix, expected_fixture()));
}

TEST_F(Listing, ListsTheFixtureAgainUnderTheUsersKeyInHkeyUsers)
{
	std::string sid = user_sid();
	ASSERT_FALSE(sid.empty());
	ASSERT_TRUE(plain_->ok);
	const std::vector<Record> &recs = plain_->recs;
	std::string prefix = "HKEY_USERS\\" + sid + "\\" + fixture_key;
	EXPECT_TRUE(fixture_is(recs, prefix, expected_fixture()));
	std::vector<Record> found = fixture_records(recs, prefix);
	std::vector<Record> under_hkcu = fixture_records(recs,
	    std::string("HKEY_CURRENT_USER\\") + fixture_key);
	ASSERT_FALSE(found.empty());
	ASSERT_FALSE(under_hkcu.empty());
	EXPECT_GT(found[0].number, under_hkcu.back().number);
}

TEST_F(Listing, IgnoresArguments)
{
	ASSERT_TRUE(with_args_->ok);
	std::string prefix = std::string("HKEY_CURRENT_USER\\") + fixture_key;
	EXPECT_TRUE(fixture_is(with_args_->recs, prefix, expected_fixture()));
}

TEST(FailedWrite, ToAFullDeviceEndsWithStatusOne)
{
	HANDLE full = inheritable("Z:\\dev\\full", GENERIC_WRITE, OPEN_EXISTING);
	ASSERT_NE(full, INVALID_HANDLE_VALUE);
	std::string errpath;
	DWORD status = finish(start("", full, &errpath));
	CloseHandle(full);
	EXPECT_EQ(status, 1u);
	EXPECT_EQ(read_file(errpath), "");
}

TEST(FailedWrite, ToAPipeClosedAfterTheFirstLineEndsWithStatusOne)
{
	SECURITY_ATTRIBUTES sa = { sizeof sa, nullptr, TRUE };
	HANDLE rd, wr;
	ASSERT_TRUE(CreatePipe(&rd, &wr, &sa, 0));
	SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
	std::string errpath;
	PROCESS_INFORMATION pi = start("", wr, &errpath);
	CloseHandle(wr);
	std::string got;
	char buf[512];
	DWORD n;
	while (got.find("\r\n") == std::string::npos && ReadFile(rd, buf, sizeof buf, &n, nullptr) && n > 0)
		got.append(buf, n);
	CloseHandle(rd);
	EXPECT_EQ(got.compare(0, 22, "1\tHKEY_CURRENT_CONFIG\\"), 0) << shorten(got);
	EXPECT_EQ(finish(pi), 1u);
}

// Everything outside the fixtures is listed as it was before they were
// built, line for line, but for the keys Wine writes anew at each start.
TEST_F(Listing, ListsTheRestOfTheRegistryAsBeforeTheFixtures)
{
	ASSERT_TRUE(before_->ok);
	ASSERT_TRUE(plain_->ok);
	std::string sid = user_sid();
	ASSERT_FALSE(sid.empty());
	std::vector<std::string> prefixes;
	for (const std::string &k : { std::string(fixture_key), std::string(names_key),
	    std::string(links_key), std::string(root_nul_key), "\\" + std::string(root_lead_key) }) {
		prefixes.push_back("HKEY_CURRENT_USER\\" + k);
		prefixes.push_back("HKEY_USERS\\" + sid + "\\" + k);
	}
	size_t left_out;
	std::vector<std::string> was = lasting_texts(before_->recs, &left_out), is;
	for (const Record &r : plain_->recs) {
		if (rewritten_at_start(r.text))
			continue;
		bool in_fixture = false;
		for (const std::string &p : prefixes)
			in_fixture |= r.text.compare(0, p.size(), p) == 0 &&
			    (r.text[p.size()] == '\\' || r.text[p.size()] == '\t');
		// The own value of the key below the root whose name prints empty.
		in_fixture |= r.text.size() > 18 && r.text.compare(r.text.size() - 18, 18, "\tregvalues-e2e-own") == 0;
		if (!in_fixture)
			is.push_back(r.text);
	}
	EXPECT_GT(was.size(), 20000u);
	ASSERT_EQ(is.size(), was.size());
	for (size_t i = 0; i < was.size(); i++)
		ASSERT_EQ(is[i], was[i]) << "line " << i + 1;
}

// Another build of the program (REGVALUES_SAME_AS) lists the same prefix,
// fixtures and all, as the same lines, but for the keys Wine writes anew
// at each start, which no two listings share; those are few.
TEST_F(Listing, ListsWhatTheOtherBuildLists)
{
	if (other_ == nullptr)
		GTEST_SKIP() << "no other build named by REGVALUES_SAME_AS";
	ASSERT_TRUE(plain_->ok);
	ASSERT_TRUE(other_->ok);
	size_t mine, theirs;
	std::vector<std::string> a = lasting_texts(plain_->recs, &mine);
	std::vector<std::string> b = lasting_texts(other_->recs, &theirs);
	EXPECT_GT(a.size(), 20000u);
	EXPECT_LT(mine, 100u);
	EXPECT_LT(theirs, 100u);
	ASSERT_EQ(a.size(), b.size());
	for (size_t i = 0; i < a.size(); i++)
		ASSERT_EQ(a[i], b[i]) << "line " << i + 1 << " of those compared";
}

// The README's sample, the block after "From a fresh Wine prefix:", is
// lines of the prefix's own listing, numbers aside.
TEST_F(Listing, ListsTheReadmeSampleInAFreshPrefix)
{
	const char *readme = getenv("REGVALUES_README");
	if (readme == nullptr)
		GTEST_SKIP() << "no README named by REGVALUES_README";
	const std::string text = read_file(readme);
	size_t at = text.find("From a fresh Wine prefix:");
	ASSERT_NE(at, std::string::npos);
	at = text.find("```\n", at) + 4;
	const size_t end = text.find("```", at);
	ASSERT_NE(end, std::string::npos);
	std::set<std::string> listed;
	for (const Record &r : before_->recs)
		listed.insert(r.text);
	int lines = 0;
	for (size_t from = at, lf; from < end; from = lf + 1) {
		lf = text.find('\n', from);
		const std::string line = text.substr(from, lf - from);
		EXPECT_NE(line.find('\t'), std::string::npos) << line;
		EXPECT_EQ(listed.count(line.substr(line.find('\t') + 1)), 1u) << line;
		lines++;
	}
	EXPECT_GE(lines, 5);
}
