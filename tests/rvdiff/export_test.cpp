// rvdiff's export: each field quoted or escaped exactly as CSV and JSON
// want it, whatever its length and wherever the byte that needs it falls;
// names converted from the listing's code page, or passed through where
// they need no conversion; and a listing that changes while it is
// exported refused.
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rvdiff.h"
#include "run.h"

namespace {

const std::string CSV_HEAD = "host,number,key,name,in_doubt\r\n";

// A field as RFC 4180 wants it: in quotes, a quote doubled, where it
// holds a quote, a comma, a CR or an LF.
std::string csv_field(const std::string &s)
{
	if (s.find_first_of("\",\r\n") == std::string::npos)
		return s;
	std::string q = "\"";
	for (char c : s)
		q += c == '"' ? std::string("\"\"") : std::string(1, c);
	return q + "\"";
}

// A string as JSON wants it: a quote and a backslash escaped, every byte
// below 0x20 escaped, the rest as it is.
std::string json_field(const std::string &s)
{
	static const char hex[] = "0123456789abcdef";
	std::string j = "\"";
	for (unsigned char c : s) {
		if (c == '"' || c == '\\')
			j += std::string("\\") + (char)c;
		else if (c == '\n')
			j += "\\n";
		else if (c == '\r')
			j += "\\r";
		else if (c == '\t')
			j += "\\t";
		else if (c < 0x20)
			j += std::string("\\u00") + hex[c >> 4] + hex[c & 15];
		else
			j += (char)c;
	}
	return j + "\"";
}

// A value's row, its key and name in UTF-8 as a name's line feed is
// joined back.
std::string csv_row(const std::string &host, size_t number, const std::string &key, const std::string &name, bool doubt = false)
{
	return csv_field(host) + "," + std::to_string(number) + "," + csv_field(key) + "," + csv_field(name) + (doubt ? ",1\r\n" : ",0\r\n");
}

std::string json_row(const std::string &host, size_t number, const std::string &key, const std::string &name, bool doubt = false)
{
	return "{\"host\":" + json_field(host) + ",\"number\":" + std::to_string(number) + ",\"key\":" + json_field(key) +
	    ",\"name\":" + json_field(name) + (doubt ? ",\"in_doubt\":true}\n" : ",\"in_doubt\":false}\n");
}

// Both exports of a listing of these texts, in code page cp.
Outcome exported(const std::vector<std::string> &texts, bool csv, const std::string &cp = "1252", const std::string &host = "")
{
	File f(numbered(texts));
	return rvdiff({ "--export", csv ? "csv" : "jsonl", "--host", host, "--code-page", cp, f.path });
}

}

// CSV quotes a field that holds a quote, a comma, a CR or an LF, and no
// other: a CR alone too, at the start, inside and at the end of a key
// and of a name; CR LF in a listing is a name's line feed, joined back.
TEST(Export, QuotesACsvFieldThatHoldsAQuoteACommaACrOrAnLf)
{
	const struct {
		std::string key, name, row;
	} cases[] = {
		{ "a", "plain", ",1,HKEY_CURRENT_USER\\a,plain,0\r\n" },
		{ "a", "a\rb", ",1,HKEY_CURRENT_USER\\a,\"a\rb\",0\r\n" },
		{ "a", "\r", ",1,HKEY_CURRENT_USER\\a,\"\r\",0\r\n" },
		{ "a", "ab\r", ",1,HKEY_CURRENT_USER\\a,\"ab\r\",0\r\n" },
		{ "a\rb", "n", ",1,\"HKEY_CURRENT_USER\\a\rb\",n,0\r\n" },
		{ "a", "a\nb", ",1,HKEY_CURRENT_USER\\a,\"a\nb\",0\r\n" },
		{ "a", "a\r\nb", ",1,HKEY_CURRENT_USER\\a,\"a\r\nb\",0\r\n" },
		{ "a", "q\"", ",1,HKEY_CURRENT_USER\\a,\"q\"\"\",0\r\n" },
		{ "a,b", "n", ",1,\"HKEY_CURRENT_USER\\a,b\",n,0\r\n" },
		{ "a", "tab\tand\x1f\x7f", ",1,HKEY_CURRENT_USER\\a,tab\tand\x1f\x7f,0\r\n" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.row);
		Outcome r = exported({ U + c.key + "\t" + c.name }, true);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, CSV_HEAD + c.row);
		EXPECT_EQ(r.err, "");
	}
}

