// Pixel grid of a slice: the box of the selected material volumes with one
// pixel of margin, and nearly square pixels, res along the longer in-plane side.
#include <cmath>

#include "util/util.h"

PetscErrorCode bbox2(GridData *gdata, const double *xyz, PetscInt n_pids, const PetscInt *pids, double *bbox,
                     PetscInt *pix)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "util/bbox2", "bbox2"));
  const PetscInt res = pix[0];
  // res - 2 divides below; the row count 3*pix0*pix1 must fit into PetscInt
  PetscCheck(res >= PIX_RES_MIN && res <= PIX_RES_MAX, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE,
             "Pixel count %d out of range, it must be in %d..%d!\n", (int)res, (int)PIX_RES_MIN, (int)PIX_RES_MAX);
  PetscCall(calcbbox(gdata->ln_ele, gdata->elevert, gdata->eleprop, xyz, n_pids, pids, bbox));

  const double d = PetscMax(0.0, PetscMax(bbox[ND] - bbox[0], bbox[ND + 1] - bbox[1]));
  const double m = d / (res - 2);
  for (int i = 0; i < ND; i++) {
    bbox[i] -= m;
    bbox[ND + i] += m;
  }
  for (int i = 0; i < ND; i++) {
    bbox[i] += 0.1 * m;
    bbox[ND + i] += 0.1 * m;
  }
  const double maxedge = res * d / (res - 2);
  PetscCall(Print("enlarged bbox: (%g,%g,%g) (%g,%g,%g) (%g,%g,%g)\nmaxedge: %g\n", bbox[0], bbox[1], bbox[2], bbox[3],
                  bbox[4], bbox[5], bbox[3] - bbox[0], bbox[4] - bbox[1], bbox[5] - bbox[2], maxedge));
  for (int i = 0; i < ND; i++) {
    const double q = std::ceil(res * (bbox[ND + i] - bbox[i]) / maxedge);
    // the in-plane counts are at most res + 1; the count along the normal is
    // only reported, and is held at the largest integer for a very long body
    pix[i] = q < (double)PETSC_MAX_INT ? (PetscInt)q : PETSC_MAX_INT;
  }
  PetscCheck(pix[0] >= 1 && pix[1] >= 1 && (double)ND * pix[0] * pix[1] <= (double)PETSC_MAX_INT, PETSC_COMM_WORLD,
             PETSC_ERR_ARG_OUTOFRANGE, "Pixel grid of %d x %d pixels out of range!\n", (int)pix[0], (int)pix[1]);
  PetscCall(Print("pixels: %i x %i x %i\n", (int)pix[0], (int)pix[1], (int)pix[2]));
  const double l0 = (bbox[3] - bbox[0]) / pix[0], l1 = (bbox[4] - bbox[1]) / pix[1], l2 = (bbox[5] - bbox[2]) / pix[2];
  PetscCall(Print("pixellength: %g x %g x %g = %g * (%g x %g x %g)\n", l0, l1, l2, l0, 1.0, l1 / l0, l2 / l0));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
