/*
 * Checks how the predefined registry roots are named and listed. One test compares root_key_name
 * with a table of handles; the others plant values in the in-memory registry and compare all that
 * list() gives, byte for byte.
 */
#include <stdint.h>

#include "listing_fixture.h"

// A handle that is no predefined root, null included, still gets a printable placeholder name.
TEST(RootKeyName, NamesEveryPredefinedRootAsThePlatformDefinesIt)
{
	const struct {
		HKEY key;
		const char *name;
	} cases[] = {
		{ HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT" },
		{ HKEY_CURRENT_USER, "HKEY_CURRENT_USER" },
		{ HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE" },
		{ HKEY_USERS, "HKEY_USERS" },
		{ HKEY_PERFORMANCE_DATA, "HKEY_PERFORMANCE_DATA" },
		{ HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG" },
		{ HKEY_DYN_DATA, "HKEY_DYN_DATA" },
		{ MEMREG_PREDEFINED(7), "<UNKNOWN>" },
		{ (HKEY)(uintptr_t)0x7fffffff, "<UNKNOWN>" },
		{ nullptr, "<UNKNOWN>" },
	};
	for (const auto &c : cases)
		EXPECT_STREQ(root_key_name(c.key), c.name) << (uintptr_t)c.key;
	// The handles are sign-extended, as on 64-bit Windows.
	EXPECT_EQ((uintptr_t)HKEY_CLASSES_ROOT, (uintptr_t)(intptr_t)INT32_MIN);
}

TEST_F(Listing, ListsFiveRootsInFixedOrderNumberingAcrossThem)
{
	// Planted in another order than the one expected below, so creation order cannot pass for the
	// fixed order.
	const HKEY roots[] = { HKEY_CLASSES_ROOT, HKEY_CURRENT_USER,
	    HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_PERFORMANCE_DATA,
	    HKEY_CURRENT_CONFIG, HKEY_DYN_DATA };
	for (HKEY r : roots) {
		memreg::add_value(memreg::key(r), "a");
		memreg::add_value(memreg::key(r, "Sub"), "b");
	}
	// A root's subkeys come before its own values. The two roots missing here hold values too, so
	// listing either would fail the comparison.
	EXPECT_BYTES(list(),
	    "1\tHKEY_CURRENT_CONFIG\\Sub\tb\r\n"
	    "2\tHKEY_CURRENT_CONFIG\\\ta\r\n"
	    "3\tHKEY_CLASSES_ROOT\\Sub\tb\r\n"
	    "4\tHKEY_CLASSES_ROOT\\\ta\r\n"
	    "5\tHKEY_LOCAL_MACHINE\\Sub\tb\r\n"
	    "6\tHKEY_LOCAL_MACHINE\\\ta\r\n"
	    "7\tHKEY_CURRENT_USER\\Sub\tb\r\n"
	    "8\tHKEY_CURRENT_USER\\\ta\r\n"
	    "9\tHKEY_USERS\\Sub\tb\r\n"
	    "10\tHKEY_USERS\\\ta\r\n");
}

TEST_F(Listing, PrintsNothingWhenNoRootOpens)
{
	const HKEY roots[] = { HKEY_CLASSES_ROOT, HKEY_CURRENT_USER,
	    HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_CONFIG };
	for (HKEY r : roots) {
		// Without a value here, the output would be empty even if the root opened.
		memreg::add_value(memreg::key(r), "a");
		memreg::deny_open(memreg::key(r));
	}
	EXPECT_BYTES(list(), "");
}
