#include <stddef.h>
#include <stdlib.h>

#include "grow.h"

/*
 * Grows an array of *size elements of unit bytes to hold need, doubling;
 * NULL, with the array as it was, when there is no memory.
 */
void *
grow(void *p, size_t *size, size_t need, size_t unit)
{
	size_t n = *size > 0 ? *size : 64;

	while (n < need)
		n *= 2;
	if ((p = realloc(p, n * unit)) != NULL)
		*size = n;
	return p;
}
