// The version resource of regvalues.exe, read back as Windows shows it.
#include "harness.h"

namespace {

std::string version_string(const std::vector<char> &info, const char *name)
{
	char *p = nullptr;
	UINT n = 0;
	// 040904B0 names the string table for US English (0409) in Unicode (04B0, code page 1200);
	// strings stored under another table are not found and come back as "".
	std::string query = std::string("\\StringFileInfo\\040904B0\\") + name;
	if (!VerQueryValueA(info.data(), query.c_str(), (void **)&p, &n) || p == nullptr)
		return "";
	// p points into info's buffer, so the text is copied out up to its first NUL.
	return std::string(p);
}

}

TEST(Version, TheExecutableCarriesTheProjectVersion)
{
	std::string exe = program();
	DWORD handle = 0, size = GetFileVersionInfoSizeA(exe.c_str(), &handle);
	ASSERT_GT(size, 0u);
	std::vector<char> info(size);
	ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, size, info.data()));
	EXPECT_EQ(version_string(info, "FileVersion"), REGVALUES_VERSION);
	EXPECT_EQ(version_string(info, "ProductVersion"), REGVALUES_VERSION);
	EXPECT_EQ(version_string(info, "ProductName"), "regvalues");
	EXPECT_EQ(version_string(info, "OriginalFilename"), "regvalues.exe");
	EXPECT_FALSE(version_string(info, "FileDescription").empty());
	VS_FIXEDFILEINFO *fixed = nullptr;
	UINT n = 0;
	// The root block holds the version as binary numbers, stored apart from the strings above, so
	// the two can disagree.
	ASSERT_TRUE(VerQueryValueA(info.data(), "\\", (void **)&fixed, &n));
	char numbers[64];
	// For 1.2.3, dwFileVersionMS is 0x00010002 and the high word of dwFileVersionLS is 3; the
	// fourth part, its low word, is not compared.
	snprintf(numbers, sizeof numbers, "%lu.%lu.%lu",
	    (unsigned long)HIWORD(fixed->dwFileVersionMS), (unsigned long)LOWORD(fixed->dwFileVersionMS),
	    (unsigned long)HIWORD(fixed->dwFileVersionLS));
	EXPECT_EQ(std::string(numbers), REGVALUES_VERSION);
}
