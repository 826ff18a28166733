// Demagnetising field.
#include "field/field.h"
#include "util/util.h"

KSP ksp_Au1 = nullptr, ksp_Au2 = nullptr;

PetscErrorCode Hdemag_Init(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Hdemag(GridData *, Vec)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Hdemag_Energy(GridData *, Vec, PetscReal *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
