// Builds a registry in the in-memory double from the input, lists it, and
// checks the listing against the model of the README's rules: the exact
// bytes, or, where entries change while the walk runs, what the README
// still promises.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bounds.h"
#include "changes.h"
#include "decode.h"
#include "memregistry_control.h"
#include "model.h"
#include "ops.h"
#include "output.h"
#include "roots.h"
#include "walk.h"

namespace {

// Every key and value below k, k too: a chain's keys are not all in keys.
size_t entries_below(const memreg::Key *k)
{
	size_t n = 1 + k->values.size();
	for (const auto &s : k->subkeys)
		n += entries_below(s.get());
	return n;
}

// The listing's records, each "N\t...", split where the next number
// starts after CR LF, into texts unless it is null; false when the
// numbers do not run on from first.
bool records(const std::string &out, long long first, std::vector<std::string> *texts)
{
	size_t at = 0;
	for (long long n = first + 1; at < out.size(); n++) {
		std::string head = std::to_string(n) + "\t";
		if (out.compare(at, head.size(), head) != 0)
			return false;
		size_t end = out.find("\r\n" + std::to_string(n + 1) + "\t", at);
		if (end == std::string::npos) {
			if (out.size() < at + head.size() + 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)
				return false;
			end = out.size() - 2;
		}
		if (texts != nullptr)
			texts->push_back(out.substr(at + head.size(), end - at - head.size()));
		at = end + 2;
	}
	return true;
}

// Whether a line is one of a value a change added: its name is exactly
// one of theirs.
bool is_churn(const std::string &text, const std::set<std::string, std::less<>> &names)
{
	size_t tab = text.rfind('\t');
	return tab != std::string::npos &&
	    names.find(std::string_view(text).substr(tab + 1)) != names.end();
}

[[noreturn]] void fail(const char *what, const std::string &got, const std::string &expected)
{
	fprintf(stderr, "listing check failed: %s\n", what);
	size_t at = 0;
	while (at < got.size() && at < expected.size() && got[at] == expected[at])
		at++;
	fprintf(stderr, "first difference at byte %zu of %zu (expected %zu)\n", at, got.size(), expected.size());
	size_t from = at > 60 ? at - 60 : 0;
	if (getenv("FUZZ_WHOLE") != nullptr)
		fprintf(stderr, "got:\n%s\nexpected:\n%s\n", got.c_str(), expected.c_str());
	else
		fprintf(stderr, "got:      %s\nexpected: %s\n", got.substr(from, 160).c_str(),
		    expected.substr(from, 160).c_str());
	abort();
}

std::string read_all(int fd)
{
	std::string out;
	char buf[65536];
	ssize_t n;
	for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n)
		out.append(buf, (size_t)n);
	return out;
}

// The root a key lies below, and its path there as exact names; false when
// the narrow open could not name it (a NUL, a character past ASCII) or a
// link lies on the way.
bool path_of(const memreg::Key *k, HKEY *root, std::string *path)
{
	static const HKEY roots[] = {
		HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG,
	};
	std::string p;
	for (; k->parent != nullptr && k->parent->parent != nullptr; k = k->parent) {
		// Wine refuses a name past 256 units anywhere on a path, as
		// the in-memory registry does.
		if (k->is_link || k->name.empty() || k->name.size() > KEY_NAME_CHARS)
			return false;
		std::string n;
		for (char16_t c : k->name) {
			if (c == 0 || c > 0x7f || c == '\\')
				return false;
			n += (char)c;
		}
		p = p.empty() ? n : n + "\\" + p;
	}
	for (HKEY r : roots)
		if (memreg::key(r) == k) {
			*root = r;
			*path = p;
			return true;
		}
	return false;
}

// Whether any key of the registry is a link.
bool has_links(const memreg::Key *k)
{
	if (k->is_link)
		return true;
	for (const auto &s : k->subkeys)
		if (has_links(s.get()))
			return true;
	return false;
}


// Whether a line's text (field 2, TAB, field 3) is of the key whose field
// 2 is key, or of one below it.  Names can hold TABs and backslashes, so
// a line of another key can pass for one: the checks that ask leave such
// lines out, never in.
bool at_or_below(const std::string &text, const std::string &key)
{
	std::string below = key.back() == '\\' ? key : key + "\\";
	return text.compare(0, key.size() + 1, key + "\t") == 0 ||
	    text.compare(0, below.size(), below) == 0;
}

