/*
 * An in-memory registry for native builds: the types, constants and calls
 * the walk uses, under the platform's names.  Names are stored as UTF-16,
 * as the platform stores them.  Tests shape it through memregistry_control.h.
 */
#ifndef MEMREGISTRY_H
#define MEMREGISTRY_H

#include <stddef.h>
#include <stdint.h>

typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef uint16_t USHORT;
typedef int32_t LONG;
typedef LONG NTSTATUS;
typedef DWORD REGSAM;
typedef DWORD ACCESS_MASK;
typedef unsigned char BYTE;
typedef unsigned char BOOLEAN;
typedef char CHAR;
typedef char16_t WCHAR;
typedef DWORD *LPDWORD;
typedef ULONG *PULONG;
typedef BYTE *LPBYTE;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef WCHAR *LPWSTR, *PWSTR;
typedef const WCHAR *LPCWSTR, *PCWCH;
typedef CHAR *PCHAR;
typedef void *PVOID, *HANDLE, *LPSECURITY_ATTRIBUTES;
typedef HANDLE *PHANDLE;
typedef struct _FILETIME {
	DWORD dwLowDateTime;
	DWORD dwHighDateTime;
} FILETIME, *PFILETIME;
typedef struct HKEY__ *HKEY;
typedef HKEY *PHKEY;

typedef struct _UNICODE_STRING {
	USHORT Length;
	USHORT MaximumLength;
	PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef struct _OBJECT_ATTRIBUTES {
	ULONG Length;
	HANDLE RootDirectory;
	PUNICODE_STRING ObjectName;
	ULONG Attributes;
	PVOID SecurityDescriptor;
	PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;
#define InitializeObjectAttributes(p, n, a, r, s) do { \
	(p)->Length = sizeof(OBJECT_ATTRIBUTES); \
	(p)->RootDirectory = (r); \
	(p)->Attributes = (a); \
	(p)->ObjectName = (n); \
	(p)->SecurityDescriptor = (s); \
	(p)->SecurityQualityOfService = nullptr; \
} while (0)
#define OBJ_CASE_INSENSITIVE 0x40
#define OBJ_OPENLINK 0x100

typedef enum _KEY_INFORMATION_CLASS {
	KeyBasicInformation,
	KeyNodeInformation,
	KeyFullInformation,
	KeyNameInformation,
} KEY_INFORMATION_CLASS;
typedef struct _KEY_NAME_INFORMATION {
	ULONG NameLength;
	WCHAR Name[1];
} KEY_NAME_INFORMATION;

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
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_BADDB 1009L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_NOT_REGISTRY_FILE 1017L
#define ERROR_KEY_DELETED 1018L

#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000D)
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023)
#define STATUS_OBJECT_NAME_INVALID ((NTSTATUS)0xC0000033)
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034)
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035)
#define STATUS_OBJECT_PATH_NOT_FOUND ((NTSTATUS)0xC000003A)
#define STATUS_OBJECT_PATH_SYNTAX_BAD ((NTSTATUS)0xC000003B)
#define STATUS_CANNOT_DELETE ((NTSTATUS)0xC0000121)
#define STATUS_KEY_DELETED ((NTSTATUS)0xC000017C)

#define KEY_READ 0x20019
#define KEY_SET_VALUE 0x2
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F
#define DELETE 0x10000
#define REG_OPTION_CREATE_LINK 0x2
#define REG_OPTION_OPEN_LINK 0x8
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2
#define REG_NONE 0
#define REG_SZ 1
#define REG_DWORD 4
#define REG_LINK 6

LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM access,
    PHKEY result);
LONG RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access,
    PHKEY result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR cls,
    DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
    LPDWORD disposition);
