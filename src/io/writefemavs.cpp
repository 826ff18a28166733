// The finite-element mesh file.
#include "io/io.h"
#include "util/util.h"

PetscErrorCode WriteFEMAVS(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
