// Matrix summary with its bandwidth.
#include "util/util.h"
