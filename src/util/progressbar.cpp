// Console progress in fixed steps: "11%...22%...", then "100%...done".
#include "util/util.h"

// Reports step i of n when it falls on one of about `steps` evenly spaced
// marks; i >= n prints the final line, i = 0 nothing.
PetscErrorCode ProgressBar(PetscInt i, PetscInt n, PetscInt steps)
{
  PetscFunctionBeginUser;
  if (i == 0) PetscFunctionReturn(0);
  if (i >= n) {
    PetscCall(Print("100%%...done\n"));
    PetscFunctionReturn(0);
  }
  const PetscInt stride = n / (steps > 0 ? steps : 1) + 1;
  // 64-bit product: i*100 passes the 32-bit range for meshes of some 20 million items
  if (i % stride == 0) PetscCall(Print("%i%%...", (int)((long long)i * 100 / n)));
  PetscFunctionReturn(0);
}
