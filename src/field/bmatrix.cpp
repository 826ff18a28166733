// Boundary-element matrix.
#include "field/field.h"
#include "util/util.h"

PetscErrorCode Bele(const double *, const double *, const double *, const double *, double[3])
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode VertBSA(GridData *, Vec)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode BMatrix(GridData *, Mat *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
