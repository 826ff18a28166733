// Mesh graphs and distribution of the set-up data to the processes.
#include "init/init.h"
#include "util/util.h"

PetscErrorCode DataMoveData(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
