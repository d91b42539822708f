// rvdiff's readings of a listing against every reading there is: an input
// makes a small listing, its lines values' first lines (a number near the
// last, a root) or the rest of a name (TABs, bytes past ASCII, a number
// and a path as a forged line has them), or now and then bytes no listing
// holds.  Every reading is enumerated, the chains of lines numbered 1, 2,
// ... in rising roots that end at the last line line 1 can reach; a line
// every reading takes must be sure, one some take in doubt, one none
// takes part of a name; and the reading the comparison takes must be one.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "rvdiff.h"

namespace {

const char *const roots[] = {
	"HKEY_CURRENT_CONFIG", "HKEY_CLASSES_ROOT", "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS",
};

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
		if (l.compare(i + 1, want.size(), want) == 0 && l.size() > i + want.size()) {
			h.is = true;
			h.number = strtoul(l.c_str(), nullptr, 10);
			h.root = r;
		}
	}
	return h;
}

std::vector<Head> heads;
std::vector<int> taken_by;	// how many readings take each line
int readings;

bool step(size_t from, size_t to)
{
	return heads[to].is && heads[to].number == heads[from].number + 1 && heads[to].root >= heads[from].root;
}

bool reachable(size_t i, std::vector<int> &memo)
{
	if (memo[i] >= 0)
		return memo[i];
	bool ok = heads[i].is && heads[i].number == 1 && i == 0;
	for (size_t j = 0; !ok && j < i; j++)
		ok = step(j, i) && reachable(j, memo);
	return (memo[i] = ok);
}

// Every chain from line 1 to line end, counted on each line it takes.
void enumerate(size_t at, size_t end, std::vector<size_t> &chain)
{
	if (at == end) {
		readings++;
		for (size_t i : chain)
			taken_by[i]++;
		return;
	}
	for (size_t j = at + 1; j <= end; j++)
		if (step(at, j)) {
			chain.push_back(j);
			enumerate(j, end, chain);
			chain.pop_back();
		}
}

struct Reader {
	const uint8_t *p;
	size_t n;
	unsigned byte() { return n > 0 ? (n--, *p++) : 0; }
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	Reader in = { data, size };
	std::vector<std::string> lines;
	std::string text;
	unsigned number = 0, count = 1 + in.byte() % 14;
	for (unsigned k = 0; k < count; k++) {
		unsigned kind = in.byte(), b = in.byte();
		std::string l;
		if (kind % 8 < 4) {
			// A value's line: the next number, or one near it.
			number = kind % 8 == 0 ? number + 1 : kind % 8 == 1 ? number : kind % 8 == 2 ? number + 2 : 1 + b % 6;
			if (number == 0)
				number = 1;
			l = std::to_string(number) + "\t" + roots[b % 5] + "\\k" + std::to_string(b % 3) + (b & 64 ? "\tv" : "");
		} else if (kind % 8 < 7) {
			static const char *const rests[] = { "", "x\ty", "\xe9\x80\xff", "\t", "0\tHKEY_USERS\\a", "12", "\tHKEY_USERS\\x" };
			l = rests[b % 7];
			if (kind % 8 == 6)
				l = std::to_string(1 + b % 8) + "\t" + roots[(b >> 3) % 5] + "\\forged\tRun";
		} else {
			// Bytes no listing holds, now and then.
			static const char *const bad[] = { "a\nb", "", "\xff\xfe", "cut" };
			l = b % 4 == 1 ? std::string("n\0ul", 4) : bad[b % 4];
			if (b % 4 == 3 && k + 1 == count) {
				text += l;
				break;
			}
		}
		lines.push_back(l);
		text += l + "\r\n";
	}

	struct listing L;
	memset(&L, 0, sizeof(L));
	L.name = "input";
	L.text = (char *)malloc(text.size() + 1);
	memcpy(L.text, text.data(), text.size());
	L.size = text.size();
	int st = parse_listing(&L);

	bool clean = text.find('\0') == std::string::npos && text.compare(0, 2, "\xff\xfe") != 0 &&
	    (text.empty() || text.compare(text.size() - 2, 2, "\r\n") == 0);
	for (const std::string &l : lines)
		clean = clean && l.find('\n') == std::string::npos;
	heads.clear();
	for (const std::string &l : lines)
		heads.push_back(head_of(l));
	if (!clean || lines.empty() || !heads[0].is || heads[0].number != 1) {
		if (st == 0 && !lines.empty()) {
			fprintf(stderr, "a text that is no listing was taken for one\n");
			abort();
		}
		free_listing(&L);
		return 0;
	}
	if (st != 0 || L.count != lines.size()) {
		fprintf(stderr, "a listing was refused (%d), or split into %zu lines, not %zu\n", st, L.count, lines.size());
		abort();
	}
	std::vector<int> memo(lines.size(), -1);
	size_t last = 0;
	for (size_t i = 0; i < lines.size(); i++)
		if (reachable(i, memo))
			last = i;
	taken_by.assign(lines.size(), 0);
	readings = 0;
	std::vector<size_t> chain = { 0 };
	enumerate(0, last, chain);
	if (L.last != last || readings == 0) {
		fprintf(stderr, "the last value's line is %zu, not %zu\n", L.last, last);
		abort();
	}
	for (size_t i = 0; i < lines.size(); i++) {
		unsigned char s = L.lines[i].state;
		const char *got = s & L_SURE ? "sure" : s & L_LEADS ? "in doubt" : "part of a name";
		const char *want = taken_by[i] == readings ? "sure" : taken_by[i] > 0 ? "in doubt" : "part of a name";
		if (strcmp(got, want) != 0) {
			fprintf(stderr, "line %zu is %s, not %s (%d of %d readings take it)\n", i + 1, got, want, taken_by[i], readings);
			abort();
		}
	}
	size_t prev = 0;
	for (size_t i = 1; i < lines.size(); i++)
		if (L.lines[i].state & L_TAKEN) {
			if (!step(prev, i) || i > last) {
				fprintf(stderr, "the comparison's reading takes line %zu after %zu\n", i + 1, prev + 1);
				abort();
			}
			prev = i;
		}
	if (prev != last) {
		fprintf(stderr, "the comparison's reading ends at line %zu, not %zu\n", prev + 1, last + 1);
		abort();
	}
	free_listing(&L);
	return 0;
}
