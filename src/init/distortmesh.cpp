// Scaling, shifting and random distortion of the mesh.
#include "init/init.h"
#include "util/util.h"

PetscErrorCode DistortMesh(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
