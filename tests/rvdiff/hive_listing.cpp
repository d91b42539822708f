// A hive's listing by rvhive, for rvdiff's tests: the program itself, run
// on a hive written here (rvhive's library and rvdiff's share names).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hive_listing.h"

std::string list_system_hive(const std::vector<ShapeKey> &shape)
{
	/* In the folder the tests run in: the build's. */
	char d[] = "rvdiff-hive-XXXXXX";
	EXPECT_NE(mkdtemp(d), nullptr);
	const std::string file = std::string(d) + "/SYSTEM";
	EXPECT_TRUE(write_hive(file, shape, "SYSTEM"));
	std::string s;
	FILE *f = popen(("'" RVHIVE_PATH "' '" + file + "'").c_str(), "r");
	EXPECT_NE(f, nullptr);
	char buf[65536];
	size_t n;
	while (f != nullptr && (n = fread(buf, 1, sizeof buf, f)) > 0)
		s.append(buf, n);
	EXPECT_EQ(f != nullptr ? pclose(f) : -1, 0);
	unlink(file.c_str());
	rmdir(d);
	return s;
}
