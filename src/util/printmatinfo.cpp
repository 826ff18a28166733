// Matrix statistics under -info.
#include "util/util.h"
