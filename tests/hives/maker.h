/*
 * Hive files for tests, the benchmark and the fuzzer: an empty hive
 * written byte by byte, which hivex then fills, and the shape of keys the
 * comparison with Wine makes both as a hive and in Wine's registry.
 */
#ifndef HIVES_MAKER_H
#define HIVES_MAKER_H

#include <string>
#include <vector>

/*
 * Writes a hive holding only its top key to file, recording name in its
 * header as Windows records the file it was loaded from.
 */
bool write_empty_hive(const std::string &file, const std::string &name = "");
/* The bytes of such a hive. */
std::string empty_hive(const std::string &name = "");

/* One key of a shape: its path below the shape's top (UTF-8, backslashes between names) and its values. */
struct ShapeKey {
	std::string path;
	std::vector<std::string> values;
};

/*
 * Writes a hive of the keys of shape, each made with its parents as
 * needed, its values in the order given, recording name in its header;
 * false, with why, when hivex could not.
 */
bool write_hive(const std::string &file, const std::vector<ShapeKey> &shape,
    const std::string &name = "", std::string *why = nullptr);

/*
 * Keys holding names with a TAB, a line feed, a backslash, "@", the
 * default value, names outside code page 1252, the longest key and value
 * names, a deep path, and a key of many values.  Values are in the order
 * Wine enumerates them, so that Wine and a hive agree; subkeys sort alike
 * in both.
 */
std::vector<ShapeKey> comparison_shape();

#endif
