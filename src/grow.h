/* The heap memory of the tables that grow with what the walk meets. */
#ifndef GROW_H
#define GROW_H

#include <stddef.h>

void *grow(void *p, size_t *size, size_t need, size_t unit);
void *zeroed(size_t n, size_t unit);
void release(void *p);

#endif
