/*
 * The command line as UTF-16 arguments, split as the C runtime splits it:
 * for rvdiff and rvhive on Windows, without shell32.
 */
#include <stdlib.h>

#include "args.h"

/*
 * Splits the command line as the C runtime does: blanks between arguments;
 * a quote begins or ends a quoted part; 2n backslashes before a quote are n
 * and the quote counts, 2n + 1 are n and a quote taken as it is; a doubled
 * quote inside quotes is one.  The program's name, the first, takes no
 * backslashes and ends at the first blank outside quotes.
 */
WCHAR **
split_command_line(const WCHAR *s, int *argc)
{
	size_t len = (size_t)lstrlenW(s), n = 0, slashes, i;
	WCHAR **argv = (WCHAR **)malloc((len / 2 + 2) * sizeof(*argv));
	WCHAR *out = (WCHAR *)malloc((len + 1) * 2 * sizeof(*out));
	int quoted;

	if (argv == NULL || out == NULL)
		return NULL;
	argv[n++] = out;
	for (quoted = 0; *s != 0 && (quoted || (*s != ' ' && *s != '\t')); s++)
		if (*s == '"')
			quoted = !quoted;
		else
			*out++ = *s;
	*out++ = 0;
	for (;;) {
		while (*s == ' ' || *s == '\t')
			s++;
		if (*s == 0)
			break;
		argv[n++] = out;
		for (quoted = 0; *s != 0 && (quoted || (*s != ' ' && *s != '\t')); ) {
			for (slashes = 0; *s == '\\'; s++)
				slashes++;
			if (*s == '"') {
				for (i = 0; i < slashes / 2; i++)
					*out++ = '\\';
				if (slashes % 2)
					*out++ = *s++;
				else if (quoted && s[1] == '"') {
					*out++ = '"';
					s += 2;
				} else {
					quoted = !quoted;
					s++;
				}
				continue;
			}
			for (i = 0; i < slashes; i++)
				*out++ = '\\';
			if (*s != 0 && (quoted || (*s != ' ' && *s != '\t')))
				*out++ = *s++;
		}
		*out++ = 0;
	}
	*argc = (int)n;
	return argv;
}


/* An argument in the ANSI code page, as the program reads its bytes; NULL without memory. */
char *
ansi_arg(const WCHAR *w)
{
	int n = WideCharToMultiByte(CP_ACP, 0, w, -1, NULL, 0, NULL, NULL);
	char *b = (char *)malloc(n > 0 ? (size_t)n : 1);

	if (b == NULL)
		return NULL;
	b[0] = '\0';
	if (n > 0)
		WideCharToMultiByte(CP_ACP, 0, w, -1, b, n, NULL, NULL);
	return b;
}
