#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ansi.h"

// A name of plain ASCII takes one way through the copy for each band of
// lengths (blocks of sixteen units, two halves of eight or of four, a unit
// at a time below four).  Each length is copied from a heap buffer it
// fills exactly into one it fills exactly, so that under the sanitizer a
// unit read or a byte written outside them fails; a unit past ASCII at the
// name's end stops the copy before it.
TEST(PlainAscii, ReadsAndWritesNothingOutsideANameOfAnyLength)
{
	for (DWORD n = 1; n <= 40; n++)
		for (bool past : { false, true }) {
			SCOPED_TRACE(std::to_string(n) + (past ? " units, the last past ASCII" : " units"));
			std::unique_ptr<WCHAR[]> name(new WCHAR[n]);
			std::unique_ptr<char[]> out(new char[n]);
			std::string want;
			for (DWORD i = 0; i < n; i++) {
				name[i] = (WCHAR)('A' + i % 26 + (i % 3 == 0 ? 32 : 0));
				want += (char)name[i];
			}
			if (past) {
				name[n - 1] = 0xe9;
				want.pop_back();
			}
			ASSERT_EQ(plain_ascii(out.get(), name.get(), n), (DWORD)want.size());
			EXPECT_EQ(std::string(out.get(), want.size()), want);
		}
}
