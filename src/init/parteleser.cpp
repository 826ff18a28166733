// Partitioning of the mesh over the processes with METIS.
#include "init/init.h"
#include "util/util.h"

PetscErrorCode DataPartitionElementsSer(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
