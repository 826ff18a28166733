// Tetrahedron and triangle helpers.
#include "util/util.h"
