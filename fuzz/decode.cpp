// The decoder of fuzz inputs: a header of settings, then up to 48 ops that
// each make keys, values, links, faults or changes.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include "bounds.h"
#include "decode.h"
#include "shown.h"

namespace {

// Units that the README says something about: NUL, characters outside
// code page 1252, a look-alike beside its letter, a surrogate pair and a
// lone one, TAB, LF, CR, "@" and letters in both cases.
const char16_t alphabet[] = {
	u'a', u'b', u'A', u'x', 0, 0x100, 0x4e2d, 0xD83C, 0xD800, u'\t', u'\n',
	u'\r', u'@', 0xE9, 0xC9, u'B',
};

// How far a unit drawn near the last one lies from it: the distances
// between the cases of a letter in Latin, Greek, Cyrillic, Armenian,
// Glagolitic, circled letters, Georgian, Cherokee and Greek Extended.
const int near[] = {
	1, -1, 0x20, -0x20, 0x50, -0x50, 0x30, -0x30,
	0x1A, -0x1A, 0x1C60, -0x1C60, 0x97D0, -0x97D0, 8, -8,
};

// Blocks of 256 units that fold or convert unlike their neighbours:
// Latin Extended, IPA, Greek, Cyrillic, Armenian, Georgian, Cherokee,
// Latin Extended Additional, Greek Extended, letterlike symbols, enclosed
// letters, Glagolitic and Latin Extended-C, Cyrillic Extended-B and Latin
// Extended-D, Cherokee small letters, private use, and the fullwidth forms
// with the unassigned units at the end of the plane.
const char16_t blocks[] = {
	0x0100, 0x0200, 0x0300, 0x0400, 0x0500, 0x1000, 0x1300, 0x1E00,
	0x1F00, 0x2100, 0x2400, 0x2C00, 0xA600, 0xAB00, 0xE000, 0xFF00,
};

// A key with no name, or one longer than 256 units: no registry call
// makes one, and Wine refuses it.
bool no_call_makes(const std::u16string &name)
{
	return name.empty() || name.size() > KEY_NAME_CHARS;
}

// n units of c.  The library fills a string unit by unit, a loop whose
// every step the fuzzer's coverage traces; copies by halves go by memcpy.
std::u16string repeated(size_t n, char16_t c)
{
	std::u16string s(1, c);
	while (s.size() < n)
		s += s;
	s.resize(n);
	return s;
}

// Whether FUZZ_TRACE asks for what an input builds.
bool tracing()
{
	static const bool on = getenv("FUZZ_TRACE") != nullptr;
	return on;
}


void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void trace(const char *fmt, ...)
{
	va_list ap;
	if (!tracing())
		return;
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	fputc('\n', stderr);
}

// Whether k or a key above it is one no registry call makes.
bool crafted(const memreg::Key *k)
{
	for (; k->parent != nullptr; k = k->parent)
		if (no_call_makes(k->name))
			return true;
	return false;
}

}

memreg::Key *Build::subkey(memreg::Key *parent, const std::u16string &name)
{
	memreg::Key *k = memreg::subkey(parent, name);
	if (mirror != nullptr)
		mirror->subkey(parent, name, k, k == nullptr || crafted(k));
	return k;
}

void Build::value(memreg::Key *key, const std::u16string &name, DWORD type)
{
	memreg::add_value(key, name, type);
	if (mirror != nullptr)
		mirror->value(key, name, type);
}

memreg::Key *Build::link(memreg::Key *parent, const std::u16string &name, const std::u16string &target)
{
	memreg::Key *k = memreg::link(parent, name, target);
	if (mirror != nullptr)
		mirror->link(parent, name, target, k, k == nullptr || crafted(k));
	return k;
}

// A unit from anywhere in UTF-16, near the last one, a high surrogate, or
// one from a block of interest.
char16_t Build::wide_unit(Input &in)
{
	unsigned k = in.byte(), v;
	switch (k % 4) {
	case 0:
		v = in.byte() << 8;
		last_wide = (char16_t)(v | in.byte());
		break;
	case 1:
		last_wide = (char16_t)(last_wide + near[(k >> 2) % 16]);
		break;
	case 2:
		last_wide = (char16_t)(0xD800 + in.byte() * 4 % 0x400);
		break;
	default:
		last_wide = (char16_t)(blocks[(k >> 2) % 16] + in.byte());
		break;
	}
	return last_wide;
}

