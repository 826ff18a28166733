// Serial material-id modifier (not available yet).
#include "init/init.h"
#include "util/util.h"

PetscErrorCode ModifyPropSer(GridData *)
{
  PetscFunctionBeginUser;
  PetscCall(RefuseOption("-nslicepropser", "The serial material-id modifier"));
  PetscFunctionReturn(0);
}
