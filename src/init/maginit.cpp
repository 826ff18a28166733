// Initial magnetisation of every vertex.
#include "init/init.h"
#include "util/util.h"

PetscErrorCode MagInit(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
