// Creation of the CVODE integrator.
#include "llg/llg.h"
#include "util/util.h"

PetscErrorCode myTSCreatePVode(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode PVodeInit(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode PVodeReInit(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
