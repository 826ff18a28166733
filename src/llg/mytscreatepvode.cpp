// Creation, configuration and re-initialisation of the CVODE integrator that
// advances M by the LLG equation. The integrator's vector is SUNDIALS' MPI
// vector on the local part of M (its norms are global), so every process
// takes the same steps. BDF with Newton iteration and SPGMR (left
// preconditioning, modified Gram-Schmidt), CVODE's diagonal solver, or Adams
// with fixed-point iteration, as the options ask.
// llg.h first: PETSc keeps the MPI C++ bindings out of the SUNDIALS headers
#include "llg/llg.h"
#include "util/util.h"

#include <cstring>

#include <cvode/cvode.h>
#include <cvode/cvode_diag.h>
#include <nvector/nvector_parallel.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_spgmr.h>
#include <sunnonlinsol/sunnonlinsol_fixedpoint.h>


void *cvode_mem = nullptr;
N_Vector nvu = nullptr;
PetscReal reltol = 1e-6;
PetscReal abstol = 1e-6;
bool pvode_krylov = false;
PetscInt pvode_ninit = 0;
PetscInt pvode_jtimes = 0;

namespace {
const char *const kPath = "llg/mytscreatepvode";
MPI_Comm sunComm = MPI_COMM_NULL;    // communicator of the SUNDIALS context
SUNContext sunctx = nullptr;         // one context for every SUNDIALS object, kept for the run
SUNLinearSolver LS = nullptr;        // SPGMR, when attached
SUNNonlinearSolver NLS = nullptr;    // fixed-point iteration (Adams), when attached
int jtimes_set = -1;                 // J*v by a Jtimes function (1) or by difference quotients (0); -1 unset

// A setting the integrator rejects leaves its own in force; say so.
PetscErrorCode SettingRejected(const char *what, int flag)
{
  PetscFunctionBeginUser;
  if (flag != CV_SUCCESS) PetscCall(Print("Warning: %s rejected (flag %d), the integrator keeps its own value\n", what, flag));
  PetscFunctionReturn(0);
}

// Frees the integrator and its solvers (before a new creation).
void PVodeFree()
{
  if (cvode_mem) CVodeFree(&cvode_mem);
  if (LS) SUNLinSolFree(LS);
  if (NLS) SUNNonlinSolFree(NLS);
  cvode_mem = nullptr;
  LS = nullptr;
  NLS = nullptr;
  pvode_krylov = false;
}

// Array of the local part of M (its own storage).
PetscErrorCode MArray(Vec M, PetscScalar **a)
{
  PetscFunctionBeginUser;
  PetscScalar *tmp;
  PetscCall(VecGetArray(M, &tmp));
  *a = tmp;
  PetscCall(VecRestoreArray(M, &tmp)); // nulls tmp
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode myTSCreatePVode(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "myTSCreatePVode"));
  PetscCall(OptReal("-ts_pvode_rtol", 1e-6, &reltol, nullptr, OptNonNegative()));
  PetscCall(Print("reltol:      %g\n", (double)reltol));
  PetscCall(OptReal("-ts_pvode_atol", 1e-6, &abstol, nullptr, OptNonNegative()));
  PetscCall(Print("abstol:      %g\n", (double)abstol));

  PetscInt neq, local_N;
  PetscCall(VecGetSize(gdata->M, &neq));
  PetscCall(VecGetLocalSize(gdata->M, &local_N));
  PetscCheck(neq == ND * gdata->n_vert, PETSC_COMM_SELF, PETSC_ERR_PLIB, "neq==ND*gdata->n_vert");
  PetscCheck(local_N == ND * gdata->ln_vert, PETSC_COMM_SELF, PETSC_ERR_PLIB, "local_N==ND*gdata->ln_vert");

  if (!sunctx) {
    sunComm = PETSC_COMM_WORLD;
    VortanCallLib(SUNContext_Create((void *)&sunComm, &sunctx), vortan_rc_ == 0);
  }
  // the integrator's vector lives on the storage of M: whatever changes one changes the other
  PVodeFree();
  if (nvu) N_VDestroy(nvu);
  PetscScalar *a = nullptr;
  PetscCall(MArray(gdata->M, &a));
  nvu = N_VMake_Parallel(sunComm, (sunindextype)local_N, (sunindextype)neq, a, sunctx);
  PetscCheck(nvu, PETSC_COMM_SELF, PETSC_ERR_MEM, "N_VMake_Parallel failed\n");

