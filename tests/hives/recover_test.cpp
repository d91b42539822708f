/*
 * rvhive on dirty hives: a real one with its two logs listed exactly as
 * independent recoveries list it, and one case for each rule of recovery
 * from logs this directory's log writer makes from hives written with
 * hivex.  After every run the hive and its logs are as they were: their
 * bytes, their times, and nothing new beside them.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hivex.h>

#include "logwriter.h"
#include "maker.h"
#include "memregistry_control.h"
#include "output.h"
#include "recover.h"
#include "run.h"
#include "rvhive.h"

namespace {


std::string bytes_of(const std::string &file)
{
	std::ifstream f(file, std::ios::binary);
	std::ostringstream s;
	s << f.rdbuf();
	return s.str();
}

void write_bytes(const std::string &file, const std::string &b)
{
	std::ofstream(file, std::ios::binary | std::ios::trunc) << b;
}

std::string folder()
{
	return scratch_dir("rvhive-recover");
}

/* A fresh folder for one case's files. */
std::string case_dir(const std::string &name)
{
	std::string d = folder() + "/" + name;
	mkdir(d.c_str(), 0700);
	return d;
}

std::set<std::string> names_in(const std::string &d)
{
	std::set<std::string> s;
	DIR *dp = opendir(d.c_str());
	for (struct dirent *e; dp != nullptr && (e = readdir(dp)) != nullptr;)
		s.insert(e->d_name);
	if (dp != nullptr)
		closedir(dp);
	return s;
}

/* A folder's files as they stand: names, bytes and times. */
struct Snapshot {
	std::set<std::string> names;
	std::vector<std::string> bytes;
	std::vector<struct stat> st;
};

Snapshot snapshot(const std::string &d)
{
	Snapshot s;
	s.names = names_in(d);
	for (const std::string &n : s.names) {
		std::string f = d + "/" + n;
		struct stat st;
		stat(f.c_str(), &st);
		/* A sparse file of hundreds of MB is held by its size and times. */
		s.bytes.push_back(S_ISREG(st.st_mode) && st.st_size < (16 << 20) ? bytes_of(f) : "");
		/*
		 * Its access time set before its last change, so that any read
		 * that does not keep it (the system's relatime) shows.
		 */
		struct timespec t[2] = { st.st_mtim, { 0, UTIME_OMIT } };
		t[0].tv_sec -= 10;
		utimensat(AT_FDCWD, f.c_str(), t, 0);
		stat(f.c_str(), &st);
		s.st.push_back(st);
	}
	return s;
}

/*
 * Whether access times are held too: a hive that needs no recovery is
 * read by hivex itself, which does not keep them.
 */
bool keep_atime = true;

void expect_unchanged(const std::string &d, const Snapshot &was)
{
	/* The times first: listing the folder and reading the files here would change them. */
	size_t i = 0;
	for (const std::string &n : was.names) {
		struct stat st;
		ASSERT_EQ(stat((d + "/" + n).c_str(), &st), 0);
		const struct stat &w = was.st[i];
		EXPECT_EQ(st.st_size, w.st_size) << n;
		EXPECT_EQ(st.st_mtim.tv_sec, w.st_mtim.tv_sec) << n;
		EXPECT_EQ(st.st_mtim.tv_nsec, w.st_mtim.tv_nsec) << n;
		EXPECT_EQ(st.st_ctim.tv_nsec, w.st_ctim.tv_nsec) << n;
		if (keep_atime) {
			EXPECT_EQ(st.st_atim.tv_nsec, w.st_atim.tv_nsec) << n << ": read with its access time changed";
		}
		i++;
	}
	EXPECT_EQ(names_in(d), was.names) << "files left or taken in " << d;
	i = 0;
	for (const std::string &n : was.names) {
		if (!was.bytes[i].empty()) {
			EXPECT_TRUE(bytes_of(d + "/" + n) == was.bytes[i]) << n << " was written";
		}
		i++;
	}
}

/* Runs rvhive as a fresh process would, and holds every file in d unchanged by it. */
Outcome rvhive(std::vector<std::string> args, const std::string &d = "")
{
	Snapshot was;
	if (!d.empty())
		was = snapshot(d);
	Outcome r = run_rvhive(std::move(args));
	if (!d.empty())
		expect_unchanged(d, was);
	return r;
}

