/* The benchmark's hive shaped like a real SOFTWARE hive (software.cpp). */
#ifndef BENCH_SOFTWARE_H
#define BENCH_SOFTWARE_H

#include <string>

/* Writes it to file; false, with why, when it cannot. */
bool write_software_hive(const std::string &file, std::string *why);

#endif
