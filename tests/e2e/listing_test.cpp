// Runs the real regvalues.exe against the real registry and checks the lines
// of a fixture it builds under HKEY_CURRENT_USER\Software.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const char fixture_key[] = "Software\\regvalues-e2e";

struct Result {
	std::string out;
	std::string err;
	DWORD status = ~0u;
};

struct Record {
	long number;
	std::string text;	// Field 2, TAB, field 3: all between "N\t" and CR LF.
};

std::string exe_dir()
{
	char path[MAX_PATH];
	DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
	std::string s(path, n);
	return s.substr(0, s.find_last_of("\\/") + 1);
}

std::string read_file(const std::string &path)
{
	std::string s;
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
	    OPEN_EXISTING, 0, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return s;
	char buf[65536];
	DWORD n;
	while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0)
		s.append(buf, n);
	CloseHandle(h);
	return s;
}

HANDLE inheritable(const std::string &path, DWORD access, DWORD disposition)
{
	SECURITY_ATTRIBUTES sa = { sizeof sa, nullptr, TRUE };
	return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
	    &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts regvalues.exe with standard output on out; standard error goes to
// a file whose bytes land in err.
PROCESS_INFORMATION start(const std::string &args, HANDLE out, std::string *errpath)
{
	*errpath = exe_dir() + "e2e-stderr.txt";
	HANDLE err = inheritable(*errpath, GENERIC_WRITE, CREATE_ALWAYS);
	HANDLE in = inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
	STARTUPINFOA si = {};
	si.cb = sizeof si;
	si.dwFlags = STARTF_USESTDHANDLES;
	si.hStdInput = in;
	si.hStdOutput = out;
	si.hStdError = err;
	std::string exe = exe_dir() + "regvalues.exe";
	std::string cmd = "\"" + exe + "\"" + (args.empty() ? "" : " " + args);
	PROCESS_INFORMATION pi = {};
	if (!CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr,
	    nullptr, &si, &pi))
		ADD_FAILURE() << "cannot start " << exe << ": " << GetLastError();
	CloseHandle(err);
	CloseHandle(in);
	return pi;
}

DWORD finish(PROCESS_INFORMATION pi)
{
	DWORD status = ~0u;
	if (pi.hProcess == nullptr)
		return status;
	WaitForSingleObject(pi.hProcess, INFINITE);
	GetExitCodeProcess(pi.hProcess, &status);
	CloseHandle(pi.hProcess);
	CloseHandle(pi.hThread);
	return status;
}

// Runs regvalues.exe with standard output to a file.
Result run(const std::string &args = "")
{
	Result r;
	std::string outpath = exe_dir() + "e2e-stdout.txt", errpath;
	HANDLE out = inheritable(outpath, GENERIC_WRITE, CREATE_ALWAYS);
	r.status = finish(start(args, out, &errpath));
	CloseHandle(out);
	r.out = read_file(outpath);
	r.err = read_file(errpath);
	return r;
}

// Splits a listing into its records.  Each begins with the next number and a
// TAB, at the start or just after CR LF, so a name holding CR LF stays inside
// its record.
::testing::AssertionResult parse(const std::string &out, std::vector<Record> *recs)
{
	size_t at = 0;
	for (long n = 1; at < out.size(); n++) {
		std::string head = std::to_string(n) + "\t";
		if (out.compare(at, head.size(), head) != 0)
			return ::testing::AssertionFailure() << "record " << n
			    << " does not start at byte " << at << ": "
			    << ::testing::PrintToString(out.substr(at, 60));
		size_t body = at + head.size();
		size_t end = out.find("\r\n" + std::to_string(n + 1) + "\t", body);
		if (end == std::string::npos) {
			if (out.size() < body + 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)
				return ::testing::AssertionFailure() << "the last record does not end in CR LF";
			end = out.size() - 2;
		}
		recs->push_back({ n, out.substr(body, end - body) });
		at = end + 2;
	}
	return ::testing::AssertionSuccess();
}

// The records of the fixture, as they appear below one root's path to it.
std::vector<Record> fixture_records(const std::vector<Record> &recs, const std::string &prefix)
{
	std::vector<Record> found;
	for (const Record &r : recs)
		if (r.text.compare(0, prefix.size(), prefix) == 0 &&
		    (r.text[prefix.size()] == '\\' || r.text[prefix.size()] == '\t'))
			found.push_back(r);
	return found;
}

