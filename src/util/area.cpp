// Row sums of interpolation matrices: the rescale of rows that several
// elements entered, and the covered share of the grid.
#include "util/util.h"

namespace {
PetscErrorCode RowSumRange(Mat A, Vec x, Vec y, PetscInt *imin, PetscReal *vmin, PetscInt *imax, PetscReal *vmax)
{
  PetscFunctionBeginUser;
  PetscCall(MatMult(A, x, y));
  PetscCall(VecMin(y, imin, vmin));
  PetscCall(VecMax(y, imax, vmax));
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode AreaCal(Mat A, double *area)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "util/area", "AreaCal"));
  Vec x, y;
  PetscCall(MatCreateVecs(A, &x, &y));
  PetscCall(VecSet(x, 1.0));
  PetscInt imin, imax;
  PetscReal vmin, vmax;
  PetscCall(RowSumRange(A, x, y, &imin, &vmin, &imax, &vmax));
  if (vmin < 0.0 || vmax > 1.000000000001) {
    PetscCall(Print("need to rescale matrix: %i: %e  %i: %e\n", (int)imin, vmin, (int)imax, vmax));
    // rows summing above 1 (a point that several elements hold) are divided by their sum
    PetscScalar *a;
    PetscInt n;
    PetscCall(VecGetLocalSize(y, &n));
    PetscCall(VecGetArray(y, &a));
    for (PetscInt i = 0; i < n; i++)
      if (a[i] > 1.0) a[i] = 1.0 / a[i];
    PetscCall(VecRestoreArray(y, &a));
    PetscCall(MatDiagonalScale(A, y, NULL));
    PetscCall(RowSumRange(A, x, y, &imin, &vmin, &imax, &vmax));
  }
  PetscCall(Print("min/max: %i: %e  %i: %e\n", (int)imin, vmin, (int)imax, vmax));
  PetscCheck(vmin >= 0.0, PETSC_COMM_WORLD, PETSC_ERR_PLIB, "vmin>=0.0");
  PetscCheck(vmax <= 1.0 + D_EPS, PETSC_COMM_WORLD, PETSC_ERR_PLIB, "vmax<=1.0+D_EPS");
  PetscReal sum;
  PetscCall(VecSum(y, &sum));
  PetscInt rows;
  PetscCall(MatGetSize(A, &rows, NULL));
  PetscCall(Print("area = %g/%i=%g%%\n", sum, (int)rows, rows > 0 ? sum / rows * 100 : 0.0));
  *area = sum;
  PetscCall(VecDestroy(&x));
  PetscCall(VecDestroy(&y));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
