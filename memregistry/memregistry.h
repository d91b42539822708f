/*
 * An in-memory registry for native builds: the types, constants and narrow
 * calls the walk uses, under the platform's names.  Tests shape it through
 * memregistry_control.h.
 */
#ifndef MEMREGISTRY_H
#define MEMREGISTRY_H

#include <stdint.h>

typedef uint32_t DWORD;
typedef int32_t LONG;
typedef DWORD REGSAM;
typedef unsigned char BYTE;
typedef DWORD *LPDWORD;
typedef BYTE *LPBYTE;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef struct _FILETIME {
	DWORD dwLowDateTime;
	DWORD dwHighDateTime;
} FILETIME, *PFILETIME;
typedef struct HKEY__ *HKEY;
typedef HKEY *PHKEY;

/* Predefined handles are sign-extended 32-bit values, as on 64-bit Windows. */
#define MEMREG_PREDEFINED(n) ((HKEY)(intptr_t)(int32_t)(0x80000000u | (n)))
#define HKEY_CLASSES_ROOT MEMREG_PREDEFINED(0)
#define HKEY_CURRENT_USER MEMREG_PREDEFINED(1)
#define HKEY_LOCAL_MACHINE MEMREG_PREDEFINED(2)
#define HKEY_USERS MEMREG_PREDEFINED(3)
#define HKEY_PERFORMANCE_DATA MEMREG_PREDEFINED(4)
#define HKEY_CURRENT_CONFIG MEMREG_PREDEFINED(5)
#define HKEY_DYN_DATA MEMREG_PREDEFINED(6)

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_KEY_DELETED 1018L

#define KEY_READ 0x20019

LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM access,
    PHKEY result);
LONG RegQueryInfoKeyA(HKEY key, LPSTR cls, LPDWORD cls_len, LPDWORD reserved,
    LPDWORD subkeys, LPDWORD max_subkey_len, LPDWORD max_class_len,
    LPDWORD values, LPDWORD max_value_name_len, LPDWORD max_value_len,
    LPDWORD security_descriptor_len, PFILETIME last_write);
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_len,
    LPDWORD reserved, LPSTR cls, LPDWORD cls_len, PFILETIME last_write);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_len,
    LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_len);
LONG RegCloseKey(HKEY key);

#endif
