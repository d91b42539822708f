// A writer adds and removes keys and values around a fixture that never
// changes while regvalues.exe lists it: every line of the fixture is listed
// once under each root that shows it, and nothing twice.
#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "harness.h"

namespace {

const char churn_key[] = "Software\\regvalues-e2e-churn";
const int stable_keys = 100;
const int stable_values = 20;
const int runs = 3;

std::wstring stable_key(int k)
{
	return L"k" + std::to_wstring(100 + k);
}

// The fixture's lines below its key, in no particular order.
std::vector<std::string> stable_lines()
{
	std::vector<std::string> e;
	for (int k = 0; k < stable_keys; k++) {
		std::string key = "\\k" + std::to_string(100 + k);
		e.push_back(key + "\\sub\ts1");
		e.push_back(key + "\\sub\ts2");
		for (int v = 0; v < stable_values; v++)
			e.push_back(key + "\tv" + std::to_string(10 + v));
	}
	std::sort(e.begin(), e.end());
	return e;
}

void set_value_w(HKEY k, const std::wstring &name)
{
	EXPECT_EQ(RegSetValueExW(k, name.c_str(), 0, REG_SZ, (const BYTE *)L"x", 4), ERROR_SUCCESS);
}

HKEY create_key(HKEY parent, const std::wstring &name)
{
	HKEY k = nullptr;
	EXPECT_EQ(RegCreateKeyExW(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
	    nullptr, &k, nullptr), ERROR_SUCCESS);
	return k;
}

// Adds and removes keys and values whose names sort before and after the
// fixture's, in the fixture's key and in each of its keys, until told to
// stop; about a thousand changes a second.  Or, rewriting, sets one of the
// fixture's own values in each key to new data in turn, so that every key
// is always just written while no name changes.
struct Writer {
	HKEY top = nullptr;
	std::vector<HKEY> keys;
	std::atomic<bool> stop{ false };
	bool rewriting = false;
	long changes = 0;
	HANDLE thread = nullptr;

	static DWORD WINAPI run(LPVOID p)
	{
		Writer *w = (Writer *)p;
		unsigned long long rng = 0x2545F4914F6CDD1Dull;
		for (DWORD data = 0; w->rewriting && !w->stop; data++) {
			for (HKEY k : w->keys)
				RegSetValueExW(k, L"v10", 0, REG_DWORD, (const BYTE *)&data, sizeof data);
			w->changes += (long)w->keys.size();
			Sleep(1);
		}
		while (!w->stop) {
			rng ^= rng << 13;
			rng ^= rng >> 7;
			rng ^= rng << 17;
			unsigned r = (unsigned)(rng >> 16);
			HKEY k = r % 4 == 0 ? w->top : w->keys[(r >> 2) % w->keys.size()];
			// Now and then in capitals: the registry takes a name in
			// any case for the one it holds.
			std::wstring name = std::wstring(r & 0x100 ? L"a" : L"z") + L"-churn-" +
			    std::to_wstring((r >> 9) % 8);
			for (wchar_t &c : name)
				if (r & 0x2000 && c >= L'a' && c <= L'z')
					c = (wchar_t)(c - L'a' + L'A');
			if (r & 0x800) {
				if (r & 0x1000)
					RegSetValueExW(k, name.c_str(), 0, REG_SZ, (const BYTE *)L"x", 4);
				else
					RegDeleteValueW(k, name.c_str());
			} else {
				if (r & 0x1000) {
					HKEY sub;
					if (RegCreateKeyExW(k, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
					    nullptr, &sub, nullptr) == ERROR_SUCCESS)
						RegCloseKey(sub);
				} else {
					RegDeleteKeyW(k, name.c_str());
				}
			}
			if (++w->changes % 2 == 0)
				Sleep(1);
		}
		return 0;
	}
};

void build_churn_fixture(Writer *w)
{
	w->top = create_key(HKEY_CURRENT_USER, L"Software\\regvalues-e2e-churn");
	ASSERT_NE(w->top, nullptr);
	for (int k = 0; k < stable_keys; k++) {
		HKEY key = create_key(w->top, stable_key(k));
		HKEY sub = create_key(key, L"sub");
		set_value_w(sub, L"s1");
		set_value_w(sub, L"s2");
		RegCloseKey(sub);
		for (int v = 0; v < stable_values; v++)
			set_value_w(key, L"v" + std::to_wstring(10 + v));
		w->keys.push_back(key);
	}
}

bool is_churn(const std::string &text)
{
	return text.find("-churn-") != std::string::npos || text.find("-CHURN-") != std::string::npos;
}

// A text with its names in one case, as the registry compares them.
std::string folded(std::string text)
{
	for (char &c : text)
		c = (char)toupper((unsigned char)c);
	return text;
}

// Lists the registry while w writes, runs times: every fixture line once
// under each root, post-order, no other fixture line but the writer's, and
// the rest of the registry as it was.
void list_while_writing(Writer *w, const std::vector<Record> &plain, int runs_wanted)
{
	std::string sid = user_sid();
	const std::vector<std::string> roots = {
		std::string("HKEY_CURRENT_USER\\") + churn_key,
		"HKEY_USERS\\" + sid + "\\" + churn_key,
	};
	size_t left_out;
	std::vector<std::string> rest_before = lasting_texts(plain, &left_out);
	w->thread = CreateThread(nullptr, 0, Writer::run, w, 0, nullptr);
	ASSERT_NE(w->thread, nullptr);
	for (int run_no = 0; run_no < runs_wanted; run_no++) {
		SCOPED_TRACE("run " + std::to_string(run_no + 1));
		long changes_before = w->changes;
		rewrite_as_at_start(5 + run_no);
		Result r = run();
		std::vector<Record> recs;
		ASSERT_TRUE(listed(r, &recs));
		EXPECT_GT(w->changes - changes_before, 1000);
		std::set<std::string> distinct;
		std::vector<std::string> rest;
		for (const Record &rec : recs) {
			bool in_fixture = false;
			for (const std::string &p : roots)
				in_fixture |= rec.text.compare(0, p.size(), p) == 0;
			if (in_fixture) {
				EXPECT_TRUE(distinct.insert(folded(rec.text)).second) << "listed twice: " << shorten(rec.text);
			} else if (!rewritten_at_start(rec.text)) {
				rest.push_back(rec.text);
			}
		}
		EXPECT_EQ(rest, rest_before);
		for (const std::string &root : roots) {
			std::vector<std::string> got, churn;
			for (const std::string &t : texts_below(recs, root))
				(is_churn(t) ? churn : got).push_back(t);
			if (w->rewriting) {
				EXPECT_TRUE(churn.empty()) << root;
			}
			// A key's subtree comes before its own values.
			std::map<std::string, size_t> first_value, last_below;
			for (size_t i = 0; i < got.size(); i++) {
				std::string key = got[i].substr(0, got[i].find_first_of("\\\t", 1));
				if (got[i][key.size()] == '\t')
					first_value.emplace(key, i);
				else
					last_below[key] = i;
			}
			for (const auto &b : last_below)
				EXPECT_TRUE(first_value.count(b.first) == 0 || first_value[b.first] > b.second) << root << b.first;
			std::sort(got.begin(), got.end());
			EXPECT_EQ(got, stable_lines()) << root;
		}
	}
	w->stop = true;
	WaitForSingleObject(w->thread, INFINITE);
	CloseHandle(w->thread);
	for (HKEY k : w->keys)
		RegCloseKey(k);
	RegCloseKey(w->top);
	remove_fixture(L"regvalues-e2e-churn");
}

}