size_t lines(const std::string &s)
{
	size_t n = 0;
	for (size_t at = 0; (at = s.find("\r\n", at)) != std::string::npos; at += 2)
		n++;
	return n;
}

/* The real hive's files, unpacked into the build. */
std::string data(const std::string &name)
{
	return bytes_of(std::string(RECOVER_DATA) + "/" + name);
}

const char *const REAL_LOG1 = "transactions_ntuser.dat.log1", *const REAL_LOG2 = "transactions_ntuser.dat.log2";

/* A folder of the real hive and its logs, under the names given. */
std::string real_dir(const std::string &name, const char *hive, const char *log1, const char *log2)
{
	std::string d = case_dir("real-" + name);
	write_bytes(d + "/" + hive, data("transactions_NTUSER.DAT"));
	write_bytes(d + "/" + log1, data(REAL_LOG1));
	write_bytes(d + "/" + log2, data(REAL_LOG2));
	return d;
}

}

TEST(Recover, TheRealHiveWithBothLogsListsAsIndependentRecoveriesDo)
{
	const std::string want = data("transactions_NTUSER.recovered.txt");
	ASSERT_EQ(lines(want), 4695u);
	/* The logs' names as Windows leaves them, swapped, and in other cases. */
	struct {
		const char *name, *hive, *log1, *log2;
	} cases[] = {
		{ "as-left", "NTUSER.DAT", "ntuser.dat.LOG1", "ntuser.dat.LOG2" },
		{ "swapped", "NTUSER.DAT", "ntuser.dat.LOG2", "ntuser.dat.LOG1" },
		{ "upper", "NTUSER.DAT", "NTUSER.DAT.LOG1", "NTUSER.DAT.LOG2" },
		{ "lower", "ntuser.dat", "NtUser.Dat.log2", "NTUSER.dat.Log1" },
	};
	for (const auto &c : cases) {
		std::string d = real_dir(c.name, c.hive, c.log1, c.log2);
		Outcome r = rvhive({ d + "/" + c.hive }, d);
		EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
		EXPECT_TRUE(r.out == want) << c.name << ": " << lines(r.out) << " lines";
		EXPECT_NE(r.err.find("rvhive: " + d + "/" + c.hive + ": is dirty (its sequence numbers are 567 and "
		    "566): listed with its logs applied\n"), std::string::npos) << r.err;
		EXPECT_NE(r.err.find(": applied: 23 entries, numbered 566 to 588, 132 pages\n"), std::string::npos) << r.err;
		EXPECT_NE(r.err.find(": not applied: its entries, from 562, are older than the hive's 566\n"),
		    std::string::npos) << r.err;
	}
	/* Given with --log, in either order, from another folder. */
	std::string d = folder() + "/real-as-left";
	for (int swap = 0; swap < 2; swap++) {
		std::string a = d + "/ntuser.dat.LOG1", b = d + "/ntuser.dat.LOG2";
		Outcome r = rvhive({ "--log", swap ? b : a, "--log", swap ? a : b, d + "/NTUSER.DAT", "HKCU" }, d);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(r.out == want);
	}
}

/* The image in a temporary file, as Windows loads it: the same lines, and the file gone after. */
TEST(Recover, TheRealHiveRecoveredIntoATemporaryFileAsOnWindows)
{
	std::string d = real_dir("on-disk", "NTUSER.DAT", "ntuser.dat.LOG1", "ntuser.dat.LOG2");
	std::string tmp = case_dir("tmp");
	const char *was = getenv("TMPDIR");
	std::string saved = was != nullptr ? was : "";
	setenv("TMPDIR", tmp.c_str(), 1);
	image_on_disk = 1;
	Outcome r = rvhive({ d + "/NTUSER.DAT" }, d);
	image_on_disk = 0;
	if (was != nullptr)
		setenv("TMPDIR", saved.c_str(), 1);
	else
		unsetenv("TMPDIR");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(r.out == data("transactions_NTUSER.recovered.txt"));
	EXPECT_EQ(names_in(tmp), (std::set<std::string>{ ".", ".." }));
}

