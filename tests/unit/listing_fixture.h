// A fresh in-memory registry for each test, and the listing's bytes
// captured in a temporary file.
#ifndef LISTING_FIXTURE_H
#define LISTING_FIXTURE_H

#include <stdio.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "memregistry_control.h"
#include "output.h"
#include "roots.h"
#include "walk.h"

class Listing : public ::testing::Test {
protected:
	void SetUp() override
	{
		file_ = tmpfile();
		ASSERT_NE(file_, nullptr);
		output_fd = fileno(file_);
		restart();
	}

	// An empty registry, an empty output file and numbering from 1.
	void restart()
	{
		expect_no_sleep();
		memreg::reset();
		line_counter = 0;
		ASSERT_EQ(ftruncate(fileno(file_), 0), 0);
		ASSERT_EQ(lseek(fileno(file_), 0, SEEK_SET), 0);
	}

	// No listing waits: no writer can make it sleep.
	static void expect_no_sleep()
	{
		for (const std::string &c : memreg::calls())
			EXPECT_NE(c.compare(0, 6, "sleep "), 0) << c;
	}

	// Every test leaves no key open, closes nothing twice, never sleeps,
	// and writes past no block of the heap.
	void TearDown() override
	{
		expect_no_sleep();
		EXPECT_EQ(memreg::heap_overruns(), 0);
		EXPECT_EQ(memreg::open_now(), 0);
		EXPECT_EQ(memreg::bad_closes(), 0);
		output_fd = 1;
		fclose(file_);
		memreg::reset();
	}

	// Lists the five roots and returns what was written, the registry last
	// written a second before.
	std::string list()
	{
		memreg::advance(1000);
		EXPECT_EQ(list_roots(), 0);
		return written();
	}

	std::string written()
	{
		std::string out;
		char buf[65536];
		ssize_t n;
		for (off_t at = 0; (n = pread(output_fd, buf, sizeof buf, at)) > 0; at += n)
			out.append(buf, (size_t)n);
		return out;
	}

	FILE *file_ = nullptr;
};

// Compares listings without printing megabytes when they differ.
#define EXPECT_BYTES(got, expected) \
	EXPECT_PRED_FORMAT2(same_bytes, got, expected)

inline ::testing::AssertionResult same_bytes(const char *, const char *,
    const std::string &got, const std::string &expected)
{
	if (got == expected)
		return ::testing::AssertionSuccess();
	size_t at = 0;
	while (at < got.size() && at < expected.size() && got[at] == expected[at])
		at++;
	size_t from = at > 40 ? at - 40 : 0;
	return ::testing::AssertionFailure()
	    << "got " << got.size() << " bytes, expected " << expected.size()
	    << "; first difference at byte " << at << "\n  got:      "
	    << ::testing::PrintToString(got.substr(from, 80))
	    << "\n  expected: "
	    << ::testing::PrintToString(expected.substr(from, 80));
}

// How many calls made of the in-memory registry begin with prefix.
inline int count_calls(const std::string &prefix)
{
	int n = 0;
	for (const std::string &c : memreg::calls())
		n += c.compare(0, prefix.size(), prefix) == 0;
	return n;
}

// One value line as the listing writes it.
inline std::string line(int n, const std::string &key, const std::string &name)
{
	return std::to_string(n) + "\t" + key + "\t" + name + "\r\n";
}

#endif
