/*
 * The baseline's stand-in for the value lines: it neither formats nor
 * writes, so the walk's registry calls are all the baseline costs.
 */
#include "ansi.h"
#include "output.h"

/* Unused; they keep the interface of the real output. */
int output_fd = 1;
long long line_counter;
const char *current_root_name = "";

void
begin_key(const char *, size_t)
{
}

/* The conversion a line needs is made, and the line left unwritten. */
int
print_value(const WCHAR *name, DWORD n)
{
	static char converted[VALUE_NAME_SIZE];
	int plain;

	to_ansi(converted, sizeof(converted), name, n, &plain);
	return 0;
}

int
flush_output(void)
{
	return 0;
}

/* Nothing is held: the walk keeps its set of names as without a hold. */
void
hold_lines(void)
{
}

int
print_held(const WCHAR *, DWORD)
{
	return 0;
}

int
held_line(size_t *, const char **, size_t *)
{
	return 0;
}
