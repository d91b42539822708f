/*
 * The least any lister of all value names must do: the same walk and
 * registry calls as regvalues.exe over the five roots, and no output.
 */
#include "roots.h"

int
main(void)
{
	return list_roots() < 0 ? 1 : 0;
}
