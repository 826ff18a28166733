// Interpolation from the pixel grid of a slice back to the mesh vertices:
// bilinear in the cell of the grid that holds the vertex's first two
// coordinates in the slice frame.
#include <cmath>

#include "util/util.h"

namespace {
const char *const kPath = "util/calAsq2fe";

// Cell index of coordinate u along one side (grid points at lo + i*(hi-lo)/n,
// i = 0..n-1) and the local coordinate in [-1, 1]. The cell is kept inside the
// grid: a vertex before the first grid point takes the value there (t = -1),
// one past the last grid point the value of the last (t = +1), so that no
// weight falls on a grid point of another row or past the grid.
void Cell(double u, double lo, double hi, PetscInt n, PetscInt *i, double *t, bool *clamped)
{
  const double w = hi - lo, q = n * (u - lo) / w;
  *clamped = false;
  if (q < 0) {
    *i = 0;
    *t = -1.0;
    return;
  }
  if (q >= n - 1) {
    *i = n - 2;
    *clamped = q > n - 1;
  } else {
    *i = (PetscInt)std::floor(q);
  }
  const double X0 = lo + *i * w / n;
  *t = PetscMax(-1.0, PetscMin(1.0, 2 * n * (u - X0) / w - 1));
}

bool Selected(const GridData *gdata, PetscInt selector, PetscInt i)
{
  return selector < 0 || gdata->vertprop[i] == selector;
}
} // namespace

