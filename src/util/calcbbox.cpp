// Bounding box of the elements of some materials.
#include "util/util.h"
