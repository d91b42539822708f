/* The key walk: every value below a key, subkeys first. */
#ifndef WALK_H
#define WALK_H

#include "bounds.h"
#include "registry.h"

int walk_key(HKEY root, const char *path);
int walk_hive(HKEY hive, const char *path);

#endif
