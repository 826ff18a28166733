// Total field, energies and gradient.
#include "field/field.h"
#include "util/util.h"

PetscErrorCode Htot_Init(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Htot(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Htot_Gradient(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode CalcEnergy(Vec, GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Htot_Energy(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Htot_EminiEnergy(GridData *, PetscReal *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
