// Spherical and Cartesian coordinates.
#include "util/util.h"
