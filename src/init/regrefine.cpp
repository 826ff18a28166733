// Uniform 1:8 refinement of the tetrahedra.
#include "init/init.h"
#include "util/util.h"

PetscErrorCode RegularRefinement(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