// JSON Lines escapes each byte below 0x20 (0x1F the last of them), a
// quote and a backslash, in a name, a key and the host; DEL (0x7F) and
// the space are as they are.  A NUL is in no listing: refused, status 4.
TEST(Export, EscapesEveryControlByteInJson)
{
	static const char hex[] = "0123456789abcdef";
	for (int c = 1; c <= 0x7f; c++) {
		if (c > 0x20 && c != '"' && c != '\\' && c != 0x7f)
			continue;
		SCOPED_TRACE(c);
		const std::string b(1, (char)c);
		std::string esc = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : c == '"' ? "\\\"" : c == '\\' ? "\\\\" :
		    c < 0x20 ? std::string("\\u00") + hex[c >> 4] + hex[c & 15] : b;
		// A TAB ends the key: it is tried in the name alone.
		const std::string key = c == '\t' ? "k" : "k" + b + "y";
		const std::string want_key = c == '\t' ? "k" : "k" + esc + "y";
		Outcome r = exported({ U + key + "\tn" + b + "m" }, false, "1252", "h" + b);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "{\"host\":\"h" + esc + "\",\"number\":1,\"key\":\"HKEY_CURRENT_USER\\\\" + want_key +
		    "\",\"name\":\"n" + esc + "m\",\"in_doubt\":false}\n");
	}
	EXPECT_NE(exported({ U + "k\tn\x1f" }, false).out.find("\"name\":\"n\\u001f\""), std::string::npos);
	const std::string with_nul = numbered({ U + "k\tn" + std::string(1, '\0') + "m" });
	File nul(with_nul);
	for (const char *format : { "csv", "jsonl" }) {
		Outcome r = rvdiff({ "--export", format, nul.path });
		EXPECT_EQ(r.status, 4);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "rvdiff: " + nul.path + ": holds a NUL byte at byte " + std::to_string(with_nul.find('\0')) + ", which no listing does\r\n");
	}
}

// Fields of every length about the sizes names are scanned in, the byte
// that must be quoted or escaped at each place in them, or none: each
// written exactly, in both formats.
TEST(Export, WritesAFieldExactlyWhereverTheByteThatNeedsItFalls)
{
	std::vector<std::string> texts;
	std::vector<std::pair<std::string, std::string>> want;
	for (size_t n = 0; n <= 40; n++)
		for (size_t at = 0; at <= n; at++)
			for (const char *special : { "\"", ",", "\\", "\x1f", "\r", "\n", "\xe9" }) {
				if (at == n && special[0] != '"')
					continue;
				std::string name(n, 'a'), key = "Key" + std::string(n % 19, 'k');
				for (size_t i = 0; i < n; i++)
					name[i] = (char)('a' + (i + n) % 26);
				std::string utf8 = name;
				if (at < n) {
					name.replace(at, 1, special);
					utf8.replace(at, 1, special[0] == '\xe9' ? "\xc3\xa9" : special);
				}
				// The same byte in the key, but for a CR LF's place.
				if (special[0] != '\n' && at < n && n % 3 == 0)
					key += special;
				std::string ukey = key;
				if (special[0] == '\xe9' && at < n && n % 3 == 0)
					ukey.replace(ukey.size() - 1, 1, "\xc3\xa9");
				texts.push_back(U + key + "\t" + name);
				want.push_back({ U + ukey, utf8 });
			}
	std::string csv = CSV_HEAD, json;
	for (size_t i = 0; i < want.size(); i++) {
		csv += csv_row("pc", i + 1, want[i].first, want[i].second);
		json += json_row("pc", i + 1, want[i].first, want[i].second);
	}
	Outcome c = exported(texts, true, "1252", "pc"), j = exported(texts, false, "1252", "pc");
	EXPECT_EQ(c.status, 0);
	EXPECT_TRUE(c.out == csv) << c.out.size() << " bytes, not " << csv.size();
	EXPECT_EQ(j.status, 0);
	EXPECT_TRUE(j.out == json) << j.out.size() << " bytes, not " << json.size();
	EXPECT_EQ(c.err, "");
}

