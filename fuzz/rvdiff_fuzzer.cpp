// rvdiff whole, command line to output, against a model of its own.  An
// input makes two small listings, the second the first with values
// dropped, doubled, replaced and added; their names may hold TABs, line
// feeds and lines forged as a listing's (numbers near the value's own,
// with a leading zero, of any root), and now and then a listing is spoilt
// as no listing is (a NUL, a bare line feed, a byte-order mark, cut short,
// not numbered from 1).  rvdiff then checks one listing (-c) or compares
// the two, with -x prefixes drawn from the listings' own paths, written to
// a full device now and then, or is given a command line of another shape.
//
// The model enumerates every reading of a listing, the chains of lines
// numbered 1, 2, ... in rising roots that end at the last line line 1 can
// reach: a line every reading takes is sure, one some take in doubt, one
// none takes part of a name.  The check's report is written out from
// those verdicts and must be rvdiff's, byte for byte; the comparison reads
// each listing by its latest reading (the one whose lines, from the last
// back, are each the latest of any reading) and must print exactly the
// values of one listing that the other lacks, as multisets of texts,
// numbers aside, each side in its own order.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "rvdiff.h"

extern int rvdiff_out_fd, rvdiff_err_fd;

namespace {

const char *const roots[] = {
	"HKEY_CURRENT_CONFIG", "HKEY_CLASSES_ROOT", "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS",
};
const char *const short_roots[] = { "HKCC", "HKCR", "HKLM", "HKCU", "HKU" };

[[noreturn]] void fail(const std::string &why)
{
	fprintf(stderr, "%s\n", why.c_str());
	abort();
}

struct Reader {
	const uint8_t *p;
	size_t n;
	unsigned byte() { return n > 0 ? (n--, *p++) : 0; }
};

// A value's text, field 2 TAB field 3, its line feeds as they are.
std::string make_value(Reader &in, int &root)
{
	static const char *const keys[] = { "", "k0", "K0", "zk", "k0\\s", "k\xe9", "Zk\\S", "K\xc9" };
	unsigned b = in.byte(), c = in.byte();
	if (b % 8 == 0)
		root = (int)(c % 5);
	else if (b % 8 == 1 && root < 4)
		root++;
	std::string key = keys[(b >> 3) % 8], name;
	switch (c % 10) {
	case 0: name = "@"; break;
	case 1: name = "v"; break;
	case 2: name = "V"; break;
	case 3: name = b & 64 ? "x,y" : "x\ty"; break;
	case 4: name = "a\nb"; break;
	case 5: name = "\n"; break;
	case 6: name = b & 64 ? "\xc3\xa9" : "\xe9\x80\xff"; break;
	default: {
		// A name that forges a value's line, or the start of one.
		// Now and then two, numbered one after the other in one root.
		unsigned f = in.byte();
		static const char *const numbers[] = { "1", "2", "3", "4", "5", "6", "03", "0", "12" };
		name = "n";
		for (int k = 0; k < (c % 10 == 8 ? 2 : 1); k++)
			name += "\n" + (k == 0 ? std::string(numbers[f % 9]) : std::to_string(atoi(numbers[f % 9]) + 1)) + "\t" +
			    roots[(f >> 4) % 5] + "\\" + keys[(f >> 2) % 3] + (f & 128 ? "\tRun" : "");
		if (c % 10 == 9)
			name += "\n";
	}
	}
	return std::string(roots[root]) + "\\" + key + "\t" + name;
}

std::vector<std::string> make_values(Reader &in)
{
	std::vector<std::string> v;
	int root = 0;
	for (unsigned k = 0, n = in.byte() % 9; k < n; k++)
		v.push_back(make_value(in, root));
	return v;
}

// The second listing's values: the first's, each kept, dropped, doubled,
// replaced or with one put before it.
std::vector<std::string> edit_values(Reader &in, const std::vector<std::string> &old)
{
	std::vector<std::string> v;
	int root = 0;
	for (const std::string &t : old) {
		unsigned op = in.byte() % 10;
		if (op == 3 || op == 4)
			v.push_back(make_value(in, root));
		if (op != 0 && op != 3)
			v.push_back(t);
		if (op == 2)
			v.push_back(t);
	}
	if (in.byte() % 2)
		v.push_back(make_value(in, root));
	return v;
}

// The listing's bytes, each line feed in a name as CR LF; now and then
// spoilt as no listing regvalues writes is.
std::string listing_of(const std::vector<std::string> &values, unsigned spoil)
{
	std::string s;
	for (size_t i = 0; i < values.size(); i++) {
		s += std::to_string(i + 1) + "\t";
		for (char c : values[i])
			s += c == '\n' ? std::string("\r\n") : std::string(1, c);
		s += "\r\n";
	}
	switch (spoil % 32) {
	case 0: return s + "bare\n";
	case 1: return s.empty() ? s : s.substr(0, s.size() - 1 - spoil / 32 % 3);
	case 2: return "\xef\xbb\xbf" + s;
	case 3: return "\xff\xfe" + s;
	case 4: return s + std::string("n\0l\r\n", 5);
	case 5: return "2\t" + std::string(roots[3]) + "\\a\tx\r\n" + s;
	default: return s;
	}
}

struct Head {
	bool is;
	unsigned long number;
	int root;
};

// A line's head as a listing's is made, read by its own simple rule.
Head head_of(const std::string &l)
{
	Head h = { false, 0, 0 };
	size_t i = 0;
	while (i < l.size() && l[i] >= '0' && l[i] <= '9')
		i++;
	if (i == 0 || i > 9 || l[0] == '0' || i >= l.size() || l[i] != '\t')
		return h;
	for (int r = 0; r < 5; r++) {
		std::string want = std::string(roots[r]) + "\\";
		if (l.compare(i + 1, want.size(), want) == 0) {
			h.is = true;
			h.number = strtoul(l.c_str(), nullptr, 10);
			h.root = r;
		}
	}
	return h;
}

// A listing as the model reads it.
struct Model {
	bool whole = false;
	std::vector<std::string> lines;	// without their CR LF
	std::vector<Head> heads;
	size_t last = 0;
	std::vector<int> taken_by;	// how many readings take each line
	int readings = 0;
	std::vector<size_t> latest;	// the latest reading
	std::vector<std::string> values;	// its values' texts, line feeds as CR LF
	size_t in_doubt = 0;

