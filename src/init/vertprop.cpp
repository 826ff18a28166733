// The material of each vertex.
#include "init/init.h"
#include "util/util.h"

PetscErrorCode VertProp(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
