#ifndef OUTPUT_H
#define OUTPUT_H

#include <stddef.h>

/* Lines are collected here and written a buffer-full at a time. */
#define OUTPUT_BUFFER_SIZE (64 * 1024)

extern int output_fd;
extern long long line_counter;
extern const char *current_root_name;

int print_value_line(const char *path, size_t pathlen, const char *name);
int flush_output(void);

#endif
