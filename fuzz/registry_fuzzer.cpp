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

#include "changes.h"
#include "links.h"
#include "memregistry_control.h"
#include "model.h"
#include "output.h"
#include "roots.h"
#include "walk.h"

namespace {

struct Input {
	const uint8_t *p;
	size_t n;

	unsigned byte()
	{
		if (n == 0)
			return 0;
		n--;
		return *p++;
	}
};

// Units that the README says something about: NUL, characters outside
// code page 1252, a look-alike beside its letter, a surrogate pair and a
// lone one, TAB, LF, CR, "@" and letters in both cases.
const char16_t alphabet[] = {
	u'a', u'b', u'A', u'x', 0, 0x100, 0x4e2d, 0xD83C, 0xD800, u'\t', u'\n',
	u'\r', u'@', 0xE9, 0xC9, u'B',
};

std::u16string name(Input &in, bool value)
{
	std::u16string s;
	size_t len = in.byte() % 5;
	if (!value && len == 0)
		len = 1;
	for (size_t i = 0; i < len; i++) {
		unsigned b = in.byte();
		char16_t c = alphabet[b % (sizeof(alphabet) / sizeof(alphabet[0]))];
		s += c;
		if (c == 0xD83C && b & 0x80)
			s += (char16_t)0xDF0D;
		if (value && b % 32 == 31)
			s += u'\\';
	}
	return s;
}

struct Build {
	std::vector<memreg::Key *> keys;
	std::vector<std::pair<memreg::Key *, std::u16string>> churn_values;
	std::vector<memreg::Key *> churn_keys;
	// Names of the values changes add, as they print, and their keys.
	std::set<std::string, std::less<>> churn_names;
	Counted churn_homes;
	int hooks = 0;
	int failures = 0;
	bool stamp_set_back = false;
	int churn = 0;

	memreg::Key *pick(Input &in, bool plain = true)
	{
		for (int tries = 0; tries < 4; tries++) {
			memreg::Key *k = keys[in.byte() % keys.size()];
			if (!plain || !k->is_link)
				return k;
		}
		return keys[0];
	}

	// A target a link can name: a key, one above, the top, a root, a key
	// that does not exist, or a key named in other case.
	std::u16string target(Input &in, memreg::Key *parent)
	{
		memreg::Key *k = pick(in, false);
		switch (in.byte() % 6) {
		case 0:
			return memreg::real_name(parent->parent != nullptr ? parent->parent : parent);
		case 1:
			return u"\\REGISTRY";
		case 2:
			return memreg::real_name(keys[in.byte() % 5]);
		case 3:
			return memreg::real_name(k) + u"\\nowhere";
		case 4: {
			std::u16string t = memreg::real_name(k);
			for (char16_t &c : t)
				if (c >= 'A' && c <= 'Z')
					c = (char16_t)(c - 'A' + 'a');
			return t;
		}
		default:
			return memreg::real_name(k);
		}
	}

	// A change made at a chosen call while the walk runs, or the call
	// failing.  The change's entries are named "!h..." or "~h..." (sorting
	// before and after every other) and hold no values, so the lines of
	// the rest stay as they were.  A change can leave its key's last-write
	// time as it was, which the changed count still tells (once: two such
	// changes could leave the counts as they were too).
	// A key added can get a subkey, and be removed as the walk reads it.
	void hook(Input &in)
	{
		static const char *const calls[] = {
			"query ", "enumkey ", "enumvalue ", "open ", "queryname ", "reopen ",
		};
		memreg::Key *k = pick(in);
		std::string prefix = std::string(calls[in.byte() % 6]) + k->path;
		int nth = 1 + (int)(in.byte() % 3);
		unsigned what = in.byte();
		memreg::Key *where = pick(in);
		std::u16string n = (what & 4 ? u"!h" : u"~h") + std::u16string(1, (char16_t)(u'a' + churn++ % 26));
		if (what & 16) {
			memreg::fail_call(prefix, nth);
			failures++;
			return;
		}
		bool vanishing = (what & 8) && what % 4 == 2 && hooks + 2 <= REREAD_LIMIT;
		bool set_back = (what & 32) && !vanishing && !stamp_set_back;
		stamp_set_back = stamp_set_back || set_back;
		Build *b = this;
		if (what % 4 == 0) {
			churn_names.insert(std::string(n.begin(), n.end()));
			churn_homes.insert(where);
		}
		memreg::on_call(prefix, nth, [b, what, where, n, set_back, vanishing] {
			// The key whose entries change, and its time before.
			memreg::Key *at = where;
			if (what % 4 == 1)
				at = b->churn_values.empty() ? nullptr : b->churn_values.back().first;
			else if (what % 4 == 3)
				at = b->churn_keys.empty() ? nullptr : b->churn_keys.back()->parent;
			if (at == nullptr)
				return;
			uint64_t t = memreg::stamp(at);
			switch (what % 4) {
			case 0:
				memreg::add_value(where, n);
				b->churn_values.push_back({ where, n });
				break;
			case 1:
				memreg::remove_value(at, b->churn_values.back().second);
				b->churn_values.pop_back();
				break;
			case 2:
				if (where->is_link)
					break;
				if (!vanishing) {
					b->churn_keys.push_back(memreg::subkey(where, n));
					break;
				}
				{
					memreg::Key *gone = memreg::subkey(where, n);
					memreg::subkey(gone, u"c");
					memreg::on_call("enumkey " + gone->path + " 0", 1, [gone] {
						memreg::remove(gone);
					});
				}
				break;
			default:
				memreg::remove(b->churn_keys.back());
				b->churn_keys.pop_back();
				break;
			}
			if (set_back)
				memreg::set_stamp(at, t);
		});
		hooks += vanishing ? 2 : 1;
	}

