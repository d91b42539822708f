/*
 * Writes the comparison's shape as a hive file, for the comparison with
 * Wine's registry: write_shape FILE.
 */
#include <stdio.h>

#include "maker.h"

int
main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: write_shape FILE\n");
		return 2;
	}
	std::string why;
	if (!write_hive(argv[1], comparison_shape(), "shape.hiv", &why)) {
		fprintf(stderr, "write_shape: %s\n", why.c_str());
		return 1;
	}
	return 0;
}