LONG RegQueryInfoKeyW(HKEY key, LPWSTR cls, LPDWORD cls_len, LPDWORD reserved,
    LPDWORD subkeys, LPDWORD max_subkey_len, LPDWORD max_class_len,
    LPDWORD values, LPDWORD max_value_name_len, LPDWORD max_value_len,
    LPDWORD security_descriptor_len, PFILETIME last_write);
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_len,
    LPDWORD reserved, LPWSTR cls, LPDWORD cls_len, PFILETIME last_write);
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_len,
    LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_len);
LONG RegCloseKey(HKEY key);
#ifndef _WIN32
/*
 * Loads a hive file as a tree of its own and opens its top key.  Here the
 * file is read with hivex, whole, when it is loaded; memreg_last_faults
 * tells what of it could not be read.  The file name is UTF-16; units
 * U+DC80 to U+DCFF stand for the bytes 0x80 to 0xFF of a name that is no
 * UTF-8.
 */
LONG RegLoadAppKeyW(LPCWSTR file, PHKEY result, REGSAM access, DWORD options,
    DWORD reserved);
/*
 * What the last load left out of its tree, by cause.  The platform's
 * loader repairs a hive or refuses it; this one lists what it could read
 * and tells the rest.
 */
struct memreg_hive_faults {
	unsigned long lists;	/* lists of subkeys or values that could not be read */
	unsigned long cells;	/* keys or values whose cells could not be read */
	unsigned long loops;	/* keys met again: a cycle, or a key of two parents */
	unsigned long deep;	/* keys deeper than a hive goes */
	unsigned long names;	/* names that could not be converted */
	unsigned long long_names;	/* names longer than the registry's */
	unsigned long twice;	/* names a key holds twice */
	unsigned long unsafe;	/* 1 when the hive opened only in hivex's unsafe mode */
};
void memreg_last_faults(struct memreg_hive_faults *out);
#endif
NTSTATUS NtOpenKey(PHANDLE result, ACCESS_MASK access,
    POBJECT_ATTRIBUTES attributes);
NTSTATUS NtQueryKey(HANDLE key, KEY_INFORMATION_CLASS what, PVOID info,
    ULONG size, PULONG needed);
/*
 * The calls that change the registry, as tests and the comparison with
 * Wine make them: by counted names below a real handle.
 */
NTSTATUS NtCreateKey(PHANDLE result, ACCESS_MASK access,
    POBJECT_ATTRIBUTES attributes, ULONG index, PUNICODE_STRING cls,
    ULONG options, PULONG disposition);
NTSTATUS NtSetValueKey(HANDLE key, PUNICODE_STRING name, ULONG index,
    ULONG type, PVOID data, ULONG size);
NTSTATUS NtDeleteValueKey(HANDLE key, PUNICODE_STRING name);
NTSTATUS NtDeleteKey(HANDLE key);
NTSTATUS NtRenameKey(HANDLE key, PUNICODE_STRING name);
/* The clock runs on with every call made of the in-memory registry. */
void GetSystemTimeAsFileTime(PFILETIME now);
void Sleep(DWORD ms);
/* Random bytes; the in-memory registry gives the same ones every run. */
BOOLEAN RtlGenRandom(PVOID out, ULONG size);
NTSTATUS RtlUnicodeToMultiByteN(PCHAR out, ULONG out_size, PULONG out_len,
    PCWCH in, ULONG in_size);
#ifndef _WIN32
/*
 * The output's one call: to the descriptor, or failing as tests make it.
 * A Windows build of the in-memory registry, beside the platform's, leaves
 * the output and the heap to the platform.
 */
int _write(int fd, const void *buf, unsigned n);
/* The process heap, which runs out as tests make it. */
#define HEAP_ZERO_MEMORY 0x8
HANDLE GetProcessHeap(void);
PVOID HeapAlloc(HANDLE heap, DWORD flags, size_t bytes);
PVOID HeapReAlloc(HANDLE heap, DWORD flags, PVOID p, size_t bytes);
int HeapFree(HANDLE heap, DWORD flags, PVOID p);
#endif

#endif
