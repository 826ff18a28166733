// Parallel material-id modifier (not available yet).
#include "init/init.h"
#include "util/util.h"

PetscErrorCode ModifyPropPar(GridData *)
{
  PetscFunctionBeginUser;
  PetscCall(RefuseOption("-nsliceproppar", "The parallel material-id modifier"));
  PetscFunctionReturn(0);
}
