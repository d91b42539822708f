/*
 * The walk's memory, for the tables that grow with what it meets: taken
 * from the process heap, which native builds get from the in-memory
 * platform, so that tests can make it run out.
 */
#include <stddef.h>
#include <stdint.h>

#include "grow.h"
#include "registry.h"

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
	if (n > SIZE_MAX / unit)
		return NULL;
	p = p == NULL ? HeapAlloc(GetProcessHeap(), 0, n * unit) :
	    HeapReAlloc(GetProcessHeap(), 0, p, n * unit);
	if (p != NULL)
		*size = n;
	return p;
}

/* An array of n elements of unit bytes, all zero; NULL without memory. */
void *
zeroed(size_t n, size_t unit)
{
	if (n > SIZE_MAX / unit)
		return NULL;
	return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, n * unit);
}

void
release(void *p)
{
	if (p != NULL)
		HeapFree(GetProcessHeap(), 0, p);
}
