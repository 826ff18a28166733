// Minimisation iteration control: after every minimisation it decides whether
// an output set is due or the checkpoint set is written, writes the log line
// and the set, and at equilibrium steps the applied field or ends the run.
#include "emini/emini.h"
#include "field/field.h"
#include "io/io.h"
#include "util/util.h"

namespace {
const char *const kPath = "emini/checkiterationemini";

// A run whose minimisations keep failing would repeat the same solve (and
// rewrite the checkpoint set) for ever: it ends after this many in a row.
const PetscInt kMaxUnconverged = 10;

// options
PetscInt condinp_equil = 1;      // 1: an equilibrium may request an output set
PetscReal condinp_j = 0.1;       // set when M along the field changed by more than this
PetscReal condinp_equil_j = 0.0; // least change of M along the field between equilibrium sets

// state
bool doinit = true;
bool firstcall = true; // the call of the set-up follows no minimisation
PetscReal condinp_last_j = -UNSET, condinp_last_equil_j = -UNSET;
PetscInt unconverged = 0; // minimisations in a row that did not converge
} // namespace

PetscErrorCode CheckIterationEmini_Init(void)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "CheckIterationEmini_Init"));
  PetscCall(OptInt("-condinp_equil", 1, &condinp_equil));
  PetscCall(OptReal("-condinp_j", 0.1, &condinp_j));
  PetscCall(OptReal("-condinp_equil_j", 0.0, &condinp_equil_j));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode CheckIterationEmini(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "CheckIterationEmini"));
  if (doinit) {
    PetscCall(CheckIterationEmini_Init());
    doinit = false;
  }

  PetscReal mh;
  PetscCall(MpHext(gdata->M, &mh));
  if (PetscAbsReal(mh - condinp_last_j) > condinp_j) {
    gdata->inp = PetscAbsInt(gdata->inp);
    condinp_last_j = mh;
  } else if (condinp_equil == 1 && gdata->equil > 0) {
    if (PetscAbsReal(mh - condinp_last_equil_j) > condinp_equil_j) {
      gdata->inp = PetscAbsInt(gdata->inp);
      condinp_last_j = mh;
      condinp_last_equil_j = mh;
    }
  } else {
    PetscInt saved = gdata->inp;
    gdata->inp = 9999;
    PetscCall(Print("Writing checkpoint file (9999) at: %g ns\n", (double)(gdata->time * gdata->tscale * 1e9)));
    PetscCall(WriteSet(gdata));
    gdata->inp = saved;
  }

  PetscCall(WriteLog(gdata));
  PetscCall(WriteSet(gdata));

  if (!firstcall) {
    unconverged = gdata->equil > 0 ? 0 : unconverged + 1;
    PetscCheck(unconverged < kMaxUnconverged, PETSC_COMM_WORLD, PETSC_ERR_NOT_CONVERGED,
               "Energy minimization did not converge in %i consecutive solves: giving up.\n"
               "The last state is in the last set written. With the demagnetising field, a tighter\n"
               "-hdemag_u1_ksp_rtol (e.g. 1e-10) lets the energy change fall below -tol.\n",
               (int)kMaxUnconverged);
  }
  firstcall = false;

  if (gdata->equil > 0) {
    PetscCall(Hext_ho_hstep(gdata));
    gdata->time += 1e-9 / gdata->tscale; // one ns per equilibrium
  }
  // not folded into the test above: a field step clears equil, so the run
  // ends only at an equilibrium where the field no longer moves
  if (gdata->equil > 0) gdata->mode = 99;
  PetscCall(StepEndInfo(&tr));
  PetscFunctionReturn(0);
}
