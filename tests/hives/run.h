/*
 * rvhive run in the tests' own process as a fresh process would run it:
 * its status, its standard output and its standard error, with no key or
 * hive left open afterwards.
 */
#ifndef RUN_H
#define RUN_H

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memregistry_control.h"
#include "output.h"
#include "rvhive.h"
#include "walk.h"

struct Outcome {
	int status;
	std::string out, err;
};

/* What a temporary file holds; the file is closed. */
inline std::string read_all(FILE *f)
{
	std::string s;
	char buf[65536];
	size_t n;
	rewind(f);
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		s.append(buf, n);
	fclose(f);
	return s;
}

/* Runs rvhive with args, once before has set the in-memory registry's faults. */
inline Outcome run_rvhive(std::vector<std::string> args, const std::function<void()> &before = {})
{
	memreg::reset();
	if (before)
		before();
	line_counter = 0;
	args.insert(args.begin(), "rvhive");
	std::vector<arg> argv;
	for (const std::string &a : args)
		argv.push_back({ a.c_str(), nullptr });
	FILE *out = tmpfile(), *err = tmpfile();
	int saved = dup(2);
	fflush(stderr);
	dup2(fileno(err), 2);
	output_fd = fileno(out);
	int st = rvhive_main((int)argv.size(), argv.data());
	fflush(stderr);
	dup2(saved, 2);
	close(saved);
	output_fd = 1;
	EXPECT_EQ(memreg::open_now(), 0);
	EXPECT_EQ(memreg::hives_open(), 0);
	return { st, read_all(out), read_all(err) };
}

/* Removes what nftw meets, deepest first. */
inline int remove_one(const char *path, const struct stat *, int, struct FTW *)
{
	return remove(path);
}

/* The folder scratch_dir made, taken away with all it holds when the process ends. */
inline std::string &scratch_made()
{
	static std::string d;
	return d;
}

inline void remove_scratch()
{
	if (!scratch_made().empty())
		nftw(scratch_made().c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

/* A folder of this process's own for the files a test writes, in the temporary folder. */
inline std::string scratch_dir(const char *name)
{
	std::string &d = scratch_made();
	if (d.empty()) {
		const char *tmp = getenv("TMPDIR");
		std::string t = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + name + "-XXXXXX";
		if (mkdtemp(&t[0]) == nullptr)
			abort();
		d = t;
		atexit(remove_scratch);
	}
	return d;
}

#endif
