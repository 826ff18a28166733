// Exchange and uniaxial anisotropy.
#include "field/field.h"
#include "util/util.h"

Mat Ad2E_dMidMk = nullptr;

PetscErrorCode Hexchani_Init(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Hexchani(GridData *, Vec)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Hexchani_Energy(GridData *, Vec, PetscReal *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Hexchonly_Energy(GridData *, Vec, PetscReal *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
