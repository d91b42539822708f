#ifndef OUTPUT_H
#define OUTPUT_H

#include <stddef.h>

/* Lines are collected here and written a buffer-full at a time. */
#define OUTPUT_BUFFER_SIZE (64 * 1024)

extern int output_fd;
extern long long line_counter;
extern const char *current_root_name;

void begin_key(const char *path, size_t len);
int print_value_line(const char *name, size_t n);
int flush_output(void);

#endif