// Names are converted from their code page, or go through as they are
// where that gives the same bytes: plain ASCII in a code page that keeps
// it, and well-formed UTF-8 in 65001.  An EBCDIC code page converts even
// ASCII; a key past ASCII is written before the name takes the buffer;
// bytes a code page lacks are U+FFFD, counted.
TEST(Export, ConvertsTheNamesThatNeedItAndNoOthers)
{
	const std::string R = "\xef\xbf\xbd";
	const struct {
		std::string cp, key, name, out_key, out_name;
		size_t lacking;
	} cases[] = {
		{ "1252", "Plain", "name", "Plain", "name", 0 },
		{ "1252", "K\xe9y", "name", "K\xc3\xa9y", "name", 0 },
		{ "1252", "Key", "caf\xe9", "Key", "caf\xc3\xa9", 0 },
		{ "1252", "K\xe9y", "\x80\x81", "K\xc3\xa9y", "\xe2\x82\xac" + R, 1 },
		{ "1252", "Key", "line\n\xe9", "Key", "line\n\xc3\xa9", 0 },
		{ "932", "Key", "\x81\x40", "Key", "\xe3\x80\x80", 0 },
		{ "932", "\x82\xa0", "plain", "\xe3\x81\x82", "plain", 0 },
		{ "65001", "K\xc3\xa9y", "\xf0\x9f\x8c\x8d", "K\xc3\xa9y", "\xf0\x9f\x8c\x8d", 0 },
		{ "65001", "Key", "\xc0\xaf!", "Key", R + R + "!", 2 },
		{ "65001", "Key", "plain", "Key", "plain", 0 },
		// EBCDIC: the root's name too is converted.
		{ "500", "", "\x81\x82", "\xc3\xa7.\xc3\xa1\xc3\x9f^\xc3\xa4\xc3\xad\xc3\xaa\xc3\xaa\xc3\xa1+\xc3\xa8^\xc3\xad\xc3\xab\xc3\xa1\xc3\xaa*", "ab", 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.cp + " " + c.out_name);
		const std::string root = c.cp == "500" ? "" : U;
		for (bool csv : { true, false }) {
			File f(numbered({ U + c.key + "\t" + c.name }));
			Outcome r = rvdiff({ "--export", csv ? "csv" : "jsonl", "--code-page", c.cp, f.path });
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.out, csv ? CSV_HEAD + csv_row("", 1, root + c.out_key, c.out_name) : json_row("", 1, root + c.out_key, c.out_name));
			EXPECT_EQ(r.err, c.lacking == 0 ? "" : "rvdiff: warning: " + f.path + ": " + std::to_string(c.lacking) +
			    " bytes the code page has no character for, written as U+FFFD\r\n");
		}
	}
}

// A listing of many values, far more than a buffer of output, the names
// plain, converted, quoted and escaped, some of several lines: every row
// exactly as it is wanted, in both formats.
TEST(Export, WritesAListingManyBuffersLong)
{
	std::vector<std::string> texts;
	std::vector<std::pair<std::string, std::string>> want;
	for (size_t i = 0; i < 30000; i++) {
		std::string key = (i < 10000 ? M : U) + "Software\\Vendor" + std::to_string(i / 100) + "\\" + std::string(i % 97, 'k');
		std::string name = "value " + std::to_string(i), ukey = key, uname = name;
		if (i % 5 == 1) {
			name += "\xe9";
			uname += "\xc3\xa9";
		}
		if (i % 7 == 2) {
			name += ",\"\n" + std::string(i % 300, 'x');
			uname += ",\"\n" + std::string(i % 300, 'x');
		}
		if (i % 11 == 3) {
			key += "\xe9\x1f";
			ukey += "\xc3\xa9\x1f";
		}
		texts.push_back(key + "\t" + name);
		want.push_back({ ukey, uname });
	}
	std::string csv = CSV_HEAD, json;
	for (size_t i = 0; i < want.size(); i++) {
		csv += csv_row("", i + 1, want[i].first, want[i].second);
		json += json_row("", i + 1, want[i].first, want[i].second);
	}
	Outcome c = exported(texts, true), j = exported(texts, false);
	EXPECT_EQ(c.status, 0) << c.err;
	EXPECT_GT(c.out.size(), (size_t)1 << 20);
	EXPECT_TRUE(c.out == csv) << c.out.size() << " bytes, not " << csv.size();
	EXPECT_EQ(j.status, 0);
	EXPECT_TRUE(j.out == json) << j.out.size() << " bytes, not " << json.size();
}

