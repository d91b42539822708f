/* Comparing, ordering and hashing names as the registry takes them, case aside. */
#ifndef NAMES_H
#define NAMES_H

#include <stddef.h>
#include <stdint.h>

#include "registry.h"

void draw_hash_key(void);
int same_name(const WCHAR *a, const WCHAR *b, size_t n);
int name_order(const WCHAR *a, size_t an, const WCHAR *b, size_t bn);
uint64_t name_hash(uint64_t start, const WCHAR *s, size_t n);
uint64_t name_hash_fast(uint64_t start, const WCHAR *s, size_t n);

#endif
