// Console progress in fixed steps.
#include "util/util.h"
