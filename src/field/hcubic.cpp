// Cubic and second-order anisotropy (not available yet: a material that
// needs it ends the run rather than losing its anisotropy silently).
#include "field/field.h"
#include "util/util.h"

namespace {
bool doinit = true;
} // namespace

PetscErrorCode Hcubic_Init(GridData *gdata)
{
  PetscFunctionBeginUser;
  for (PetscInt p = 0; p < gdata->n_prop; p++) {
    const PetscReal *rec = gdata->proptab + NP * p;
    PetscCheck(rec[PROP_CUBIC] != 1.0 && PetscAbsReal(rec[PROP_K2]) <= 1e-12, PETSC_COMM_WORLD, PETSC_ERR_SUP,
               "Not yet implemented!\nMaterial %i needs cubic or second-order (K2) anisotropy, which is not "
               "available in this version of vortan.\n",
               (int)p + 1);
  }
  PetscFunctionReturn(0);
}

PetscErrorCode Hcubic(GridData *gdata, Vec)
{
  PetscFunctionBeginUser;
  if (doinit) {
    PetscCall(Hcubic_Init(gdata));
    doinit = false;
  }
  PetscFunctionReturn(0);
}

PetscErrorCode Hcubic_Energy(GridData *, Vec, PetscReal *E)
{
  PetscFunctionBeginUser;
  *E = 0.0;
  PetscFunctionReturn(0);
}
