// Orthonormal frames whose third axis is a given normal (slices and the
// sampling line), and the transformation of point sets into and out of them.
#include <cmath>
#include <cstring>

#include "util/util.h"

#include <petscblaslapack.h>

namespace {
const char *const kPath = "util/axesrot";

double Len3(const double *a) { return std::sqrt(Vec3Dot(a, a)); }

// One point through the 3x3 frame: "T" gives (a_i . x), "N" gives sum_i x_i a_i.
PetscErrorCode Gemv(const char *trans, const double *axes, double *x)
{
  PetscFunctionBeginUser;
  PetscBLASInt n = ND, inc = 1;
  PetscScalar one = 1.0, zero = 0.0, y[ND];
  PetscCallBLAS("BLASgemv", BLASgemv_(trans, &n, &n, &one, axes, &n, x, &inc, &zero, y, &inc));
  for (int i = 0; i < ND; i++) x[i] = y[i];
  PetscFunctionReturn(0);
}

// The frame of the normal n (|n| > 1e-12): a_1 = e_y x n, or e_x x n when n
// lies (nearly) along y; a_2 = n x a_1; a_3 = n/|n|.
PetscErrorCode FrameFromNormal(const double *n, double *axes)
{
  PetscFunctionBeginUser;
  const double len = Len3(n);
  double *a1 = axes, *a2 = axes + ND, *a3 = axes + 2 * ND;
  a1[0] = n[2];
  a1[1] = 0.0;
  a1[2] = -n[0];
  double t_norm = Len3(a1);
  if (!(t_norm > 9.999999999999999e-10)) {
    a1[0] = 0.0;
    a1[1] = -n[2];
    a1[2] = n[1];
    t_norm = Len3(a1);
    // only a normal shorter than about 1e-9 leaves no first axis
    PetscCheck(t_norm > D_EPS, PETSC_COMM_SELF, PETSC_ERR_ARG_OUTOFRANGE,
               "The normal (%s,%s,%s) is too short to define a frame!\n", FormatC("%g", n[0]).c_str(),
               FormatC("%g", n[1]).c_str(), FormatC("%g", n[2]).c_str());
  }
  for (int i = 0; i < ND; i++) a1[i] /= t_norm;
  Vec3Cross(n, a1, a2);
  const double l2 = Len3(a2);
  for (int i = 0; i < ND; i++) a2[i] /= l2;
  for (int i = 0; i < ND; i++) a3[i] = n[i] / len;
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode checkortho(const double *axes, PetscBool *ok)
{
  PetscFunctionBeginUser;
  const double *a1 = axes, *a2 = axes + ND, *a3 = axes + 2 * ND;
  *ok = PETSC_FALSE;
  double c[ND];
  Vec3Cross(a1, a2, c);
  if (!(Len3(a1) >= D_EPS && Len3(a2) >= D_EPS && Len3(a3) >= D_EPS)) {
    PetscCall(Print("rotation matrix is singular!\n"));
  } else if (!(std::fabs(Vec3Dot(a1, a2)) <= D_EPS && std::fabs(Vec3Dot(a1, a3)) <= D_EPS &&
               std::fabs(Vec3Dot(a2, a3)) <= D_EPS)) {
    PetscCall(Print("rotation matrix does not form an orthogonal system!\n"));
  } else if (!(Vec3Dot(a3, c) >= D_EPS)) {
    PetscCall(Print("rotation matrix left-handed or singular!\n"));
  } else {
    *ok = PETSC_TRUE;
  }
  PetscFunctionReturn(0);
}

PetscErrorCode AxesRotation(const double *p, const double *n, double *axes, int inverse, PetscInt count,
                            const double *src, double *dst)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "AxesRotation"));
  if (n) {
    const double len = Len3(n);
    // a normal of no length (or not a number) has no frame; never fall back to stale axes
    PetscCheck(len > D_EPS, PETSC_COMM_SELF, PETSC_ERR_ARG_OUTOFRANGE,
               "The normal (%s,%s,%s) has no direction (length not above 1e-12)!\n", FormatC("%g", n[0]).c_str(),
               FormatC("%g", n[1]).c_str(), FormatC("%g", n[2]).c_str());
    PetscCall(Print("perpendicular plane: %g*x+%g*y+%g*z=%g\n", n[0], n[1], n[2], Vec3Dot(n, p)));
    PetscCall(Print("normalized normal: (%g,%g,%g)\n", n[0] / len, n[1] / len, n[2] / len));
    PetscCall(FrameFromNormal(n, axes));
  }
  PetscBool ok;
  PetscCall(checkortho(axes, &ok));
  if (!ok) {
    Vec3Cross(axes, axes + ND, axes + 2 * ND);
    PetscCall(checkortho(axes, &ok));
    PetscCheck(ok, PETSC_COMM_SELF, PETSC_ERR_PLIB, "checkortho(axes1)");
  }
  PetscCall(Print("rotation matrix:\n%10g %10g %10g\n%10g %10g %10g\n%10g %10g %10g\n", axes[0], axes[1], axes[2],
                  axes[3], axes[4], axes[5], axes[6], axes[7], axes[8]));
  PetscCall(checkortho(axes, &ok));
  PetscCheck(ok, PETSC_COMM_SELF, PETSC_ERR_PLIB, "checkortho(axes1)");

  if (count > 0 && dst != src) PetscCall(PetscArraymove(dst, src, ND * count));
  if (!inverse) {
    PetscCall(Print("applying normal rotation\n"));
    for (PetscInt k = 0; k < count; k++) {
      double *x = dst + ND * k;
      for (int i = 0; i < ND; i++) x[i] -= p[i];
    }
    PetscCall(Print("shifted by -(%g,%g,%g)\n", p[0], p[1], p[2]));
    for (PetscInt k = 0; k < count; k++) PetscCall(Gemv("T", axes, dst + ND * k));
  } else {
    PetscCall(Print("applying inverse rotation\n"));
    for (PetscInt k = 0; k < count; k++) PetscCall(Gemv("N", axes, dst + ND * k));
    for (PetscInt k = 0; k < count; k++) {
      double *x = dst + ND * k;
      for (int i = 0; i < ND; i++) x[i] += p[i];
    }
    PetscCall(Print("shifted by +(%g,%g,%g)\n", p[0], p[1], p[2]));
  }
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
