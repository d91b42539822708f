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
#else
#include "memregistry.h"
#endif

#endif
