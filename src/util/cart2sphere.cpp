// Spherical and Cartesian coordinates of vertex vectors: 2 angles per vertex
// (theta, phi) against 3 components, with m = (sin t cos p, sin t sin p, cos t).
#include <cmath>

#include "util/util.h"

namespace {
// Local lengths of a Cartesian and an angle-layout vector must agree vertex by vertex.
PetscErrorCode CheckLayout(Vec C, Vec S, const char *what)
{
  PetscFunctionBeginUser;
  PetscInt t_Clen, t_Slen;
  PetscCall(VecGetLocalSize(C, &t_Clen));
  PetscCall(VecGetLocalSize(S, &t_Slen));
  PetscCheck(t_Clen % ND == 0, PETSC_COMM_SELF, PETSC_ERR_ARG_SIZ, "t_Clen%%ND==0");
  PetscCheck(t_Clen * (ND - 1) / ND == t_Slen, PETSC_COMM_SELF, PETSC_ERR_ARG_SIZ, "t_Clen*(ND-1)/ND==%s", what);
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode Sphere2Cart(Vec S, Vec C)
{
  PetscFunctionBeginUser;
  PetscCall(CheckLayout(C, S, "t_Slen"));
  PetscInt n;
  PetscCall(VecGetLocalSize(S, &n));
  const PetscScalar *s;
  PetscScalar *c;
  PetscCall(VecGetArrayRead(S, &s));
  PetscCall(VecGetArray(C, &c));
  for (PetscInt i = 0; i < n / 2; i++) {
    const PetscReal th = s[2 * i], ph = s[2 * i + 1];
    c[ND * i + 0] = std::sin(th) * std::cos(ph);
    c[ND * i + 1] = std::sin(th) * std::sin(ph);
    c[ND * i + 2] = std::cos(th);
  }
  PetscCall(VecRestoreArray(C, &c));
  PetscCall(VecRestoreArrayRead(S, &s));
  PetscFunctionReturn(0);
}

PetscErrorCode Cart2Sphere(Vec C, Vec S)
{
  PetscFunctionBeginUser;
  PetscCall(CheckLayout(C, S, "t_Slen"));
  PetscInt n;
  PetscCall(VecGetLocalSize(S, &n));
  const PetscScalar *c;
  PetscScalar *s;
  PetscCall(VecGetArrayRead(C, &c));
  PetscCall(VecGetArray(S, &s));
  for (PetscInt i = 0; i < n / 2; i++) {
    const PetscReal *m = c + ND * i;
    // the direction of m, whatever its length: a tilted M with |m| > 1 (or a
    // rounding |z| > 1) gives finite angles, and Sphere2Cart restores m/|m|
    s[2 * i] = std::atan2(std::sqrt(m[0] * m[0] + m[1] * m[1]), m[2]);
    s[2 * i + 1] = std::atan2(m[1], m[0]);
  }
  PetscCall(VecRestoreArray(S, &s));
  PetscCall(VecRestoreArrayRead(C, &c));
  PetscFunctionReturn(0);
}

PetscErrorCode Cart2SphereDiff(Vec GC, Vec S, Vec GS)
{
  PetscFunctionBeginUser;
  PetscCall(CheckLayout(GC, S, "t_Slen"));
  PetscCall(CheckLayout(GC, GS, "t_Xlen"));
  PetscInt n;
  PetscCall(VecGetLocalSize(S, &n));
  const PetscScalar *g, *s;
  PetscScalar *gs;
  PetscCall(VecGetArrayRead(GC, &g));
  PetscCall(VecGetArrayRead(S, &s));
  PetscCall(VecGetArray(GS, &gs));
  for (PetscInt i = 0; i < n / 2; i++) {
    const PetscReal st = std::sin(s[2 * i]), ct = std::cos(s[2 * i]);
    const PetscReal sp = std::sin(s[2 * i + 1]), cp = std::cos(s[2 * i + 1]);
    const PetscReal *gc = g + ND * i;
    gs[2 * i] = ct * cp * gc[0] + ct * sp * gc[1] - st * gc[2];
    gs[2 * i + 1] = -st * sp * gc[0] + st * cp * gc[1];
  }
  PetscCall(VecRestoreArray(GS, &gs));
  PetscCall(VecRestoreArrayRead(S, &s));
  PetscCall(VecRestoreArrayRead(GC, &g));
  PetscFunctionReturn(0);
}
