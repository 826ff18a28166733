// Cubic anisotropy (K1, K2 about the three axes of a cubic material) and the
// second-order term K2 sin^4 of a uniaxial one, node by node with the material
// of each vertex. With a_n = m . axis_n the energy per unit moment is
//   cubic:    (K1 (a1^2 a2^2 + a1^2 a3^2 + a2^2 a3^2) + K2 a1^2 a2^2 a3^2) / Js
//   uniaxial: K2 (1 - (m . axis1)^2)^2 / Js
// and the field its negative derivative with respect to m. The energy is
// accumulated during the evaluation: it is quartic, so -1/2 VMom.H would be wrong.
#include <cmath>

#include "field/field.h"
#include "util/util.h"

namespace {
const char *const kPath = "field/hcubic";

int doinit = 1;         // cleared once Hcubic_Init has run
int fieldon = 0;        // 1 when some material needs the term
Vec VHcubic = nullptr;  // field of the last evaluation (only when on)
PetscReal Ecubic = 0.0; // this process's energy of the last evaluation

// Field h (added) and energy per unit moment of one vertex.
PetscReal CubicVertex(const PetscReal *rec, const PetscScalar *m, PetscScalar *h)
{
  // f = 1/Js, and 0 for Js = 0 instead of a division by zero
  const PetscReal js = rec[PROP_JS], f = js / (js * js + 1e-20);
  const PetscReal k1 = rec[PROP_K1] * f, k2 = rec[PROP_K2] * f;
  const PetscReal *ax1 = rec + PROP_AXIS1, *ax2 = rec + PROP_AXIS2, *ax3 = rec + PROP_AXIS3;
  if (rec[PROP_CUBIC] != 0.0) {
    const PetscReal a1 = Vec3Dot(m, ax1), a2 = Vec3Dot(m, ax2), a3 = Vec3Dot(m, ax3);
    const PetscReal s1 = a1 * a1, s2 = a2 * a2, s3 = a3 * a3;
    const PetscReal h1 = -2.0 * a1 * (k1 * (s2 + s3) + k2 * s2 * s3);
    const PetscReal h2 = -2.0 * a2 * (k1 * (s1 + s3) + k2 * s1 * s3);
    const PetscReal h3 = -2.0 * a3 * (k1 * (s1 + s2) + k2 * s1 * s2);
    for (int c = 0; c < ND; c++) h[c] = h1 * ax1[c] + h2 * ax2[c] + h3 * ax3[c];
    return k1 * (s1 * s2 + s1 * s3 + s2 * s3) + k2 * s1 * s2 * s3;
  }
  if (rec[PROP_K2] != 0.0) {
    const PetscReal t = Vec3Dot(m, ax1), s = 1.0 - t * t;
    for (int c = 0; c < ND; c++) h[c] = 4.0 * k2 * t * s * ax1[c];
    return k2 * s * s;
  }
  for (int c = 0; c < ND; c++) h[c] = 0.0;
  return 0.0;
}
} // namespace

PetscErrorCode Hcubic_Init(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "Hcubic_Init"));
  fieldon = 0;
  PetscCall(VecDestroy(&VHcubic));
  Ecubic = 0.0;
  // a K2 at rounding level switches nothing on; once on, every non-zero K2 counts
  for (PetscInt p = 0; p < gdata->n_prop && !fieldon; p++) {
    const PetscReal *rec = gdata->proptab + NP * p;
    if (rec[PROP_CUBIC] == 1.0 || std::fabs(rec[PROP_K2]) > 1e-12) fieldon = 1;
  }
  if (fieldon) {
    PetscCall(Print("Hcubic on\n"));
    PetscCall(VecDuplicate(gdata->M, &VHcubic));
  } else {
    PetscCall(Print("Hcubic off\n"));
  }
  doinit = 0;
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Hcubic(GridData *gdata, Vec H)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscBool on;
  PetscCall(TermBegin(&tr, kPath, "Hcubic", &doinit, Hcubic_Init, gdata, &fieldon, &on));
  if (!on) PetscFunctionReturn(0);
  const PetscScalar *m, *w;
  PetscScalar *h;
  PetscCall(VecGetArrayRead(gdata->M, &m));
  PetscCall(VecGetArrayRead(gdata->VMs3, &w));
  PetscCall(VecGetArray(VHcubic, &h));
  Ecubic = 0.0;
  for (PetscInt v = 0; v < gdata->ln_vert; v++) {
    const PetscReal *rec = gdata->proptab + NP * gdata->vertprop[v];
    Ecubic += CubicVertex(rec, m + ND * v, h + ND * v) * w[ND * v]; // per unit moment times moment
  }
  PetscCall(VecRestoreArray(VHcubic, &h));
  PetscCall(VecRestoreArrayRead(gdata->VMs3, &w));
  PetscCall(VecRestoreArrayRead(gdata->M, &m));
  PetscCall(VecAXPY(H, 1.0, VHcubic));
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Hcubic_Energy(GridData *, Vec, PetscReal *E)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscBool on;
  PetscCall(TermEnergyBegin(&tr, kPath, "Hcubic_Energy", &fieldon, E, &on));
  if (!on) PetscFunctionReturn(0);
  // the energy of the M of the last evaluation; the moments passed in do not enter
  PetscCall(MPIU_Allreduce(&Ecubic, E, 1, MPIU_REAL, MPIU_SUM, PETSC_COMM_WORLD));
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}
