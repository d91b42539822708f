// When the heap has no memory for the walk's tables: an entry is listed
// rather than hidden, and the walk neither crashes nor loops.
#include <functional>
#include <string>

#include "listing_fixture.h"

namespace {

memreg::Key *hkcu(const std::string &path)
{
	return memreg::key(HKEY_CURRENT_USER, path);
}

const std::string C = "HKEY_CURRENT_USER\\";

// A link L to T\S, whose subtree is listed at both paths: enough keys
// below it that the table of links grows as the walk enters them.
void build_link()
{
	for (int i = 0; i < 40; i++)
		memreg::add_value(hkcu("T\\S\\c" + std::to_string(10 + i)), "c");
	memreg::add_value(hkcu("T\\S"), "s");
	memreg::add_value(hkcu("T"), "t");
	memreg::link(hkcu(""), u"L", memreg::real_name(hkcu("T\\S")));
}

// Its listing, with the link followed or listed as itself.
std::string link_listing(bool followed)
{
	std::string out;
	int n = 0;
	for (const std::string &at : { std::string("L"), std::string("T\\S") }) {
		if (at == "L" && !followed) {
			out += line(++n, C + "L", "SymbolicLinkValue");
			continue;
		}
		for (int i = 0; i < 40; i++)
			out += line(++n, C + at + "\\c" + std::to_string(10 + i), "c");
		out += line(++n, C + at, "s");
	}
	return out + line(++n, C + "T", "t");
}

}

// The listings of a registry build makes, with each of the walk's
// allocations failing in turn, once and then from it on: check sees each.
class Memory : public Listing {
protected:
	void each_allocation_failing(const std::function<void()> &build, const std::function<void(const std::string &)> &check)
	{
		build();
		list();
		const int allocs = memreg::allocs();
		ASSERT_GT(allocs, 5);
		for (int count : { 1, 0 })
			for (int nth = 1; nth <= allocs; nth++) {
				SCOPED_TRACE("allocation " + std::to_string(nth) +
				    (count == 1 ? " fails" : " and every later one fail"));
				restart();
				build();
				memreg::fail_allocs(nth, count);
				check(list());
			}
	}
};

// Each allocation the walk asks for fails in turn, once or from then on.
// The listing is the whole one, but that a link whose full name cannot be
// had without memory is listed as itself: below a followed link, a key
// the table of links has no room for is listed as if met without links.
TEST_F(Listing, ListsEveryEntryWhicheverAllocationFails)
{
	const std::string whole = link_listing(true), as_itself = link_listing(false);
	build_link();
	EXPECT_BYTES(list(), whole);
	const int allocs = memreg::allocs();
	ASSERT_GT(allocs, 5);
	for (int count : { 1, 0 }) {
		int followed = 0;
		for (int nth = 1; nth <= allocs; nth++) {
			SCOPED_TRACE("allocation " + std::to_string(nth) +
			    (count == 1 ? " fails" : " and every later one fail"));
			restart();
			build_link();
			memreg::fail_allocs(nth, count);
			const std::string out = list();
			if (out != as_itself) {
				EXPECT_BYTES(out, whole);
			}
			followed += out == whole;
		}
		// Some failures come after the link was entered, below it.
		EXPECT_GT(followed, 0);
	}
}

// Without memory to remember what a key has listed, a key read again
// lists what it reads again: an entry may be listed twice, never hidden.
// Here a value added before the one being read shifts v1 under the index
// read next, and the key, just written, is read again to the bound.
TEST_F(Listing, ListsAnEntryTwiceRatherThanHideItWithoutMemory)
{
	memreg::set_values_sorted(true);
	for (const char *v : { "v1", "v3", "v5" })
		memreg::add_value(hkcu("T"), v);
	memreg::on_call("enumvalue HKEY_CURRENT_USER\\T 1", 1,
	    [] { memreg::add_value(hkcu("T"), "v0"); });
	memreg::fail_allocs_from(1);
	std::string expected;
	int n = 0;
	for (const char *v : { "v1", "v1", "v3" })
		expected += line(++n, C + "T", v);
	for (int reading = 0; reading < REREAD_LIMIT; reading++)
		for (const char *v : { "v0", "v1", "v3", "v5" })
			expected += line(++n, C + "T", v);
	EXPECT_BYTES(list(), expected);
}