// A listing that changes once it is read, while it is exported: a byte of
// a value's name (one only in case), of its key, of a name's line after a
// line feed, in each part of a text that is hashed a step apart (the
// first sixteen, the next eight, the last, the sixteen after), its size
// and last write kept, or the file made longer.  The export ends with
// status 3 and says so.
TEST(Export, RefusesAListingThatChangesWhileItIsExported)
{
	const std::string text = numbered({ U + "a\tx", U + "b\tyes", U + "c\tz\nrest", U + "d\tw", U + "e\tvalue", U + "f\\deeper\\still\tlong name" });
	for (const char *format : { "csv", "jsonl" })
		for (size_t at : { text.find("\tyes") + 2, text.find("\tyes") + 1, text.find("b\tyes"), text.find("rest") + 1, text.find("\tw") + 1, text.find("\tx") + 1,
		    text.find("\tvalue") + 2, text.find("still") + 1 })
			for (bool same : { true, false }) {
				SCOPED_TRACE(std::string(format) + (same ? ", size and time kept, byte " : ", size changed, byte ") + std::to_string(at));
				File f(text);
				changed_path = changed_after = f.path;
				changed_at = at;
				keep_size_and_time = same;
				rvdiff_read_hook = change_file;
				Outcome r = rvdiff({ "--export", format, f.path });
				rvdiff_read_hook = nullptr;
				changed_path.clear();
				EXPECT_EQ(r.status, 3);
				EXPECT_NE(r.err.find(f.path + ": changed while it was read"), std::string::npos) << r.err;
			}
}

// The longest values a listing holds, each row far longer than the
// buffer rows are built in: 1,024 levels of 256 units and a name of
// 16,383, units of control bytes and quotes, which grow most when
// escaped and quoted, and of three-byte UTF-8 passed through from 65001.
TEST(Export, WritesTheLongestValuesExactly)
{
	for (const std::string &unit : { std::string("\x1f"), std::string("\""), std::string("\xe4\xb8\xad") }) {
		SCOPED_TRACE(unit.size());
		std::string path;
		for (int level = 0; level < 1024; level++) {
			if (level > 0)
				path += "\\";
			for (int i = 0; i < 256; i++)
				path += unit;
		}
		std::string name;
		for (int i = 0; i < 16383; i++)
			name += unit;
		const std::vector<std::string> texts = { U + "a\tx", U + path + "\t" + name, U + "b\ty" };
		const std::string cp = unit.size() == 3 ? "65001" : "1252";
		Outcome c = exported(texts, true, cp, "h"), j = exported(texts, false, cp, "h");
		EXPECT_EQ(c.status, 0);
		EXPECT_TRUE(c.out == CSV_HEAD + csv_row("h", 1, U + "a", "x") + csv_row("h", 2, U + path, name) + csv_row("h", 3, U + "b", "y"))
		    << c.out.size() << " bytes";
		EXPECT_EQ(j.status, 0);
		EXPECT_TRUE(j.out == json_row("h", 1, U + "a", "x") + json_row("h", 2, U + path, name) + json_row("h", 3, U + "b", "y"))
		    << j.out.size() << " bytes";
	}
}
