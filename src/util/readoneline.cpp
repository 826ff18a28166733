// Next line with content of a text file.
#include "util/util.h"
