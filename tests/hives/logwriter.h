/*
 * Transaction logs written as Windows writes them, for tests and the
 * fuzzer: a clean hive, the hive after a change, and the pages the change
 * touched become a new-format entry (HvLE) or an old-format log's dirty
 * pages (DIRT).  The hashes are computed here, apart from rvhive's own.
 */
#ifndef HIVES_LOGWRITER_H
#define HIVES_LOGWRITER_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

/* A page of bins: its offset from the bins' start, and its bytes. */
typedef std::pair<uint32_t, std::string> Page;

/* A new-format entry, before it is written. */
struct Entry {
	uint32_t seq;
	uint32_t bins;
	std::vector<Page> pages;
	uint32_t flags = 0;
};

uint32_t le32_at(const std::string &b, size_t at);
void set32(std::string &b, size_t at, uint32_t v);
/* A base block's checksum put right. */
void fix_checksum(std::string &b);
/* The hive's sequence numbers set, its checksum put right. */
std::string with_sequence(const std::string &hive, uint32_t seq1, uint32_t seq2);
/* The 4 KiB pages of bins in which after differs from before (or which before lacks). */
std::vector<Page> changed_pages(const std::string &before, const std::string &after, size_t unit = 4096);
/* The bytes of bins a hive's header counts. */
uint32_t bins_of(const std::string &hive);
uint64_t log_marvin32(const std::string &b, size_t at, size_t n);
/* An entry's bytes, hashes and all. */
std::string entry_bytes(const Entry &e);
/* The hashes of an entry's bytes put right after a change to them. */
void rehash(std::string &entry);
/* A new-format log of hive: its base block, numbered start, then the entries. */
std::string new_log(const std::string &hive, uint32_t start, const std::vector<Entry> &entries);
/* An old-format log of hive whose bins become after's: its base block, dirty vector, pages. */
std::string old_log(const std::string &hive, const std::string &after);

#endif
