// Vertex adjacency matrix.
#include "util/util.h"
