// Krylov preconditioner of the LLG integrator.
#include "llg/llg.h"
#include "util/util.h"

PetscErrorCode Precond_Init(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
