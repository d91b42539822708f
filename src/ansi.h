/* Names converted to the ANSI code page, as the narrow registry calls give them. */
#ifndef ANSI_H
#define ANSI_H

#include <stddef.h>

#include "registry.h"

DWORD plain_ascii(char *out, const WCHAR *name, DWORD n);
size_t to_ansi(char *out, size_t size, const WCHAR *name, DWORD n, int *plain);

#endif
