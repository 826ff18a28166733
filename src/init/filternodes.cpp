// Removes the vertices that no element uses.
#include "init/init.h"
#include "util/util.h"

PetscErrorCode FilterNodes(PetscInt *, PetscInt *, PetscReal **, PetscInt *, Vec *, Vec *, Vec *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
