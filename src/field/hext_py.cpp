// Scripted applied field.
#include "field/field.h"
#include "util/util.h"

PetscErrorCode Hext_py_Init(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_py(GridData *, Vec, PetscReal *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
