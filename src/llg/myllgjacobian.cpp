// LLG Jacobian.
#include "llg/llg.h"
#include "util/util.h"
