/*
 * rvdiff's entry point where arguments come as bytes; on Windows it is in
 * system.cpp, which reads the command line as UTF-16.
 */
#include <stdlib.h>

#include "rvdiff.h"

int
main(int argc, char **argv)
{
	struct arg *args = (struct arg *)calloc((size_t)argc + 1, sizeof(*args));
	int i;

	if (args == NULL)
		return RV_IO;
	for (i = 0; i < argc; i++)
		args[i].bytes = argv[i];
	return rvdiff_main(argc, args);
}
