/*
 * Writes a hive for the documents' flows: write_hive FILE KEY|VALUE...,
 * each argument a value's key (backslashes between names, empty for the
 * top key) and its name, or a key alone with nothing after the bar.
 */
#include <stdio.h>
#include <string.h>

#include "maker.h"

int
main(int argc, char **argv)
{
	std::vector<ShapeKey> shape;
	std::string why;
	int i;

	if (argc < 2) {
		fprintf(stderr, "usage: write_hive FILE KEY|VALUE...\n");
		return 2;
	}
	for (i = 2; i < argc; i++) {
		const char *bar = strchr(argv[i], '|');
		if (bar == nullptr) {
			fprintf(stderr, "write_hive: %s: no bar between key and value\n", argv[i]);
			return 2;
		}
		std::string key(argv[i], (size_t)(bar - argv[i]));
		size_t k;
		for (k = 0; k < shape.size() && shape[k].path != key; k++)
			;
		if (k == shape.size())
			shape.push_back({ key, {} });
		if (bar[1] != '\0')
			shape[k].values.push_back(bar + 1);
	}
	if (!write_hive(argv[1], shape, "", &why)) {
		fprintf(stderr, "write_hive: %s\n", why.c_str());
		return 1;
	}
	return 0;
}
