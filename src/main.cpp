/*
 * The entry point: standard output in binary mode, the five roots listed,
 * and the exit status.
 */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "roots.h"

/*
 * Arguments are ignored.  Output goes out in binary mode: the line ends are
 * written as CR LF by the program itself.  A failed write ends the run with
 * status 1.
 */
int
main(void)
{
	_setmode(_fileno(stdout), _O_BINARY);
	return list_roots() < 0 ? 1 : 0;
}
