/* Transaction logs of both formats, written from a hive and its changes. */
#include <string.h>

#include "logwriter.h"

// Builds the bytes of transaction logs in memory from two states of a hive. changed_pages compares
// their bins, an Entry carries the differing pages, entry_bytes lays it out and hashes it, and
// new_log puts such entries after a base block. old_log goes straight from the two hives to a
// bitmap and 512-byte pages. Numbers pass through le32_at and set32, little-endian on any host;
// neither checks its offset, so the buffer must reach four bytes past it.
uint32_t le32_at(const std::string &b, size_t at)
{
	uint32_t v = 0;
	for (int i = 3; i >= 0; i--)
		v = v << 8 | (unsigned char)b[at + i];
	return v;
}

void set32(std::string &b, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b[at + i] = (char)(v >> (8 * i));
}

void fix_checksum(std::string &b)
{
	uint32_t c = 0;
	for (int i = 0; i < 127; i++)
		c ^= le32_at(b, 4 * i);
	// The sum covers the 508 bytes before its own field. Two results are never stored: all ones
	// becomes 0xFFFFFFFE, and 0 becomes 1.
	c = c == 0xFFFFFFFF ? 0xFFFFFFFE : c == 0 ? 1 : c;
	set32(b, 508, c);
}

std::string with_sequence(const std::string &hive, uint32_t seq1, uint32_t seq2)
{
	std::string h = hive;
	set32(h, 4, seq1);
	set32(h, 8, seq2);
	fix_checksum(h);
	return h;
}

uint32_t bins_of(const std::string &hive)
{
	return le32_at(hive, 40);
}

std::vector<Page> changed_pages(const std::string &before, const std::string &after, size_t unit)
{
	std::vector<Page> pages;
	size_t end = 4096 + bins_of(after);
	for (size_t at = 4096; at + unit <= end && at + unit <= after.size(); at += unit) {
		std::string p = after.substr(at, unit);
		// A unit that before does not wholly hold counts as changed, so bins added by growth are
		// included.
		if (at + unit > before.size() || before.compare(at, unit, p) != 0)
			pages.push_back({ (uint32_t)(at - 4096), p });
	}
	return pages;
}

namespace {

uint32_t rotl(uint32_t v, int n)
{
	return v << n | v >> (32 - n);
}

}

/* Marvin32 with the logs' seed, written from its published description. */
uint64_t log_marvin32(const std::string &b, size_t at, size_t n)
{
	const uint64_t seed = 0x82EF4D887A4E55C5ULL;
	uint32_t lo = (uint32_t)seed, hi = (uint32_t)(seed >> 32);
	auto block = [&]() {
		hi ^= lo; lo = rotl(lo, 20); lo += hi; hi = rotl(hi, 9);
		hi ^= lo; lo = rotl(lo, 27); lo += hi; hi = rotl(hi, 19);
	};
	size_t i = 0;
	for (; i + 4 <= n; i += 4) {
		lo += le32_at(b, at + i);
		block();
	}
	uint32_t tail = 0x80;
	// The bytes left over go below the 0x80 marker, the first lowest: AA BB gives 0x80BBAA, and
	// none gives 0x80.
	for (size_t k = n; k > i; k--)
		tail = tail << 8 | (unsigned char)b[at + k - 1];
	lo += tail;
	block();
	block();
	return (uint64_t)hi << 32 | lo;
}

void rehash(std::string &e)
{
	// This hash must come first: it is stored at 24, within the 32 bytes the second one covers.
	uint64_t h1 = log_marvin32(e, 40, e.size() - 40);
	set32(e, 24, (uint32_t)h1);
	set32(e, 28, (uint32_t)(h1 >> 32));
	uint64_t h2 = log_marvin32(e, 0, 32);
	set32(e, 32, (uint32_t)h2);
	set32(e, 36, (uint32_t)(h2 >> 32));
}

std::string entry_bytes(const Entry &e)
{
	std::string b(40, '\0');
	memcpy(&b[0], "HvLE", 4);
	set32(b, 8, e.flags);
	set32(b, 12, e.seq);
	set32(b, 16, e.bins);
	set32(b, 20, (uint32_t)e.pages.size());
	for (const Page &p : e.pages) {
		b.append(8, '\0');
		set32(b, b.size() - 8, p.first);
		set32(b, b.size() - 4, (uint32_t)p.second.size());
	}
	for (const Page &p : e.pages)
		b += p.second;
	// Padding comes before the size and hashes, which both take it in: one 4096-byte page makes 40
	// + 8 + 4096 = 4144, padded to 4608.
	b.resize((b.size() + 511) / 512 * 512, '\0');
	set32(b, 4, (uint32_t)b.size());
	rehash(b);
	return b;
}

namespace {

std::string log_base(const std::string &hive, uint32_t seq, uint32_t type)
{
	std::string b = hive.substr(0, 512);
	set32(b, 4, seq);
	set32(b, 8, seq);
	set32(b, 28, type);
	fix_checksum(b);
	return b;
}

}

std::string new_log(const std::string &hive, uint32_t start, const std::vector<Entry> &entries)
{
	std::string b = log_base(hive, start, 6);
	for (const Entry &e : entries)
		b += entry_bytes(e);
	return b;
}

std::string old_log(const std::string &hive, const std::string &after)
{
	std::string b = log_base(hive, le32_at(hive, 4), 1);
	uint32_t bins = bins_of(after);
	set32(b, 40, bins);
	// The bins' size changed after log_base had summed the block.
	fix_checksum(b);
	std::vector<Page> pages = changed_pages(hive, after, 512);
	std::string map(bins / 512 / 8, '\0');
	// One bit for each 512 bytes, lowest first: offset 5120 is unit 10, so bit 2 of byte 1.
	for (const Page &p : pages)
		map[p.first / 512 / 8] |= (char)(1 << (p.first / 512 % 8));
	std::string v = "DIRT" + map;
	v.resize((v.size() + 511) / 512 * 512, '\0');
	b += v;
	// Pages carry no offsets here, so they must follow in the order of their bits.
	for (const Page &p : pages)
		b += p.second;
	return b;
}
