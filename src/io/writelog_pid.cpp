// Per-material logs.
#include "io/io.h"
#include "util/util.h"

PetscErrorCode WriteLogPid(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode WriteLogPidInit(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