std::string shorten(const std::string &s)
{
	if (s.size() <= 120)
		return ::testing::PrintToString(s);
	return ::testing::PrintToString(s.substr(0, 60)) + "..." +
	    ::testing::PrintToString(s.substr(s.size() - 60)) + " (" +
	    std::to_string(s.size()) + " bytes)";
}

// A run that ended with status 0 and said nothing on standard error, split
// into its records.
::testing::AssertionResult listed(const Result &r, std::vector<Record> *recs)
{
	if (r.status != 0)
		return ::testing::AssertionFailure() << "exit status " << r.status;
	if (!r.err.empty())
		return ::testing::AssertionFailure() << "standard error: " << shorten(r.err);
	return parse(r.out, recs);
}

// The fixture's records below prefix must be the expected texts, in order,
// numbered without gaps.
::testing::AssertionResult fixture_is(const std::vector<Record> &recs,
    const std::string &prefix, const std::vector<std::string> &expected)
{
	std::vector<Record> found = fixture_records(recs, prefix);
	if (found.size() != expected.size())
		return ::testing::AssertionFailure() << found.size()
		    << " fixture lines under " << prefix << ", expected " << expected.size();
	for (size_t i = 0; i < found.size(); i++) {
		if (found[i].text != prefix + expected[i])
			return ::testing::AssertionFailure() << "fixture line " << i
			    << "\n  got:      " << shorten(found[i].text)
			    << "\n  expected: " << shorten(prefix + expected[i]);
		if (found[i].number != found[0].number + (long)i)
			return ::testing::AssertionFailure() << "fixture line " << i
			    << " is numbered " << found[i].number;
	}
	return ::testing::AssertionSuccess();
}

HKEY create(HKEY parent, const std::string &name)
{
	HKEY k = nullptr;
	LONG r = RegCreateKeyExA(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
	    nullptr, &k, nullptr);
	EXPECT_EQ(r, ERROR_SUCCESS) << "creating " << shorten(name);
	return k;
}

void set_values(HKEY k, const std::vector<std::string> &names)
{
	for (const std::string &n : names)
		EXPECT_EQ(RegSetValueExA(k, n.c_str(), 0, REG_SZ, (const BYTE *)"x", 2),
		    ERROR_SUCCESS) << "setting " << shorten(n);
}

// A key below parent at a path of single names, with these values.
void add(HKEY parent, const std::vector<std::string> &names,
    const std::vector<std::string> &values)
{
	HKEY k = parent;
	for (const std::string &n : names) {
		HKEY sub = create(k, n);
		if (k != parent)
			RegCloseKey(k);
		k = sub;
	}
	set_values(k, values);
	if (k != parent)
		RegCloseKey(k);
}

std::string user_sid()
{
	HANDLE token;
	std::string sid;
	if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
		return sid;
	char buf[256];
	DWORD n;
	char *text;
	if (GetTokenInformation(token, TokenUser, buf, sizeof buf, &n) &&
	    ConvertSidToStringSidA(((TOKEN_USER *)buf)->User.Sid, &text)) {
		sid = text;
		LocalFree(text);
	}
	CloseHandle(token);
	return sid;
}

const std::string long_key(255, 'k');
const std::string long_value(16383, 'v');
const std::string name100a(100, 'a'), name100b(100, 'b'), name100c(100, 'c');
const int chain_levels = 600;
const std::string chain_name = "level";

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

void remove_fixture()
{
	RegDeleteTreeA(HKEY_CURRENT_USER, fixture_key);
	RegDeleteKeyA(HKEY_CURRENT_USER, fixture_key);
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

}

// A run and its records, split once for all the tests that read them.
struct Listed {
	Result run;
	std::vector<Record> recs;
	::testing::AssertionResult ok = ::testing::AssertionSuccess();
};

Listed *list_and_split(const std::string &args)
{
	Listed *l = new Listed;
	l->run = run(args);
	l->ok = listed(l->run, &l->recs);
	return l;
}

// One listing with the fixture in place, and one with arguments, shared by
// the tests that read them.
class Listing : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		remove_fixture();
		build_fixture();
		plain_ = list_and_split("");
		with_args_ = list_and_split("/s --help extra \"quoted arg\"");
	}

	static void TearDownTestSuite()
	{
		remove_fixture();
		delete plain_;
		delete with_args_;
	}

	static Listed *plain_, *with_args_;
};

Listed *Listing::plain_, *Listing::with_args_;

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
