#ifndef WALK_H
#define WALK_H

#include "registry.h"

/* Deepest level listed below a root; deeper keys are left out with their subtrees. */
#define MAX_DEPTH 1024
/* Room for a path of 512 levels of 255-character names at up to four bytes each. */
#define KEY_PATH_SIZE (512 * 1024)
/* Room for a 256-character subkey name, as Wine allows, at three bytes each. */
#define KEY_NAME_SIZE 1024
/* The narrow value enumeration reads its capacity as a 16-bit signed count. */
#define VALUE_NAME_SIZE 32767

extern int line_counter;
extern const char *current_root_name;

int walk_key(HKEY root, const char *path);

#endif
