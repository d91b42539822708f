// A name as the fuzzer's traces and messages show it: printable ASCII as it
// is, a backslash doubled, every other unit as \uXXXX, and a run of eight
// or more of one unit as {N*unit}.
#ifndef FUZZ_SHOWN_H
#define FUZZ_SHOWN_H

#include <stdio.h>

#include <string>

inline std::string shown(const std::u16string &s)
{
	std::string out;
	char b[32];
	size_t i = 0;
	while (i < s.size()) {
		size_t run = 1;
		while (i + run < s.size() && s[i + run] == s[i] && run < 100000)
			run++;
		if (run >= 8) {
			snprintf(b, sizeof b, "{%zu*", run);
			out += b;
		}
		char16_t c = s[i];
		if (c >= 0x20 && c < 0x7F && c != '\\' && c != '{') {
			out += (char)c;
		} else {
			snprintf(b, sizeof b, c == '\\' ? "\\\\" : "\\u%04X", (unsigned)c);
			out += b;
		}
		if (run >= 8) {
			out += '}';
			i += run;
		} else {
			i++;
		}
	}
	return out;
}

#endif
