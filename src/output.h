/*
 * The value lines: their numbers, their one format, and the buffer they
 * are written from a buffer-full (OUTPUT_BUFFER_SIZE in bounds.h) at a time.
 */
#ifndef OUTPUT_H
#define OUTPUT_H

#include <stddef.h>

#include "bounds.h"
#include "registry.h"


extern int output_fd;
extern long long line_counter;
extern const char *current_root_name;

void begin_key(const char *path, size_t len);
int print_value(const WCHAR *name, DWORD n);
int flush_output(void);
void hold_lines(void);
int print_held(const WCHAR *name, DWORD n);
int held_line(size_t *at, const char **name, size_t *n);

#endif