std::u16string Build::name(Input &in, bool value)
{
	std::u16string s;
	size_t len = in.byte() % 5;
	if (!value && len == 0)
		len = 1;
	for (size_t i = 0; i < len; i++) {
		unsigned b = in.byte();
		if (wide_names && b >= 0x80) {
			char16_t c = wide_unit(in);
			// A backslash in a key's name would make it a path.
			s += !value && c == u'\\' ? u'/' : c;
			// A high surrogate drawn as such gets its low one.
			if (c >= 0xD800 && c < 0xDC00 && b % 2 == 0)
				s += (char16_t)(0xDC00 + (b & 0x3E) * 16 + (c & 0xF));
			continue;
		}
		char16_t c = alphabet[b % (sizeof(alphabet) / sizeof(alphabet[0]))];
		s += c;
		if (c == 0xD83C && b & 0x80)
			s += (char16_t)0xDF0D;
		if (value && b % 32 == 31)
			s += u'\\';
	}
	return s;
}

memreg::Key *Build::pick(Input &in, bool plain)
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
std::u16string Build::target(Input &in, memreg::Key *parent)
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

// One change a hook makes, each time it fires: what the what byte asked
// for, where, named how, and the count of firings a storm's copies share.
struct Change {
	Build *b;
	unsigned what;
	memreg::Key *where;
	std::u16string name;	// of the entry it adds
	bool set_back, vanishing, swap, storm, on_subkeys, later, recase;
	memreg::Key *before;	// what a swap of subkeys takes away
	std::u16string gone, come;	// the names a swap takes away and brings
	std::shared_ptr<int> fires;

	void operator()() const;
	memreg::Key *whose() const;
	void note(memreg::Key *at) const;
	std::u16string named() const;
	void on_values(memreg::Key *at, const std::u16string &n) const;
	void recase_value() const;
	void on_subkeys_of(const std::u16string &n) const;
};

// The key whose entries change: where, or the key the last entry a change
// added lies in; none when there is none.
memreg::Key *Change::whose() const
{
	if (recase)
		return where;
	if (what % 4 == 1)
		return b->churn_values.empty() ? nullptr : b->churn_values.back().first;
	if (what % 4 == 3)
		return b->churn_keys.empty() ? nullptr : b->churn_keys.back()->parent;
	return where;
}

// What the checks are told of a change to at.
void Change::note(memreg::Key *at) const
{
	b->changed.insert(at);
	if (storm)
		b->stormed.insert(at);
	if (storm && !on_subkeys)
		b->stormed_values.insert(at);
	if (!storm)
		b->changed_once.insert(at);
}

// The name of the entry this firing adds: a storm's every change adds one
// of its own.
std::u16string Change::named() const
{
	if (!storm || swap)
		return name;
	int c = b->churn++;
	std::u16string n = name + u"-" + std::u16string(1, (char16_t)(u'a' + c % 26)) +
	    std::u16string(1, (char16_t)(u'a' + c / 26 % 26));
	if (what % 4 == 0)
		b->churn_names.insert(std::string(n.begin(), n.end()));
	return n;
}

// A value where held from the start, of a name with an ASCII letter,
// removed and made again in the other case: where values keep the order
// they were made in, it now comes after the others.
void Change::recase_value() const
{
	for (const memreg::Value &v : where->values) {
		std::u16string other = v.name;
		bool letters = false, again = false;
		for (char16_t &c : other)
			if (c < 0x80 && (c | 32) >= 'a' && (c | 32) <= 'z') {
				c ^= 32;
				letters = true;
			}
		for (const Build::Recased &r : b->recased)
			again = again || (r.key == where && (r.was == v.name || r.is == v.name));
		// Where another value prints as the name comes back, the check
		// could not tell the two apart.
		auto printed = [](const std::u16string &n) { return memreg::ansi(n.substr(0, n.find(u'\0'))); };
		for (const memreg::Value &w : where->values)
			again = again || (&w != &v && printed(w.name) == printed(other));
		if (!letters || again || v.type != REG_SZ ||
		    b->churn_names.count(std::string(v.name.begin(), v.name.end())) != 0)
			continue;
		b->recased.push_back({ where, v.name, other });
		trace("  \"%s\" made again as \"%s\" in %s", shown(v.name).substr(0, 40).c_str(), shown(other).substr(0, 40).c_str(),
		    where->path.c_str());
		memreg::remove_value(where, std::u16string(v.name));
		memreg::add_value(where, other);
		return;
	}
}

