/*
 * The least any lister of all value names must do: the same walk and
 * registry calls as regvalues.exe over the five roots, and no output.
 * With --plain, keys are not checked for changes while they are read: each
 * is read once, with only the query made as it is opened.
 */
#include <string.h>

#include "changes.h"
#include "roots.h"

int
main(int argc, char **argv)
{
	if (argc > 1 && strcmp(argv[1], "--plain") == 0)
		check_changes = 0;
	return list_roots() < 0 ? 1 : 0;
}
