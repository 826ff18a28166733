// Parallel material-id modifier.
#include "init/init.h"
#include "util/util.h"

PetscErrorCode ModifyPropPar(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