// A value added or swapped in where, or the last added removed from at.
void Change::on_values(memreg::Key *at, const std::u16string &n) const
{
	if (recase) {
		recase_value();
	} else if (what % 4 == 1) {
		memreg::remove_value(at, b->churn_values.back().second);
		b->churn_values.pop_back();
	} else if (swap) {
		memreg::remove_value(where, gone);
		memreg::add_value(where, come);
	} else {
		memreg::add_value(where, n);
		b->churn_values.push_back({ where, n });
	}
}

// A subkey added, swapped in, or made to go as it is read, below where; or
// the last added removed.  Keys a change makes can go before the walk
// reaches them.
void Change::on_subkeys_of(const std::u16string &n) const
{
	if (what % 4 == 3) {
		memreg::remove(b->churn_keys.back());
		b->churn_keys.pop_back();
		return;
	}
	if (where->is_link)
		return;
	if (swap) {
		memreg::remove(before);
		b->changed.insert(memreg::subkey(where, come));
	} else if (!vanishing) {
		if (memreg::Key *made = memreg::subkey(where, n)) {
			b->churn_keys.push_back(made);
			b->changed.insert(made);
		}
	} else if (memreg::Key *gone_key = memreg::subkey(where, n)) {
		b->changed.insert(gone_key);
		b->changed.insert(memreg::subkey(gone_key, u"c"));
		memreg::on_call("enumkey " + gone_key->path + " 0", 1, [gone_key] {
			memreg::remove(gone_key);
		});
	}
}

// A storm changes its key at each of its readings, and no more: each of a
// key's readings makes the call at most once but for enumerations, which a
// storm on would multiply the key's entries.
void Change::operator()() const
{
	if (storm && ++*fires > 2 * (REREAD_LIMIT + 2))
		return;
	memreg::Key *at = whose();
	if (at == nullptr)
		return;
	if (later)
		memreg::advance(100);
	note(at);
	uint64_t t = memreg::stamp(at);
	std::u16string n = named();
	if (what % 4 < 2)
		on_values(at, n);
	else
		on_subkeys_of(n);
	// A swap, or a value made again in the other case, leaves the time as
	// it was only where no reading could settle it: within two ticks of
	// the clock, before it or ahead.
	uint64_t tick = memreg::tick(), clock = memreg::now() / tick * tick;
	if (set_back && ((!swap && !recase) || (t + 2 * tick > clock && t <= clock + 2 * tick)))
		memreg::set_stamp(at, t);
}

