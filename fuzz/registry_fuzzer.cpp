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

// The promise the check being made guards, named when it fails.
const char *promise;

[[noreturn]] void fail(const char *what, const std::string &got, const std::string &expected)
{
	if (promise != nullptr)
		fprintf(stderr, "promise broken: %s\n", promise);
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
	for (HKEY r : input_roots)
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
// target lists.  Nothing else is left out (a subkey walked again for want
// of memory to tell is walked as if met without links, and uses up no
// key's link bound), but where the model met the link bound: a link met
// again in a key read again without memory is entered again, which counts
// toward its target's bound, so the bound can leave a key out at another
// path than the model's.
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
	// A value made again in the other case is the value it was: its name
	// as printed, up to its first NUL, "@" where that leaves none.
	auto as_listed = [](const std::u16string &name) {
		std::string s;
		for (char c : memreg::ansi(name.substr(0, name.find(u'\0'))))
			s += c == '\n' ? std::string("\r\n") : std::string(1, c);
		return s.empty() ? std::string("@") : s;
	};
	for (std::string &t : got)
		for (const Build::Recased &rc : b.recased) {
			auto f = e.fields.find(rc.key);
			if (f == e.fields.end())
				continue;
			for (const std::string &at : f->second)
				if (t == at + "\t" + as_listed(rc.is))
					t = at + "\t" + as_listed(rc.was);
		}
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

// Lists what list() writes through a file of the caller's; its bytes.
template <typename List> std::string listed_through(FILE *file, List list)
{
	int fd = fileno(file);
	if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
		abort();
	output_fd = fd;
	list();
	output_fd = 1;
	return read_all(fd);
}

// One input's listing: what was built, how it was listed, what came of it
// and what the model expects of it.
struct Run {
	Build b;
	Header h;
	Expected e;
	bool plain = false;	// the checks for changing keys were off
	int status = 0;		// the walk's: 0, or -1 once a write failed
	std::string out;	// the listing's bytes
	size_t entries = 0;	// keys and values in the registry
	uint64_t settled_by = 0, end = 0;	// the clock as the walk began and ended
	std::vector<std::string> got, want;	// records, where a check needs them
};

// A promise of docs/design.md, the runs it holds for, and its check.
struct Check {
	const char *promise;
	bool (*holds_for)(const Run &);
	void (*check)(Run &);
};

bool always(const Run &) { return true; }
bool on_full_device(const Run &r) { return r.h.full; }
bool when_writes_fail(const Run &r) { return !r.h.full && r.h.writes_fail_from > 0; }
bool written(const Run &r) { return !r.h.full && r.h.writes_fail_from == 0; }
// A failed call leaves out what it would have read: only the rest holds.
bool no_call_failed(const Run &r) { return written(r) && r.b.failures == 0; }
bool without_memory(const Run &r) { return no_call_failed(r) && r.h.allocs_fail_from > 0; }
bool with_memory(const Run &r) { return no_call_failed(r) && r.h.allocs_fail_from == 0; }
bool holding_still(const Run &r) { return with_memory(r) && r.b.hooks == 0; }
// Only keys walked once, whose every query after the first fails: the
// first answered (a query of a key below, which the hook's call counts
// too, can come first, through a link from a root listed earlier).
bool unqueried_after_first(const Run &r)
{
	if (!written(r) || r.h.allocs_fail_from > 0 || r.b.hooks > 0 || r.b.unqueried.empty() ||
	    r.b.failures != (int)r.b.unqueried.size())
		return false;
	for (const memreg::Key *k : r.b.unqueried) {
		auto c = r.e.costs.find(k);
		if ((c != r.e.costs.end() && c->second.walks > 1) || k->answers.empty() || !k->answers[0].ok)
			return false;
	}
	return true;
}
bool changing(const Run &r) { return with_memory(r) && r.b.hooks > 0; }

// The checks, in the order they run; each names its promise on failure.
const Check checks[] = {
	{ "the walk never waits", always, [](Run &) {
		if (memreg::sleeps() != 0)
			fail("the walk slept", std::to_string(memreg::sleeps()), "0");
	} },
	{ "every key opened is closed, once", always, [](Run &) {
		if (memreg::open_now() != 0 || memreg::bad_closes() != 0)
			fail("keys left open or closed twice", std::to_string(memreg::open_now()), "0");
	} },
	{ "no writer or shape makes the walk loop: its calls are bounded", always, [](Run &r) {
		if (memreg::call_count() > 64 * (LINK_FOLLOW_LIMIT + 1) * (r.entries + 8) * (REREAD_LIMIT + 2))
			fail("too many calls", std::to_string(memreg::call_count()), "");
	} },
	{ "once a write has failed the walk only unwinds: no root after it", always, [](Run &) {
		if (memreg::opens_after_failed_write() != 0)
			fail("keys opened after a write failed", std::to_string(memreg::opens_after_failed_write()), "0");
	} },
	// The walk fails once it has a line to write; values added while it
	// runs may be such lines.
	{ "a failed write ends the listing with a failure", on_full_device, [](Run &r) {
		if (r.b.failures > 0 || r.h.allocs_fail_from > 0)
			return;
		if (r.b.hooks == 0 && r.status != (r.e.out.empty() ? 0 : -1))
			fail("status on a failing device", std::to_string(r.status), r.e.out.empty() ? "0" : "-1");
		if (r.b.hooks > 0 && r.status == 0 && has_stable_line(r.e, r.b, r.h.first))
			fail("status on a failing device with a line that never changed", "0", "-1");
	} },
	// They can end within a line.
	{ "the output is the buffer-fulls written before a failed write, whole", when_writes_fail, [](Run &r) {
		size_t kept = (size_t)(r.h.writes_fail_from - 1) * OUTPUT_BUFFER_SIZE;
		if (r.b.hooks > 0 || r.b.failures > 0 || r.h.allocs_fail_from > 0)
			return;
		if (r.status != (r.e.out.size() > kept ? -1 : 0))
			fail("status when writes fail", std::to_string(r.status), "");
		if (r.out != r.e.out.substr(0, kept))
			fail("the listing is not the model's up to the failed write", r.out, r.e.out.substr(0, kept));
	} },
	{ "the output never holds a NUL byte", written, [](Run &r) {
		if (r.out.find('\0') != std::string::npos)
			fail("a NUL byte in the listing", r.out, r.e.out);
	} },
	{ "lines are numbered on from the first, without a gap", written, [](Run &r) {
		bool split = r.b.hooks > 0 || r.h.allocs_fail_from > 0;
		if (!records(r.out, r.h.first, split ? &r.got : nullptr))
			fail("numbers do not run on from the first", r.out, r.e.out);
		if (split && !records(r.e.out, r.h.first, &r.want))
			fail("the model's numbers", r.e.out, "");
	} },
	{ "the status is success while every write succeeds", written, [](Run &r) {
		if (r.status != 0)
			fail("status", std::to_string(r.status), "0");
	} },
	{ "without memory an entry is listed rather than hidden", without_memory, [](Run &r) {
		check_out_of_memory(r.got, r.want, r.e, r.b);
	} },
	{ "a quiet key costs one reading, or one more where its time is never settled", with_memory, [](Run &r) {
		check_costs(r.e, r.b, r.plain, r.settled_by, r.end);
	} },
	{ "a key read again is read again at most, and where disturbed exactly, REREAD_LIMIT times",
	    with_memory, [](Run &r) { check_budget(r.e, r.plain); } },
	{ "a registry that holds still lists as the model, byte for byte", holding_still, [](Run &r) {
		if (r.out != r.e.out)
			fail("the listing is not the model's", r.out, r.e.out);
	} },
	// No failed query is taken for an answer of no entries.
	{ "a key that can no longer be queried after its first query lists what that one counted",
	    unqueried_after_first, [](Run &r) {
		if (r.out != r.e.out)
			fail("the listing is not the model's", r.out, r.e.out);
	} },
	{ "an entry that exists for the whole run is listed once at each path; none twice", changing,
	    [](Run &r) { check_changed(r.got, r.want, r.e, r.b); } },
};

// Decodes the input into r, and makes the model's listing of it.
void build(const uint8_t *data, size_t size, Run &r, HKEY *root, HKEY *handle, std::string *path)
{
	Input in = { data, size };
	r.h = decode(in, r.b);
	r.plain = r.h.plain;
	// What is listed, and what the model expects of it.
	const memreg::Key *start = r.b.keys[0];
	*root = HKEY_CURRENT_USER;
	*handle = nullptr;
	Mode &mode = r.h.mode;
	if (mode == UNKNOWN_ROOT || mode == BY_PATH) {
		start = r.b.keys[r.h.which % r.b.keys.size()];
		if (!path_of(start, root, path) || memreg::target_of(start) != start)
			mode = ROOTS;
	}
	// A root opened by no name is the root itself, and keeps its name.
	if (mode == UNKNOWN_ROOT && path->empty())
		mode = ROOTS;
	if (mode == UNKNOWN_ROOT) {
		std::u16string wide(path->begin(), path->end());
		if (RegOpenKeyExW(*root, wide.c_str(), 0, KEY_READ, handle) != ERROR_SUCCESS)
			mode = ROOTS;
	}
	if (mode == BAD_PATH) {
		// Deeper than the walk goes, or longer than its names print.
		if (r.h.how & 4)
			for (int i = 0; i <= MAX_DEPTH; i++)
				*path += i == 0 ? "c" : "\\c";
		else
			*path = std::string(KEY_NAME_SIZE, 'a');
	}
	// The walks at each path are needed only of keys changes add values to.
	const Counted &homes = r.b.churn_homes;
	r.e = mode == ROOTS ? model_listing(r.h.first, homes) :
	    mode == UNKNOWN_ROOT ? model_subtree(start, "<UNKNOWN>", "", r.h.first, homes) :
	    mode == BY_PATH ? model_subtree(start, root_key_name(*root), *path, r.h.first, homes) : Expected();
	for (int k = 0; k < 5; k++)
		r.entries += entries_below(r.b.keys[k]);
	// An enumeration that fails at an index hides whatever entry a change
	// moves there: with changes, only what always holds is checked.
	if (r.b.hooks > 0)
		for (memreg::Key *k : r.b.keys)
			if (!k->subkey_faults.empty() || !k->value_faults.empty())
				r.b.failures++;
	// Without the checks only a registry that holds still lists exactly.
	if (r.b.hooks > 0 || r.b.failures > 0)
		r.plain = false;
}

// Lists the registry r was built into as its header asks.
void list(Run &r, HKEY root, HKEY handle, const std::string &path)
{
	static FILE *file = tmpfile();
	check_changes = !r.plain;
	memreg::fail_writes_from(r.h.writes_fail_from);
	if (r.h.allocs_fail_from > 0)
		memreg::fail_allocs(r.h.allocs_fail_from, r.h.allocs_fail_once ? 1 : 0);
	// Keys written a while before the walk have settled times.
	r.settled_by = memreg::now() / memreg::tick() * memreg::tick();
	line_counter = r.h.first;
	auto walk = [&r, root, handle, &path] {
		switch (r.h.mode) {
		case ROOTS:
			r.status = list_roots();
			break;
		case UNKNOWN_ROOT:
			r.status = list_root_key(handle);
			RegCloseKey(handle);
			break;
		default:
			current_root_name = root_key_name(root);
			r.status = walk_key(root, path.c_str());
			break;
		}
		// list_roots flushes on its own; one key's walk leaves that to its caller.
		if (r.h.mode != ROOTS && flush_output() < 0)
			r.status = -1;
	};
	if (r.h.full) {
		int fd = open("/dev/full", O_WRONLY);
		output_fd = fd;
		walk();
		output_fd = 1;
		close(fd);
	} else {
		r.out = listed_through(file, walk);
	}
	check_changes = 1;
	r.end = memreg::now();
}

int check_one(const uint8_t *data, size_t size)
{
	memreg::reset();
	// The checks need the number of calls alone, and that no call waits.
	memreg::keep_calls(false);
	Run r;
	HKEY root, handle;
	std::string path;
	build(data, size, r, &root, &handle, &path);
	list(r, root, handle, path);
	for (const Check &c : checks)
		if (c.holds_for(r)) {
			promise = c.promise;
			c.check(r);
		}
	promise = nullptr;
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
	int status = 0;
	std::string out = listed_through(file, [&status] { status = list_roots(); });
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
	HKEY scratch;
	if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\regvalues-compare", 0, KEY_READ, &scratch) != 0)
		fail("the scratch key opens", "no", "yes");
	current_root_name = ops_root;
	int status = 0;
	std::string out = listed_through(file, [&status, scratch] {
		status = walk_key(scratch, "");
		flush_output();
	});
	RegCloseKey(scratch);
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
