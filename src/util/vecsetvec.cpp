// Fills a vertex vector with a constant vector.
#include "util/util.h"
