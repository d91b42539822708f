// What the end-to-end tests share: running regvalues.exe and splitting its
// output into records, building fixtures in the real registry, and the
// listings that every test reads.
#ifndef E2E_HARNESS_H
#define E2E_HARNESS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>
#include <sddl.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

struct Result {
	std::string out;
	std::string err;
	DWORD status = ~0u;
};

struct Record {
	long number;
	std::string text;	// Field 2, TAB, field 3: all between "N\t" and CR LF.
};

inline std::string exe_dir()
{
	char path[MAX_PATH];
	DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
	std::string s(path, n);
	return s.substr(0, s.find_last_of("\\/") + 1);
}

// The executable under test: the one REGVALUES_EXE names, so that the tests
// of one build can run another's, or the one beside the tests.
inline std::string program()
{
	const char *named = getenv("REGVALUES_EXE");
	return named != nullptr && *named != '\0' ? std::string(named) : exe_dir() + "regvalues.exe";
}

inline std::string read_file(const std::string &path)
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

inline HANDLE inheritable(const std::string &path, DWORD access, DWORD disposition)
{
	SECURITY_ATTRIBUTES sa = { sizeof sa, nullptr, TRUE };
	return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
	    &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The other build whose listing this one's must match, as REGVALUES_SAME_AS
// names it; empty when there is none.
inline std::string other_build()
{
	const char *named = getenv("REGVALUES_SAME_AS");
	return named != nullptr ? std::string(named) : std::string();
}

// Starts exe (regvalues.exe unless told) with standard output on out;
// standard error goes to a file whose bytes land in err.
inline PROCESS_INFORMATION start(const std::string &args, HANDLE out, std::string *errpath,
    const std::string &exe = program(), const std::string &input = "NUL")
{
	*errpath = exe_dir() + "e2e-stderr.txt";
	HANDLE err = inheritable(*errpath, GENERIC_WRITE, CREATE_ALWAYS);
	HANDLE in = inheritable(input, GENERIC_READ, OPEN_EXISTING);
	STARTUPINFOA si = {};
	si.cb = sizeof si;
	si.dwFlags = STARTF_USESTDHANDLES;
	si.hStdInput = in;
	si.hStdOutput = out;
	si.hStdError = err;
	std::string cmd = "\"" + exe + "\"" + (args.empty() ? "" : " " + args);
	PROCESS_INFORMATION pi = {};
	if (!CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr,
	    nullptr, &si, &pi))
		ADD_FAILURE() << "cannot start " << exe << ": " << GetLastError();
	CloseHandle(err);
	CloseHandle(in);
	return pi;
}

inline DWORD finish(PROCESS_INFORMATION pi)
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

// Runs exe (regvalues.exe unless told) with standard output to a file.
inline Result run(const std::string &args = "", const std::string &exe = program(), const std::string &input = "NUL")
{
	Result r;
	std::string outpath = exe_dir() + "e2e-stdout.txt", errpath;
	HANDLE out = inheritable(outpath, GENERIC_WRITE, CREATE_ALWAYS);
	r.status = finish(start(args, out, &errpath, exe, input));
	CloseHandle(out);
	r.out = read_file(outpath);
	r.err = read_file(errpath);
	return r;
}

// Splits a listing into its records.  Each begins with the next number and a
// TAB, at the start or just after CR LF, so a name holding CR LF stays inside
// its record.
inline ::testing::AssertionResult parse(const std::string &out, std::vector<Record> *recs)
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
inline std::vector<Record> fixture_records(const std::vector<Record> &recs, const std::string &prefix)
{
	std::vector<Record> found;
	for (const Record &r : recs)
		if (r.text.compare(0, prefix.size(), prefix) == 0 &&
		    (r.text[prefix.size()] == '\\' || r.text[prefix.size()] == '\t'))
			found.push_back(r);
	return found;
}

inline std::string shorten(const std::string &s)
{
	if (s.size() <= 120)
		return ::testing::PrintToString(s);
	return ::testing::PrintToString(s.substr(0, 60)) + "..." +
	    ::testing::PrintToString(s.substr(s.size() - 60)) + " (" +
	    std::to_string(s.size()) + " bytes)";
}

// A run that ended with status 0 and said nothing on standard error, split
// into its records.
inline ::testing::AssertionResult listed(const Result &r, std::vector<Record> *recs)
{
	if (r.status != 0)
		return ::testing::AssertionFailure() << "exit status " << r.status;
	if (!r.err.empty())
		return ::testing::AssertionFailure() << "standard error: " << shorten(r.err);
	return parse(r.out, recs);
}

