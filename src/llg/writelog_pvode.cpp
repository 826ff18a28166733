// Integrator statistics log.
#include "llg/llg.h"
#include "util/util.h"

PetscErrorCode WriteLogPVodeInit(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode WriteLogPVode(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