TEST_F(Listing, ListsEveryLineThatNeverChangesOnceWhileAWriterChangesItsSiblings)
{
	ASSERT_TRUE(plain_->ok);
	Writer w;
	build_churn_fixture(&w);
	list_while_writing(&w, plain_->recs, runs);
}

// Every key of the fixture is always just written, within a clock tick of
// its reading: each is read again, never waited out, and lists each of its
// values once.
TEST_F(Listing, ListsEveryLineOnceWhileAWriterKeepsItsKeysJustWritten)
{
	ASSERT_TRUE(plain_->ok);
	Writer w;
	w.rewriting = true;
	build_churn_fixture(&w);
	list_while_writing(&w, plain_->recs, 2);
}

namespace {

// Keeps one value of key coming back in the other case, as fast as the
// registry takes it, until told to stop.
struct CaseWriter {
	HKEY key = nullptr;
	std::atomic<bool> stop{ false };
	long changes = 0;

	static DWORD WINAPI run(LPVOID p)
	{
		CaseWriter *w = (CaseWriter *)p;
		for (bool upper = true; !w->stop; upper = !upper) {
			RegDeleteValueW(w->key, upper ? L"case" : L"CASE");
			RegSetValueExW(w->key, upper ? L"CASE" : L"case", 0, REG_SZ, (const BYTE *)L"x", 4);
			w->changes++;
		}
		return 0;
	}
};

}

// The registry takes a name in any case for the one it holds: a key whose
// value keeps coming back in the other case while it is read, and so is
// read again and again, lists that name once at most at each path, in
// either case.
TEST_F(Listing, ListsANameOnceWhileAWriterKeepsChangingItsCase)
{
	CaseWriter w;
	w.key = create_key(HKEY_CURRENT_USER, L"Software\\regvalues-e2e-churn\\case");
	ASSERT_NE(w.key, nullptr);
	for (int v = 0; v < 200; v++)
		set_value_w(w.key, L"v" + std::to_wstring(100 + v));
	set_value_w(w.key, L"case");
	HANDLE thread = CreateThread(nullptr, 0, CaseWriter::run, &w, 0, nullptr);
	ASSERT_NE(thread, nullptr);
	std::string sid = user_sid();
	for (int run_no = 0; run_no < runs; run_no++) {
		SCOPED_TRACE("run " + std::to_string(run_no + 1));
		long before = w.changes;
		Result r = run();
		std::vector<Record> recs;
		ASSERT_TRUE(listed(r, &recs));
		EXPECT_GT(w.changes - before, 100);
		for (const std::string &root : { std::string("HKEY_CURRENT_USER"), "HKEY_USERS\\" + sid }) {
			int named = 0;
			for (const std::string &t : texts_below(recs, root + "\\" + churn_key + "\\case"))
				named += folded(t) == "\tCASE";
			EXPECT_LE(named, 1) << root;
		}
	}
	w.stop = true;
	WaitForSingleObject(thread, INFINITE);
	CloseHandle(thread);
	RegCloseKey(w.key);
	remove_fixture(L"regvalues-e2e-churn");
}