// A change made at a chosen call while the walk runs, or the call
// failing.  The change's entries are named "!h..." or "~h..." (sorting
// before and after every name of ASCII letters, though "~" sorts before
// any unit past U+007E) and hold no values, so the lines of the rest stay
// as they were.  A change can leave its key's last-write time as it was,
// which the changed count still tells (once: two such changes could leave
// the counts as they were too).  A key added can get a subkey, and be
// removed as the walk reads it.  A swap keeps the counts: an entry
// "!g..." made beforehand goes, and "~g..." comes.  A change can come
// after the clock has moved on, as one made long after its root's walk
// began; and it can be made at every such call, a key that never stops
// changing.
void Build::hook(Input &in)
{
	static const char *const calls[] = {
		"query ", "enumkey ", "enumvalue ", "open ", "queryname ", "reopen ",
	};
	memreg::Key *k = pick(in);
	unsigned call = in.byte() % 6;
	std::string prefix = std::string(calls[call]) + k->path;
	unsigned when = in.byte();
	int nth = 1 + (int)(when % 3);
	unsigned what = in.byte();
	memreg::Key *where = pick(in);
	char16_t letter = (char16_t)(u'a' + churn++ % 26);
	if (as_on_wine) {
		hooks++;
		return;
	}
	if (what & 16) {
		// From a call on: a key whose handle can no longer be queried,
		// or every such call.
		if ((what & 1) && call == 0) {
			memreg::on_call(prefix, nth, [k] { memreg::fail_query(k); });
			if (nth > 1)
				unqueried.push_back(k);
		} else if (what & 1) {
			memreg::on_call(prefix, nth, [prefix] { memreg::fail_call(prefix, -1); });
		} else {
			memreg::fail_call(prefix, nth);
		}
		trace("call %d of \"%s\" fails%s", nth, prefix.c_str(),
		    !(what & 1) ? "" : call == 0 ? ", and every later query of the key" : ", and every later one");
		failures++;
		return;
	}
	Change c{ this, what, where, (what & 4 ? u"!h" : u"~h") + std::u16string(1, letter), false, false,
		(what & 64) && what % 2 == 0 && !where->is_link, (what & 128) && what % 2 == 0, call == 1,
		(when & 0x80) != 0, what % 4 == 1 && (what & 64) && !where->is_link, nullptr,
		u"!g" + std::u16string(1, letter), u"~g" + std::u16string(1, letter), std::make_shared<int>(0) };
	c.vanishing = !c.swap && !c.storm && (what & 8) && what % 4 == 2 && hooks + 2 <= REREAD_LIMIT;
	c.set_back = (what & 32) && !c.vanishing && (c.swap || c.recase || (!c.storm && !stamp_set_back));
	stamp_set_back = stamp_set_back || (c.set_back && !c.swap && !c.recase);
	prepare_swap(c);
	if (what % 4 == 0 || c.storm) {
		churn_names.insert(std::string(c.name.begin(), c.name.end()));
		churn_homes.insert(where);
	}
	// The paths of a key whose value comes back in the other case.
	if (c.recase)
		churn_homes.insert(where);
	static const char *const changes[] = { "a value added to", "the last added value removed from",
		"a subkey added to", "the last added subkey removed from" };
	trace("%s \"%s\"%s: %s %s%s%s%s", c.storm ? "at every call" : ("at call " + std::to_string(nth) + " of").c_str(),
	    prefix.c_str(), c.later ? ", the clock moved on" : "", c.recase ? "a value made again in the other case in" : c.swap ? "a swap in" : c.vanishing ?
	    "a subkey that goes as it is read added to" : changes[what % 4], where->path.c_str(),
	    what % 4 == 0 || what % 4 == 2 ? (" named \"" + shown(c.name) + "\"").c_str() : "",
	    c.set_back ? ", its time set back" : "", c.storm && c.on_subkeys ? " (at subkeys only)" : "");
	// The hook runs copies of the change; the count of firings is shared.
	if (c.storm)
		memreg::on_every_call(prefix, c);
	else
		memreg::on_call(prefix, nth, c);
	hooks += c.vanishing ? 2 : 1;
}

// What a swap takes away, made now: a value, or a subkey (no swap where it
// cannot be made).
void Build::prepare_swap(Change &c)
{
	if (!c.swap)
		return;
	if (c.what % 4 == 0) {
		memreg::add_value(c.where, c.gone);
		churn_names.insert(std::string(c.gone.begin(), c.gone.end()));
		churn_names.insert(std::string(c.come.begin(), c.come.end()));
	} else if ((c.before = memreg::subkey(c.where, c.gone)) == nullptr) {
		c.swap = false;
	} else {
		changed.insert(c.before);
	}
}

void Build::op_subkey(Input &in, memreg::Key *k)
{
	std::u16string n = name(in, false);
	memreg::Key *made = subkey(k, n);
	trace("subkey \"%s\" below %s%s", shown(n).c_str(), k->path.c_str(), made ? "" : ": refused");
	if (made)
		keys.push_back(made);
}

// Now and then a value a link holds, or one of its type and length, in an
// ordinary key.
void Build::op_value(Input &in, memreg::Key *k)
{
	std::u16string n = name(in, true);
	unsigned t = in.byte() % 16;
	if (t == 1)
		n = u"SymbolicLinkValue";
	else if (t == 2)
		n = u"SymbolicLinkValuf";
	value(k, n, t < 3 ? REG_LINK : REG_SZ);
	trace("value \"%s\" of type %s in %s", shown(n).c_str(), t < 3 ? "REG_LINK" : "REG_SZ", k->path.c_str());
}

