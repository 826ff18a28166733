// Solid angle of a triangle.
#include "util/util.h"
