// The solution loop and its stop test, with the wall-clock checkpoint set 9999.
#include <cmath>

#include "emini/emini.h"
#include "field/field.h"
#include "io/io.h"
#include "llg/llg.h"
#include "solve.h"
#include "util/util.h"

namespace {
const char *const kPath = "main";
const PetscLogDouble kCheckpointInterval = 2000.0; // s of wall-clock time between checkpoints

// State of the stop test, kept between its calls.
bool optsread = false;
PetscReal jfinal = -UNSET;            // threshold of the magnetisation along the applied field
PetscReal mfinal[3] = {-UNSET, -UNSET, -UNSET}; // thresholds of the averaged components
PetscReal tstop = -UNSET;             // end time, reduced
PetscLogDouble inp_last_CPUt = -UNSET; // wall-clock time of the last checkpoint, s

PetscErrorCode keepsolving_Options(GridData *gdata)
{
  PetscFunctionBeginUser;
  PetscCall(OptReal("-jfinal", -0.95, &jfinal));
  PetscCall(Print("jfinal: %g (1)\n", (double)jfinal));

  PetscInt n;
  PetscBool set;
  PetscReal vals[3];
  PetscCall(OptRealArray("-mfinal", vals, 3, &n, &set));
  if (!set) {
    PetscCall(Print("Option -mfinal not found, using default value: %g,%g,%g\n", (double)mfinal[0], (double)mfinal[1],
                    (double)mfinal[2]));
  } else {
    PetscCheck(n == 3, PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP, "Wrong number of values for option -mfinal!\n");
    for (int i = 0; i < 3; i++) mfinal[i] = vals[i];
  }
  PetscCall(Print("mfinal: %g,%g,%g (1)\n", (double)mfinal[0], (double)mfinal[1], (double)mfinal[2]));

  bool llg = gdata->mode == 0 || gdata->mode == 2 || gdata->mode == 3;
  PetscCall(OptReal("-ts_max_time", llg ? 5.0 : UNSET, &tstop, nullptr, OptBetween(-UNSET, UNSET)));
  tstop /= gdata->tscale * 1e9;
  PetscCall(Print("reduced end time: %g (1)\n", (double)tstop));
  optsread = true;
  PetscFunctionReturn(0);
}

// Writes the checkpoint set 9999 when more than kCheckpointInterval seconds
// of wall-clock time have passed; the first call always writes it.
PetscErrorCode keepsolving_Checkpoint(GridData *gdata)
{
  PetscFunctionBeginUser;
  PetscLogDouble now;
  PetscCall(WallTime(&now));
  int due = now - inp_last_CPUt > kCheckpointInterval;
  // process 0's clock decides for all
  PetscCallMPI(MPI_Bcast(&due, 1, MPI_INT, 0, PETSC_COMM_WORLD));
  if (due) {
    PetscInt saved = gdata->inp;
    gdata->inp = 9999;
    PetscCall(Print("Writing checkpoint file (9999) at: %g ns\n", (double)(gdata->time * gdata->tscale * 1e9)));
    PetscCall(WriteSet(gdata));
    gdata->inp = saved;
    inp_last_CPUt = now;
  }
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode keepsolving(GridData *gdata, PetscBool *cont)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "keepsolving"));
  if (!optsread) PetscCall(keepsolving_Options(gdata));
  PetscCall(keepsolving_Checkpoint(gdata));

  // every test runs and prints when it fires
  *cont = PETSC_TRUE;
  PetscReal j = 0.0;
  PetscCall(MpHext(gdata->M, &j));
  if (jfinal > j) {
    PetscCall(Print("J//Hext %g <= jfinal %g\n", (double)j, (double)jfinal));
    *cont = PETSC_FALSE;
  }
  PetscReal avg[3] = {0.0, 0.0, 0.0};
  PetscCall(Vec3VolAvg(gdata->M, avg));
  for (int i = 0; i < 3; i++) {
    if (mfinal[i] > avg[i]) {
      PetscCall(Print("M_%i %g <= mfinal\n", i, (double)avg[i]));
      *cont = PETSC_FALSE;
    }
  }
  if (gdata->time > tstop) {
    double ns = gdata->tscale * 1e9;
    PetscCall(Print("gdata->time %g ns >= tstop %g ns\n", (double)(gdata->time * ns), (double)(tstop * ns)));
    *cont = PETSC_FALSE;
  }
  // one decision for all processes
  PetscCallMPI(MPI_Bcast(&gdata->mode, 1, MPIU_INT, 0, PETSC_COMM_WORLD));
  int c = *cont ? 1 : 0;
  PetscCallMPI(MPI_Bcast(&c, 1, MPI_INT, 0, PETSC_COMM_WORLD));
  *cont = c ? PETSC_TRUE : PETSC_FALSE;
  PetscCall(StepEndInfo(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Solve(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "Solve"));
  PetscLogDouble t0, t1;
  PetscCall(WallTime(&t0));
  PetscCall(PrintSeparator());
  PetscCall(Print("Entering solution loop\n\n"));

  for (;;) {
    PetscBool cont;
    PetscCall(keepsolving(gdata, &cont));
    if (!cont) break;
    if (gdata->mode == 99) break;
    switch (gdata->mode) {
    case 0:
    case 2:
    case 3:
      PetscCall(myTSStepPVode(gdata));
      PetscCall(Htot_Energy(gdata));
      PetscCall(CheckIterationLLG(gdata));
      break;
    case 1:
      PetscCall(EminiSolve(gdata));
      PetscCall(CheckIterationEmini(gdata));
      break;
    default:
      SETERRQ(PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE, "Unknown mode selected! Exiting!\n");
    }
  }

  PetscCall(WallTime(&t1));
  PetscCall(PrintSeparator());
  PetscCall(Print("Finished solution loop in %g s = %g h\n\n", (double)(t1 - t0), (double)(t1 - t0) / 3600.0));

  gdata->inp = PetscAbsInt(gdata->inp); // the set after the last written one is due
  PetscCall(WriteLog(gdata));
  PetscCall(WriteSet(gdata));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