// Without memory for its tables the walk lists an entry rather than hide
// it: a key read again can list one twice, a key whose entries through
// links cannot be counted is listed as if met without links, and a link
// whose full name cannot be had is listed as itself, in place of all its
// target lists.  Nothing else is left out, but where the link bound was
// met: a key read again without memory walks its subkeys again, which
// enters them through links again, so the bound can leave a key out at
// another path than the model's.
void check_out_of_memory(const std::vector<std::string> &got, const std::vector<std::string> &want,
    const Expected &e, const Build &b)
{
	static const std::string link_value = "\tSymbolicLinkValue";
	auto of_a_link = [](const std::string &t) {
		return t.size() > link_value.size() &&
		    t.compare(t.size() - link_value.size(), link_value.size(), link_value) == 0;
	};
	if (b.hooks > 0)
		return;
	std::set<std::string> g(got.begin(), got.end()), w(want.begin(), want.end());
	if (!has_links(memreg::key(HKEY_CURRENT_USER)->parent)) {
		if (g != w)
			fail("without memory the listing is not the model's lines", "", "");
		return;
	}
	// A key may hold a value of that name too, and be listed so.
	std::vector<std::string> as_itself;
	for (const std::string &t : g)
		if (of_a_link(t))
			as_itself.push_back(t.substr(0, t.size() - link_value.size()));
	// A link the model lists as itself, for a loop or the bound, may be
	// followed where its entries through links cannot be counted.
	std::set<std::string> bounded;
	for (size_t i = 0; e.bound_met && i < want.size(); i++)
		if (e.through_links[i])
			bounded.insert(want[i]);
	for (const std::string &t : w) {
		if (g.count(t) != 0 || of_a_link(t) || bounded.count(t) != 0)
			continue;
		bool below_one = false;
		for (const std::string &l : as_itself)
			below_one = below_one || at_or_below(t, l);
		if (!below_one)
			fail("without memory a line is left out that no link listed as itself explains", t, "");
	}
}

// Every key is read again at most REREAD_LIMIT times in all, whatever
// changes: a walk of it makes the query as it is opened, and one after
// each reading of its subkeys or values.  A key no change touched, whose
// time is settled, is read once: exactly the calls the model counts.  Its
// time is settled by the clock at the walk's start, by the clock as the
// key was first queried, which the walk reads again before a reading, or
// by lying more than two ticks ahead of the clock at the walk's end.
// Where a key met the link bound, changes can move which path lists it.
void check_costs(const Expected &e, const Build &b, bool plain, uint64_t settled_by, uint64_t end)
{
	uint64_t tick = memreg::tick();
	if (e.bound_met)
		return;
	for (const auto &kc : e.costs) {
		const memreg::Key *k = kc.first;
		const Expected::Cost &c = kc.second;
		if (k->queries > c.walks * (3 + REREAD_LIMIT))
			fail("a key read again more often than the bound", std::to_string(k->queries),
			    std::to_string(c.walks * (3 + REREAD_LIMIT)));
		if (!b.stormed.empty() || b.changed.count(k) != 0 || !k->subkey_faults.empty() ||
		    !k->value_faults.empty())
			continue;
		uint64_t first = k->first_query / tick * tick, last = end / tick * tick;
		bool settled = k->stamp + SETTLE_TIME <= settled_by || k->stamp + SETTLE_TIME <= first ||
		    k->stamp > last + SETTLE_TIME;
		// Never settled: not two ticks before any clock the walk read,
		// nor more than two ticks ahead of any.
		bool never = k->stamp + SETTLE_TIME > last && k->stamp <= first + SETTLE_TIME;
		if (!settled && !never)
			continue;
		bool again = never && !plain;
		unsigned queries = plain ? c.walks : c.queries + (again ? c.unsettled_queries : 0);
		unsigned subkeys = c.subkey_reads + (again ? c.unsettled_subkey_reads : 0);
		unsigned values = c.value_reads + (again ? c.unsettled_value_reads : 0);
		if (k->queries != queries || k->subkey_reads != subkeys || k->value_reads != values)
			fail(((settled ? "a quiet key costs other than one reading: " :
			    "a quiet key never settled costs other than one reading more where one finds an entry: ") +
			    k->path).c_str(),
			    std::to_string(k->queries) + " queries, " + std::to_string(k->subkey_reads) +
			    " subkeys, " + std::to_string(k->value_reads) + " values",
			    std::to_string(queries) + " queries, " + std::to_string(subkeys) +
			    " subkeys, " + std::to_string(values) + " values");
	}
}