	bool sure(size_t i) const { return taken_by[i] == readings; }
	bool plain() const
	{
		for (size_t i = 0; i < lines.size(); i++)
			if (!sure(i))
				return false;
		return true;
	}
	bool step(size_t from, size_t to) const
	{
		return heads[to].is && heads[to].number == heads[from].number + 1 && heads[to].root >= heads[from].root;
	}
};

bool reachable(const Model &m, size_t i, std::vector<int> &memo)
{
	if (memo[i] >= 0)
		return memo[i];
	bool ok = m.heads[i].is && m.heads[i].number == 1 && i == 0;
	for (size_t j = 0; !ok && j < i; j++)
		ok = m.step(j, i) && reachable(m, j, memo);
	return (memo[i] = ok);
}

// Every chain from line 1 to the last, each counted on the lines it takes,
// and the latest of them kept.
void enumerate(Model &m, std::vector<size_t> &chain)
{
	size_t at = chain.back();
	if (at == m.last) {
		m.readings++;
		for (size_t i : chain)
			m.taken_by[i]++;
		if (m.latest.empty() || std::lexicographical_compare(m.latest.rbegin(), m.latest.rend(), chain.rbegin(), chain.rend()))
			m.latest = chain;
		return;
	}
	for (size_t j = at + 1; j <= m.last; j++)
		if (m.step(at, j)) {
			chain.push_back(j);
			enumerate(m, chain);
			chain.pop_back();
		}
}

Model model_of(const std::string &text)
{
	Model m;
	if (text.find('\0') != std::string::npos || text.compare(0, 2, "\xff\xfe") == 0 ||
	    text.compare(0, 3, "\xef\xbb\xbf") == 0)
		return m;
	for (size_t at = 0, lf; at < text.size(); at = lf + 1) {
		if ((lf = text.find('\n', at)) == std::string::npos || lf == at || text[lf - 1] != '\r')
			return m;
		m.lines.push_back(text.substr(at, lf - 1 - at));
	}
	for (const std::string &l : m.lines)
		m.heads.push_back(head_of(l));
	if (!m.lines.empty() && (!m.heads[0].is || m.heads[0].number != 1))
		return m;
	m.whole = true;
	if (m.lines.empty())
		return m;
	std::vector<int> memo(m.lines.size(), -1);
	for (size_t i = 0; i < m.lines.size(); i++)
		if (reachable(m, i, memo))
			m.last = i;
	m.taken_by.assign(m.lines.size(), 0);
	std::vector<size_t> chain = { 0 };
	enumerate(m, chain);
	for (size_t i = 0; i < m.lines.size(); i++)
		m.in_doubt += m.taken_by[i] > 0 && !m.sure(i);
	for (size_t k = 0; k < m.latest.size(); k++) {
		size_t end = k + 1 < m.latest.size() ? m.latest[k + 1] : m.lines.size();
		std::string t = m.lines[m.latest[k]].substr(m.lines[m.latest[k]].find('\t') + 1);
		for (size_t i = m.latest[k] + 1; i < end; i++)
			t += "\r\n" + m.lines[i];
		m.values.push_back(t);
	}
	return m;
}

// The check's report, written from the model's verdicts.
std::string report_of(const Model &m, const std::string &name)
{
	size_t sure = 0, stretches = 0;
	for (size_t i = 0; i < m.lines.size(); i++)
		sure += m.sure(i);
	if (sure == m.lines.size())
		return name + ": plain: " + std::to_string(m.lines.size()) +
		    (m.lines.empty() ? " lines, no value listed\r\n" :
		    " lines numbered one after another from 1, each a value's own; the last could still end the name of the one before it, as no listing's bytes can tell\r\n");
	std::string body;
	for (size_t i = 1; i < m.lines.size(); i++) {
		if (m.sure(i))
			continue;
		size_t from = i - 1;
		while (i < m.lines.size() && !m.sure(i))
			i++;
		size_t to = i < m.lines.size() ? i : m.lines.size() - 1;
		stretches++;
		body += "lines " + std::to_string(from + 1) + " to " + std::to_string(to + 1) +
		    (to + 1 == m.lines.size() && !m.sure(to) ? " (the end)" : "") + ", from the value numbered " +
		    std::to_string(m.heads[from].number) + ":\r\n";
		for (size_t k = from; k <= to; k++)
			body += std::to_string(k + 1) + (m.sure(k) ? "\ttrue\t" : m.taken_by[k] > 0 ? "\tin doubt\t" : "\tpart of a name\t") +
			    m.lines[k] + "\r\n";
	}
	return name + ": names hold line feeds: " + std::to_string(m.lines.size()) + " lines for " +
	    std::to_string(m.heads[m.last].number) + " values; " + std::to_string(stretches) +
	    (stretches == 1 ? " stretch, " : " stretches, ") + std::to_string(m.in_doubt) +
	    (m.in_doubt > 0 ? " lines in doubt there: read the lines marked \"in doubt\" by hand, as each may be a value's own or the rest of the name before it; every other line is read one way only\r\n" :
	    " lines in doubt there: nothing to read by hand, as every line is read one way only; the stretches show where names hold line feeds\r\n") + body;
}

// A byte of code page 1252 as the registry folds its character: ASCII,
// \xe0 to \xfe but \xf7, and the four letters of 1252's own, to capitals.
char fold(char c)
{
	unsigned char u = (unsigned char)c;
	if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7))
		return (char)(u - 32);
	return u == 0x9A || u == 0x9C || u == 0x9E ? (char)(u - 16) : u == 0xFF ? (char)0x9F : c;
}