PetscErrorCode CalAsq2fe(GridData *gdata, const double *xyz, const double *bbox, const PetscInt *pix, PetscInt selector,
                         Mat *A)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "CalAsq2fe"));
  PetscCall(Print("Calculating interpolation matrix sq->fe for volume with pid %i\nin bbox (%g,%g,%g) (%g,%g,%g) with "
                  "%i x %i x %i pixels\n",
                  (int)selector + 1, bbox[0], bbox[1], bbox[2], bbox[3], bbox[4], bbox[5], (int)pix[0], (int)pix[1],
                  (int)pix[2]));
  PetscCheck(selector < gdata->n_prop, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE,
             "Material %i out of range (%i materials)!\n", (int)selector + 1, (int)gdata->n_prop);
  // a cell needs two grid points along each side, and the box an extent
  PetscCheck(pix[0] >= 2 && pix[1] >= 2 && (double)ND * pix[0] * pix[1] <= (double)PETSC_MAX_INT, PETSC_COMM_WORLD,
             PETSC_ERR_ARG_OUTOFRANGE, "Pixel grid of %i x %i pixels out of range!\n", (int)pix[0], (int)pix[1]);
  PetscCheck(bbox[3] > bbox[0] && bbox[4] > bbox[1], PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE, "%s",
             FormatC("Empty box (%g,%g) (%g,%g) of the pixel grid!\n", bbox[0], bbox[1], bbox[3], bbox[4]).c_str());
  {
    // checked on every process: the first vertex without finite coordinates, and missing vertex materials
    PetscInt bad[2] = {0, selector >= 0 && gdata->ln_vert > 0 && !gdata->vertprop};
    for (PetscInt i = 0; i < gdata->ln_vert && !bad[0] && !bad[1]; i++) {
      if (!Selected(gdata, selector, i)) continue;
      const PetscInt g = gdata->vertl2g[i];
      if (!(std::isfinite(xyz[ND * g]) && std::isfinite(xyz[ND * g + 1]))) bad[0] = g + 1;
    }
    PetscCallMPI(MPI_Allreduce(MPI_IN_PLACE, bad, 2, MPIU_INT, MPI_MAX, PETSC_COMM_WORLD));
    PetscCheck(!bad[1], PETSC_COMM_WORLD, PETSC_ERR_ORDER, "CalAsq2fe needs the materials of the vertices!\n");
    PetscCheck(!bad[0], PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE,
               "Vertex %i has no finite coordinates in the slice frame!\n", (int)bad[0]);
  }

  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  const PetscInt ncols = ND * pix[0] * pix[1];
  Mat B;
  PetscCall(MatCreateAIJ(PETSC_COMM_WORLD, ND * gdata->ln_vert, rank ? 0 : ncols, ND * gdata->n_vert, ncols, 4, NULL, 4,
                         NULL, &B));
  PetscCall(MatSetFromOptions(B));

  PetscInt nclamped = 0;
  for (PetscInt i = 0; i < gdata->ln_vert; i++) {
    if (!Selected(gdata, selector, i)) continue;
    const PetscInt g = gdata->vertl2g[i];
    const double x = xyz[ND * g], y = xyz[ND * g + 1];
    PetscInt ix, iy;
    double xi, eta;
    bool cx, cy;
    Cell(x, bbox[0], bbox[3], pix[0], &ix, &xi, &cx);
    Cell(y, bbox[1], bbox[4], pix[1], &iy, &eta, &cy);
    if (cx || cy) nclamped++;
    const PetscScalar wts[4] = {(1 - xi) * (1 - eta) / 4.0, (1 - xi) * (1 + eta) / 4.0, (1 + xi) * (1 - eta) / 4.0,
                                (1 + xi) * (1 + eta) / 4.0};
    for (PetscInt c = 0; c < ND; c++) {
      const PetscInt row = ND * g + c;
      const PetscInt cols[4] = {PixelRow(pix, ix, iy) + c, PixelRow(pix, ix, iy + 1) + c, PixelRow(pix, ix + 1, iy) + c,
                                PixelRow(pix, ix + 1, iy + 1) + c};
      PetscCall(MatSetValues(B, 1, &row, 4, cols, wts, ADD_VALUES));
    }
  }
  PetscInt nclampedall;
  PetscCall(MPIU_Allreduce(&nclamped, &nclampedall, 1, MPIU_INT, MPI_SUM, PETSC_COMM_WORLD));
  if (nclampedall > 0)
    PetscCall(Print("Warning: %i vertices beyond the last grid points take the values of the nearest ones\n",
                    (int)nclampedall));
  PetscCall(Info("AIpol matrix assembly complete\n"));
  PetscCall(MatAssemblyBegin(B, MAT_FINAL_ASSEMBLY));
  PetscCall(MatAssemblyEnd(B, MAT_FINAL_ASSEMBLY));

  // every selected vertex must have its weights
  PetscCall(Print("Checking for missing nodes\n"));
  Vec ones, sums;
  PetscCall(MatCreateVecs(B, &ones, &sums));
  PetscCall(VecSet(ones, 1.0));
  PetscCall(MatMult(B, ones, sums));
  const PetscScalar *s;
  PetscCall(VecGetArrayRead(sums, &s));
  PetscInt cnt = 0;
  for (PetscInt i = 0; i < gdata->ln_vert; i++) {
    if (!Selected(gdata, selector, i) || s[ND * i] > 0.5) continue;
    const PetscInt g = gdata->vertl2g[i];
    PetscInt ix, iy;
    double xi, eta;
    bool cx, cy;
    Cell(xyz[ND * g], bbox[0], bbox[3], pix[0], &ix, &xi, &cx);
    Cell(xyz[ND * g + 1], bbox[1], bbox[4], pix[1], &iy, &eta, &cy);
    for (PetscInt c = 0; c < ND; c++)
      PetscCall(MatSetValue(B, ND * g + c, PixelRow(pix, ix + 1, iy + 1) + c, 1.0, ADD_VALUES));
    cnt++;
  }
  PetscCall(VecRestoreArrayRead(sums, &s));
  PetscCall(VecDestroy(&ones));
  PetscCall(VecDestroy(&sums));
  PetscCall(MatAssemblyBegin(B, MAT_FINAL_ASSEMBLY));
  PetscCall(MatAssemblyEnd(B, MAT_FINAL_ASSEMBLY));
  PetscCall(PrintMatInfoAll(B));
  PetscCall(SyncPrint("<%i>Added %i nodes\n", (int)rank, (int)cnt));
  PetscCall(SyncFlush());
  PetscInt cntall;
  PetscCall(MPIU_Allreduce(&cnt, &cntall, 1, MPIU_INT, MPI_SUM, PETSC_COMM_WORLD));
  PetscCheck(cntall == 0, PETSC_COMM_WORLD, PETSC_ERR_PLIB, "Assertion failed: cnt==0");

  double area;
  PetscCall(AreaCal(B, &area));
  *A = B;
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
