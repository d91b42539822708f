#include <fcntl.h>
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "listing_fixture.h"

namespace {

// Enough values under HKEY_CURRENT_USER for several buffer-fulls.
void fill(int keys, int values)
{
	for (int k = 0; k < keys; k++) {
		memreg::Key *key = memreg::key(HKEY_CURRENT_USER,
		    "key " + std::to_string(k));
		for (int v = 0; v < values; v++)
			memreg::add_value(key, "value " + std::to_string(v));
	}
}

// Lists the roots, last written a second before, into a device on which
// every write fails.
int list_to_full_device()
{
	memreg::advance(1000);
	int full = open("/dev/full", O_WRONLY), saved = output_fd;
	if (full < 0) {
		ADD_FAILURE() << "cannot open /dev/full";
		return 0;
	}
	output_fd = full;
	int r = list_roots();
	output_fd = saved;
	close(full);
	return r;
}

}

// Each write is one message on a sequenced-packet socket, so the reader
// sees the size of every write.
TEST_F(Listing, WritesOnlyWholeBuffersButTheLast)
{
	fill(40, 100);
	const std::string expected = list();
	ASSERT_GT(expected.size(), 2u * OUTPUT_BUFFER_SIZE);

	restart();
	fill(40, 100);
	int fds[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
	int size = 4 * OUTPUT_BUFFER_SIZE;
	setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
	std::vector<size_t> writes;
	std::string got;
	std::thread reader([&] {
		std::vector<char> buf(2 * OUTPUT_BUFFER_SIZE);
		ssize_t n;
		while ((n = recv(fds[1], buf.data(), buf.size(), 0)) > 0) {
			writes.push_back((size_t)n);
			got.append(buf.data(), (size_t)n);
		}
	});
	output_fd = fds[0];
	EXPECT_EQ(list_roots(), 0);
	shutdown(fds[0], SHUT_WR);
	reader.join();
	close(fds[0]);
	close(fds[1]);
	output_fd = fileno(file_);

	EXPECT_BYTES(got, expected);
	ASSERT_EQ(writes.size(), (expected.size() + OUTPUT_BUFFER_SIZE - 1) /
	    OUTPUT_BUFFER_SIZE);
	for (size_t i = 0; i + 1 < writes.size(); i++)
		EXPECT_EQ(writes[i], (size_t)OUTPUT_BUFFER_SIZE) << i;
}

// The line that overflows the first buffer-full makes the first write, and
// no value is enumerated after it fails, nor any later root opened.
TEST_F(Listing, StopsAtTheFirstFailedWrite)
{
	fill(40, 100);
	memreg::add_value(memreg::key(HKEY_USERS, "u"), "v");
	const std::string expected = list();
	size_t lines = 0, end = 0;
	while (end <= OUTPUT_BUFFER_SIZE) {
		end = expected.find("\r\n", end);
		ASSERT_NE(end, std::string::npos);
		end += 2;
		lines++;
	}

	restart();
	fill(40, 100);
	memreg::add_value(memreg::key(HKEY_USERS, "u"), "v");
	EXPECT_EQ(list_to_full_device(), -1);
	// The count stands for the walk stopping at the failed write: no value read after it.
	EXPECT_EQ(count_calls("enumvalue "), (int)lines);
	EXPECT_EQ(count_calls("open "), count_calls("close "));
	for (const std::string &c : memreg::calls())
		EXPECT_EQ(c.find("HKEY_USERS"), std::string::npos) << c;
}

TEST_F(Listing, ReportsAFailedFinalWrite)
{
	memreg::add_value(memreg::key(HKEY_CURRENT_USER), "v");
	EXPECT_EQ(list_to_full_device(), -1);
}

TEST_F(Listing, WritesLinesLongerThanTheBufferWhole)
{
	std::string path;
	memreg::Key *k = memreg::key(HKEY_CURRENT_USER);
	while (path.size() < 3 * OUTPUT_BUFFER_SIZE / 2) {
		std::string name(KEY_NAME_CHARS, (char)('a' + path.size() % 26));
		k = memreg::subkey(k, name);
		path += (path.empty() ? "" : "\\") + name;
	}
	const std::string value(VALUE_NAME_CHARS, '\n');
	memreg::add_value(k, value);
	memreg::add_value(k, "after");
	std::string crlf;
	for (size_t i = 0; i < value.size(); i++)
		crlf += "\r\n";
	EXPECT_BYTES(list(),
	    line(1, "HKEY_CURRENT_USER\\" + path, crlf) +
	    line(2, "HKEY_CURRENT_USER\\" + path, "after"));
}

// A key's line prefix is made once for all its lines where it fits, with
// each line feed of its path as CR LF: paths of line feeds just short of
// it, just past it, and far past it are each printed whole.
TEST_F(Listing, PrintsPathsOfLineFeedsWhetherOrNotTheyFitTheLinePrefix)
{
	for (int keys : { 9, 10, 11 }) {
		SCOPED_TRACE(std::to_string(keys) + " keys of 204 line feeds");
		restart();
		std::string printed, crlfs;
		for (int i = 0; i < 204; i++)
			crlfs += "\r\n";
		memreg::Key *k = memreg::key(HKEY_CURRENT_USER);
		for (int i = 0; i < keys; i++) {
			k = memreg::subkey(k, std::string(204, '\n'));
			printed += (printed.empty() ? "" : "\\") + crlfs;
		}
		memreg::add_value(k, "v");
		memreg::add_value(k, "w");
		EXPECT_BYTES(list(), line(1, "HKEY_CURRENT_USER\\" + printed, "v") +
		    line(2, "HKEY_CURRENT_USER\\" + printed, "w"));
	}
}

// A device that fills stops the output at a buffer's end, never within a
// line's bytes, and the next listing starts with nothing left of it.  Once
// a write has failed nothing more is written, though the device takes
// writes again.
TEST_F(Listing, AFailedWriteLeavesWholeBuffersAndNoLaterListingFails)
{
	fill(80, 100);
	const std::string expected = list();
	ASSERT_GT(expected.size(), 4u * OUTPUT_BUFFER_SIZE);

	const struct {
		const char *device;
		int failing;	// writes failing from the third; 0 for good
	} cases[] = {
		{ "full from the third write", 0 },
		{ "failing the third write alone", 1 },
		{ "failing the third and fourth writes", 2 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.device);
		restart();
		fill(80, 100);
		memreg::advance(1000);
		memreg::fail_writes(3, c.failing);
		EXPECT_EQ(list_roots(), -1);
		EXPECT_BYTES(written(), expected.substr(0, 2 * OUTPUT_BUFFER_SIZE));

		restart();
		memreg::add_value(memreg::key(HKEY_CURRENT_USER), "v");
		EXPECT_BYTES(list(), line(1, "HKEY_CURRENT_USER\\", "v"));
	}
}

// A device that takes part of each write gets the rest in later writes.
TEST_F(Listing, WritesWhatADeviceTakesInPartsWhole)
{
	fill(40, 100);
	const std::string expected = list();

	restart();
	fill(40, 100);
	memreg::limit_writes(1000);
	EXPECT_BYTES(list(), expected);
}
