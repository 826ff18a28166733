// Parallel set-up: run mode, volumes, the first field evaluation and the
// preparation of the run mode.
#include "emini/emini.h"
#include "field/field.h"
#include "init/init.h"
#include "io/io.h"
#include "llg/llg.h"
#include "util/util.h"

// Reads -mode first, but acts on it only in the switch near the end, so an invalid mode stops the
// run after the fields have been evaluated. Material ids are changed before EleVertVol and Htot
// run, and Htot precedes Htot_Energy and any output. All results go into gdata, which
// DataDestroyInit finally strips of the arrays only the set-up needed.
PetscErrorCode ParInit(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "init/parinit", "ParInit"));
  PetscCall(PrintSeparator());
  PetscCall(Print("Starting parallel part\n\n"));

  PetscCall(OptInt("-mode", 99, &gdata->mode));
  PetscCall(Print("run mode: %i\n", (int)gdata->mode));

  PetscCall(ModifyPropPar(gdata));
  PetscCall(EleVertVol(gdata));

  gdata->equil = 0;
  gdata->maxdMdt = 1.0;

  PetscReal tinit;
  PetscCall(OptReal("-ts_init_time", 0.0, &tinit, nullptr, OptBetween(-kMaxTimeNs, kMaxTimeNs)));
  PetscCall(Print("initial time: %g\n", (double)tinit));
  // The option is in nanoseconds and tscale in seconds per reduced unit, so tscale * 1e9 is the
  // unit in nanoseconds: 1 ns with tscale 1e-12 gives 1 / 0.001 = 1000.
  gdata->time = tinit / (gdata->tscale * 1e9);
  PetscCall(Print("reduced initial time:      %g (1)\n", (double)gdata->time));

  // the first evaluation initialises every field term
  PetscCall(Htot(gdata));
  PetscCall(Htot_Energy(gdata));

  switch (gdata->mode) {
  case 0:
  case 2:
    PetscCall(myTSCreatePVode(gdata));
    PetscCall(WriteFEMAVS(gdata));
    PetscCall(CheckIterationLLG(gdata));
    break;
  case 1:
    PetscCall(myTSCreateEmini(gdata));
    PetscCall(WriteFEMAVS(gdata));
    PetscCall(CheckIterationEmini(gdata));
    break;
  case 3:
    PetscCall(myTSCreateEmini(gdata));
    PetscCall(WriteFEMAVS(gdata));
    PetscCall(CheckIterationEmini(gdata));
    PetscCall(Print(">> EminiSolve: Relaxing magnetization using energy minimization\n"));
    PetscCall(EminiSolve(gdata));
    gdata->inp = PetscAbsInt(gdata->inp); // the set after the last written one is due
    PetscCall(myTSCreatePVode(gdata));
    PetscCall(CheckIterationLLG(gdata));
    break;
  // Default when -mode is not given: writes the log, the mesh and one output set, and creates no
  // solver.
  case 99:
    PetscCall(WriteLog(gdata));
    PetscCall(WriteFEMAVS(gdata));
    PetscCall(WriteSet(gdata));
    break;
  case 50:
    SETERRQ(PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE, "EBM not compiled in! Exiting!\n");
  default:
    SETERRQ(PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE, "-mode out of valid range! Exiting!\n");
  }

  // everything that needs the set-up-only arrays has run
  PetscCall(DataDestroyInit(gdata));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