std::string folded(const std::string &t)
{
	std::string f = t;
	for (char &c : f)
		c = fold(c);
	return f;
}

struct Prefix {
	bool keep;		// -o, else -x
	std::string given;
};

// Whether a value's text lies below PREFIX: the prefix, its short root
// spelled out and its trailing backslashes gone, begins the text as code
// page 1252 folds it, and a key's backslash or the name's TAB follows.
bool below(const std::string &text, std::string p)
{
	{
		for (int r = 0; r < 5; r++) {
			std::string s = short_roots[r];
			if (p.size() >= s.size() && (p.size() == s.size() || p[s.size()] == '\\')) {
				bool same = true;
				for (size_t k = 0; k < s.size(); k++)
					same = same && fold(p[k]) == s[k];
				if (same) {
					p = roots[r] + p.substr(s.size());
					break;
				}
			}
		}
		while (!p.empty() && p.back() == '\\')
			p.pop_back();
		if (p.size() >= text.size() || (text[p.size()] != '\\' && text[p.size()] != '\t'))
			return false;
		bool same = true;
		for (size_t k = 0; k < p.size(); k++)
			same = same && fold(p[k]) == fold(text[k]);
		return same;
	}
}

// Whether a value is compared: below no -x prefix, and below some -o
// prefix where any is given.
bool compared(const std::string &text, const std::vector<Prefix> &prefixes)
{
	bool keeping = false, kept = false;
	for (const Prefix &p : prefixes) {
		keeping = keeping || p.keep;
		if (below(text, p.given)) {
			if (!p.keep)
				return false;
			kept = true;
		}
	}
	return kept || !keeping;
}

