#ifndef GROW_H
#define GROW_H

#include <stddef.h>

void *grow(void *p, size_t *size, size_t need, size_t unit);

#endif
