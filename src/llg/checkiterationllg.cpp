// LLG iteration control.
#include "llg/llg.h"
#include "util/util.h"

PetscErrorCode CheckIterationLLG_Init(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode CheckIterationLLG(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
