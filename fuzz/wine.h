// The platform's registry as a mirror of the in-memory one: the decoded
// registry made again below a scratch key of HKEY_CURRENT_USER through the
// platform's own calls, listed by the walk, and removed.  Only standard
// types cross this header, so the in-memory registry's side never sees the
// platform's.
#ifndef FUZZ_WINE_H
#define FUZZ_WINE_H

#include <string>
#include <utility>
#include <vector>

#include "mirror.h"

// The mirror of one input, below a scratch key made afresh; null when the
// scratch key cannot be made.  Whatever the platform refused or did unlike
// the in-memory registry goes into differences, one line each.
Mirror *wine_start(std::vector<std::string> *differences);
// The walk's listing of the mirrored roots, each under its display name, in
// the order given, numbered from 1; then the scratch key is removed.
std::string wine_list(const std::vector<std::pair<const void *, const char *>> &roots);
// A scratch key made afresh, as an open handle, with its full name; null
// when it cannot be made.  wine_list_scratch lists it as a root of that
// name, then removes it.
void *wine_scratch(std::u16string *full);
std::string wine_list_scratch(const char *root);
// The platform's ANSI code page, as the narrow calls use it.
unsigned wine_code_page();

#endif
