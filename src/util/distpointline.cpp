// Distance of a point from a line.
#include "util/util.h"
