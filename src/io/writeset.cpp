// Output sets and the AVS UCD result file.
#include "io/io.h"
#include "util/util.h"

PetscErrorCode WriteSet(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode WriteAVS(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
