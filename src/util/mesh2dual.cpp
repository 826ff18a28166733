// Vertex-element incidence, nodal and dual graphs.
#include "util/util.h"
