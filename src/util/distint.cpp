// Block distribution of items over parts.
#include "util/util.h"