void Build::op_link(Input &in, memreg::Key *k)
{
	std::u16string n = name(in, false), to = target(in, k);
	memreg::Key *made = link(k, n, to);
	trace("link \"%s\" below %s to \"%s\"%s", shown(n).c_str(), k->path.c_str(), shown(to).c_str(),
	    made ? "" : ": refused");
	if (made)
		keys.push_back(made);
}

// Faults are read as ever, and made only where asked.
void Build::op_fault(Input &in, bool open)
{
	memreg::Key *f = pick(in, false);
	if (!as_on_wine)
		(open ? memreg::deny_open : memreg::fail_query)(f);
	trace("%s %s", open ? "open denied:" : "query fails:", f->path.c_str());
	faults++;
}

void Build::op_entry_fault(Input &in, memreg::Key *k, bool subkey)
{
	DWORD i = in.byte() % 4;
	if (!as_on_wine && subkey)
		memreg::fail_subkey(k, i, ERROR_MORE_DATA);
	else if (!as_on_wine)
		memreg::fail_value(k, i, ERROR_NO_MORE_ITEMS);
	trace("%s %u of %s fails", subkey ? "subkey" : "value", (unsigned)i, k->path.c_str());
	faults++;
}

// A chain of keys, mostly short.  Now and then it is long, and rarely it
// reaches the walk's depth bound, 1,024 levels below a root, or passes it.
void Build::op_chain(Input &in, memreg::Key *k)
{
	unsigned b = in.byte();
	size_t levels = b % 8;
	if (b >= 0xF8) {
		unsigned c = in.byte();
		levels = c >= 250 ? MAX_DEPTH - 4 + (c - 250) : 8 + c;
	}
	for (size_t i = 0; i < levels && k != nullptr; i++)
		k = subkey(k, u"c");
	if (k == nullptr)
		return;
	value(k, u"bottom");
	trace("chain of %u keys c to %s", (unsigned)levels, k->path.c_str());
	keys.push_back(k);
}

// A ladder: keys each holding one or two links to their own child.  Now
// and then it has rungs enough for the link bound.
void Build::op_ladder(Input &in, memreg::Key *k)
{
	unsigned b = in.byte(), rungs = b >= 0xF0 ? 4 + b % 8 : b % 4, links = 1 + (b >> 3) % 2;
	for (unsigned r = 0; r < rungs && k != nullptr; r++) {
		if ((k = subkey(k, u"x")) == nullptr)
			break;
		value(k, u"v");
		for (unsigned l = 0; l < links; l++)
			link(k, std::u16string(1, (char16_t)(u'l' + l)), memreg::real_name(k) + u"\\x");
	}
	trace("ladder of %u rungs with %u links each%s", rungs, links, k != nullptr ? "" : ": cut short");
	if (k != nullptr)
		keys.push_back(k);
}

// A last-write time that is recent when the walk starts, ahead of the
// clock, or exactly two ticks before it, the last that is settled.
void Build::op_stamp(Input &in, memreg::Key *k)
{
	unsigned b = in.byte();
	uint64_t start = memreg::now() + 1000 * 10000, tick = memreg::tick();
	memreg::set_stamp(k, b == 0 ? start / tick * tick - 2 * tick :
	    b & 1 ? start + (uint64_t)b * 1000000 : start - b * 1000);
	trace("time of %s %s", k->path.c_str(), b == 0 ? "two ticks before the clock" :
	    b & 1 ? "ahead of the clock" : "just before the clock");
}

// Names at the registry's limits, and just past them; and a key with no
// name, which no registry call makes, so that the walk must not take it
// for its parent.  Value names that long are the costliest, and the
// rarest.
void Build::op_limits(Input &in, memreg::Key *k)
{
	unsigned b = in.byte(), n = (b >> 3) % 3;
	memreg::Key *made = nullptr;
	if (b % 8 == 6)
		made = subkey(k, u"");
	else if (b % 8 == 1)
		value(k, repeated(16382 + n, alphabet[in.byte() % 16]));
	else
		made = subkey(k, repeated(255 + n, u'k'));
	trace("%s of %u units below %s", b % 8 == 6 ? "a key" : b % 8 == 1 ? "a value" : "a key",
	    b % 8 == 6 ? 0 : b % 8 == 1 ? 16382 + n : 255 + n, k->path.c_str());
	if (made != nullptr)
		keys.push_back(made);
}

