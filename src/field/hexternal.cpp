// Sum of the applied fields.
#include "field/field.h"
#include "util/util.h"

PetscErrorCode Hexternal_Init(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Hexternal(GridData *, Vec)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Hexternal_Energy(GridData *, Vec, PetscReal *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscReal Hexternal_hext(void) { return 0.0; }
