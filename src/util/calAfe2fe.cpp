// Interpolation from the nodal 3-vectors of the mesh to the same vertices
// moved by a small shift: a vertex whose shifted position lies in one of its
// own elements of the listed materials takes that element's barycentric
// weights, every other vertex keeps its own value.
#include "util/util.h"

namespace {
const char *const kPath = "util/calAfe2fe";

bool Listed(const GridData *gdata, const PetscInt *pids, PetscInt prop)
{
  for (PetscInt p = 0; p < gdata->n_prop; p++)
    if (pids[p] == prop) return true;
  return false;
}
} // namespace

PetscErrorCode CalAfe2fe(GridData *gdata, const double *shift, const PetscInt *pids, Mat *A)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "CalAfe2fe"));
  PetscCall(Print("Calculating interpolation matrix fe->fe\n"));
  const PetscInt nloc = ND * gdata->ln_vert, nglob = ND * gdata->n_vert;
  Mat B;
  PetscCall(MatCreateAIJ(PETSC_COMM_WORLD, nloc, nloc, nglob, nglob, 4, NULL, 4, NULL, &B));
  PetscCall(MatSetFromOptions(B));
  // a shifted vertex on an edge or face shared by several elements takes the
  // weights of each: more columns than preallocated
  PetscCall(MatSetOption(B, MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_FALSE));
  for (PetscInt i = 0; i < gdata->ln_vert; i++)
    for (PetscInt c = 0; c < ND; c++) {
      const PetscInt r = ND * gdata->vertl2g[i] + c;
      PetscCall(MatSetValue(B, r, r, 1.0, INSERT_VALUES));
    }

  // off the element faces and edges along the shift (product first, then the sum)
  double s[ND];
  for (int c = 0; c < ND; c++) s[c] = shift[c] * 1.000000000001 + 1e-12;
  PetscCall(Print("Shifting nodes by (%g,%g,%g)\n", s[0], s[1], s[2]));
  PetscCall(Print("Calculating interpolation matrix...\n"));

  const PetscReal *x = gdata->vertxyz;
  for (PetscInt e = 0; e < gdata->ln_ele; e++) {
    PetscCall(ProgressBar(e, gdata->ln_ele, 10));
    if (!Listed(gdata, pids, gdata->eleprop[e])) continue;
    const PetscInt *q = gdata->elevert + NV * e;
    for (int k = 0; k < NV; k++) {
      const PetscInt w = q[k];
      const double y[ND] = {x[ND * w] + s[0], x[ND * w + 1] + s[1], x[ND * w + 2] + s[2]};
      double lambda[ND];
      PetscBool inside;
      PetscCall(barycent(y, x + ND * q[0], x + ND * q[1], x + ND * q[2], x + ND * q[3], lambda, &inside));
      // replaces the identity entry, and the entries of an element met before
      if (inside) PetscCall(BarycentSetRows(B, ND * w, q, lambda, INSERT_VALUES));
    }
  }
  PetscCall(ProgressBar(1, 1, 10));
  PetscCall(Info("AIpol matrix assembly complete\n"));
  PetscCall(MatAssemblyBegin(B, MAT_FINAL_ASSEMBLY));
  PetscCall(MatAssemblyEnd(B, MAT_FINAL_ASSEMBLY));
  PetscCall(PrintMatInfoAll(B));
  *A = B;
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
