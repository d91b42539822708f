/*
 * The baseline's stand-in for the value lines: it neither formats nor
 * writes, so the walk's registry calls are all the baseline costs.
 */
#include "output.h"

/* Unused; they keep the interface of the real output. */
int output_fd = 1;
long long line_counter;
const char *current_root_name = "";

void
begin_key(const char *, size_t)
{
}

int
print_value_line(const char *, size_t, int)
{
	return 0;
}

int
flush_output(void)
{
	return 0;
}
