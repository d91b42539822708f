/*
 * The registry calls the walk makes.  Windows builds get them from the
 * platform; native builds get an in-memory registry with the same names.
 */
#ifndef REGISTRY_H
#define REGISTRY_H

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

/* The native calls and types the walk needs, which winternl.h leaves out. */
typedef enum _KEY_INFORMATION_CLASS {
	KeyNameInformation = 3,
} KEY_INFORMATION_CLASS;
typedef struct _KEY_NAME_INFORMATION {
	ULONG NameLength;
	WCHAR Name[1];
} KEY_NAME_INFORMATION;

#ifndef STATUS_BUFFER_OVERFLOW
#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005)
#endif
#define RtlGenRandom SystemFunction036

extern "C" {
BOOLEAN WINAPI SystemFunction036(PVOID, ULONG);
NTSTATUS NTAPI NtOpenKey(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
NTSTATUS NTAPI NtQueryKey(HANDLE, KEY_INFORMATION_CLASS, PVOID, ULONG, PULONG);
NTSTATUS NTAPI RtlUnicodeToMultiByteN(PCHAR, ULONG, PULONG, PCWCH, ULONG);
}
#else
#include "memregistry.h"
#endif

#endif
