/* Which links the walk follows, and how often it enters keys through them. */
#ifndef LINKS_H
#define LINKS_H

#include <stddef.h>

#include "bounds.h"
#include "registry.h"

int is_link_value(const WCHAR *name, size_t n, DWORD type);
int enter_link(HKEY link, size_t link_key, HKEY target, size_t *target_key);
int enter_below(size_t parent, const WCHAR *name, size_t n, size_t *key);
void leave_link(void);
void forget_links(void);

#endif
