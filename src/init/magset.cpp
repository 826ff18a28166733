// Sets the magnetisation of the vertices of one material by an initial-magnetisation mode.
#include "init/init.h"
#include "util/util.h"

PetscErrorCode MagSet(PetscInt, PetscInt, PetscReal, GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
