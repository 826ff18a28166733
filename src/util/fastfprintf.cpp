// Per-process buffered text writer.
#include "util/util.h"