  PetscCall(PVodeInit(gdata));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode PVodeInit(GridData *gdata)
{
  PetscFunctionBeginUser;
  PVodeFree();
  LLGCallbackClear();

  char method[64];
  PetscCall(OptString("-ts_pvode_type", "bdf", method, sizeof method));
  bool adams = !strcmp(method, "adams");
  PetscCheck(adams || !strcmp(method, "bdf"), PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE,
             "Unknown time integration method.\n");
  cvode_mem = CVodeCreate(adams ? CV_ADAMS : CV_BDF, sunctx);
  PetscCheck(cvode_mem, PETSC_COMM_SELF, PETSC_ERR_LIB, "CVodeCreate failed\n");
  PetscCall(Print("PVODE time integration method: %s\n", method));

  PetscInt maxord;
  PetscCall(OptInt("-maxorder", 2, &maxord));
  PetscReal delt;
  PetscCall(OptReal("-ts_pvode_linear_tolerance", 0.05, &delt, nullptr, OptNonNegative()));
  PetscCall(Print("delt: %g\n", (double)delt));

  double ns = gdata->tscale * 1e9; // ns per reduced time unit
  PetscReal dt, dtmin, dtmax;
  PetscCall(OptReal("-ts_dt", ns / 100.0, &dt, nullptr, OptBetween(-kMaxTimeNs, kMaxTimeNs)));
  PetscCall(OptReal("-mintimestep", 0.0, &dtmin, nullptr, OptBetween(-kMaxTimeNs, kMaxTimeNs)));
  PetscCall(OptReal("-maxtimestep", 1.0, &dtmax, nullptr, OptBetween(-kMaxTimeNs, kMaxTimeNs)));
  dt /= ns;
  dtmin /= ns;
  dtmax /= ns;
  if (dt < 1e-12) dt = dtmin;
  if (dtmin < 0.0) dtmin = dt;
  if (dtmax > 1000.0) dtmax = 1000.0;
  PetscCall(Print("initial time step: %g ns\n", (double)(dt * ns)));
  PetscCall(Print("minimum time step: %g ns\n", (double)(dtmin * ns)));
  PetscCall(Print("maximum time step: %g ns\n", (double)(dtmax * ns)));
  PetscCall(Print("reduced initial time step: %g (1)\n", (double)dt));
  PetscCall(Print("reduced minimum time step: %g (1)\n", (double)dtmin));
  PetscCall(Print("reduced maximum time step: %g (1)\n", (double)dtmax));

  PetscCall(SettingRejected("-maxorder", CVodeSetMaxOrd(cvode_mem, (int)maxord)));
  PetscCall(SettingRejected("-ts_dt", CVodeSetInitStep(cvode_mem, dt)));
  PetscCall(SettingRejected("-maxtimestep", CVodeSetMaxStep(cvode_mem, dtmax)));
  PetscCall(SettingRejected("-mintimestep", CVodeSetMinStep(cvode_mem, dtmin)));
  // before the linear solver: CVODE hands the user data to the preconditioner when it is attached
  VortanCallLib(CVodeSetUserData(cvode_mem, gdata), vortan_rc_ == CV_SUCCESS);

  int flag = CVodeInit(cvode_mem, RHSfunction, gdata->time, nvu);
  PetscCheck(flag == CV_SUCCESS, PETSC_COMM_WORLD, PETSC_ERR_LIB, "CVodeMalloc failed: %i\n", flag);
  flag = CVodeSStolerances(cvode_mem, reltol, abstol);
  PetscCheck(flag == CV_SUCCESS, PETSC_COMM_WORLD, PETSC_ERR_LIB, "CVodeMalloc failed: %i\n", flag);
  if (adams) {
    NLS = SUNNonlinSol_FixedPoint(nvu, 0, sunctx);
    PetscCheck(NLS, PETSC_COMM_SELF, PETSC_ERR_LIB, "SUNNonlinSol_FixedPoint failed\n");
    VortanCallLib(CVodeSetNonlinearSolver(cvode_mem, NLS), vortan_rc_ == CV_SUCCESS);
  }

  PetscInt precon;
  PetscCall(OptInt("-precon", 1, &precon));
  PetscCall(Print("preconditioning method: %i\n", (int)precon));
  if (precon == 1) {
    PetscCall(Print("Jacobi preconditioning on\n"));
    PetscInt maxl;
    PetscCall(OptInt("-maxl", 300, &maxl));
    PetscCall(Print("maxl: %i\n", (int)maxl));
    LS = SUNLinSol_SPGMR(nvu, SUN_PREC_LEFT, (int)maxl, sunctx);
    PetscCheck(LS, PETSC_COMM_WORLD, PETSC_ERR_MEM, "CVSpgmr failed.\n");
    flag = CVodeSetLinearSolver(cvode_mem, LS, nullptr);
    PetscCheck(flag == CVLS_SUCCESS, PETSC_COMM_WORLD, PETSC_ERR_MEM, "CVSpgmr failed.\n");
    pvode_krylov = true;
    PetscCall(Precond_Init(gdata));
    flag = SUNLinSol_SPGMRSetPrecType(LS, SUN_PREC_LEFT);
    PetscCheck(flag == SUNLS_SUCCESS, PETSC_COMM_WORLD, PETSC_ERR_MEM, "CVSpgmr failed.\n");
    flag = SUNLinSol_SPGMRSetGSType(LS, SUN_MODIFIED_GS);
    PetscCheck(flag == SUNLS_SUCCESS, PETSC_COMM_WORLD, PETSC_ERR_MEM, "CVSpgmr failed.\n");
    flag = CVodeSetPreconditioner(cvode_mem, Precond, PSolve);
    PetscCheck(flag == CVLS_SUCCESS, PETSC_COMM_WORLD, PETSC_ERR_MEM, "CVSpgmr failed.\n");
    flag = CVodeSetEpsLin(cvode_mem, delt);
    PetscCheck(flag == CVLS_SUCCESS, PETSC_COMM_WORLD, PETSC_ERR_MEM, "CVSpgmr failed.\n");
    // J lacks the coupling of the demagnetising field between vertices (its
    // field enters the diagonal blocks only). Difference quotients
    // (-ts_pvode_jtimes 0) cost a field evaluation per Krylov iteration, but
    // see that coupling only through a first potential solve that mostly
    // needs no iteration for so small a change: they differ little from J.
    // J at the current state formed without the matrix (2, the default)
    // gives the same steps without those evaluations; the saved J (1) is
    // older than the state, and the steps come out shorter.
    PetscCall(OptInt("-ts_pvode_jtimes", 2, &pvode_jtimes, nullptr, OptBetween(0, 2)));
    if (gdata->VHdemag && pvode_jtimes == 0) {
      PetscCall(Print("Hdemag on: PVODE uses internal difference quotient approximation for Jacobian*vector\n"));
    } else if (gdata->VHdemag) {
      jtimes_set = -1;
      PetscCall(PVodeSelectJtimes(gdata));
      PetscCall(Print("Hdemag on: PVODE uses Jtimes function (%s, stray field as in the preconditioner)\n",
                      pvode_jtimes == 2 ? "Jacobian at the current state" : "saved Jacobian"));
    } else {
      flag = CVodeSetJacTimes(cvode_mem, nullptr, Jtimes);
      PetscCheck(flag == CVLS_SUCCESS, PETSC_COMM_WORLD, PETSC_ERR_MEM, "CVSpgmr failed.\n");
      PetscCall(Print("Hdemag off: PVODE uses Jtimes function\n"));
    }
  } else {
    PetscCheck(precon != 2, PETSC_COMM_WORLD, PETSC_ERR_SUP, "Not yet implemented!\n");
    if (precon == 0) PetscCall(Print("preconditioning off\n"));
    else PetscCall(Print("PVODE uses internal difference quotient approximation for Jacobian*vector\n"));
    flag = CVDiag(cvode_mem);
    PetscCheck(flag == CVDIAG_SUCCESS, PETSC_COMM_WORLD, PETSC_ERR_MEM, "CVDiag failed: %i\n", flag);
  }
  pvode_ninit++;
  PetscCall(Print("PVODE successfully initialized\n"));
  PetscFunctionReturn(0);
}

PetscErrorCode PVodeSelectJtimes(GridData *gdata)
{
  PetscFunctionBeginUser;
  if (!cvode_mem || !pvode_krylov || !gdata->VHdemag || pvode_jtimes == 0) PetscFunctionReturn(0);
  // the saved J has the full LLG form: while only the damping acts (mode 2
  // before time 0) it is no Jacobian of the rate, and the difference quotients
  // serve; J at the current state follows the rate in use
  const int use = pvode_jtimes == 2 || !LLGDampingOnly(gdata) ? 1 : 0;
  if (use == jtimes_set) PetscFunctionReturn(0);
  const int flag = CVodeSetJacTimes(cvode_mem, nullptr, use ? (pvode_jtimes == 2 ? JtimesCurrent : Jtimes) : nullptr);
  PetscCheck(flag == CVLS_SUCCESS, PETSC_COMM_WORLD, PETSC_ERR_LIB, "CVodeSetJacTimes failed: %i\n", flag);
  jtimes_set = use;
  PetscFunctionReturn(0);
}

PetscErrorCode PVodeReInit(GridData *gdata)
{
  PetscFunctionBeginUser;
  PetscCheck(cvode_mem, PETSC_COMM_SELF, PETSC_ERR_ORDER, "cvode_mem");
  PetscScalar *tmp;
  PetscCall(MArray(gdata->M, &tmp));
  PetscCheck(tmp == NV_DATA_P(nvu), PETSC_COMM_SELF, PETSC_ERR_PLIB, "tmp==NV_DATA_S(nvu)");
  PetscReal dev;
  PetscCall(RenormVec(gdata->M, 1.0, 1e-12, 3, &dev));
  PetscCall(Info("t=%g ns: renormalized M\n", (double)(gdata->time * gdata->tscale * 1e9)));
  int flag = CVodeReInit(cvode_mem, gdata->time, nvu);
  PetscCheck(flag == CV_SUCCESS, PETSC_COMM_WORLD, PETSC_ERR_LIB, "CVodeReInit failed: %i\n", flag);
  // CVodeReInit keeps the old tolerances: the current ones are handed on again
  flag = CVodeSStolerances(cvode_mem, reltol, abstol);
  PetscCheck(flag == CV_SUCCESS, PETSC_COMM_WORLD, PETSC_ERR_LIB, "CVodeReInit failed: %i\n", flag);
  LLGCallbackClear();
  pvode_ninit++;
  PetscCall(Info("PVODE successfully reinitialized\n"));
  PetscFunctionReturn(0);
}

PetscErrorCode PVodeGetStats(PVodeStats *s)
{
  PetscFunctionBeginUser;
  *s = PVodeStats{};
  if (!cvode_mem) PetscFunctionReturn(0);
  VortanCallLib(CVodeGetNumSteps(cvode_mem, &s->nst), vortan_rc_ == CV_SUCCESS);
  if (s->nst <= 0) {
    *s = PVodeStats{};
    PetscFunctionReturn(0);
  }
  VortanCallLib(CVodeGetLastOrder(cvode_mem, &s->qu), vortan_rc_ == CV_SUCCESS);
  VortanCallLib(CVodeGetNumRhsEvals(cvode_mem, &s->nfe), vortan_rc_ == CV_SUCCESS);
  VortanCallLib(CVodeGetNumNonlinSolvIters(cvode_mem, &s->nni), vortan_rc_ == CV_SUCCESS);
  VortanCallLib(CVodeGetNumStepSolveFails(cvode_mem, &s->ncfn), vortan_rc_ == CV_SUCCESS);
  // the Krylov counters exist only with SPGMR (the getters would misread CVDiag's memory)
  if (pvode_krylov) {
    VortanCallLib(CVodeGetNumLinIters(cvode_mem, &s->nli), vortan_rc_ == CVLS_SUCCESS);
    VortanCallLib(CVodeGetNumPrecEvals(cvode_mem, &s->npe), vortan_rc_ == CVLS_SUCCESS);
    VortanCallLib(CVodeGetNumPrecSolves(cvode_mem, &s->nps), vortan_rc_ == CVLS_SUCCESS);
    VortanCallLib(CVodeGetNumLinConvFails(cvode_mem, &s->ncfl), vortan_rc_ == CVLS_SUCCESS);
  }
  PetscFunctionReturn(0);
}
