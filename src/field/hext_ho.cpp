// Uniform applied field.
#include "field/field.h"
#include "util/util.h"

PetscErrorCode Hext_ho_Init(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_ho(GridData *, Vec, PetscReal *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_ho_ht_Init(void)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_ho_hstep_Init(void)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_ho_hsweep(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_ho_hstep(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode MpHext(Vec, PetscReal *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