// A prefix from a value's own path: a key on its way, in any case, its
// root now and then by its short name, a backslash after it now and then.
std::string prefix_from(Reader &in, const std::vector<std::string> &values)
{
	unsigned b = in.byte(), c = in.byte();
	if (values.empty() || b % 16 == 0)
		return b & 16 ? "HKCU" : "HKEY_CURRENT_USER\\k0";
	std::string t = values[c % values.size()];
	std::string path = t.substr(0, t.find('\t'));
	std::vector<size_t> cuts = { path.size() };
	for (size_t k = 0; k < path.size(); k++)
		if (path[k] == '\\')
			cuts.push_back(k);
	std::string p = path.substr(0, cuts[(c >> 4) % cuts.size()]);
	if (b & 2)
		for (int r = 0; r < 5; r++)
			if (p.compare(0, strlen(roots[r]), roots[r]) == 0) {
				p = short_roots[r] + p.substr(strlen(roots[r]));
				break;
			}
	for (char &ch : p)
		if ((((ch | 32) >= 'a' && (ch | 32) <= 'z') || (unsigned char)(ch | 32) == 0xE9) && (in.byte() & 1))
			ch ^= 32;
	if (b & 4)
		p += "\\";
	return p;
}

// A file whose bytes rvdiff reads by its name.
struct MemFile {
	int fd;
	char path[64];
};

MemFile mem_file(const char *name)
{
	MemFile f;
	f.fd = memfd_create(name, 0);
	if (f.fd < 0)
		fail("no memfd");
	snprintf(f.path, sizeof(f.path), "/proc/self/fd/%d", f.fd);
	return f;
}

void set_bytes(const MemFile &f, const std::string &s)
{
	if (ftruncate(f.fd, 0) != 0 || lseek(f.fd, 0, SEEK_SET) != 0 ||
	    write(f.fd, s.data(), s.size()) != (ssize_t)s.size())
		fail("cannot write a listing");
}

std::string bytes_of(const MemFile &f)
{
	std::string s;
	char buf[65536];
	ssize_t n;
	for (off_t at = 0; (n = pread(f.fd, buf, sizeof(buf), at)) > 0; at += n)
		s.append(buf, (size_t)n);
	return s;
}

// The changes rvdiff printed, each sign's texts in order: removed, added,
// and for --case the old and new spellings of what changed only in case.
struct Changes {
	std::vector<std::string> removed, added, was, now;
};

bool split_changes(const std::string &out, Changes &c)
{
	std::vector<std::string> *last = nullptr;
	for (size_t at = 0, end; at < out.size(); at = end + 2) {
		if ((end = out.find("\r\n", at)) == std::string::npos || end - at < 2)
			return false;
		char sign = out[at], sep = out[at + 1];
		std::vector<std::string> *side = sign == '-' ? &c.removed : sign == '+' ? &c.added :
		    sign == '<' ? &c.was : sign == '>' ? &c.now : nullptr;
		std::string rest = out.substr(at + 2, end - at - 2);
		if (side == nullptr)
			return false;
		if (sep == '\t') {
			side->push_back(rest);
			last = side;
		} else if (sep == ' ' && last == side) {
			side->back() += "\r\n" + rest;
		} else
			return false;
	}
	return true;
}

