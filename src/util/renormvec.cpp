// Renormalisation of a field of 3-vectors.
#include "util/util.h"
