// Magnetoelastic field.
#include "field/field.h"
#include "util/util.h"

PetscErrorCode Helastic_Init(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Helastic(GridData *, Vec)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Helastic_Energy(GridData *, Vec, PetscReal *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