// The values of one side the other lacks, each as often as it lacks it:
// the occurrences after as many as the other holds, texts matched as
// code page 1252 folds them.
std::vector<std::string> lacking(const std::vector<std::string> &side, const std::vector<std::string> &other)
{
	std::map<std::string, long> left;
	for (const std::string &t : other)
		left[folded(t)]++;
	std::vector<std::string> out;
	for (const std::string &t : side)
		if (left[folded(t)]-- <= 0)
			out.push_back(t);
	return out;
}

// For --case, the values both hold spelled otherwise, in the new side's
// order: the k-th value of a folded text on one side matches the k-th on
// the other.
void case_changes(const std::vector<std::string> &a, const std::vector<std::string> &b, Changes &c)
{
	std::map<std::string, std::vector<size_t>> of;
	std::map<std::string, size_t> met;
	for (size_t i = 0; i < a.size(); i++)
		of[folded(a[i])].push_back(i);
	for (const std::string &t : b) {
		const std::string f = folded(t);
		const size_t k = met[f]++;
		if (k < of[f].size() && a[of[f][k]] != t) {
			c.was.push_back(a[of[f][k]]);
			c.now.push_back(t);
		}
	}
}

std::vector<std::string> kept(const std::vector<std::string> &values, const std::vector<Prefix> &prefixes)
{
	std::vector<std::string> out;
	for (const std::string &t : values)
		if (compared(t, prefixes))
			out.push_back(t);
	return out;
}

// Whether every byte past ASCII is in UTF-8 as the generator makes it
// (é), 1; some other, 2; none, 0.
int utf8_kind(const std::string &t)
{
	int kind = 0;
	for (size_t i = 0; i < t.size(); i++)
		if ((unsigned char)t[i] >= 0x80) {
			if ((unsigned char)t[i] == 0xC3 && i + 1 < t.size() && ((unsigned char)t[i + 1] & 0xC0) == 0x80 &&
			    (unsigned char)t[i + 1] >= 0x80) {
				kind = 1;
				i++;
			} else
				return 2;
		}
	return kind;
}

// A field as the export writes it from code page 65001: a name's CR LF
// joined back, each byte of no UTF-8 the generator makes as U+FFFD.
std::string utf8_of(const std::string &s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		unsigned char c = (unsigned char)s[i];
		if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
			continue;
		if (c == 0xC3 && i + 1 < s.size() && ((unsigned char)s[i + 1] & 0xC0) == 0x80) {
			out += s.substr(i, 2);
			i++;
		} else
			out += c >= 0x80 ? std::string("\xEF\xBF\xBD") : std::string(1, (char)c);
	}
	return out;
}

// A CSV field, quoted where it holds a quote, a comma, CR or LF.
std::string csv_of(const std::string &raw)
{
	const std::string s = utf8_of(raw);
	if (s.find_first_of("\",\r\n") == std::string::npos)
		return s;
	std::string out = "\"";
	for (char c : s)
		out += c == '"' ? std::string("\"\"") : std::string(1, c);
	return out + "\"";
}

// A JSON string.
std::string json_of(const std::string &raw)
{
	const std::string s = utf8_of(raw);
	std::string out = "\"";
	for (size_t i = 0; i < s.size(); i++) {
		unsigned char c = (unsigned char)s[i];
		if (c >= 0x80) {
			out += (char)c;
		} else if (c == '"' || c == '\\') {
			out += std::string("\\") + (char)c;
		} else if (c == '\n' || c == '\r' || c == '\t') {
			out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
		} else if (c < 0x20) {
			char u[8];
			snprintf(u, sizeof(u), "\\u%04x", c);
			out += u;
		} else {
			out += (char)c;
		}
	}
	return out + "\"";
}

