// A hive's listing by rvhive, for rvdiff's tests.
#ifndef HIVE_LISTING_H
#define HIVE_LISTING_H

#include <string>
#include <vector>

#include "maker.h"

// A hive file named SYSTEM holding these keys, listed by rvhive where
// Windows loads it, HKEY_LOCAL_MACHINE\SYSTEM.
std::string list_system_hive(const std::vector<ShapeKey> &shape);

#endif
