#ifndef SEEN_H
#define SEEN_H

#include <stddef.h>

#include "registry.h"

size_t seen_start(void);
int seen_add(size_t set, const WCHAR *name, size_t n);
void seen_drop(size_t set);

#endif