std::string export_of(const Model &m, const std::string &host, bool csv)
{
	std::string out = csv ? "host,number,key,name,in_doubt\r\n" : "";
	for (size_t k = 0; k < m.latest.size(); k++) {
		size_t end = k + 1 < m.latest.size() ? m.latest[k + 1] : m.lines.size();
		bool doubt = false;
		for (size_t i = m.latest[k]; i < end; i++)
			doubt = doubt || (m.taken_by[i] > 0 && !m.sure(i));
		const std::string &t = m.values[k];
		size_t tab = t.find('\t');
		std::string key = tab == std::string::npos ? t : t.substr(0, tab);
		std::string name = tab == std::string::npos ? "" : t.substr(tab + 1);
		const std::string number = std::to_string(m.heads[m.latest[k]].number);
		if (csv)
			out += csv_of(host) + "," + number + "," + csv_of(key) + "," + csv_of(name) + (doubt ? ",1\r\n" : ",0\r\n");
		else
			out += "{\"host\":" + json_of(host) + ",\"number\":" + number + ",\"key\":" + json_of(key) +
			    ",\"name\":" + json_of(name) + (doubt ? ",\"in_doubt\":true}\n" : ",\"in_doubt\":false}\n");
	}
	return out;
}

std::string shown(const std::vector<std::string> &args)
{
	std::string s = "rvdiff";
	for (const std::string &a : args)
		s += " '" + a + "'";
	return s;
}


// The readings rvdiff finds in a listing, line by line, against the
// model's verdicts and its latest reading.
void check_readings(const std::string &text, const Model &m)
{
	struct listing L;
	memset(&L, 0, sizeof(L));
	L.name = "input";
	L.in.fd = L.in.stream = -1;
	L.in.text = (char *)malloc(text.size() + 1);
	memcpy(L.in.text, text.data(), text.size());
	L.in.size = text.size();
	rvdiff_err_fd = -1;
	int st = parse_listing(&L);
	rvdiff_err_fd = 2;
	if ((st == 0) != m.whole)
		fail(m.whole ? "a listing was refused" : "a text that is no listing was taken for one");
	if (st == 0 && L.count != m.lines.size())
		fail("a listing split into " + std::to_string(L.count) + " lines, not " + std::to_string(m.lines.size()));
	if (st == 0 && L.count > 0) {
		if (L.last != m.last)
			fail("the last value's line is " + std::to_string(L.last + 1) + ", not " + std::to_string(m.last + 1));
		size_t k = 0;
		for (size_t i = 0; i < L.count; i++) {
			unsigned char s = L.lines[i].state;
			const char *got = s & L_SURE ? "sure" : s & L_LEADS ? "in doubt" : "part of a name";
			const char *want = m.sure(i) ? "sure" : m.taken_by[i] > 0 ? "in doubt" : "part of a name";
			if (strcmp(got, want) != 0)
				fail("line " + std::to_string(i + 1) + " is " + got + ", not " + want);
			if (s & L_TAKEN) {
				if (k >= m.latest.size() || m.latest[k] != i)
					fail("the comparison's reading takes line " + std::to_string(i + 1) + ", not the latest reading's");
				k++;
			}
		}
		if (k != m.latest.size())
			fail("the comparison's reading is shorter than the latest reading");
	}
	free_listing(&L);
}

// A command line drawn from the input: -c on either file, an export, a
// shape of no command, or the comparison with prefixes.
struct Command {
	std::vector<std::string> args;
	std::vector<Prefix> prefixes;
	int which;		// the file -c or --export reads
	bool spelling = false;	// --case
};

Command command_of(Reader &in, unsigned mode, unsigned flags, const std::string &host, const MemFile *files,
    const std::vector<std::string> &old_values, const std::vector<std::string> &new_values)
{
	Command c;
	c.which = 0;
	if (mode % 8 == 0 || mode % 8 == 1) {
		c.which = mode % 2;
		c.args = { "-c", files[c.which].path };
	} else if (mode % 16 == 3) {
		c.which = (mode >> 4) % 2;
		c.args = { "--export", flags & 16 ? "csv" : "jsonl", "--code-page", "65001", "--host", host, files[c.which].path };
	} else if (mode % 16 == 2) {
		static const std::vector<std::string> bad[] = {
			{}, { "one" }, { "-c" }, { "a", "b", "c" }, { "-x", "a", "b" }, { "-c", "a", "b" }, { "-y", "a", "b" },
			{ "-y", "a" }, { "-x", "Software", "a", "b" }, { "-", "-" }, { "--export", "xml", "a" },
		};
		c.args = bad[(mode >> 4) % 11];
	} else {
		for (unsigned k = 0, n = (mode >> 4) % 3; k < n; k++) {
			c.prefixes.push_back({ (flags >> (4 + k)) % 2 == 1, prefix_from(in, k % 2 ? new_values : old_values) });
			c.args.push_back(c.prefixes.back().keep ? "-o" : "-x");
			c.args.push_back(c.prefixes.back().given);
		}
		if ((c.spelling = (in.byte() & 3) == 1))
			c.args.push_back("--case");
		c.args.push_back(files[0].path);
		c.args.push_back(files[1].path);
	}
	return c;
}

