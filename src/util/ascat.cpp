// Regrouping of records by target process.
#include "util/util.h"
