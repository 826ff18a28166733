// Material file and reduced units.
#include "io/io.h"
#include "util/util.h"

PetscErrorCode ReadKrn(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
