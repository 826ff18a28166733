// One call of the integrator: -ts_nsteps internal steps of CVODE in one-step
// mode. Afterwards gdata->time holds the reached time and M the state there.
// llg.h first: PETSc keeps the MPI C++ bindings out of the SUNDIALS headers
#include "llg/llg.h"
#include "util/util.h"

#include <cvode/cvode.h>
#include <nvector/nvector_parallel.h>

namespace {
PetscInt nsteps = -1; // internal steps per call; -1 until read
} // namespace

PetscErrorCode myTSStepPVode(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, "llg/mytssteppvode", "myTSStepPVode"));
  if (nsteps < 0) {
    PetscCall(OptInt("-ts_nsteps", 1, &nsteps));
    PetscCheck(nsteps > 0, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE, "Option set: -ts_nsteps %i, but has to be >0\n",
               (int)nsteps);
  }
  for (PetscInt i = 0; i < nsteps; i++) {
    PetscCall(PVodeSelectJtimes(gdata));
    sunrealtype tret = gdata->time;
    LLGCallbackClear();
    int flag = CVode(cvode_mem, 1e300, nvu, &tret, CV_ONE_STEP);
    gdata->time = tret;
    // a callback failure has printed its own trace; the step fails as an integrator failure
    LLGCallbackClear();
    PetscCheck(flag == CV_SUCCESS, PETSC_COMM_WORLD, PETSC_ERR_LIB, "CVode failed, ierr=%i.\n", flag);
  }
  // CVODE wrote into the storage of M behind PETSc's back: the write access
  // below marks M as changed (no cached norm survives)
  PetscScalar *tmp;
  PetscCall(VecGetArray(gdata->M, &tmp));
  PetscBool same = tmp == NV_DATA_P(nvu) ? PETSC_TRUE : PETSC_FALSE;
  PetscCall(VecRestoreArray(gdata->M, &tmp));
  PetscCheck(same, PETSC_COMM_SELF, PETSC_ERR_PLIB, "tmp==NV_DATA_S(nvu)");
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}
