// Sum of the applied fields: every applied sub-term adds its field into one
// sum and reports its amplitude. The Zeeman energy is -(VMom . sum), without
// a factor 1/2, since the applied field does not depend on M.
#include "field/field.h"
#include "util/util.h"

namespace {
const char *const kPath = "field/hexternal";
const int kAlwaysOn = 1; // the sum has no off switch; with every sub-term off it is zero

int doinit = 1;         // cleared once Hexternal_Init has run
Vec VHextsum = nullptr; // sum of the sub-terms' fields of the last evaluation
PetscReal hextsum = 0;  // sum of the sub-terms' amplitudes of the last evaluation
} // namespace

PetscErrorCode Hexternal_Init(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "Hexternal_Init"));
  PetscCall(Print("Hexternal on\n"));
  PetscCall(VecDestroy(&VHextsum));
  PetscCall(VecDestroy(&gdata->VHext));
  PetscCall(VecDuplicate(gdata->M, &VHextsum));
  PetscCall(VecDuplicate(gdata->M, &gdata->VHext));
  hextsum = 0;
  doinit = 0;
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Hexternal(GridData *gdata, Vec H)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscBool on;
  PetscCall(TermBegin(&tr, kPath, "Hexternal", &doinit, Hexternal_Init, gdata, &kAlwaysOn, &on));
  PetscReal sum = 0.0, amp;
  PetscCall(VecSet(VHextsum, 0.0));
  PetscErrorCode (*const terms[])(GridData *, Vec, PetscReal *) = {Hext_ho, Hext_kq, Hext_cu, Hext_py};
  for (auto term : terms) {
    amp = 0.0;
    PetscCall(term(gdata, VHextsum, &amp));
    sum += amp;
  }
  hextsum = sum;
  PetscCall(VecCopy(VHextsum, gdata->VHext));
  PetscCall(VecAXPY(H, 1.0, VHextsum));
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Hexternal_Energy(GridData *, Vec VMom, PetscReal *E)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "Hexternal_Energy"));
  PetscCheck(VHextsum, PETSC_COMM_WORLD, PETSC_ERR_ORDER, "Hexternal must run before its energy");
  PetscScalar d;
  PetscCall(VecDot(VMom, VHextsum, &d));
  *E = 0.0 - d; // a zero sum gives +0, not -0
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}

// Sum of the applied amplitudes of the last evaluation (reduced); the log
// lines cannot fail in a way that matters to a value-returning lookup.
PetscReal Hexternal_hext(void)
{
  Trace tr;
  if (StepBegin(&tr, kPath, "Hexternal_hext") == 0) (void)StepEndInfo(&tr);
  return hextsum;
}
