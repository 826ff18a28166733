// Interpolation from the nodal 3-vectors of the mesh to the pixel grid of a
// slice plane local z = const: each pixel's sample point takes the
// barycentric weights of the selected element that contains it.
#include <cmath>
#include <vector>

#include "util/util.h"

namespace {
const char *const kPath = "util/calAfe2sq";

// First index of the pixel range [lo, hi] of an element, clamped to the grid
// (the quotient is formed in double, so that no far element overflows an int).
PetscInt PixelFloor(double q, PetscInt n) { return q < 0 ? 0 : q > n ? n : (PetscInt)std::floor(q); }
PetscInt PixelCeil(double q, PetscInt n) { return q < 0 ? -1 : q > n - 1 ? n - 1 : (PetscInt)std::ceil(q); }
} // namespace

PetscErrorCode findeleslice(PetscInt n_ele, const PetscInt *elevert, const double *xyz, double z, PetscInt *n_found,
                            PetscInt *list)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "findeleslice"));
  PetscInt n = 0;
  for (PetscInt e = 0; e < n_ele; e++) {
    const PetscInt *t = elevert + NV * e;
    const double h = xyz[ND * t[0] + 2] - z;
    for (int k = 1; k < NV; k++) {
      // a vertex on the plane counts as a cut
      if ((xyz[ND * t[k] + 2] - z) * h <= 0) {
        list[n++] = e;
        break;
      }
    }
  }
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  PetscCall(SyncPrint("<%i>Found %i elements cut by slice plane\n", rank, (int)n));
  PetscCall(SyncFlush());
  *n_found = n;
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode CalAfe2sq(GridData *gdata, const double *xyz, const double *bbox, const PetscInt *pix,
                         PetscInt selector, Mat *A)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "CalAfe2sq"));
  PetscCall(Print("Calculating interpolation matrix fe->sq for volume with pid %i\nin bbox (%g,%g,%g) (%g,%g,%g) "
                  "with %i x %i x %i pixels\n",
                  (int)selector + 1, bbox[0], bbox[1], bbox[2], bbox[3], bbox[4], bbox[5], (int)pix[0], (int)pix[1],
                  (int)pix[2]));
  *A = nullptr;
  std::vector<PetscInt> list((size_t)gdata->ln_ele + 1);
  const double zs = (bbox[2] + bbox[5]) / 2.0;
  PetscInt nloc, ntot;
  PetscCall(findeleslice(gdata->ln_ele, gdata->elevert, xyz, zs, &nloc, list.data()));
  PetscCall(MPIU_Allreduce(&nloc, &ntot, 1, MPIU_INT, MPI_SUM, PETSC_COMM_WORLD));
  PetscCall(Print("Found total %i elements cut by slice plane.\n", (int)ntot));
  if (ntot == 0) {
    PetscCall(Print("Slice plane outside the FE mesh.\n"));
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }

  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  const PetscInt nrows = ND * pix[0] * pix[1];
  Mat B;
  PetscCall(MatCreateAIJ(PETSC_COMM_WORLD, rank ? 0 : nrows, ND * gdata->ln_vert, nrows, ND * gdata->n_vert,
                         rank ? 4 : 8, NULL, rank ? 4 : 8, NULL, &B));
  PetscCall(MatSetFromOptions(B));
  // a sample point on a vertex or edge shared by many elements needs more entries than preallocated
  PetscCall(MatSetOption(B, MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_FALSE));
  PetscCall(Print("Calculating interpolation matrix...\n"));
  // a sample point inside elements of several processes: their weights summed in a fixed order
  OrderedAdd sum;
  PetscCall(sum.Begin(B));

  PetscInt nflat = 0;
  const double wx = bbox[3] - bbox[0], wy = bbox[4] - bbox[1];
  for (PetscInt k = 0; k < nloc; k++) {
    PetscCall(ProgressBar(k, nloc, 10));
    const PetscInt e = list[k];
    if (!SelectorTakes(selector, gdata->eleprop[e])) continue;
    const PetscInt *q = gdata->elevert + NV * e;
    double elebox[2 * ND];
    for (int i = 0; i < ND; i++) {
      elebox[i] = 1e300;
      elebox[ND + i] = -1e300;
    }
    for (int j = 0; j < NV; j++)
      for (int i = 0; i < ND; i++) {
        elebox[i] = PetscMin(elebox[i], xyz[ND * q[j] + i]);
        elebox[ND + i] = PetscMax(elebox[ND + i], xyz[ND * q[j] + i]);
      }
    // an element without extent along an axis is flat: it contains no sample point
    if (!(elebox[ND] > elebox[0] && elebox[ND + 1] > elebox[1] && elebox[ND + 2] > elebox[2])) {
      nflat++;
      continue;
    }
    const PetscInt ix0 = PixelFloor(pix[0] * (elebox[0] - bbox[0]) / wx, pix[0]);
    const PetscInt ix1 = PixelCeil(pix[0] * (elebox[ND] - bbox[0]) / wx, pix[0]);
    const PetscInt iy0 = PixelFloor(pix[1] * (elebox[1] - bbox[1]) / wy, pix[1]);
    const PetscInt iy1 = PixelCeil(pix[1] * (elebox[ND + 1] - bbox[1]) / wy, pix[1]);
    PetscBool flatseen = PETSC_FALSE;
    for (PetscInt ix = ix0; ix <= ix1; ix++)
      for (PetscInt iy = iy0; iy <= iy1; iy++) {
        double pt[ND], lambda[ND];
        PixelPoint(bbox, pix, ix, iy, zs, pt);
        PetscBool inside, flat;
        PetscCall(barycent(pt, xyz + ND * q[0], xyz + ND * q[1], xyz + ND * q[2], xyz + ND * q[3], lambda, &inside,
                           &flat));
        if (flat) flatseen = PETSC_TRUE;
        if (inside) PetscCall(BarycentAddRows(&sum, PixelRow(pix, ix, iy), q, lambda));
      }
    if (flatseen) nflat++;
  }
  PetscCall(ProgressBar(1, 1, 10));
  PetscCall(sum.End());
  PetscInt nflatall;
  PetscCall(MPIU_Allreduce(&nflat, &nflatall, 1, MPIU_INT, MPI_SUM, PETSC_COMM_WORLD));
  if (nflatall > 0)
    PetscCall(Print("Warning: %i flat elements (no volume) cut by the slice plane are left out\n", (int)nflatall));
  PetscCall(Info("AIpol matrix assembly complete\n"));
  PetscCall(MatAssemblyBegin(B, MAT_FINAL_ASSEMBLY));
  PetscCall(MatAssemblyEnd(B, MAT_FINAL_ASSEMBLY));
  PetscCall(PrintMatInfoAll(B));
  double area;
  PetscCall(AreaCal(B, &area));
  *A = B;
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
