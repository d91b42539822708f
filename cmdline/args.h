/* The command line split into arguments, on Windows. */
#ifndef ARGS_H
#define ARGS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

WCHAR **split_command_line(const WCHAR *s, int *argc);
char *ansi_arg(const WCHAR *w);

#endif