// One op: a key byte, an op byte, and the op's own bytes (decode.h).
void Build::op(Input &in)
{
	memreg::Key *k = pick(in);
	unsigned op = in.byte() % 14;
	switch (op) {
	case 0: case 1: op_subkey(in, k); break;
	case 2: case 3: op_value(in, k); break;
	case 4: op_link(in, k); break;
	case 5: case 6: op_fault(in, op == 5); break;
	case 7: case 8: op_entry_fault(in, k, op == 7); break;
	case 9: op_chain(in, k); break;
	case 10: op_ladder(in, k); break;
	case 11:
		if (hooks < REREAD_LIMIT)
			hook(in);
		break;
	case 12: op_stamp(in, k); break;
	default: op_limits(in, k); break;
	}
}

const HKEY input_roots[5] = {
	HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG,
};

Header decode(Input &in, Build &b)
{
	Header h;
	unsigned flags = in.byte();
	memreg::set_code_page(flags & 1 ? 65001 : 1252);
	memreg::set_values_sorted((flags & 2) || b.as_on_wine);
	h.first = flags & 4 ? 2147483645LL : 0;
	h.full = flags & 8;
	h.plain = flags & 16;
	if (flags & 32) {
		unsigned w = in.byte();
		if (w & 1)
			memreg::limit_writes(1 + w * 37);
		else
			h.writes_fail_from = 1 + (int)(w >> 1) % 4;
	}
	if (flags & 64)
		memreg::fail_random();
	// The bytes that choose the listing come first: the registry's take
	// what is left.
	h.how = flags & 128 ? in.byte() : 0;
	h.which = flags & 128 ? in.byte() : 0;
	h.mode = (Mode)(h.how % 4);
	b.wide_names = h.how & 0x10;
	if (h.how & 0x20)
		memreg::set_code_page(932);
	if (h.how & 0x40) {
		unsigned a = in.byte();
		h.allocs_fail_from = 1 + (int)(a % 64);
		h.allocs_fail_once = a & 0x40;
	}

	if (b.mirror != nullptr)
		b.mirror->top(memreg::key(input_roots[0])->parent);
	for (HKEY r : input_roots) {
		memreg::Key *k = memreg::key(r);
		if (b.mirror != nullptr)
			b.mirror->subkey(k->parent, k->name, k, false);
		b.keys.push_back(k);
	}
	trace("code page %u, values %s, numbers from %lld%s%s%s, mode %d", flags & 1 ? 65001 : h.how & 0x20 ? 932 : 1252,
	    (flags & 2) || b.as_on_wine ? "sorted" : "as made", h.first, h.full ? ", a full device" : "",
	    h.plain ? ", checks off" : "", h.writes_fail_from ? ", writes failing" : "", (int)h.mode);
	if (h.allocs_fail_from > 0)
		trace("allocations fail from the %dth%s", h.allocs_fail_from, h.allocs_fail_once ? ", that one only" : "");
	for (int ops = 0; in.n > 0 && ops < 48; ops++)
		b.op(in);
	memreg::advance(1000);
	return h;
}

namespace {

void crafted_below(memreg::Key *k, std::vector<memreg::Key *> *found)
{
	for (const auto &s : k->subkeys) {
		if (no_call_makes(s->name))
			found->push_back(s.get());
		else
			crafted_below(s.get(), found);
	}
}

}

bool leave_out_crafted()
{
	std::vector<memreg::Key *> found;
	crafted_below(memreg::key(HKEY_CURRENT_USER)->parent, &found);
	for (memreg::Key *k : found)
		memreg::remove(k);
	return !found.empty();
}

bool decode_as_on_wine(Input &in, Build &b, unsigned code_page)
{
	memreg::reset();
	memreg::keep_calls(false);
	b.as_on_wine = true;
	decode(in, b);
	bool crafted = leave_out_crafted();
	memreg::set_code_page(code_page);
	return crafted;
}

void ask_wide_names(std::vector<uint8_t> &input)
{
	if (input.size() < 3)
		input.resize(3);
	input[0] |= 128;
	input[input[0] & 32 ? 2 : 1] |= 0x10;
}
