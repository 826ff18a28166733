// Sampling line.
#include "io/io.h"
#include "util/util.h"

PetscErrorCode WriteDat(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode WriteDatInit(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
