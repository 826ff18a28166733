// Scaling, shifting and random distortion of the mesh (not available yet: the
// options end the run rather than being ignored).
#include "init/init.h"
#include "util/util.h"

PetscErrorCode DistortMesh(GridData *)
{
  PetscFunctionBeginUser;
  PetscCall(RefuseOption("-mesh_scale", "Scaling of the mesh"));
  PetscCall(RefuseOption("-shift", "Shifting of the mesh"));
  PetscCall(RefuseOption("-meshdist", "Random distortion of the mesh"));
  PetscFunctionReturn(0);
}
