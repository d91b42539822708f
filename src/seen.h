/* The names each key on the walk's path has listed. */
#ifndef SEEN_H
#define SEEN_H

#include <stddef.h>

#include "registry.h"

/* A set of names: where its entries start, and whether they are hashed. */
struct seen_set {
	size_t first;
	int hashed;
};

void seen_start(struct seen_set *set);
int seen_add(struct seen_set *set, const WCHAR *name, size_t n);
void seen_drop(struct seen_set *set);

#endif
