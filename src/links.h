#ifndef LINKS_H
#define LINKS_H

#include <stddef.h>

#include "registry.h"

/*
 * Most times one key is entered through links in the walk of one root.
 * The fuzz build sets it lower, so that a registry full of links costs few
 * calls there while it takes the same paths.
 */
#ifndef LINK_FOLLOW_LIMIT
#define LINK_FOLLOW_LIMIT 64
#endif

int is_link_value(const WCHAR *name, size_t n, DWORD type);
int enter_link(HKEY link, size_t link_key, HKEY target, size_t *target_key);
size_t enter_below(size_t parent, const WCHAR *name, size_t n);
void leave_link(void);
void forget_links(void);

#endif