TEST(Recover, TheRealHiveWithoutItsLogsSaysSoAndEndsDirty)
{
	std::string d = case_dir("real-alone");
	write_bytes(d + "/NTUSER.DAT", data("transactions_NTUSER.DAT"));
	Outcome alone = rvhive({ d + "/NTUSER.DAT" }, d);
	EXPECT_EQ(alone.status, HV_DIRTY);
	EXPECT_EQ(lines(alone.out), 4119u);
	EXPECT_EQ(alone.err, "rvhive: " + d + "/NTUSER.DAT: is dirty (its sequence numbers are 567 and 566) and no "
	    "log of it is beside it (.LOG1, .LOG2 or .LOG): listed as its file stands, without the changes only its "
	    "logs hold\n");
	/* --no-logs lists the same with its logs beside it, and warns. */
	d = real_dir("no-logs", "NTUSER.DAT", "ntuser.dat.LOG1", "ntuser.dat.LOG2");
	Outcome r = rvhive({ "--no-logs", d + "/NTUSER.DAT" }, d);
	EXPECT_EQ(r.status, HV_DIRTY);
	EXPECT_TRUE(r.out == alone.out);
	EXPECT_EQ(r.err, "rvhive: " + d + "/NTUSER.DAT: is dirty (its sequence numbers are 567 and 566): listed as "
	    "its file stands (--no-logs), without the changes only its logs hold\n");
	/* Only the stale log: nothing of it applies, and that is said. */
	d = case_dir("real-stale");
	write_bytes(d + "/NTUSER.DAT", data("transactions_NTUSER.DAT"));
	write_bytes(d + "/NTUSER.DAT.LOG2", data(REAL_LOG2));
	r = rvhive({ d + "/NTUSER.DAT" }, d);
	EXPECT_EQ(r.status, HV_DIRTY);
	EXPECT_TRUE(r.out == alone.out);
	EXPECT_NE(r.err.find("is listed only as far as its logs recover it: no log holds its entries from 566\n"),
	    std::string::npos) << r.err;
}

namespace {

/* A hive's bytes changed with hivex: keys added, each with values. */
std::string changed(const std::string &hive, const std::vector<ShapeKey> &add)
{
	std::string f = folder() + "/changing";
	write_bytes(f, hive);
	hive_h *h = hivex_open(f.c_str(), HIVEX_OPEN_WRITE);
	EXPECT_NE(h, nullptr);
	static char four[4];
	for (const ShapeKey &k : add) {
		hive_node_h n = hivex_node_get_child(h, hivex_root(h), k.path.c_str());
		if (n == 0)
			n = hivex_node_add_child(h, hivex_root(h), k.path.c_str());
		std::vector<hive_set_value> v;
		for (const std::string &name : k.values)
			v.push_back({ const_cast<char *>(name.c_str()), hive_t_REG_DWORD, 4, four });
		EXPECT_EQ(hivex_node_set_values(h, n, v.size(), v.data(), 0), 0);
	}
	EXPECT_EQ(hivex_commit(h, nullptr, 0), 0);
	hivex_close(h);
	return bytes_of(f);
}

/*
 * Three states of one hive: a, then b with a key more, then c grown by
 * many keys more; the primary is a, dirty at sequence numbers 11 and 10,
 * and its logs' entries 10 and 11 lead to b and c.
 */
struct States {
	std::string a, b, c, primary;
	Entry e1, e2, whole;	/* whole: from a to c at once, numbered 11 */
	std::string want_a, want_b, want_c;
};

std::string listing(const std::string &hive)
{
	std::string f = folder() + "/clean";
	write_bytes(f, hive);
	Outcome r = rvhive({ f, "HKLM\\T" });
	EXPECT_EQ(r.status, 0) << r.err;
	return r.out;
}

const States &states()
{
	static States s;
	if (!s.a.empty())
		return s;
	std::string f = folder() + "/a";
	std::string why;
	EXPECT_TRUE(write_hive(f, { { "base", { "one", "two" } } }, "T.DAT", &why)) << why;
	s.a = bytes_of(f);
	s.b = changed(s.a, { { "base", { "one", "two", "three" } }, { "added", { "new" } } });
	std::vector<ShapeKey> many;
	for (int i = 0; i < 300; i++)
		many.push_back({ "grown " + std::to_string(i), { "value " + std::to_string(i) } });
	s.c = changed(s.b, many);
	EXPECT_GT(bins_of(s.c), bins_of(s.b));
	s.primary = with_sequence(s.a, 11, 10);
	s.e1 = { 10, bins_of(s.b), changed_pages(s.a, s.b) };
	s.e2 = { 11, bins_of(s.c), changed_pages(s.b, s.c) };
	s.whole = { 11, bins_of(s.c), changed_pages(s.a, s.c) };
	s.want_a = listing(s.a);
	s.want_b = listing(s.b);
	s.want_c = listing(s.c);
	EXPECT_NE(s.want_a, s.want_b);
	EXPECT_NE(s.want_b, s.want_c);
	return s;
}

/* One synthetic case: the hive's bytes, its logs' names and bytes, and what it lists. */
struct Case {
	const char *name;
	std::string hive;
	std::vector<std::pair<std::string, std::string>> logs;
	const std::string *want;
	int status;
	const char *says;
};

void run_case(const Case &c)
{
	std::string d = case_dir(c.name);
	write_bytes(d + "/T.DAT", c.hive);
	for (const auto &l : c.logs)
		write_bytes(d + "/" + l.first, l.second);
	Outcome r = rvhive({ d + "/T.DAT", "HKLM\\T" }, d);
	EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
	if (c.want != nullptr) {
		EXPECT_TRUE(r.out == *c.want) << c.name << ": " << r.err << "listed:\n" << r.out;
	}
	EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
}

/* An entry's bytes changed at an offset, its hashes then put right or not. */
std::string entry_with(const Entry &e, size_t at, uint32_t v, bool hashes)
{
	std::string b = entry_bytes(e);
	set32(b, at, v);
	if (hashes)
		rehash(b);
	return b;
}

/* A log whose header's sequence numbers differ, its checksum right: written in part. */
std::string log_unequal(std::string log)
{
	set32(log, 8, le32_at(log, 4) - 1);
	fix_checksum(log);
	return log;
}

std::string log_of(const std::string &hive, uint32_t start, const std::vector<std::string> &entries)
{
	std::string b = new_log(hive, start, {});
	for (const std::string &e : entries)
		b += e;
	return b;
}

}

