#ifndef LINKS_H
#define LINKS_H

#include <stddef.h>

#include "registry.h"

/*
 * Most times one link, or one key reached through links, is followed in
 * the walk of one root.
 */
#define LINK_FOLLOW_LIMIT 64

int is_link_value(const WCHAR *name, size_t n, DWORD type);
int enter_link(HKEY link, HKEY target);
void leave_link(void);
void forget_links(void);

#endif