// Without memory to remember the subkeys a key has walked, a key read
// again walks them again: below a followed link, those walks must use up
// no key's link bound, or a later link would lose the subtree.  Here T,
// reached through 20 links and changed at every query, is read five times
// a walk, and its subkey S through each of the links; every link lists S,
// whichever allocation fails from then on.
TEST_F(Listing, WalksASubtreeAgainWithoutMemoryButHidesItBelowNoLink)
{
	auto build = [] {
		memreg::add_value(hkcu("T\\S"), "s");
		memreg::add_value(hkcu("T"), "t");
		for (int i = 0; i < 20; i++) {
			std::string name = "L" + std::to_string(10 + i);
			memreg::link(hkcu(""), std::u16string(name.begin(), name.end()), memreg::real_name(hkcu("T")));
		}
		int n = 0;
		memreg::on_every_call("query HKEY_CURRENT_USER\\T", [n]() mutable {
			memreg::add_value(hkcu("T"), "u" + std::to_string(n++ % 2));
			memreg::remove_value(hkcu("T"), "u" + std::to_string(n % 2));
		});
	};
	build();
	list();
	const int allocs = memreg::allocs();
	ASSERT_GT(allocs, 3);
	for (int nth = 1; nth <= allocs; nth++) {
		SCOPED_TRACE("allocations fail from the " + std::to_string(nth) + "th");
		restart();
		build();
		memreg::fail_allocs_from(nth);
		const std::string out = list();
		for (int i = 0; i < 20; i++) {
			std::string at = C + "L" + std::to_string(10 + i);
			EXPECT_TRUE(out.find("\t" + at + "\\S\ts\r\n") != std::string::npos ||
			    out.find("\t" + at + "\tSymbolicLinkValue\r\n") != std::string::npos) << at;
		}
	}
}

// Below followed links, one of the walk's allocations fails at each point
// in turn, once or from then on: no loop link is followed, and every
// subkey of the target is listed below both links to it, unless the link
// is listed as itself for want of memory for its name.  T holds 100
// subkeys, enough for the table of links to grow as L1 and then L2 are
// entered, and a link back to T, a loop wherever it is met.
TEST_F(Memory, ListsEverySubkeyBelowTwoLinksToOneKeyWhicheverAllocationFails)
{
	auto build = [] {
		for (int i = 0; i < 100; i++)
			memreg::add_value(hkcu("T\\s" + std::to_string(100 + i)), "v");
		memreg::link(hkcu("T"), u"back", memreg::real_name(hkcu("T")));
		memreg::link(hkcu(""), u"L1", memreg::real_name(hkcu("T")));
		memreg::link(hkcu(""), u"L2", memreg::real_name(hkcu("T")));
	};
	each_allocation_failing(build, [](const std::string &out) {
		EXPECT_EQ(out.find("\\back\\"), std::string::npos);
		for (const char *at : { "L1", "L2", "T" }) {
			if (out.find("\t" + C + at + "\tSymbolicLinkValue\r\n") != std::string::npos)
				continue;
			std::string missing;
			for (int i = 0; i < 100; i++) {
				std::string l = "\t" + C + at + "\\s" + std::to_string(100 + i) + "\tv\r\n";
				if (out.find(l) == std::string::npos)
					missing += " s" + std::to_string(100 + i);
			}
			EXPECT_EQ(missing, "") << "missing below " << at;
			EXPECT_NE(out.find("\t" + C + at + "\\back\tSymbolicLinkValue\r\n"), std::string::npos) << at;
		}
	});
}

// Below a followed link, T's subkeys each hold a link back to itself,
// while one allocation fails at each point in turn, once or from then on:
// no link back is followed, whatever the walk could or could not tell of
// the subkey before, and every subkey is listed below the link and at T.
// The subkeys' names are long, so that the set of T's subkeys, not a set
// below it, is the one that grows as they are met.
TEST_F(Memory, FollowsNoLinkBackToItsOwnKeyWhicheverAllocationFails)
{
	auto name = [](int i) { return "s" + std::to_string(100 + i) + std::string(196, 'x'); };
	auto build = [name] {
		for (int i = 0; i < 100; i++)
			memreg::link(hkcu("T\\" + name(i)), u"self", memreg::real_name(hkcu("T\\" + name(i))));
		memreg::link(hkcu(""), u"L", memreg::real_name(hkcu("T")));
	};
	each_allocation_failing(build, [name](const std::string &out) {
		EXPECT_EQ(out.find("\\self\\"), std::string::npos);
		for (const char *at : { "L", "T" }) {
			if (out.find("\t" + C + at + "\tSymbolicLinkValue\r\n") != std::string::npos)
				continue;
			std::string missing;
			for (int i = 0; i < 100; i++)
				if (out.find("\t" + C + at + "\\" + name(i) + "\\self\tSymbolicLinkValue\r\n") == std::string::npos)
					missing += " s" + std::to_string(100 + i);
			EXPECT_EQ(missing, "") << "missing below " << at;
		}
	});
}
