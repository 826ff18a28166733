// Renumbering of the vertices (reverse Cuthill-McKee) and the trivial partition.
#include "init/init.h"
#include "util/util.h"

PetscErrorCode Reorder(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode TrivialPartitioning(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode OptimizeBandwidth(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
