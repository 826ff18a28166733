// Gap field of a recording head.
#include "field/field.h"
#include "util/util.h"

PetscErrorCode Hext_kq_Init(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_kq(GridData *, Vec, PetscReal *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
