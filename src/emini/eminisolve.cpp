// Energy minimisation (not available yet: modes 1 and 3 end the run at the
// creation of the minimiser instead of looping without progress).
#include "emini/emini.h"
#include "util/util.h"

PetscErrorCode myTSCreateEmini(GridData *)
{
  PetscFunctionBeginUser;
  SETERRQ(PETSC_COMM_WORLD, PETSC_ERR_SUP,
          "Not yet implemented!\nEnergy minimisation (-mode 1 and 3) is not available in this version of vortan.\n");
}

PetscErrorCode EminiSolve(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
