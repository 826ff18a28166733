// Tetrahedron and triangle helpers: signed volume, triangle area and normal,
// and the vertices two tetrahedra share.
#include <cmath>

#include "util/util.h"

// Signed volume (1/6) (b-a) . ((c-a) x (d-a)); positive for a right-handed
// b-a, c-a, d-a.
double tetvol(const double *a, const double *b, const double *c, const double *d)
{
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
  return (u[0] * (v[1] * w[2] - v[2] * w[1]) + u[1] * (v[2] * w[0] - v[0] * w[2]) +
          u[2] * (v[0] * w[1] - v[1] * w[0])) / 6.0;
}

// Area of the triangle a, b, c; the unit normal n = (b-a) x (c-a) / |n| goes to
// normal when given (zero for a triangle without area, which has no normal).
double triarea(const double *a, const double *b, const double *c, double *normal)
{
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (normal) {
    for (int k = 0; k < ND; k++) normal[k] = len > 0 ? n[k] / len : 0.0;
  }
  return 0.5 * len;
}

// Number of vertex ids the two elements share; the shared ids go to shared
// (when given) in ascending order. An id repeated within one element counts
// once, so the count never exceeds NV.
int tetnb(const PetscInt *e1, const PetscInt *e2, PetscInt *shared)
{
  PetscInt a[NV], b[NV];
  for (int k = 0; k < NV; k++) {
    a[k] = e1[k];
    b[k] = e2[k];
  }
  (void)PetscSortInt(NV, a);
  (void)PetscSortInt(NV, b);
  int cnt = 0;
  for (int j = 0; j < NV; j++) {
    if (j > 0 && a[j] == a[j - 1]) continue;
    for (int k = 0; k < NV; k++) {
      if (a[j] == b[k]) {
        if (shared) shared[cnt] = a[j];
        cnt++;
        break;
      }
    }
  }
  return cnt;
}

// Vertex ids of e1 that also belong to e2, in the order of e1, stored in
// shared; returns their number (each id once, at most NV).
int TetSharedVertices(const PetscInt *e1, const PetscInt *e2, PetscInt *shared)
{
  int cnt = 0;
  for (int j = 0; j < NV; j++) {
    bool seen = false;
    for (int i = 0; i < j; i++) seen = seen || e1[i] == e1[j];
    if (seen) continue;
    for (int k = 0; k < NV; k++) {
      if (e1[j] == e2[k]) {
        shared[cnt++] = e1[j];
        break;
      }
    }
  }
  return cnt;
}