// A key whose every reading was disturbed (each query answers other counts
// or another time than the one before it) is read again exactly
// REREAD_LIMIT times: its subkeys 1 + REREAD_LIMIT times and its values
// once, or its values 1 + REREAD_LIMIT times when it has no subkeys to
// read.  Only keys walked once are told apart so, by the answers the
// double gave each query.
void check_budget(const Expected &e, bool plain)
{
	if (plain || e.bound_met)
		return;
	for (const auto &kc : e.costs) {
		const memreg::Key *k = kc.first;
		const std::vector<memreg::Answer> &a = k->answers;
		if (kc.second.walks != 1 || k->is_link || a.empty())
			continue;
		bool every = true;
		for (size_t i = 0; i < a.size() && every; i++)
			every = a[i].ok && (i == 0 || a[i].subkeys != a[i - 1].subkeys ||
			    a[i].values != a[i - 1].values || a[i].stamp != a[i - 1].stamp);
		if (!every)
			continue;
		size_t subkeys = kc.second.reads_subkeys && a[0].subkeys > 0 ? 1 + REREAD_LIMIT : 0;
		size_t values = a.size() > subkeys && a[subkeys].values > 0 ? (subkeys > 0 ? 1 : 1 + REREAD_LIMIT) : 0;
		if (a.size() != 1 + subkeys + values)
			fail(("a key disturbed at every reading read other than the bound allows: " + k->path).c_str(),
			    std::to_string(a.size() - 1) + " readings", std::to_string(subkeys + values) + " readings");
	}
}

// Whether a line's key is at or below one a change touched at every call:
// such a key can miss an entry that shifts during each of its readings.
// No enumeration of subkeys comes while a key's values are read, so a
// change made at each of those leaves the values of the key it touched
// to be listed once each, unless another change touched that key too:
// the storm can use up every reading again, and leave its values one
// reading, which that change can fall in.
bool under_storm(const std::string &text, const Expected &e, const Build &b)
{
	for (const memreg::Key *k : b.stormed) {
		auto f = e.fields.find(k);
		if (f == e.fields.end())
			continue;
		bool values_still = b.stormed_values.count(k) == 0 && b.changed_once.count(k) == 0;
		for (const std::string &at : f->second)
			if (at_or_below(text, at) && !(values_still && text.compare(0, at.size() + 1, at + "\t") == 0))
				return true;
	}
	return false;
}

// Whether the model lists a line that changes cannot take away: not one
// of a value a change made, nor along links, where a change can make a
// link's missing target and the link lead there, nor under a key that
// never stopped changing.
bool has_stable_line(const Expected &e, const Build &b, long long first)
{
	std::vector<std::string> want;
	records(e.out, first, &want);
	for (size_t i = 0; i < want.size(); i++)
		if (!e.through_links[i] && !is_churn(want[i], b.churn_names) && !under_storm(want[i], e, b))
			return true;
	return false;
}

// Entries changed while the walk ran: the rest is listed once each, at
// each path the model lists them, but where the link bound can move
// which path lists a key; under a key that never stops changing, at most
// once.  A value a change added is listed at most once at each path that
// reaches its key.
void check_changed(std::vector<std::string> &got, const std::vector<std::string> &want,
    const Expected &e, const Build &b)
{
	std::map<std::string, int> churn, need, listed;
	// Where the bound was met, a link can lead to a key at other paths
	// than the model's: lines along links are not counted.
	auto along_links = [&e](const std::string &t) {
		if (!e.bound_met)
			return false;
		for (const std::string &p : e.link_paths)
			if (at_or_below(t, p))
				return true;
		return false;
	};
	// A change can come before the model is made, at the open that
	// readies a listing of one key: its lines are a change's there too.
	for (size_t i = 0; i < want.size(); i++)
		if (!is_churn(want[i], b.churn_names) && !(e.bound_met && e.through_links[i]) &&
		    !along_links(want[i]))
			need[want[i]]++;
	for (std::string &t : got) {
		if (is_churn(t, b.churn_names)) {
			auto walks = e.walks.find(t.substr(0, t.rfind('\t')));
			if (++churn[t] > (walks == e.walks.end() ? 0 : walks->second) && !e.bound_met)
				fail("a line of a value a change added is listed twice at one path", t, "");
		} else if (!along_links(t)) {
			listed[t]++;
		}
	}
	std::string k, w;
	bool same = true;
	for (const auto &n : need) {
		int l = listed.count(n.first) ? listed[n.first] : 0;
		if (l != n.second && !(l < n.second && under_storm(n.first, e, b)))
			same = false;
		listed.erase(n.first);
	}
	if (!listed.empty())
		same = false;
	if (same)
		return;
	for (const std::string &t : got)
		k += t + "\n";
	for (const std::string &t : want)
		w += t + "\n";
	fail("the lines that never changed are not each listed once", k, w);
}

