// Total field, energies and gradient. Htot lets every field term add its field
// into one accumulator and copies the sum into VHtot; the energies are taken
// from the fields of the last evaluation against the nodal moments
// VMom = VMs3 .* M. This file also holds the field-term contract helpers.
#include "field/field.h"
#include "util/util.h"

namespace {
const char *const kPath = "field/htot";

int doinit = 1;       // cleared once Htot_Init has run
Vec VHtotsum = nullptr; // accumulator of the terms' fields
Vec VMom = nullptr;     // nodal moments VMs3 .* M
PetscReal Eelastic = 0.0; // magnetoelastic term of the last CalcEnergy (J, as -VMom.H)
} // namespace

// ---------------------------------------------------------------- contract

PetscErrorCode TermBegin(Trace *t, const char *path, const char *name, int *doinit_, PetscErrorCode (*init)(GridData *),
                         GridData *gdata, const int *fieldon, PetscBool *on)
{
  PetscFunctionBeginUser;
  PetscCall(StepBegin(t, path, name));
  if (*doinit_) {
    PetscCall(init(gdata)); // a failing initialiser leaves doinit set
    *doinit_ = 0;
  }
  *on = *fieldon ? PETSC_TRUE : PETSC_FALSE;
  if (!*on) PetscCall(StepEndInfo(t));
  PetscFunctionReturn(0);
}

PetscErrorCode TermEnergyBegin(Trace *t, const char *path, const char *name, const int *fieldon, PetscReal *E,
                               PetscBool *on)
{
  PetscFunctionBeginUser;
  PetscCall(StepBegin(t, path, name));
  *on = *fieldon ? PETSC_TRUE : PETSC_FALSE;
  if (!*on) {
    *E = 0.0;
    PetscCall(StepEndInfo(t));
  }
  PetscFunctionReturn(0);
}

PetscErrorCode LocalElementVolumes(const GridData *gdata, PetscReal *vol)
{
  PetscFunctionBeginUser;
  PetscInt lo, hi;
  const PetscScalar *v;
  PetscCall(VecGetOwnershipRange(gdata->elevol, &lo, &hi));
  PetscCall(VecGetArrayRead(gdata->elevol, &v));
  for (PetscInt e = 0; e < gdata->ln_ele; e++) {
    const PetscInt g = gdata->elel2g ? gdata->elel2g[e] : lo + e;
    PetscCheck(g >= lo && g < hi, PETSC_COMM_SELF, PETSC_ERR_PLIB, "element %i is not held by this process", (int)g);
    vol[e] = v[g - lo];
  }
  PetscCall(VecRestoreArrayRead(gdata->elevol, &v));
  PetscFunctionReturn(0);
}

// ---------------------------------------------------------------- total field

PetscErrorCode Htot_Init(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "Htot_Init"));
  PetscCall(Print("Htot on\n"));
  PetscCall(VecDestroy(&gdata->VHtot));
  PetscCall(VecDestroy(&VMom));
  PetscCall(VecDestroy(&VHtotsum));
  PetscCall(VecDuplicate(gdata->M, &gdata->VHtot));
  PetscCall(VecDuplicate(gdata->M, &VMom));
  PetscCall(VecDuplicate(gdata->M, &VHtotsum));
  doinit = 0;
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Htot(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "Htot"));
  if (doinit) PetscCall(Htot_Init(gdata));
  PetscCall(VecSet(VHtotsum, 0.0));
  // the order is part of the contract: initialisers run (and report) in it
  PetscCall(Hcubic(gdata, VHtotsum));
  PetscCall(Hdemag(gdata, VHtotsum));
  PetscCall(Helastic(gdata, VHtotsum));
  PetscCall(Hexchani(gdata, VHtotsum));
  PetscCall(Hexternal(gdata, VHtotsum));
  // VHtot changes only when every term succeeded
  PetscCall(VecCopy(VHtotsum, gdata->VHtot));
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Htot_Gradient(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "Htot_Gradient"));
  if (doinit) PetscCall(Htot_Init(gdata));
  PetscCall(Htot(gdata));
  // dE/dM = -VMs3 .* H
  PetscCall(VecPointwiseMult(gdata->VHtot, gdata->VHtot, gdata->VMs3));
  PetscCall(VecScale(gdata->VHtot, -1.0));

  // locked vertices (Js <= 0 or alpha >= 999) have no gradient
  PetscInt n;
  PetscScalar *g;
  PetscCall(VecGetLocalSize(gdata->VHtot, &n));
  PetscCall(VecGetArray(gdata->VHtot, &g));
  for (PetscInt i = 0; i < n / ND; i++) {
    const PetscReal *p = gdata->proptab + NP * gdata->vertprop[i];
    if (MaterialLocked(p))
      for (int k = 0; k < ND; k++) g[ND * i + k] = 0.0;
  }
  PetscCall(VecRestoreArray(gdata->VHtot, &g));
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}

// ---------------------------------------------------------------- energies

PetscErrorCode CalcEnergy(Vec mom, GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "CalcEnergy"));
  PetscCheck(VMom, PETSC_COMM_WORLD, PETSC_ERR_ORDER, "Htot must run before the energies");
  PetscCall(VecPointwiseMult(VMom, gdata->VMs3, gdata->M));

  // Without magnetic material there is no volume to divide by: every density is 0.
  const PetscReal vol = gdata->totvol;
  auto dens = [vol](PetscReal e) { return vol > 0.0 ? e / vol : 0.0; };

  PetscReal total = 0.0, E;
  E = 0.0;
  PetscCall(Hcubic_Energy(gdata, mom, &E));
  total += E;
  gdata->Eexchani = dens(E);
  E = 0.0;
  PetscCall(Hdemag_Energy(gdata, mom, &E));
  total += E;
  gdata->Edem = dens(E);
  E = 0.0;
  PetscCall(Helastic_Energy(gdata, mom, &E));
  total += E;
  Eelastic = E;
  E = 0.0;
  PetscCall(Hexchani_Energy(gdata, mom, &E));
  total += E;
  gdata->Eexchani += dens(E);
  E = 0.0;
  PetscCall(Hexchonly_Energy(gdata, mom, &E)); // already part of Eexchani, not added to the total
  gdata->Eexchonly = dens(E);
  E = 0.0;
  PetscCall(Hexternal_Energy(gdata, mom, &E));
  total += E;
  gdata->Eext = dens(E);
  gdata->Etot = dens(total);
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}

PetscReal Htot_ElasticEnergy() { return Eelastic; }

PetscErrorCode Htot_Energy(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "Htot_Energy"));
  PetscCheck(VMom, PETSC_COMM_WORLD, PETSC_ERR_ORDER, "Htot must run before the energies");
  PetscCall(VecPointwiseMult(VMom, gdata->VMs3, gdata->M));
  PetscCall(CalcEnergy(VMom, gdata));
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Htot_EminiEnergy(GridData *gdata, PetscReal *E)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "Htot_EminiEnergy"));
  PetscCheck(VMom, PETSC_COMM_WORLD, PETSC_ERR_ORDER, "Htot must run before the energies");
  PetscCall(VecPointwiseMult(VMom, gdata->VMs3, gdata->M));
  PetscCall(CalcEnergy(VMom, gdata));
  if (gdata->mode == 53) *E = gdata->Etot * gdata->totvol;
  PetscCall(Print("debug Etot=%g\n", (double)*E));
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}