// What rvdiff_main did: its status, what it printed and what it said.
struct Run {
	int status;
	std::string got, said;
};

// Runs rvdiff_main on the command line, its output to out or to a full
// device, and reads back what it wrote.
Run run(const Command &c, MemFile &out, MemFile &err, int full, bool to_full)
{
	// Only output left over is cleared.
	static bool dirty = true;
	if (dirty) {
		set_bytes(out, "");
		set_bytes(err, "");
	}
	std::vector<struct arg> a = { { "rvdiff", nullptr } };
	for (const std::string &s : c.args)
		a.push_back({ s.c_str(), nullptr });
	rvdiff_out_fd = to_full ? full : out.fd;
	rvdiff_err_fd = err.fd;
	Run r;
	r.status = rvdiff_main((int)a.size(), a.data());
	rvdiff_out_fd = 1;
	rvdiff_err_fd = 2;
	r.got = bytes_of(out);
	r.said = bytes_of(err);
	dirty = !r.got.empty() || !r.said.empty();
	return r;
}

// What the model expects of a run: its status, its output where it is
// exact ("changes" where changes are checked apart), and its warnings.
struct Expected {
	int status;
	std::string out;
	std::vector<std::string> warnings;
	bool exact = true;
};

void warn_if_empty(Expected &e, const Model &m, const std::string &path)
{
	if (m.whole && m.lines.empty())
		e.warnings.push_back("rvdiff: warning: " + path + " is empty: no value listed (did the listing fail?)\r\n");
}

// The comparison's expectation; its changes, as multisets of texts, are
// required of what was printed here.
Expected expect_comparison(const Command &c, const Model *m, const std::string *text, const MemFile *files,
    const Run &r, bool to_full)
{
	Expected e;
	const std::vector<std::string> a0 = kept(m[0].values, c.prefixes), a1 = kept(m[1].values, c.prefixes);
	warn_if_empty(e, m[0], files[0].path);
	warn_if_empty(e, m[1], files[1].path);
	const int k0 = utf8_kind(text[0]), k1 = utf8_kind(text[1]);
	if ((k0 == 1 && k1 == 2) || (k0 == 2 && k1 == 1))
		e.warnings.push_back(std::string("rvdiff: warning: ") + files[k0 == 1 ? 0 : 1].path + " is UTF-8 and " +
		    files[k0 == 1 ? 1 : 0].path + " is not: was one re-encoded? Their names past ASCII would all show as removed and added\r\n");
	for (const Prefix &p : c.prefixes) {
		bool matched = false;
		for (int f = 0; f < 2; f++)
			for (const std::string &v : m[f].values)
				matched = matched || below(v, p.given);
		if (!matched)
			e.warnings.push_back(std::string("rvdiff: warning: ") + (p.keep ? "-o " : "-x ") + p.given +
			    " matched no value in either listing\r\n");
	}
	Changes want, got;
	want.removed = lacking(a0, a1);
	want.added = lacking(a1, a0);
	if (c.spelling)
		case_changes(a0, a1, want);
	const bool any = !want.removed.empty() || !want.added.empty() || !want.now.empty();
	e.status = m[0].in_doubt > 0 || m[1].in_doubt > 0 ? 5 : any;
	if (!to_full && (!split_changes(r.got, got) || got.removed != want.removed || got.added != want.added))
		fail(shown(c.args) + ": the changes printed are not the values one listing lacks");
	if (!to_full && (got.was != want.was || got.now != want.now))
		fail(shown(c.args) + ": the changes of case printed are not the values both hold spelled otherwise");
	e.exact = false;
	e.out = any ? "changes" : "";
	return e;
}

