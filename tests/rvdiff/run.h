// What rvdiff's tests share: rvdiff run on files made from bytes, its
// output and status caught, listings numbered as regvalues writes them,
// and a file changed once it is read.
#ifndef RVDIFF_TESTS_RUN_H
#define RVDIFF_TESTS_RUN_H

#include <sys/stat.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rvdiff.h"

extern int rvdiff_out_fd, rvdiff_err_fd;

struct Outcome {
	int status;
	std::string out, err;
	std::string name;	// of the file checked
};

inline std::string slurp(FILE *f)
{
	std::string s;
	char buf[65536];
	size_t n;
	rewind(f);
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		s.append(buf, n);
	return s;
}

// A file holding bytes, removed when the test ends.
struct File {
	std::string path;
	explicit File(const std::string &bytes)
	{
		char name[] = "/tmp/rvdiff-test-XXXXXX";
		int fd = mkstemp(name);
		EXPECT_GE(fd, 0);
		EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
		close(fd);
		path = name;
	}
	~File() { unlink(path.c_str()); }
};

// rvdiff run on args, its standard output to a file of its own, or to
// out_fd where one is given.
inline Outcome rvdiff(const std::vector<std::string> &args, int out_fd = -1)
{
	FILE *out = tmpfile(), *err = tmpfile();
	std::vector<struct arg> a;
	a.push_back({ "rvdiff", nullptr });
	for (const std::string &s : args)
		a.push_back({ s.c_str(), nullptr });
	rvdiff_out_fd = out_fd >= 0 ? out_fd : fileno(out);
	rvdiff_err_fd = fileno(err);
	Outcome r;
	r.status = rvdiff_main((int)a.size(), a.data());
	rvdiff_out_fd = 1;
	rvdiff_err_fd = 2;
	r.out = slurp(out);
	r.err = slurp(err);
	fclose(out);
	fclose(err);
	return r;
}



// A listing of these texts (field 2, TAB, field 3), numbered from 1, each
// line feed written as CR LF, as regvalues writes it.
inline std::string numbered(const std::vector<std::string> &texts)
{
	std::string s;
	for (size_t i = 0; i < texts.size(); i++) {
		s += std::to_string(i + 1) + "\t";
		for (char c : texts[i])
			s += c == '\n' ? std::string("\r\n") : std::string(1, c);
		s += "\r\n";
	}
	return s;
}

inline const std::string U = "HKEY_CURRENT_USER\\", M = "HKEY_LOCAL_MACHINE\\";


// The file a test changes once the other is read, and how.
inline std::string changed_path, changed_after;
inline size_t changed_at;
inline bool keep_size_and_time;

// Changes the removed value's name by a byte, its size and last write
// kept, or makes the file longer.
inline void change_file(const struct listing *l)
{
	struct stat st;
	if (l->name != changed_after || stat(changed_path.c_str(), &st) != 0)
		return;
	FILE *f = fopen(changed_path.c_str(), keep_size_and_time ? "r+b" : "ab");
	ASSERT_NE(f, nullptr);
	if (keep_size_and_time) {
		fseek(f, (long)changed_at, SEEK_SET);
		fputc('Y', f);
	} else
		fputs("4\tHKEY_USERS\\d\tw\r\n", f);
	fclose(f);
	if (keep_size_and_time) {
		struct timespec times[2] = { st.st_atim, st.st_mtim };
		utimensat(AT_FDCWD, changed_path.c_str(), times, 0);
	}
}

#endif
