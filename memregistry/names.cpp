/*
 * Names as Wine 8 keeps them: folded for comparison, ordered, and
 * converted to the ANSI code page unit by unit, from the tables measured
 * on Wine (tables.inc).
 */
#include <string.h>

#include <vector>

#include "rooms.h"

namespace memreg {

namespace {

/* The ANSI code page of the narrow calls. */
unsigned code_page = 1252;

struct cp_unit {
	uint16_t unit;
	uint16_t code;	/* one byte, or a lead byte and a trail byte */
};
#include "tables.inc"

/*
 * What each unit converts to in a code page of single and double bytes,
 * as Wine's tables give it: listed, or ASCII and U+00A0 to U+00FF as
 * themselves, or "?".
 */
std::vector<uint16_t> codes(const cp_unit *units, size_t n)
{
	std::vector<uint16_t> codes(65536);
	for (size_t u = 0; u < codes.size(); u++)
		codes[u] = (uint16_t)(u < 0x80 || (u >= 0xA0 && u <= 0xFF) ? u : '?');
	for (size_t i = 0; i < n; i++)
		codes[units[i].unit] = units[i].code;
	return codes;
}

/* The table of a code page of single and double bytes. */
const uint16_t *codes_of(unsigned cp)
{
	static const std::vector<uint16_t> cp1252 = codes(cp1252_units,
	    sizeof(cp1252_units) / sizeof(cp1252_units[0]));
	static const std::vector<uint16_t> cp932 = codes(cp932_units,
	    sizeof(cp932_units) / sizeof(cp932_units[0]));
	return (cp == 932 ? cp932 : cp1252).data();
}

unsigned code_of(unsigned cp, char16_t c)
{
	return codes_of(cp)[c];
}

void put_utf8(std::string &out, uint32_t c)
{
	if (c < 0x80) {
		out += (char)c;
	} else if (c < 0x800) {
		out += (char)(0xC0 | c >> 6);
		out += (char)(0x80 | (c & 0x3F));
	} else if (c < 0x10000) {
		out += (char)(0xE0 | c >> 12);
		out += (char)(0x80 | (c >> 6 & 0x3F));
		out += (char)(0x80 | (c & 0x3F));
	} else {
		out += (char)(0xF0 | c >> 18);
		out += (char)(0x80 | (c >> 12 & 0x3F));
		out += (char)(0x80 | (c >> 6 & 0x3F));
		out += (char)(0x80 | (c & 0x3F));
	}
}

/* Appends name converted to the current code page to out. */
void append_ansi(std::string &out, const char16_t *name, size_t n)
{
	char b[4];
	for (size_t i = 0; i < n;)
		out.append(b, convert_one(name, n, &i, b));
}

}

/* Lower case as Wine's registry takes it, for every unit. */
char16_t lower(char16_t c)
{
	static const std::vector<char16_t> folded = [] {
		std::vector<char16_t> f(65536);
		for (size_t u = 0; u < f.size(); u++)
			f[u] = (char16_t)u;
		for (const fold_run &r : fold_runs)
			for (unsigned u = r.first; u <= r.last; u += r.step)
				f[u] = (char16_t)(u + r.delta);
		return f;
	}();
	return folded[c];
}

/* Names compare in lower case, then by length, as Wine sorts them. */
int compare(const char16_t *a, size_t an, const char16_t *b, size_t bn)
{
	for (size_t i = 0; i < an && i < bn; i++)
		if (lower(a[i]) != lower(b[i]))
			return lower(a[i]) < lower(b[i]) ? -1 : 1;
	return an < bn ? -1 : an > bn;
}

int compare(const std::u16string &a, const std::u16string &b)
{
	return compare(a.data(), a.size(), b.data(), b.size());
}

bool same_name(const std::u16string &a, const std::u16string &b)
{
	return compare(a, b) == 0;
}

/*
 * The bytes of one character, or of a surrogate pair, at in[*i], into out;
 * returns how many.
 */
size_t convert_one(const char16_t *in, size_t n, size_t *i, char out[4])
{
	char16_t c = in[*i];
	/* Every code page here takes ASCII as it stands, and names are mostly ASCII. */
	if (c < 0x80) {
		*i += 1;
		out[0] = (char)c;
		return 1;
	}
	if (code_page == 65001) {
		std::string u;
		if (c >= 0xD800 && c < 0xDC00 && *i + 1 < n &&
		    in[*i + 1] >= 0xDC00 && in[*i + 1] < 0xE000) {
			put_utf8(u, 0x10000 + ((uint32_t)(c - 0xD800) << 10) +
			    (uint32_t)(in[*i + 1] - 0xDC00));
			*i += 2;
		} else {
			put_utf8(u, c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
			*i += 1;
		}
		memcpy(out, u.data(), u.size());
		return u.size();
	}
	*i += 1;
	unsigned code = code_of(code_page, c);
	if (code > 0xFF) {
		out[0] = (char)(code >> 8);
		out[1] = (char)code;
		return 2;
	}
	out[0] = (char)code;
	return 1;
}

/*
 * Converts in[0..n) to the current code page into out, as much as fits in
 * size bytes, a table lookup a unit as the platform's conversion goes;
 * returns the bytes written.
 */
size_t convert(const char16_t *in, size_t n, char *out, size_t size)
{
	const uint16_t *table = code_page == 65001 ? nullptr : codes_of(code_page);
	size_t used = 0, i = 0;
	while (i < n) {
		char16_t c = in[i];
		if (c < 0x80 && used < size) {
			out[used++] = (char)c;
			i++;
			continue;
		}
		char bytes[4];
		size_t k;
		if (table != nullptr && table[c] <= 0xFF) {
			bytes[0] = (char)table[c];
			k = 1;
			i++;
		} else if (table != nullptr) {
			bytes[0] = (char)(table[c] >> 8);
			bytes[1] = (char)table[c];
			k = 2;
			i++;
		} else {
			k = convert_one(in, n, &i, bytes);
		}
		if (used + k > size)
			break;
		memcpy(out + used, bytes, k);
		used += k;
	}
	return used;
}

/* Bytes of the model code page 1252 as the UTF-16 they stand for. */
std::u16string widen(const std::string &s)
{
	std::u16string w;
	for (unsigned char c : s)
		w += c == 0x80 ? u'\u20AC' : (char16_t)c;
	return w;
}

/* A name for the call log, its NULs shown, appended to out. */
void append_logged(std::string &out, const std::u16string &name)
{
	size_t i = 0, j;
	while (i < name.size()) {
		for (j = i; j < name.size() && name[j] != 0; j++)
			;
		append_ansi(out, name.data() + i, j - i);
		if (j < name.size()) {
			out += "<NUL>";
			j++;
		}
		i = j;
	}
}

std::string ansi(const std::u16string &name)
{
	std::string out;
	append_ansi(out, name.data(), name.size());
	return out;
}

void set_code_page(unsigned cp) { code_page = cp; }
void reset_names() { code_page = 1252; }

}