TEST(Recover, AppliesNewFormatEntriesByTheirRules)
{
	const States &s = states();
	const std::string &p = s.primary;
	std::string e1 = entry_bytes(s.e1), e2 = entry_bytes(s.e2);
	Entry e3 = { 12, bins_of(s.c), {} };
	Entry old = { 9, bins_of(s.b), changed_pages(s.a, s.b) };
	std::string hash1 = e2, hash2 = e2;
	hash1[hash1.size() - 1] ^= 1;	/* a page's byte: Hash-1 fails */
	hash2[16] ^= 0x10;		/* the bins' size: Hash-2 fails */
	std::vector<Case> cases = {
		{ "one-log", p, { { "T.DAT.LOG1", log_of(p, 10, { e1, e2 }) } }, &s.want_c, 0,
		    "T.DAT.LOG1: applied: 2 entries, numbered 10 to 11, " },
		{ "split", p, { { "T.DAT.LOG1", log_of(p, 10, { e1 }) }, { "T.DAT.LOG2", log_of(p, 11, { e2 }) } },
		    &s.want_c, 0, "T.DAT.LOG2: applied: 1 entry, numbered 11 to 11" },
		{ "split-swapped", p, { { "T.DAT.LOG1", log_of(p, 11, { e2 }) }, { "T.DAT.LOG2", log_of(p, 10, { e1 }) } },
		    &s.want_c, 0, "T.DAT.LOG2: applied: 1 entry, numbered 10 to 10" },
		/* The second log repeats the first's entry before its own. */
		{ "overlap", p, { { "T.DAT.LOG1", log_of(p, 10, { e1 }) }, { "T.DAT.LOG2", log_of(p, 10, { e1, e2 }) } },
		    &s.want_c, 0, "listed with its logs applied" },
		/* Older entries after a log's own end it: they were applied before. */
		{ "old-after", p, { { "T.DAT.LOG1", log_of(p, 10, { e1, e2, entry_bytes(old) }) } }, &s.want_c, 0,
		    "numbered 10 to 11" },
		{ "stale-log", p, { { "T.DAT.LOG1", log_of(p, 10, { e1, e2 }) }, { "T.DAT.LOG2", log_of(p, 9, { entry_bytes(old) }) } },
		    &s.want_c, 0, "T.DAT.LOG2: not applied: its entries, from 9, are older than the hive's 10" },
		{ "old-entry-first", p, { { "T.DAT.LOG1", log_of(p, 10, { entry_bytes(old), e1 }) } }, &s.want_a, HV_DIRTY,
		    "T.DAT.LOG1: not applied: its first entry is numbered 9, its header 10" },
		/* A log that breaks off, and the other goes on from the entry after its last. */
		{ "broken-then-other", p, { { "T.DAT.LOG1", log_of(p, 10, { e1, hash1 }) }, { "T.DAT.LOG2", log_of(p, 11, { e2 }) } },
		    &s.want_c, 0, "T.DAT.LOG2: applied: 1 entry, numbered 11 to 11" },
		{ "gap", p, { { "T.DAT.LOG1", log_of(p, 10, { e1 }) }, { "T.DAT.LOG2", log_of(p, 12, { entry_bytes(e3) }) } },
		    &s.want_b, HV_DIRTY, "T.DAT.LOG2: not applied: a gap: entry 11 is in no log, the next is 12" },
		{ "gap-in-log", p, { { "T.DAT.LOG1", log_of(p, 10, { e1, entry_bytes(e3) }) } }, &s.want_b, HV_DIRTY,
		    "then a gap: entry 11 is in no log, the next is 12" },
		{ "missing-first", p, { { "T.DAT.LOG2", log_of(p, 11, { entry_bytes(s.whole) }) } }, &s.want_c, HV_DIRTY,
		    "entries 10 to 10 are in no log" },
		{ "hash-1", p, { { "T.DAT.LOG1", log_of(p, 10, { e1, hash1 }) } }, &s.want_b, HV_DIRTY,
		    "fails its hash of pages" },
		{ "hash-2", p, { { "T.DAT.LOG1", log_of(p, 10, { e1, hash2 }) } }, &s.want_b, HV_DIRTY,
		    "fails its hash of header" },
		{ "bins-not-4096", p, { { "T.DAT.LOG1", log_of(p, 10, { e1, entry_with(s.e2, 16, bins_of(s.c) + 512, true) }) } },
		    &s.want_b, HV_DIRTY, "not a multiple of 4096" },
		{ "size-odd", p, { { "T.DAT.LOG1", log_of(p, 10, { e1, entry_with(s.e2, 4, (uint32_t)e2.size() - 8, false) }) } },
		    &s.want_b, HV_DIRTY, "not a multiple of 512" },
		{ "cut-short", p, { { "T.DAT.LOG1", log_of(p, 10, { e1, e2 }).substr(0, 512 + e1.size() + e2.size() / 2) } },
		    &s.want_b, HV_DIRTY, "past the log's end" },
		{ "random", p, { { "T.DAT.LOG1", std::string(4096, '\x5a') } }, &s.want_a, HV_DIRTY,
		    "T.DAT.LOG1: not applied: it is no log: it does not begin as one" },
		{ "empty", p, { { "T.DAT.LOG", "" } }, &s.want_a, HV_DIRTY, "T.DAT.LOG: not applied: it is no log" },
		{ "log-unequal", p, { { "T.DAT.LOG1", log_unequal(log_of(p, 10, { e1, e2 })) } }, &s.want_a, HV_DIRTY,
		    "T.DAT.LOG1: not applied: it is no sound log: its header's sequence numbers differ" },
		{ "huge-size", p, { { "T.DAT.LOG1", log_of(p, 10, { e1, entry_with(s.e2, 4, 0xFFFFFE00, false) }) } },
		    &s.want_b, HV_DIRTY, "claims 4294966784 bytes, past the log's end" },
		{ "huge-count", p, { { "T.DAT.LOG1", log_of(p, 10, { e1, entry_with(s.e2, 20, 0x40000000, true) }) } },
		    &s.want_b, HV_DIRTY, "counts 1073741824 pages, more than it holds" },
		{ "huge-bins", p, { { "T.DAT.LOG1", log_of(p, 10, { e1, entry_with(s.e2, 16, 0x80000000, true) }) } },
		    &s.want_b, HV_DIRTY, "gives 2147483648 bytes of bins, past the limit" },
		/* A page far past the hive, its hashes sound. */
		{ "page-past", p, { { "T.DAT.LOG1", log_of(p, 10, { e1, entry_with(s.e2, 40, 0x7FFFF000, true) }) } },
		    &s.want_b, HV_DIRTY, "has a page at 0x7ffff000 of 4096 bytes, past its bins" },
		{ "page-at-end", p, { { "T.DAT.LOG1", log_of(p, 10, { e1, entry_with(s.e2, 40, bins_of(s.c), true) }) } },
		    &s.want_b, HV_DIRTY, "past its bins" },
		{ "page-size-past", p, { { "T.DAT.LOG1", log_of(p, 10, { e1, entry_with(s.e2, 44, 0xFFFFF000, true) }) } },
		    &s.want_b, HV_DIRTY, "past its bins" },
	};
	for (const Case &c : cases)
		run_case(c);
}

