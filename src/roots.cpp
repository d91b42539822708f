/*
 * The root table: the display names of the predefined root keys, and the
 * five listed, in the order they are listed.
 */
#include <stddef.h>

#include "output.h"
#include "roots.h"
#include "walk.h"

/* Display names of the predefined root keys, as the platform defines them. */
static const struct {
	HKEY key;
	const char *name;
} root_names[] = {
	{ HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT" },
	{ HKEY_CURRENT_USER, "HKEY_CURRENT_USER" },
	{ HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE" },
	{ HKEY_USERS, "HKEY_USERS" },
	{ HKEY_PERFORMANCE_DATA, "HKEY_PERFORMANCE_DATA" },
	{ HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG" },
	{ HKEY_DYN_DATA, "HKEY_DYN_DATA" },
};

/* The roots listed, in the order they are listed. */
static const HKEY listed_roots[] = {
	HKEY_CURRENT_CONFIG,
	HKEY_CLASSES_ROOT,
	HKEY_LOCAL_MACHINE,
	HKEY_CURRENT_USER,
	HKEY_USERS,
};

/*
 * Handles are compared whole: on 64-bit Windows the predefined handles are
 * sign-extended, so 0x80000000 alone is not HKEY_CLASSES_ROOT.
 */
const char *
root_key_name(HKEY root)
{
	size_t i;

	for (i = 0; i < sizeof(root_names) / sizeof(root_names[0]); i++)
		if (root_names[i].key == root)
			return root_names[i].name;
	return "<UNKNOWN>";
}

int
list_root_key(HKEY root)
{
	current_root_name = root_key_name(root);
	return walk_key(root, "");
}

/* Lists the five roots, and stops once a write has failed: -1 then. */
int
list_roots(void)
{
	size_t i;

	for (i = 0; i < sizeof(listed_roots) / sizeof(listed_roots[0]); i++)
		if (list_root_key(listed_roots[i]) < 0)
			break;
	return flush_output();
}
