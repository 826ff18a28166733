// Field confined to a fixed box of the mesh: 0.5 (reduced, 0.5 T with
// hscale 1 T) along +x at the vertices with 65 <= x <= 250 and
// 192 <= y <= 310 (mesh units, any z), zero elsewhere. Computed once.
#include "field/field.h"
#include "util/util.h"

namespace {
const char *const kPath = "field/hext_cu";
const PetscReal kAmp = 0.5; // the box field's amplitude, reduced

int doinit = 1;        // cleared once Hext_cu_Init has run
int fieldon = 0;       // 1 while the box field is active
Vec VHthis = nullptr;  // the box field per vertex (only when on)
PetscReal hextamp = 0; // kAmp while on
} // namespace

PetscErrorCode Hext_cu_Init(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "Hext_cu_Init"));
  PetscCall(VecDestroy(&VHthis));
  hextamp = kAmp;
  PetscCall(OptFieldSwitch("-hext_cu", &fieldon));
  if (!fieldon) {
    PetscCall(Print("Hext_cu off\n"));
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }
  PetscCall(Print("Hext_cu on\n"));
  PetscCall(VecDuplicate(gdata->M, &VHthis));
  PetscInt lo, hi;
  PetscCall(VecGetOwnershipRange(VHthis, &lo, &hi));
  PetscScalar *h;
  PetscCall(VecGetArray(VHthis, &h));
  for (PetscInt i = 0; i < gdata->ln_vert; i++) {
    const PetscReal *p = gdata->vertxyz + ND * (lo / ND + i);
    const bool inside = p[0] >= 65 && p[0] <= 250 && p[1] >= 192 && p[1] <= 310;
    h[ND * i] = inside ? 1.0 : 0.0;
    h[ND * i + 1] = h[ND * i + 2] = 0.0;
  }
  PetscCall(VecRestoreArray(VHthis, &h));
  PetscCall(VecScale(VHthis, hextamp));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_cu(GridData *gdata, Vec H, PetscReal *amp)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscBool on;
  PetscCall(TermBegin(&tr, kPath, "Hext_cu", &doinit, Hext_cu_Init, gdata, &fieldon, &on));
  if (!on) PetscFunctionReturn(0);
  PetscCall(VecAXPY(H, 1.0, VHthis));
  *amp = hextamp;
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}
