// Patran neutral file reader.
#include "io/io.h"
#include "util/util.h"

PetscErrorCode ReadPatran(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
