// Serial material-id modifier.
#include "init/init.h"
#include "util/util.h"

PetscErrorCode ModifyPropSer(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
