// Signed distance of a point from a triangle's plane and the solid angle under
// which a triangle is seen from a point. The solid angle is the spherical
// excess of the trihedron at p: the sum of its three dihedral angles minus pi.
#include <cmath>

#include "util/util.h"

namespace {
constexpr double kPi = 3.141592653589793;

// Dihedral angle between two planes given by their unit normals k1, k2
// (oriented as the faces of a trihedron): pi - acos(k1.k2), cosine clamped.
inline double Dihedral(const double *k1, const double *k2)
{
  const double g = Vec3Dot(k1, k2);
  if (g > 1.0) return kPi;
  if (g < -1.0) return 0.0;
  return kPi - std::acos(g);
}
} // namespace

// d := ((b - a) x (c - a)) . (p - a): distance of p from the plane of a, b, c
// times twice the triangle's area, positive on the side the normal points to.
PetscErrorCode PointFromPlane(const double *p, const double *a, const double *b, const double *c, double *d)
{
  PetscFunctionBeginUser;
  double ab[ND], ac[ND], ap[ND], n[ND];
  Vec3Sub(b, a, ab);
  Vec3Sub(c, a, ac);
  Vec3Sub(p, a, ap);
  Vec3Cross(ab, ac, n);
  *d = Vec3Dot(n, ap);
  PetscFunctionReturn(0);
}

// omega := solid angle (>= 0, steradian) of the triangle a, b, c seen from p;
// 0 for a point in the triangle's plane or a degenerate trihedron.
PetscErrorCode SolidAngle(const double *p, const double *a, const double *b, const double *c, double *omega)
{
  PetscFunctionBeginUser;
  *omega = 0.0;
  double d;
  PetscCall(PointFromPlane(p, a, b, c, &d));
  if (std::fabs(d) < D_EPS) PetscFunctionReturn(0);

  double pa[ND], pb[ND], pc[ND], k[3][ND];
  Vec3Sub(a, p, pa);
  Vec3Sub(b, p, pb);
  Vec3Sub(c, p, pc);
  Vec3Cross(pa, pb, k[0]);
  Vec3Cross(pb, pc, k[1]);
  Vec3Cross(pc, pa, k[2]);
  for (auto &kk : k) {
    const double len = std::sqrt(Vec3Dot(kk, kk));
    if (len < D_EPS) PetscFunctionReturn(0);
    for (int j = 0; j < ND; j++) kk[j] /= len;
  }
  *omega = Dihedral(k[0], k[1]) + Dihedral(k[1], k[2]) + Dihedral(k[0], k[2]) - kPi;
  PetscFunctionReturn(0);
}
