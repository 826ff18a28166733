// Barycentric coordinates of a point in a tetrahedron, the inside test, and
// the interpolation weights they give.
#include "util/util.h"

#include <petscblaslapack.h>

PetscErrorCode barycent(const double *x, const double *q0, const double *q1, const double *q2, const double *q3,
                        double *lambda, PetscBool *inside, PetscBool *flat)
{
  PetscFunctionBeginUser;
  // columns q_i - q3 (column-major), right-hand side x - q3
  PetscScalar a[ND * ND];
  const double *q[3] = {q0, q1, q2};
  for (int j = 0; j < 3; j++)
    for (int i = 0; i < ND; i++) a[ND * j + i] = q[j][i] - q3[i];
  for (int i = 0; i < ND; i++) lambda[i] = x[i] - q3[i];
  PetscBLASInt n = ND, nrhs = 1, ipiv[ND], info = 0;
  PetscCallBLAS("LAPACKgesv", LAPACKgesv_(&n, &nrhs, a, &n, ipiv, lambda, &n, &info));
  PetscCheck(info >= 0, PETSC_COMM_SELF, PETSC_ERR_LIB, "LAPACK gesv: illegal argument %d", -(int)info);
  if (flat) *flat = info > 0 ? PETSC_TRUE : PETSC_FALSE;
  if (info > 0) {
    // a zero pivot: the element has no volume, and lambda holds no solution
    for (int i = 0; i < ND; i++) lambda[i] = 0.0;
    *inside = PETSC_FALSE;
    PetscFunctionReturn(0);
  }
  // comparisons with NaN are false: outside
  *inside = (lambda[0] >= 0.0 && lambda[1] >= 0.0 && lambda[2] >= 0.0 && lambda[0] + lambda[1] + lambda[2] < 1.0)
              ? PETSC_TRUE
              : PETSC_FALSE;
  PetscFunctionReturn(0);
}

namespace {
// the weights of BarycentSetRows and their columns for component c
void BarycentRow(const PetscInt *q, const double *lambda, PetscInt c, PetscInt cols[NV], PetscScalar w[NV])
{
  w[0] = 1.0 - lambda[0] - lambda[1] - lambda[2];
  cols[0] = ND * q[3] + c;
  for (int i = 0; i < ND; i++) {
    w[i + 1] = lambda[i];
    cols[i + 1] = ND * q[i] + c;
  }
}
} // namespace

PetscErrorCode BarycentSetRows(Mat A, PetscInt row0, const PetscInt *q, const double *lambda, InsertMode mode)
{
  PetscFunctionBeginUser;
  for (PetscInt c = 0; c < ND; c++) {
    const PetscInt row = row0 + c;
    PetscInt cols[NV];
    PetscScalar w[NV];
    BarycentRow(q, lambda, c, cols, w);
    PetscCall(MatSetValues(A, 1, &row, NV, cols, w, mode));
  }
  PetscFunctionReturn(0);
}

PetscErrorCode BarycentAddRows(OrderedAdd *sum, PetscInt row0, const PetscInt *q, const double *lambda)
{
  PetscFunctionBeginUser;
  for (PetscInt c = 0; c < ND; c++) {
    PetscInt cols[NV];
    PetscScalar w[NV];
    BarycentRow(q, lambda, c, cols, w);
    for (int k = 0; k < NV; k++) PetscCall(sum->Add(row0 + c, cols[k], w[k]));
  }
  PetscFunctionReturn(0);
}
