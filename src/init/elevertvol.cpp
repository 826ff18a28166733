// Element and vertex volumes, orientation and the mesh report.
#include <cmath>

#include "init/init.h"
#include "util/util.h"

// grad[i] = -(gradient of the linear shape function of vertex i), each row the
// cross product of two edges of the face opposite vertex i over 6V (V the
// signed volume). The rows must sum to zero; a sum that does not (a flat
// element gives inf or NaN) is reported on the console.
PetscErrorCode tetgrad(const double *x0, const double *x1, const double *x2, const double *x3, double grad[4][3])
{
  PetscFunctionBeginUser;
  const double v6 = 6.0 * tetvol(x0, x1, x2, x3);
  const double *x[4] = {x0, x1, x2, x3};
  // gradient of shape function i: (x[b]-x[a]) x (x[c]-x[a]) / 6V, with
  // (i, a, b, c) chosen so that the triple has the orientation of the element
  static const int face[4][3] = {{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};
  for (int i = 0; i < NV; i++) {
    const double *a = x[face[i][0]], *b = x[face[i][1]], *c = x[face[i][2]];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    grad[i][0] = -(u[1] * w[2] - u[2] * w[1]) / v6;
    grad[i][1] = -(u[2] * w[0] - u[0] * w[2]) / v6;
    grad[i][2] = -(u[0] * w[1] - u[1] * w[0]) / v6;
  }
  for (int j = 0; j < ND; j++) {
    const double s = grad[0][j] + grad[1][j] + grad[2][j] + grad[3][j];
    // written so that NaN is reported too; any process may hold the element
    if (!(std::fabs(s) < 1e-9))
      PetscCall(PetscPrintf(PETSC_COMM_SELF, "%s",
                            FormatC("etaj: %g %g %g %g sum= %g\n", grad[0][j], grad[1][j], grad[2][j], grad[3][j], s)
                              .c_str()));
  }
  PetscFunctionReturn(0);
}

// Signed volume over that of the regular tetrahedron whose edge is the mean
// edge length L (sqrt(2)/12 L^3): 1 for a regular element, near 0 for a flat
// one, negative when inverted.
double tetqual(const double *a, const double *b, const double *c, const double *d)
{
  const double *x[4] = {a, b, c, d};
  static const int edge[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  double L = 0;
  for (auto &e : edge) {
    const double *p = x[e[0]], *q = x[e[1]];
    L += std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
  }
  L /= 6.0;
  return tetvol(a, b, c, d) / (std::pow(L, 3.0) * 0.11785113019775793);
}

// Shortest, longest and summed edge length of the n local elements, over all
// processes (an edge counts once per element holding it). Collective.
PetscErrorCode edgestat(PetscInt n, const PetscInt *elevert, const PetscReal *vertxyz, PetscReal *min, PetscReal *max,
                        PetscReal *sum)
{
  PetscFunctionBeginUser;
  Trace t;
  PetscCall(StepBegin(&t, "init/elevertvol", "edgestat"));
  static const int edge[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  PetscReal lmin = 1e300, lmax = -1e300, lsum = 0;
  for (PetscInt e = 0; e < n; e++) {
    for (auto &ed : edge) {
      const PetscReal *p = vertxyz + ND * elevert[NV * e + ed[0]];
      const PetscReal *q = vertxyz + ND * elevert[NV * e + ed[1]];
      const PetscReal l =
        std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
      if (l < lmin) lmin = l;
      if (l > lmax) lmax = l;
      lsum += l;
    }
  }
  PetscCall(MPIU_Allreduce(&lmin, min, 1, MPIU_REAL, MPI_MIN, PETSC_COMM_WORLD));
  PetscCall(MPIU_Allreduce(&lmax, max, 1, MPIU_REAL, MPI_MAX, PETSC_COMM_WORLD));
  PetscCall(MPIU_Allreduce(&lsum, sum, 1, MPIU_REAL, MPIU_SUM, PETSC_COMM_WORLD));
  PetscCall(StepEndInfo(&t));
  PetscFunctionReturn(0);
}

PetscErrorCode EleVertVol(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