int check_one(const uint8_t *data, size_t size)
{
	static FILE *file = tmpfile();
	Input in = { data, size };
	memreg::reset();
	// The checks need the number of calls alone, and that no call waits.
	memreg::keep_calls(false);
	Build b;
	Header h = decode(in, b);
	long long first = h.first;
	bool full = h.full, plain = h.plain;
	int writes_fail_from = h.writes_fail_from;
	unsigned how = h.how, which = h.which;
	Mode mode = h.mode;

	// What is listed, and what the model expects of it.
	const memreg::Key *start = b.keys[0];
	HKEY root = HKEY_CURRENT_USER, handle = nullptr;
	std::string path, bad;
	if (mode == UNKNOWN_ROOT || mode == BY_PATH) {
		start = b.keys[which % b.keys.size()];
		if (!path_of(start, &root, &path) || memreg::target_of(start) != start)
			mode = ROOTS;
	}
	// A root opened by no name is the root itself, and keeps its name.
	if (mode == UNKNOWN_ROOT && path.empty())
		mode = ROOTS;
	if (mode == UNKNOWN_ROOT) {
		std::u16string wide(path.begin(), path.end());
		if (RegOpenKeyExW(root, wide.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
			mode = ROOTS;
	}
	if (mode == BAD_PATH) {
		// Deeper than the walk goes, or longer than its names print.
		if (how & 4)
			for (int i = 0; i <= MAX_DEPTH; i++)
				bad += i == 0 ? "c" : "\\c";
		else
			bad = std::string(KEY_NAME_SIZE, 'a');
	}
	// The walks at each path are needed only of keys changes add values to.
	const Counted &homes = b.churn_homes;
	Expected e = mode == ROOTS ? model_listing(first, homes) :
	    mode == UNKNOWN_ROOT ? model_subtree(start, "<UNKNOWN>", "", first, homes) :
	    mode == BY_PATH ? model_subtree(start, root_key_name(root), path, first, homes) : Expected();
	size_t entries = 0;
	for (int r = 0; r < 5; r++)
		entries += entries_below(b.keys[r]);
	// An enumeration that fails at an index hides whatever entry a change
	// moves there: with changes, only what always holds is checked.
	if (b.hooks > 0)
		for (memreg::Key *k : b.keys)
			if (!k->subkey_faults.empty() || !k->value_faults.empty())
				b.failures++;
	// Without the checks only a registry that holds still lists exactly.
	if (b.hooks > 0 || b.failures > 0)
		plain = false;
	check_changes = !plain;
	memreg::fail_writes_from(writes_fail_from);
	if (h.allocs_fail_from > 0)
		memreg::fail_allocs(h.allocs_fail_from, h.allocs_fail_once ? 1 : 0);
	// Keys written a while before the walk have settled times.
	uint64_t settled_by = memreg::now() / memreg::tick() * memreg::tick();

	line_counter = first;
	int fd = full ? open("/dev/full", O_WRONLY) : fileno(file);
	if (!full && (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0))
		abort();
	output_fd = fd;
	int status;
	switch (mode) {
	case ROOTS:
		status = list_roots();
		break;
	case UNKNOWN_ROOT:
		status = list_root_key(handle);
		RegCloseKey(handle);
		break;
	default:
		current_root_name = root_key_name(root);
		status = walk_key(root, mode == BY_PATH ? path.c_str() : bad.c_str());
		break;
	}
	// list_roots flushes on its own; one key's walk leaves that to its caller.
	if (mode != ROOTS && flush_output() < 0)
		status = -1;
	output_fd = 1;
	check_changes = 1;
	uint64_t end = memreg::now();
	std::string out = full ? std::string() : read_all(fd);
	if (full)
		close(fd);

	if (memreg::sleeps() != 0)
		fail("the walk slept", std::to_string(memreg::sleeps()), "0");
	if (memreg::open_now() != 0 || memreg::bad_closes() != 0)
		fail("keys left open or closed twice", std::to_string(memreg::open_now()), "0");
	if (memreg::call_count() > 64 * (LINK_FOLLOW_LIMIT + 1) * (entries + 8) * (REREAD_LIMIT + 2))
		fail("too many calls", std::to_string(memreg::call_count()), "");
	// Once a write has failed, the walk only unwinds: no root after it.
	if (memreg::opens_after_failed_write() != 0)
		fail("keys opened after a write failed", std::to_string(memreg::opens_after_failed_write()), "0");
	// On a device that takes no write the walk fails once it has a line
	// to write; values added while it runs may be such lines.  Without
	// memory a link can be listed as itself: a line more.
	if (full) {
		if (b.failures > 0 || h.allocs_fail_from > 0)
			return 0;
		if (b.hooks == 0 && status != (e.out.empty() ? 0 : -1))
			fail("status on a failing device", std::to_string(status), e.out.empty() ? "0" : "-1");
		if (b.hooks > 0 && status == 0 && has_stable_line(e, b, first))
			fail("status on a failing device with a line that never changed", "0", "-1");
		return 0;
	}
	// Writes that fail from the nth leave the buffer-fulls before it, which
	// can end within a line.
	if (writes_fail_from > 0) {
		size_t kept = (size_t)(writes_fail_from - 1) * OUTPUT_BUFFER_SIZE;
		if (b.hooks > 0 || b.failures > 0 || h.allocs_fail_from > 0)
			return 0;
		if (status != (e.out.size() > kept ? -1 : 0))
			fail("status when writes fail", std::to_string(status), "");
		if (out != e.out.substr(0, kept))
			fail("the listing is not the model's up to the failed write", out, e.out.substr(0, kept));
		return 0;
	}
	if (out.find('\0') != std::string::npos)
		fail("a NUL byte in the listing", out, e.out);
	std::vector<std::string> got, want;
	bool out_of_memory = h.allocs_fail_from > 0;
	if (!records(out, first, b.hooks > 0 || out_of_memory ? &got : nullptr))
		fail("numbers do not run on from the first", out, e.out);
	if (status != 0)
		fail("status", std::to_string(status), "0");
	// A failed call leaves out what it would have read: the rest holds.
	if (b.failures > 0)
		return 0;
	if ((out_of_memory || b.hooks > 0) && !records(e.out, first, &want))
		fail("the model's numbers", e.out, "");
	if (out_of_memory) {
		check_out_of_memory(got, want, e, b);
		return 0;
	}
	check_costs(e, b, plain, settled_by, end);
	check_budget(e, plain);
	if (b.hooks == 0) {
		if (out != e.out)
			fail("the listing is not the model's", out, e.out);
		return 0;
	}
	check_changed(got, want, e, b);
	return 0;
}

// As the comparison with Wine lists an input (no fault or change, values
// sorted, the keys no call makes left out, the code page given), the
// walk's listing of the in-memory registry is the model's, byte for byte:
// where the comparison finds Wine's listing the model's, it is the native
// listing too.
int check_as_on_wine(const uint8_t *data, size_t size, unsigned code_page)
{
	static FILE *file = tmpfile();
	Input in = { data, size };
	Build b;
	decode_as_on_wine(in, b, code_page);
	line_counter = 0;
	int fd = fileno(file);
	if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
		abort();
	output_fd = fd;
	int status = list_roots();
	output_fd = 1;
	std::string out = read_all(fd);
	Expected e = model_listing(0);
	if (status != 0)
		fail("status as on Wine", std::to_string(status), "0");
	if (out != e.out)
		fail("the listing as on Wine is not the model's", out, e.out);
	return 0;
}

// Read as operations instead (ops.h), on the in-memory registry as the
// comparison runs them: the walk's listing of the scratch key is the
// model's, byte for byte.
int check_ops(const uint8_t *data, size_t size, unsigned code_page)
{
	static FILE *file = tmpfile();
	OpsRun r = ops_on_double(data, size, code_page);
	line_counter = 0;
	int fd = fileno(file);
	if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
		abort();
	HKEY scratch;
	if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\regvalues-compare", 0, KEY_READ, &scratch) != 0)
		fail("the scratch key opens", "no", "yes");
	output_fd = fd;
	current_root_name = ops_root;
	int status = walk_key(scratch, "");
	flush_output();
	output_fd = 1;
	RegCloseKey(scratch);
	std::string out = read_all(fd);
	if (status != 0)
		fail("status of the operations' listing", std::to_string(status), "0");
	if (out != r.listing)
		fail("the listing of the operations' tree is not the model's", out, r.listing);
	return 0;
}

}

// Each input leaves nothing allocated behind it: a run that frees less than
// it allocates makes libFuzzer look for leaks, which is slow.
// FUZZ_AS_ON_WINE=CP checks each input as the comparison with Wine lists
// it, in code page CP, instead; FUZZ_OPS=CP reads it as operations.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const char *as_on_wine = getenv("FUZZ_AS_ON_WINE");
	static const char *ops = getenv("FUZZ_OPS");
	if (ops != nullptr)
		check_ops(data, size, (unsigned)atoi(ops));
	else if (as_on_wine != nullptr)
		check_as_on_wine(data, size, (unsigned)atoi(as_on_wine));
	else
		check_one(data, size);
	memreg::reset();
	return 0;
}
