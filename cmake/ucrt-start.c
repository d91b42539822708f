/*
 * Start-up for a build linked against ucrtbase.dll without the Visual C++
 * start-up objects, which a Visual Studio installation supplies: run the
 * C++ constructors, call main, and leave through exit, which flushes the
 * runtime's streams.  main ignores its arguments, so none are parsed.
 */
#include <stdlib.h>

typedef void (__cdecl *init_fn)(void);

void __cdecl _initterm(init_fn *, init_fn *);
int main(void);

/* The linker sorts .CRT$XC* by name: every constructor lies between these. */
#pragma section(".CRT$XCA", read)
#pragma section(".CRT$XCZ", read)
__declspec(allocate(".CRT$XCA")) static init_fn ctors_start[] = { 0 };
__declspec(allocate(".CRT$XCZ")) static init_fn ctors_end[] = { 0 };

void __cdecl
mainCRTStartup(void)
{
	_initterm(ctors_start, ctors_end);
	exit(main());
}