TEST(Recover, MakesADirtyBinThatIsNotSoundAnEmptyOne)
{
	const States &s = states();
	/* The first bin c adds, its header broken in the entry, the entry's hashes sound. */
	Entry e = s.e2;
	size_t k = 0;
	while (k < e.pages.size() && e.pages[k].first != bins_of(s.b))
		k++;
	ASSERT_LT(k, e.pages.size());
	ASSERT_EQ(e.pages[k].second.substr(0, 4), "hbin");
	e.pages[k].second[0] = 'X';
	std::string d = case_dir("dummy-bin");
	write_bytes(d + "/T.DAT", s.primary);
	write_bytes(d + "/T.DAT.LOG1", log_of(s.primary, 10, { entry_bytes(s.e1), entry_bytes(e) }));
	Outcome r = rvhive({ d + "/T.DAT", "HKLM\\T" }, d);
	/*
	 * Recovery goes on, as Windows's does; what the bin held is lost (the
	 * top key's list of subkeys among it), and the hive listed as damaged.
	 */
	EXPECT_EQ(r.status, HV_DAMAGED) << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_NE(r.err.find("listed with its logs applied"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("is damaged, and is listed in part: 1 lists and 0 keys or values could not be read"),
	    std::string::npos) << r.err;
}

TEST(Recover, TakesABrokenHeaderFromTheLogOfTheLatestEntriesAlone)
{
	const States &s = states();
	/* The header's checksum wrong: the first log, broken, is not even read for entries. */
	std::string broken = s.primary;
	broken[0x40] ^= 1;
	broken[0x24] ^= 0x40;	/* its top key's cell too, which only the log's header gives right */
	std::string e1 = entry_bytes(s.e1), bad = e1;
	bad[100] ^= 1;
	Case c = { "broken-header", broken,
		{ { "T.DAT.LOG1", log_of(s.primary, 10, { bad }) }, { "T.DAT.LOG2", new_log(s.primary, 11, { s.whole }) } },
		&s.want_c, 0, "T.DAT.LOG1: not applied: the hive's header is broken, so only the log of the latest "
		    "entries is used" };
	run_case(c);
	/* The same logs with a sound header: the broken entry is read, and said. */
	c.name = "sound-header";
	c.hive = s.primary;
	c.status = HV_DIRTY;
	c.says = "entries 10 to 10 are in no log";
	run_case(c);
	/* A dirty hive its loader refuses ends with the highest status: 7. */
	std::string nobin = s.primary;
	memcpy(&nobin[4096], "nbih", 4);
	std::string none;
	run_case({ "refused-dirty", nobin, {}, &none, HV_DIRTY, "is no hive that can be read" });
	/* No log to take it from: no hive, as before. */
	c = { "broken-alone", broken, {}, &none, HV_NO_HIVE, "the checksum of its header is wrong" };
	keep_atime = false;
	run_case(c);
	keep_atime = true;
}

TEST(Recover, RefusesALogOfAnotherHive)
{
	const States &s = states();
	/* Both hives with identifiers, as Windows gives them; the log's is another's. */
	std::string p = s.primary;
	for (int i = 0; i < 16; i++)
		p[112 + i] = p[128 + i] = (char)(0x10 + i);
	fix_checksum(p);
	std::string other = p;
	other[112] = other[128] = 0x7F;
	fix_checksum(other);
	std::string e1 = entry_bytes(s.e1), e2 = entry_bytes(s.e2);
	run_case({ "foreign", p, { { "T.DAT.LOG1", log_of(other, 10, { e1, e2 }) } }, &s.want_a, HV_DIRTY,
	    "T.DAT.LOG1: not applied: it is a log of another hive" });
	run_case({ "own", p, { { "T.DAT.LOG1", log_of(p, 10, { e1, e2 }) } }, &s.want_c, 0, "applied: 2 entries" });
}

TEST(Recover, AppliesAnOldFormatLogByItsBitmap)
{
	const States &s = states();
	std::string p = s.primary;
	std::string log = old_log(p, s.c);
	run_case({ "old", p, { { "T.DAT.LOG1", log } }, &s.want_c, 0, "T.DAT.LOG1: applied: " });
	/* Of another time: not this hive's. */
	std::string other = log;
	other[12] ^= 1;
	fix_checksum(other);
	run_case({ "old-foreign", p, { { "T.DAT.LOG1", other } }, &s.want_a, HV_DIRTY,
	    "T.DAT.LOG1: not applied: its last-written time is not the hive's" });
	/* A bin in its pages that is not sound stops it there. */
	std::string bad = log;
	size_t bin = bad.find("hbin", 1024);
	ASSERT_NE(bin, std::string::npos);
	set32(bad, bin + 8, 100);
	run_case({ "old-bad-bin", p, { { "T.DAT.LOG1", bad } }, &s.want_a, HV_DIRTY, "T.DAT.LOG1: not applied: its bin at 0 is not sound" });
	/* Cut short in its pages. */
	run_case({ "old-cut", p, { { "T.DAT.LOG1", log.substr(0, log.size() - 512) } }, nullptr, HV_DIRTY,
	    "it is cut short" });
	/* Of two sound logs of the hive's time, a later one (LOG2, cumulative) is used. */
	std::string later = old_log(p, s.b);
	set32(later, 12, le32_at(later, 12) + 1);
	fix_checksum(later);
	run_case({ "old-two", p, { { "T.DAT.LOG1", log }, { "T.DAT.LOG2", later } }, &s.want_b, 0,
	    "T.DAT.LOG1: not applied: the other log is more recent" });
}

TEST(Recover, TakesLogsOnlyAsItsCommandLineSays)
{
	const States &s = states();
	std::string d = case_dir("options");
	write_bytes(d + "/T.DAT", s.primary);
	write_bytes(d + "/elsewhere", log_of(s.primary, 10, { entry_bytes(s.e1), entry_bytes(s.e2) }));
	/* --log names a log of the file after it; none are looked for beside it then. */
	write_bytes(d + "/T.DAT.LOG1", "junk");
	Outcome r = rvhive({ "--log", d + "/elsewhere", d + "/T.DAT", "HKLM\\T" }, d);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(r.out == s.want_c);
	EXPECT_EQ(r.err.find("junk"), std::string::npos);
	/* Among the options, and after them. */
	r = rvhive({ "--log", d + "/elsewhere", "--code-page", "65001", d + "/T.DAT", "HKLM\\T" }, d);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(r.out == s.want_c);
	/* The second file takes only its own. */
	r = rvhive({ "--log", d + "/elsewhere", d + "/T.DAT", "HKLM\\T", d + "/T.DAT", "HKLM\\U" }, d);
	EXPECT_EQ(r.status, HV_DIRTY);
	EXPECT_TRUE(r.out.substr(0, s.want_c.size()) == s.want_c);
	EXPECT_NE(r.err.find(d + "/T.DAT.LOG1: not applied: it is no log"), std::string::npos) << r.err;
	r = rvhive({ "--log", d + "/missing", d + "/T.DAT", "HKLM\\T" }, d);
	EXPECT_EQ(r.status, HV_DIRTY);
	/* A log given that cannot be read may hold what the others lack. */
	r = rvhive({ "--log", d + "/elsewhere", "--log", d + "/missing", d + "/T.DAT", "HKLM\\T" }, d);
	EXPECT_EQ(r.status, HV_DIRTY);
	EXPECT_TRUE(r.out == s.want_c);
	EXPECT_NE(r.err.find(d + "/missing: not applied: it cannot be read: No such file or directory"), std::string::npos);
	struct {
		std::vector<std::string> args;
		const char *says;
	} bad[] = {
		{ { d + "/T.DAT", "--log" }, "--log needs a log file" },
		{ { d + "/T.DAT", "--log", d + "/elsewhere" }, "--log " },
		{ { "--no-logs", "--log", d + "/elsewhere", d + "/T.DAT" }, "--log is not taken with --no-logs" },
		{ { "--log", d + "/elsewhere", "--no-logs", d + "/T.DAT" }, "--log is not taken with --no-logs" },
	};
	for (const auto &c : bad) {
		r = rvhive(c.args, d);
		EXPECT_EQ(r.status, HV_USAGE);
		EXPECT_EQ(r.out, "");
		EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
	}
	/* A log larger than recovery reads, sparse so that it costs no disk. */
	std::string big = d + "/big";
	write_bytes(big, log_of(s.primary, 10, { entry_bytes(s.e1) }));
	ASSERT_EQ(truncate(big.c_str(), (off_t)600 << 20), 0);
	r = rvhive({ "--log", big, d + "/T.DAT", "HKLM\\T" }, d);
	EXPECT_EQ(r.status, HV_DIRTY);
	EXPECT_TRUE(r.out == s.want_a);
	EXPECT_NE(r.err.find(big + ": not applied: it is larger than the 512 MiB a log may be"), std::string::npos) << r.err;
	/* A clean hive's logs are not read: it lists as it stands, silently. */
	write_bytes(d + "/T.DAT", s.a);
	keep_atime = false;
	r = rvhive({ "--log", big, d + "/T.DAT", "HKLM\\T" }, d);
	keep_atime = true;
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(r.out == s.want_a);
}

/* The image a recovery leaves: a header any reader takes for clean, and a clean hive untouched. */
TEST(Recover, LeavesAConsistentHeaderAndAcleanHiveAsItWas)
{
	const States &s = states();
	std::string log = log_of(s.primary, 10, { entry_bytes(s.e1), entry_bytes(s.e2) });
	struct rlog l = {};
	l.b = (const unsigned char *)log.data();
	l.size = log.size();
	struct image im = {};
	im.size = im.cap = s.primary.size();
	im.b = (unsigned char *)malloc(im.size);
	memcpy(im.b, s.primary.data(), im.size);
	ASSERT_EQ(recover_hive(&im, &l, 1), 0);
	EXPECT_EQ(im.whole, 1);
	std::string got((const char *)im.b, im.size);
	free(im.b);
	EXPECT_EQ(got.size(), 4096 + bins_of(s.c));
	EXPECT_EQ(le32_at(got, 4), 11u);
	EXPECT_EQ(le32_at(got, 8), 11u);
	EXPECT_EQ(le32_at(got, 28), 0u);
	EXPECT_EQ(le32_at(got, 40), bins_of(s.c));
	EXPECT_EQ(base_checksum((const unsigned char *)got.data()), le32_at(got, 508));
	EXPECT_TRUE(got.compare(4096, std::string::npos, s.c, 4096, bins_of(s.c)) == 0) << "bins other than c's";
	/* A clean hive: nothing read of its log, nothing changed. */
	im.size = im.cap = s.a.size();
	im.b = (unsigned char *)malloc(im.size);
	memcpy(im.b, s.a.data(), im.size);
	ASSERT_EQ(recover_hive(&im, &l, 1), 0);
	EXPECT_EQ(im.whole, 1);
	EXPECT_TRUE(std::string((const char *)im.b, im.size) == s.a);
	free(im.b);
}

/*
 * A log of many megabytes is read a piece at a time and let go of as its
 * entries apply: every entry read whole, none lost where a piece ends,
 * the last (c) after 399 that make b, each rewriting every page, one of
 * them where a piece of 2 MiB begins.
 */
TEST(Recover, AppliesALogOfManyPiecesToItsLastEntry)
{
	const States &s = states();
	std::vector<std::string> entries;
	size_t bytes = 512, at = 0;
	for (uint32_t n = 10; n < 410; n++) {
		const std::string &to = n < 409 ? s.b : s.c;
		Entry e = { n, bins_of(to), changed_pages(std::string(4096, '\0'), to) };
		/* Entries of no pages up to 2 MiB, so that one begins where a piece does. */
		if (bytes < (2u << 20) && bytes + entry_bytes(e).size() > (2u << 20))
			e.pages.clear();
		entries.push_back(entry_bytes(e));
		bytes += entries.back().size();
		if (bytes == 2u << 20)
			at = n + 1;
	}
	ASSERT_GT(bytes, 4u << 20);
	ASSERT_NE(at, 0u) << "no entry begins at 2 MiB";
	std::string d = case_dir("pieces");
	write_bytes(d + "/T.DAT", s.primary);
	write_bytes(d + "/T.DAT.LOG1", log_of(s.primary, 10, entries));
	Outcome r = rvhive({ d + "/T.DAT", "HKLM\\T" }, d);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(r.out == s.want_c) << r.err << "listed:\n" << r.out;
	EXPECT_NE(r.err.find("T.DAT.LOG1: applied: 400 entries, numbered 10 to 409, "), std::string::npos) << r.err;
}