Expected expect(const Command &c, const Model *m, const std::string *text, const MemFile *files,
    const std::string &host, const Run &r, bool to_full)
{
	const std::vector<std::string> &args = c.args;
	Expected e;
	if (args.size() == 2 && args[0] == "-c") {
		e.status = !m[c.which].whole ? 4 : !m[c.which].plain();
		if (m[c.which].whole)
			e.out = report_of(m[c.which], files[c.which].path);
		warn_if_empty(e, m[c.which], files[c.which].path);
	} else if (args.size() == 7 && args[0] == "--export") {
		e.status = !m[c.which].whole ? 4 : m[c.which].in_doubt > 0 ? 5 : 0;
		if (m[c.which].whole)
			e.out = export_of(m[c.which], host, args[1] == "csv");
		warn_if_empty(e, m[c.which], files[c.which].path);
		for (const std::string &v : m[c.which].values)
			if (utf8_kind(v) == 2)
				e.warnings.push_back("lacks");
	} else if (args.size() < 2 || args[args.size() - 2] != files[0].path) {
		e.status = 2;
	} else if (!m[0].whole || !m[1].whole) {
		e.status = 4;
	} else {
		e = expect_comparison(c, m, text, files, r, to_full);
	}
	return e;
}

// What is said beside the answer: each warning expected, and for
// statuses 0 and 1 nothing else.
void check_said(const std::vector<std::string> &args, const Expected &e, const std::string &said)
{
	std::string rest = said;
	for (const std::string &w : e.warnings) {
		if (w == "lacks") {
			size_t at = rest.find("bytes the code page has no character for");
			if (at == std::string::npos)
				fail(shown(args) + ": bytes the code page lacks, not said: " + said);
			size_t from = rest.rfind("rvdiff: ", at), to = rest.find("\r\n", at);
			rest.erase(from, to + 2 - from);
			break;
		}
		size_t at = rest.find(w);
		if (at == std::string::npos && e.status != 4)
			fail(shown(args) + ": not said: " + w + "; said: " + said);
		if (at != std::string::npos)
			rest.erase(at, w.size());
	}
	if (e.status <= 1 && !rest.empty())
		fail(shown(args) + ": status " + std::to_string(e.status) + ", yet it said: " + said);
	if (e.status == 5 && said.find("lines in doubt") == std::string::npos)
		fail(shown(args) + ": lines in doubt, not said");
}

// The run against what was expected.
void judge(const Command &c, const Expected &e, const Run &r, bool to_full)
{
	const std::vector<std::string> &args = c.args;
	if (to_full && !e.out.empty()) {
		if (r.status != 3 || r.said.find("the output cannot be written") == std::string::npos)
			fail(shown(args) + " to a full device: status " + std::to_string(r.status) + ", not 3");
		return;
	}
	if (r.status != e.status)
		fail(shown(args) + ": status " + std::to_string(r.status) + ", not " + std::to_string(e.status) + "; said: " + r.said);
	if (e.exact && r.got != e.out)
		fail(shown(args) + ": printed\n" + r.got + "\nnot\n" + e.out);
	if (e.status >= 2 && e.status <= 4 && (r.said.empty() || !r.got.empty()))
		fail(shown(args) + ": status " + std::to_string(e.status) + " with nothing said, or with output");
	check_said(args, e, r.said);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static MemFile files[2] = { mem_file("old"), mem_file("new") }, out = mem_file("out"), err = mem_file("err");
	static int full = open("/dev/full", O_WRONLY);
	Reader in = { data, size };
	const unsigned mode = in.byte(), spoil = in.byte(), flags = in.byte();
	const std::vector<std::string> old_values = make_values(in), new_values = edit_values(in, old_values);
	const std::string text[2] = { listing_of(old_values, spoil), listing_of(new_values, spoil >> 5) };
	const Model m[2] = { model_of(text[0]), model_of(text[1]) };

	check_readings(text[0], m[0]);
	const std::string host = flags & 8 ? "" : "h\"1,";
	const Command c = command_of(in, mode, flags, host, files, old_values, new_values);
	// Only the files the command reads are written.
	for (int f = 0; f < 2; f++)
		if (std::find(c.args.begin(), c.args.end(), files[f].path) != c.args.end())
			set_bytes(files[f], text[f]);
	const bool to_full = flags % 8 == 0;
	const Run r = run(c, out, err, full, to_full);
	judge(c, expect(c, m, text, files, host, r, to_full), r, to_full);
	return 0;
}
