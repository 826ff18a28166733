// Removes the elements whose material has Js < 0.
#include "init/init.h"
#include "util/util.h"

PetscErrorCode FilterElements(PetscInt *, PetscInt **, PetscInt **, const PetscReal *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
