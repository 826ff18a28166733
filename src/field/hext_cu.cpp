// Field confined to a box.
#include "field/field.h"
#include "util/util.h"

PetscErrorCode Hext_cu_Init(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_cu(GridData *, Vec, PetscReal *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
