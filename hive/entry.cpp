/* rvhive's entry point where arguments come as bytes. */
#include <stdlib.h>

#include "rvhive.h"

int
main(int argc, char **argv)
{
	struct arg *args = (struct arg *)calloc((size_t)argc + 1, sizeof(*args));
	int i;

	if (args == NULL)
		return HV_NO_FILE;
	for (i = 0; i < argc; i++)
		args[i].bytes = argv[i];
	return rvhive_main(argc, args);
}
