// Energy minimisation.
#include "emini/emini.h"
#include "util/util.h"

PetscErrorCode myTSCreateEmini(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode EminiSolve(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
