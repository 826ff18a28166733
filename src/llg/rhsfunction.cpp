// LLG right-hand side.
#include "llg/llg.h"
#include "util/util.h"
