// Random disturbance of a vector: v += a * (2u - 1), u uniform in [0, 1).
#include "util/util.h"

PetscErrorCode DistortVec(PetscRandom rctx, Vec v, PetscReal a)
{
  PetscFunctionBeginUser;
  Vec noise;
  PetscCall(VecDuplicate(v, &noise));
  PetscCall(VecSetRandom(noise, rctx));
  PetscCall(VecScale(noise, 2.0));
  PetscCall(VecShift(noise, -1.0)); /* noise <- 2u - 1 in [-1, 1) */
  PetscCall(VecAXPY(v, a, noise));
  PetscCall(VecDestroy(&noise));
  PetscFunctionReturn(0);
}