	void op(Input &in)
	{
		memreg::Key *k = pick(in);
		switch (in.byte() % 14) {
		case 0:
		case 1:
			keys.push_back(memreg::subkey(k, name(in, false)));
			break;
		case 2:
		case 3: {
			// Now and then a value a link holds, or one of its type
			// and length, in an ordinary key.
			std::u16string n = name(in, true);
			unsigned t = in.byte() % 16;
			if (t == 1)
				n = u"SymbolicLinkValue";
			else if (t == 2)
				n = u"SymbolicLinkValuf";
			memreg::add_value(k, n, t < 3 ? REG_LINK : REG_SZ);
			break;
		}
		case 4: {
			std::u16string n = name(in, false);
			keys.push_back(memreg::link(k, n, target(in, k)));
			break;
		}
		case 5:
			memreg::deny_open(pick(in, false));
			break;
		case 6:
			memreg::fail_query(pick(in, false));
			break;
		case 7:
			memreg::fail_subkey(k, in.byte() % 4, ERROR_MORE_DATA);
			break;
		case 8:
			memreg::fail_value(k, in.byte() % 4, ERROR_NO_MORE_ITEMS);
			break;
		case 9: {
			// A chain of keys, mostly short.  Now and then it is long,
			// and rarely it reaches the walk's depth bound, 1,024 levels
			// below a root, or passes it.
			unsigned b = in.byte();
			size_t levels = b % 8;
			if (b >= 0xF8) {
				unsigned c = in.byte();
				levels = c >= 250 ? MAX_DEPTH - 4 + (c - 250) : 8 + c;
			}
			for (size_t i = 0; i < levels; i++)
				k = memreg::subkey(k, u"c");
			memreg::add_value(k, u"bottom");
			keys.push_back(k);
			break;
		}
		case 10: {
			// A ladder: keys each holding one or two links to their own
			// child.  Now and then it has rungs enough for the link bound.
			unsigned b = in.byte(), rungs = b >= 0xF0 ? 4 + b % 8 : b % 4,
			    links = 1 + (b >> 3) % 2;
			for (unsigned r = 0; r < rungs; r++) {
				k = memreg::subkey(k, u"x");
				memreg::add_value(k, u"v");
				for (unsigned l = 0; l < links; l++)
					memreg::link(k, std::u16string(1, (char16_t)(u'l' + l)), memreg::real_name(k) + u"\\x");
			}
			keys.push_back(k);
			break;
		}
		case 11:
			if (hooks < REREAD_LIMIT)
				hook(in);
			break;
		case 12: {
			// A last-write time that is recent when the walk starts, or
			// ahead of the clock.
			unsigned b = in.byte();
			uint64_t start = memreg::now() + 1000 * 10000;
			memreg::set_stamp(k, b & 1 ? start + (uint64_t)b * 1000000 : start - b * 1000);
			break;
		}
		default: {
			// Names at the registry's limits, and just past them; and a
			// key with no name, which no registry call makes, so that
			// the walk must not take it for its parent.  Value names
			// that long are the costliest, and the rarest.
			unsigned b = in.byte(), n = (b >> 3) % 3;
			if (b % 8 == 6)
				keys.push_back(memreg::subkey(k, u""));
			else if (b % 8 == 1)
				memreg::add_value(k, std::u16string(16382 + n, alphabet[in.byte() % 16]));
			else
				keys.push_back(memreg::subkey(k, std::u16string(255 + n, u'k')));
			break;
		}
		}
	}
};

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

// How the listing is made: of the five roots, of a key as a root of no
// name, or of a key by its path below its root, or a path no key has.
enum Mode { ROOTS, UNKNOWN_ROOT, BY_PATH, BAD_PATH };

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
		if (k->is_link || k->name.empty())
			return false;
		std::string n;
		for (char16_t c : k->name) {
			if (c == 0 || c > 0x7f)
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

int check_one(const uint8_t *data, size_t size)
{
	static FILE *file = tmpfile();
	Input in = { data, size };
	memreg::reset();
	// The checks need the number of calls alone, and that no call waits.
	memreg::keep_calls(false);
	unsigned flags = in.byte();
	memreg::set_code_page(flags & 1 ? 65001 : 1252);
	memreg::set_values_sorted(flags & 2);
	long long first = flags & 4 ? 2147483645LL : 0;
	bool full = flags & 8;
	bool plain = flags & 16;
	int writes_fail_from = 0;
	if (flags & 32) {
		unsigned w = in.byte();
		if (w & 1)
			memreg::limit_writes(1 + w * 37);
		else
			writes_fail_from = 1 + (int)(w >> 1) % 4;
	}
	if (flags & 64)
		memreg::fail_random();
	// The bytes that choose the listing come first: the registry's take
	// what is left.
	unsigned how = flags & 128 ? in.byte() : 0, which = flags & 128 ? in.byte() : 0;
	Mode mode = (Mode)(how % 4);

	Build b;
	for (HKEY r : { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG })
		b.keys.push_back(memreg::key(r));
	for (int ops = 0; in.n > 0 && ops < 48; ops++)
		b.op(in);
	memreg::advance(1000);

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
	std::string out = full ? std::string() : read_all(fd);
	if (full)
		close(fd);

	if (memreg::sleeps() != 0)
		fail("the walk slept", std::to_string(memreg::sleeps()), "0");
	if (memreg::open_now() != 0 || memreg::bad_closes() != 0)
		fail("keys left open or closed twice", std::to_string(memreg::open_now()), "0");
	if (memreg::call_count() > 64 * (LINK_FOLLOW_LIMIT + 1) * (entries + 8) * (REREAD_LIMIT + 2))
		fail("too many calls", std::to_string(memreg::call_count()), "");
	// On a device that takes no write the walk fails once it has a line
	// to write; values added while it runs may be such lines.
	if (full) {
		if (b.failures == 0 && status != (e.out.empty() ? 0 : -1) && !(b.hooks > 0 && e.out.empty()))
			fail("status on a failing device", std::to_string(status), e.out.empty() ? "0" : "-1");
		return 0;
	}
	// Writes that fail from the nth leave the buffer-fulls before it, which
	// can end within a line.
	if (writes_fail_from > 0) {
		size_t kept = (size_t)(writes_fail_from - 1) * OUTPUT_BUFFER_SIZE;
		if (b.hooks > 0 || b.failures > 0)
			return 0;
		if (status != (e.out.size() > kept ? -1 : 0))
			fail("status when writes fail", std::to_string(status), "");
		if (out != e.out.substr(0, kept))
			fail("the listing is not the model's up to the failed write", out, e.out.substr(0, kept));
		return 0;
	}
	if (out.find('\0') != std::string::npos)
		fail("a NUL byte in the listing", out, e.out);
	std::vector<std::string> got;
	if (!records(out, first, b.hooks > 0 ? &got : nullptr))
		fail("numbers do not run on from the first", out, e.out);
	if (status != 0)
		fail("status", std::to_string(status), "0");
	// A failed call leaves out what it would have read: the rest holds.
	if (b.failures > 0)
		return 0;
	if (b.hooks == 0) {
		if (out != e.out)
			fail("the listing is not the model's", out, e.out);
		return 0;
	}
	// Entries changed while the walk ran: the rest is listed once each.
	std::vector<std::string> want;
	if (!records(e.out, first, &want))
		fail("the model's numbers", e.out, "");
	// A value a change added is listed at most once at each path that
	// reaches its key, while no key met the link bound.
	std::vector<std::string> kept;
	std::map<std::string, int> churn;
	for (std::string &t : got) {
		if (!is_churn(t, b.churn_names))
			kept.push_back(std::move(t));
		else if (++churn[t] > e.walks[t.substr(0, t.rfind('\t'))] && !e.bound_met)
			fail("a line of a value a change added is listed twice at one path", t, "");
	}
	if (!e.bound_met) {
		std::sort(kept.begin(), kept.end());
		std::sort(want.begin(), want.end());
		if (kept != want) {
			std::string k, w;
			for (const std::string &t : kept)
				k += t + "\n";
			for (const std::string &t : want)
				w += t + "\n";
			fail("the lines that never changed are not each listed once", k, w);
		}
	}
	return 0;
}

}

// Each input leaves nothing allocated behind it: a run that frees less than
// it allocates makes libFuzzer look for leaks, which is slow.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	check_one(data, size);
	memreg::reset();
	return 0;
}
