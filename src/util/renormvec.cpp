// Renormalisation of a field of 3-vectors: measures how far the vertex lengths
// are from a target length and, beyond a tolerance, scales every vertex to it.
#include <cmath>

#include "util/util.h"

// *dev = max(|lmax - norm|, |lmin - norm|) over all vertices of v, measured
// before any scaling. When *dev > tol every vertex is scaled to length norm,
// and a vertex of (almost) zero length becomes (0, 0, 1). Collective.
PetscErrorCode RenormVec(Vec v, PetscReal norm, PetscReal tol, PetscInt dim, PetscReal *dev)
{
  PetscFunctionBeginUser;
  Trace t;
  PetscCall(StepBegin(&t, "util/renormvec", "RenormVec"));
  PetscInt t_vlen;
  PetscCall(VecGetLocalSize(v, &t_vlen));
  PetscCheck(dim > 0 && t_vlen % dim == 0, PETSC_COMM_SELF, PETSC_ERR_ARG_INCOMP, "t_vlen%%dim==0");
  PetscCheck(dim == ND, PETSC_COMM_SELF, PETSC_ERR_ARG_INCOMP, "dim==ND");

  const PetscInt nv = t_vlen / ND;
  PetscReal lmax = 0, lmin = 1e300;
  const PetscScalar *r;
  PetscCall(VecGetArrayRead(v, &r));
  for (PetscInt i = 0; i < nv; i++) {
    const PetscReal *x = r + ND * i;
    const PetscReal l = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    if (l > lmax) lmax = l;
    if (l < lmin) lmin = l;
  }
  PetscCall(VecRestoreArrayRead(v, &r));
  PetscReal gmax, gmin;
  PetscCall(MPIU_Allreduce(&lmax, &gmax, 1, MPIU_REAL, MPI_MAX, PetscObjectComm((PetscObject)v)));
  PetscCall(MPIU_Allreduce(&lmin, &gmin, 1, MPIU_REAL, MPI_MIN, PetscObjectComm((PetscObject)v)));

  const PetscReal dmax = std::fabs(gmax - norm), dmin = std::fabs(gmin - norm);
  *dev = dmax >= dmin ? dmax : dmin;

  if (*dev > tol) {
    PetscScalar *w;
    PetscCall(VecGetArray(v, &w));
    for (PetscInt i = 0; i < nv; i++) {
      PetscReal *x = w + ND * i;
      const PetscReal l = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
      if (l > 1e-12) {
        const PetscReal s = norm / l;
        for (int k = 0; k < ND; k++) x[k] *= s;
      } else {
        x[0] = 0;
        x[1] = 0;
        x[2] = 1;
      }
    }
    PetscCall(VecRestoreArray(v, &w));
  }
  PetscCall(StepEndInfo(&t));
  PetscFunctionReturn(0);
}
