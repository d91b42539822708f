/* The root table and the listing of the five roots. */
#ifndef ROOTS_H
#define ROOTS_H

#include "registry.h"

const char *root_key_name(HKEY root);
int list_root_key(HKEY root);
int list_roots(void);

#endif
