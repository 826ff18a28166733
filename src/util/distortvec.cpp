// Random disturbance of a vector.
#include "util/util.h"
