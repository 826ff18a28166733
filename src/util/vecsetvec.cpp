// Vertex vectors: creation with the layout of M, and filling with a constant
// vector (every block of dim consecutive local entries becomes val[0..dim-1]).
#include "util/util.h"

PetscErrorCode VertexVecCreate(PetscInt ln_vert, Vec *v)
{
  PetscFunctionBeginUser;
  PetscCall(VecCreate(PETSC_COMM_WORLD, v));
  PetscCall(VecSetSizes(*v, ND * ln_vert, PETSC_DECIDE));
  PetscCall(VecSetBlockSize(*v, ND));
  PetscCall(VecSetFromOptions(*v));
  PetscFunctionReturn(0);
}

PetscErrorCode VecSetVec(Vec v, const PetscReal *val, PetscInt dim)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, "util/vecsetvec", "VecSetVec"));
  PetscInt n;
  PetscCall(VecGetLocalSize(v, &n));
  PetscCheck(dim > 0 && n % dim == 0, PETSC_COMM_SELF, PETSC_ERR_ARG_CORRUPT, "vsize=%i, dim=%i, %i!=0!\n", (int)n,
             (int)dim, dim > 0 ? (int)(n % dim) : (int)n);
  PetscScalar *a;
  PetscCall(VecGetArray(v, &a));
  for (PetscInt i = 0; i < n / dim; i++)
    for (PetscInt j = 0; j < dim; j++) a[dim * i + j] = val[j];
  PetscCall(VecRestoreArray(v, &a));
  PetscCall(StepEndInfo(&tr));
  PetscFunctionReturn(0);
}
