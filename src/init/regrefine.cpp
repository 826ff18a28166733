// Uniform 1:8 refinement of the tetrahedra (not available yet: a requested
// refinement ends the run rather than being skipped silently).
#include "init/init.h"
#include "util/util.h"

PetscErrorCode RegularRefinement(GridData *)
{
  PetscFunctionBeginUser;
  PetscCall(RefuseOption("-refine", "Uniform refinement of the mesh"));
  PetscFunctionReturn(0);
}