// The fixture's records below prefix must be the expected texts, in order,
// numbered without gaps.
inline ::testing::AssertionResult fixture_is(const std::vector<Record> &recs,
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

inline HKEY create(HKEY parent, const std::string &name)
{
	HKEY k = nullptr;
	LONG r = RegCreateKeyExA(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
	    nullptr, &k, nullptr);
	EXPECT_EQ(r, ERROR_SUCCESS) << "creating " << shorten(name);
	return k;
}

inline void set_values(HKEY k, const std::vector<std::string> &names)
{
	for (const std::string &n : names)
		EXPECT_EQ(RegSetValueExA(k, n.c_str(), 0, REG_SZ, (const BYTE *)"x", 2),
		    ERROR_SUCCESS) << "setting " << shorten(n);
}

// A key below parent at a path of single names, with these values.
inline void add(HKEY parent, const std::vector<std::string> &names,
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

inline std::string user_sid()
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

// A run and its records, split once for all the tests that read them.
struct Listed {
	Result run;
	std::vector<Record> recs;
	::testing::AssertionResult ok = ::testing::AssertionSuccess();
};

inline Listed *list_and_split(const std::string &args, const std::string &exe = program())
{
	Listed *l = new Listed;
	l->run = run(args, exe);
	l->ok = listed(l->run, &l->recs);
	return l;
}

extern "C" {
NTSTATUS NTAPI NtCreateKey(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG,
    PUNICODE_STRING, ULONG, PULONG);
NTSTATUS NTAPI NtOpenKey(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
NTSTATUS NTAPI NtDeleteKey(HANDLE);
NTSTATUS NTAPI NtQueryKey(HANDLE, int, PVOID, ULONG, PULONG);
NTSTATUS NTAPI NtSetValueKey(HANDLE, PUNICODE_STRING, ULONG, ULONG, PVOID, ULONG);
}

// Opens or creates a key below parent, a real handle, by its exact counted
// name, NULs and all; as itself when it is a link.
inline HKEY native_key(HKEY parent, const std::wstring &name, bool create)
{
	UNICODE_STRING us;
	us.Buffer = (PWSTR)name.data();
	us.Length = us.MaximumLength = (USHORT)(name.size() * sizeof(WCHAR));
	OBJECT_ATTRIBUTES oa;
	InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, parent, nullptr);
	HANDLE k = nullptr;
	NTSTATUS st = create ? NtCreateKey(&k, KEY_ALL_ACCESS, &oa, 0, nullptr, 0, nullptr)
	    : NtOpenKey(&k, KEY_ALL_ACCESS, &oa);
	return st == 0 ? (HKEY)k : nullptr;
}

// Sets a value by its exact counted name.
inline void set_value(HKEY key, const std::wstring &name)
{
	UNICODE_STRING us;
	us.Buffer = (PWSTR)name.data();
	us.Length = us.MaximumLength = (USHORT)(name.size() * sizeof(WCHAR));
	DWORD data = 1;
	EXPECT_EQ(NtSetValueKey(key, &us, 0, REG_DWORD, &data, sizeof data), 0);
}

// Deletes a key and everything below it key by key, never reaching through
// a link into its target; names holding a NUL are deleted too.
inline void delete_tree(HKEY parent, const std::wstring &name)
{
	HKEY k = native_key(parent, name, false);
	if (k == nullptr)
		return;
	DWORD count = 0;
	RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
	    nullptr, nullptr, nullptr, nullptr, nullptr);
	for (DWORD i = count; i-- > 0;) {
		WCHAR sub[300];
		DWORD n = 300;
		if (RegEnumKeyExW(k, i, sub, &n, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
			delete_tree(k, std::wstring(sub, n));
	}
	NtDeleteKey(k);
	RegCloseKey(k);
}

// Removes a fixture below HKEY_CURRENT_USER\Software.
inline void remove_fixture(const std::wstring &name)
{
	HKEY software;
	if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_ALL_ACCESS, &software) != ERROR_SUCCESS)
		return;
	delete_tree(software, name);
	RegCloseKey(software);
}

// A key's full registry name, such as \REGISTRY\User\<SID>\Software.
inline std::wstring full_name(HKEY key)
{
	std::vector<char> buf(70000);
	ULONG n = 0;
	if (NtQueryKey(key, 3, buf.data(), (ULONG)buf.size(), &n) != 0)
		return L"";
	return std::wstring((const WCHAR *)(buf.data() + 4), *(ULONG *)buf.data() / sizeof(WCHAR));
}

// Names as the platform's own narrow enumeration gives them, cut at the
// first NUL as a printed name is.
inline std::string narrow_subkey_name(HKEY parent, const std::wstring &name)
{
	for (DWORD i = 0;; i++) {
		WCHAR w[300];
		char a[1024];
		DWORD wn = 300, an = sizeof a;
		if (RegEnumKeyExW(parent, i, w, &wn, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
			break;
		if (std::wstring(w, wn) != name)
			continue;
		EXPECT_EQ(RegEnumKeyExA(parent, i, a, &an, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
		return std::string(a);
	}
	ADD_FAILURE() << "no such subkey";
	return "";
}

inline std::string narrow_value_name(HKEY key, const std::wstring &name)
{
	for (DWORD i = 0;; i++) {
		static WCHAR w[16384];
		static char a[32767];
		DWORD wn = 16384, an = sizeof a;
		if (RegEnumValueW(key, i, w, &wn, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
			break;
		if (std::wstring(w, wn) != name)
			continue;
		EXPECT_EQ(RegEnumValueA(key, i, a, &an, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
		return std::string(a);
	}
	ADD_FAILURE() << "no such value";
	return "";
}

// The records' texts below prefix, with prefix taken off.
// Whether a record is of a key Wine writes anew as a process starts, so
// that two listings of one prefix differ there whatever lists them: with
// no display, each start makes a key with a new GUID below
// System\CurrentControlSet\Control\Video (listed under HKEY_LOCAL_MACHINE
// and HKEY_CURRENT_CONFIG), and the devices found are mapped anew below
// HKEY_LOCAL_MACHINE\Hardware\DEVICEMAP (the video devices are numbered
// there).  Names compare without regard to case, as the registry's do.
inline bool rewritten_at_start(const std::string &text)
{
	std::string key = text.substr(0, text.find('\t'));
	for (char &c : key)
		c = (char)tolower((unsigned char)c);
	return key.find("\\system\\currentcontrolset\\control\\video\\") != std::string::npos ||
	    key.compare(0, 37, "hkey_local_machine\\hardware\\devicemap") == 0;
}

// Does to the prefix what Wine does as a process starts on a machine with
// no display: a new key below Control\Video with a value DriverError, in
// place of the last one.  The tests do it before each listing they
// compare, so that the listings differ there as on such a machine, with a
// display or without; n = 0 only takes the last one away.
inline void rewrite_as_at_start(int n)
{
	static const wchar_t video[] = L"System\\CurrentControlSet\\Control\\Video";
	HKEY v = nullptr;
	if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, video, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &v,
	    nullptr) != ERROR_SUCCESS) {
		ADD_FAILURE() << "cannot open Control\\Video";
		return;
	}
	for (int last = 1; last <= 16; last++)
		delete_tree(v, L"{regvalues-e2e-" + std::to_wstring(last) + L"}");
	if (n > 0) {
		HKEY k = nullptr;
		std::wstring name = L"{regvalues-e2e-" + std::to_wstring(n) + L"}\\0000";
		// Below a volatile key, as Wine's are.
		EXPECT_EQ(RegCreateKeyExW(v, name.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
		    nullptr, &k, nullptr), ERROR_SUCCESS);
		DWORD data = 1;
		EXPECT_EQ(RegSetValueExW(k, L"DriverError", 0, REG_DWORD, (const BYTE *)&data, sizeof data),
		    ERROR_SUCCESS);
		RegCloseKey(k);
	}
	RegCloseKey(v);
}

// The texts of the records, less those rewritten_at_start leaves out,
// and how many it left out.
inline std::vector<std::string> lasting_texts(const std::vector<Record> &recs, size_t *left_out)
{
	std::vector<std::string> t;
	*left_out = 0;
	for (const Record &r : recs) {
		if (rewritten_at_start(r.text))
			++*left_out;
		else
			t.push_back(r.text);
	}
	return t;
}

inline std::vector<std::string> texts_below(const std::vector<Record> &recs, const std::string &prefix)
{
	std::vector<std::string> t;
	for (const Record &r : fixture_records(recs, prefix))
		t.push_back(r.text.substr(prefix.size()));
	return t;
}

// Made once before the tests run: a listing of the prefix as it was, then
// the fixtures, then a listing with them, and one with arguments.
struct Listings {
	Listed *before;
	Listed *plain;
	Listed *with_args;
	Listed *other;	// by the build REGVALUES_SAME_AS names, or null
};
const Listings &listings();

// Every fixture lives below HKEY_CURRENT_USER\Software under its own name.
void build_fixture();
void build_names_fixture();
void build_links_fixture();
void remove_names_fixture();
extern const char fixture_key[], names_key[], links_key[], root_nul_key[], root_lead_key[];

class Listing : public ::testing::Test {
protected:
	const Listed *before_ = listings().before;
	const Listed *plain_ = listings().plain;
	const Listed *with_args_ = listings().with_args;
	const Listed *other_ = listings().other;
};

#endif
