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

/*
 * Header sets differ on the native calls.  Wine's winternl.h declares
 * NtOpenKey, NtQueryKey and RtlUnicodeToMultiByteN with types of its own;
 * MinGW-w64's and the Windows SDK's declare none of them, nor the key
 * information classes.  So the three are declared here only where the
 * header did not, with the types that header would use, and the key name
 * NtQueryKey gives is read through a struct of the program's own, which no
 * header can define again.
 */
#ifdef __WINE_WINTERNL_H
#define KEY_NAME_CLASS KeyNameInformation
#else
enum key_information_class { KEY_NAME_CLASS = 3 };
extern "C" {
NTSTATUS NTAPI NtOpenKey(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
NTSTATUS NTAPI NtQueryKey(HANDLE, enum key_information_class, PVOID, ULONG,
    PULONG);
NTSTATUS NTAPI RtlUnicodeToMultiByteN(PCHAR, ULONG, PULONG, PCWCH, ULONG);
}
#endif

#ifndef STATUS_BUFFER_OVERFLOW
#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005)
#endif
/* Declared by ntsecapi.h, which no other declaration here needs. */
#define RtlGenRandom SystemFunction036
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID, ULONG);
#else
#include "memregistry.h"
#define KEY_NAME_CLASS KeyNameInformation
#endif

/* A key's full name, as NtQueryKey gives it for KEY_NAME_CLASS. */
struct key_name_info {
	ULONG NameLength;
	WCHAR Name[1];
};

#endif
