// Left preconditioner of the integrator's Newton systems: P = I - gamma*J,
// J the analytic LLG Jacobian, solved by a PETSc KSP with the options prefix
// "psolve_". J is recomputed only when the integrator asks; otherwise the
// saved copy is restored. Also supplies J*v when the demagnetising field is
// off (J then holds every field coupling).
#include <cstring>
#include <vector>

#include "field/field.h"
#include "llg/llg.h"
#include "util/util.h"

namespace {
Mat vode_Jac = nullptr;  // J after a recomputation, I - gamma*J once the preconditioner is formed
Mat vode_pmat = nullptr; // the unscaled J of the last recomputation
KSP ksp_Jac = nullptr;   // solver of P z = r
Vec vode_w1 = nullptr;   // work vectors without storage: the integrator's arrays are placed into them
Vec vode_w2 = nullptr;
Vec vode_w3 = nullptr;   // the normalised right-hand side of P z = r
Vec jv_b = nullptr;      // the exchange-anisotropy coupling of v in the product at the current state

// Recomputes J at the state y (jok false) or restores it (jok true), then
// forms P = I - gamma*J and hands it to the solver.
PetscErrorCode Precond_Eval(GridData *gdata, N_Vector y, sunbooleantype jok, sunbooleantype *jcurPtr,
                            sunrealtype gamma)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, "llg/precond", "Precond"));
  if (jok) {
    PetscCall(MatCopy(vode_pmat, vode_Jac, SAME_NONZERO_PATTERN));
    *jcurPtr = SUNFALSE;
  } else {
    PetscCall(VecPlaceArray(gdata->M, N_VGetArrayPointer(y)));
    // the applied fields see the time of the last right-hand-side call; the
    // integrator has usually just evaluated the right-hand side at y
    PetscErrorCode ierr = LLGFieldCurrent(gdata);
    // all entries zeroed first (the pattern stays), so no stale row survives
    if (!ierr) ierr = MatZeroEntries(vode_Jac);
    if (!ierr) ierr = myLLGJacobian(gdata, gdata->M, vode_Jac);
    PetscErrorCode ierr2 = VecResetArray(gdata->M);
    PetscCall(ierr);
    PetscCall(ierr2);
    PetscCall(MatCopy(vode_Jac, vode_pmat, SAME_NONZERO_PATTERN));
    *jcurPtr = SUNTRUE;
  }
  PetscCall(MatScale(vode_Jac, -gamma)); /* P <- I - gamma*J */
  PetscCall(MatShift(vode_Jac, 1.0));
  PetscCall(KSPSetOperators(ksp_Jac, vode_Jac, vode_Jac));
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}

// Solves P z = r; *recover is set when z is unusable (not a mere iteration limit).
PetscErrorCode PSolve_Eval(N_Vector r, N_Vector z, int lr, bool *recover)
{
  PetscFunctionBeginUser;
  static const LogEvent ev("PSolve");
  PetscCall(ev.Begin());
  PetscCheck(lr == 1, PETSC_COMM_SELF, PETSC_ERR_PLIB, "lr==1"); // left preconditioning only
  PetscLogDouble t0, t1;
  PetscCall(PetscTime(&t0));
  *recover = false;
  PetscCall(VecPlaceArray(vode_w1, N_VGetArrayPointer(r)));
  PetscErrorCode ierr = VecPlaceArray(vode_w2, N_VGetArrayPointer(z));
  if (!ierr) {
    // P z = r is solved for r/|r| and scaled back: the solver's absolute
    // tolerance would otherwise return z = 0 for the small residuals of
    // the Newton iteration, which stalls the Krylov method
    PetscReal rn = 0.0;
    ierr = VecNorm(vode_w1, NORM_2, &rn);
    if (!ierr && rn == 0.0) ierr = VecZeroEntries(vode_w2);
    else if (!ierr) {
      ierr = VecAXPBY(vode_w3, 1.0 / rn, 0.0, vode_w1);
      if (!ierr) ierr = KSPSolve(ksp_Jac, vode_w3, vode_w2);
      if (!ierr) ierr = VecScale(vode_w2, rn);
    }
    PetscErrorCode ierr2 = VecResetArray(vode_w2);
    if (!ierr) ierr = ierr2;
  }
  PetscErrorCode ierr3 = VecResetArray(vode_w1);
  PetscCall(ierr);
  PetscCall(ierr3);
  PetscCall(PetscTime(&t1));

  PetscInt its;
  KSPConvergedReason reason;
  PetscCall(KSPGetIterationNumber(ksp_Jac, &its));
  PetscCall(KSPGetConvergedReason(ksp_Jac, &reason));
  PetscCall(Info("timing: %s took %g s\n", "PSolve", (double)(t1 - t0)));
  PetscCall(Info("psolve: %i its, reason: %i\n", (int)its, (int)reason));
  PetscCall(ev.End());
  if (reason < 0) {
    PetscReal rnorm;
    PetscCall(KSPGetResidualNorm(ksp_Jac, &rnorm));
    PetscCall(Print("Warning: psolve: KSP did not converge - reason: %i, rnorm: %g, its: %i\n", (int)reason,
                    (double)rnorm, (int)its));
    // an iteration limit leaves a usable approximate z; a breakdown does not
    *recover = reason == KSP_DIVERGED_NANORINF || reason == KSP_DIVERGED_PC_FAILED;
  }
  PetscFunctionReturn(0);
}

PetscErrorCode Jtimes_Eval(N_Vector v, N_Vector Jv)
{
  PetscFunctionBeginUser;
  static const LogEvent ev("Jtimes");
  PetscCall(ev.Begin());
  PetscCall(VecPlaceArray(vode_w1, N_VGetArrayPointer(v)));
  PetscErrorCode ierr = VecPlaceArray(vode_w2, N_VGetArrayPointer(Jv));
  if (!ierr) {
    ierr = MatMult(vode_pmat, vode_w1, vode_w2); /* Jv <- J v */
    PetscErrorCode ierr2 = VecResetArray(vode_w2);
    if (!ierr) ierr = ierr2;
  }
  PetscErrorCode ierr3 = VecResetArray(vode_w1);
  PetscCall(ierr);
  PetscCall(ierr3);
  PetscCall(ev.End());
  PetscFunctionReturn(0);
}

// Jv := J v for the arrays m (state), h (its field), b = Ad2E_dMidMk v and v:
// the analytic Jacobian at the state itself, without the matrix.
void JtimesLocal(const GridData *gdata, const PetscScalar *m, const PetscScalar *h, const PetscScalar *b,
                 const PetscScalar *v, PetscScalar *jv)
{
  const bool dampingonly = LLGDampingOnly(gdata);
  for (PetscInt i = 0; i < gdata->ln_vert; i++) {
    const PetscReal *prop = gdata->proptab + NP * gdata->vertprop[i];
    PetscScalar *r = jv + ND * i;
    if (MaterialLocked(prop)) r[0] = r[1] = r[2] = 0.0;
    else LLGJacobianTimes(m + ND * i, h + ND * i, b + ND * i, v + ND * i, prop[PROP_ALPHA], dampingonly, r);
  }
}

// Jv := J(y) v with J the analytic Jacobian at the state y itself (not the
// saved one). h is the field at y, which the integrator has just evaluated
// before it asks (LLGFieldCurrent makes sure).
PetscErrorCode JtimesCurrent_Eval(GridData *gdata, sunrealtype t, N_Vector y, N_Vector v, N_Vector Jv)
{
  PetscFunctionBeginUser;
  static const LogEvent ev("Jtimes");
  PetscCall(ev.Begin());
  if (!jv_b) PetscCall(VecDuplicate(gdata->M, &jv_b));
  PetscCall(VecPlaceArray(gdata->M, N_VGetArrayPointer(y)));
  PetscErrorCode ierr = VecPlaceArray(vode_w1, N_VGetArrayPointer(v));
  if (!ierr) {
    gdata->time = t;
    ierr = LLGFieldCurrent(gdata);
    if (!ierr) ierr = Ad2E_dMidMk ? MatMult(Ad2E_dMidMk, vode_w1, jv_b) : VecZeroEntries(jv_b);
    // the arrays of M and v are the integrator's, placed above
    const PetscScalar *h = nullptr, *b = nullptr;
    if (!ierr) ierr = VecGetArrayRead(gdata->VHtot, &h);
    if (!ierr) ierr = VecGetArrayRead(jv_b, &b);
    if (!ierr) JtimesLocal(gdata, N_VGetArrayPointer(y), h, b, N_VGetArrayPointer(v), N_VGetArrayPointer(Jv));
    PetscErrorCode e = b ? VecRestoreArrayRead(jv_b, &b) : 0;
    if (!ierr) ierr = e;
    e = h ? VecRestoreArrayRead(gdata->VHtot, &h) : 0;
    if (!ierr) ierr = e;
    e = VecResetArray(vode_w1);
    if (!ierr) ierr = e;
  }
  PetscErrorCode ierr3 = VecResetArray(gdata->M);
  PetscCall(ierr);
  PetscCall(ierr3);
  PetscCall(ev.End());
  PetscFunctionReturn(0);
}

// Writes the solver defaults that the user did not give. ILU and ICC have no
// parallel implementation: on more processes they run inside block Jacobi.
PetscErrorCode Precond_Options()
{
  PetscFunctionBeginUser;
  PetscMPIInt size;
  PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));
  PetscCall(OptDefault("-psolve_ksp_type", "gmres"));
  PetscCall(OptDefault("-psolve_ksp_atol", "1e-7"));
  PetscCall(OptDefault("-psolve_ksp_rtol", "0.01"));
  PetscCall(OptDefault("-psolve_ksp_divtol", "100"));
  // a stiff start could otherwise spend the library's 10000 iterations on one
  // solve; the integrator's Krylov method copes with the approximate z
  PetscCall(OptDefault("-psolve_ksp_max_it", "100"));
  if (size == 1) {
    PetscCall(OptDefault("-psolve_pc_type", "ilu"));
  } else {
    char pct[64] = "";
    PetscBool set;
    PetscCall(PetscOptionsGetString(NULL, NULL, "-psolve_pc_type", pct, sizeof pct, &set));
    if (set && (!strcmp(pct, "ilu") || !strcmp(pct, "icc"))) {
      PetscBool subset;
      PetscCall(PetscOptionsHasName(NULL, NULL, "-psolve_sub_pc_type", &subset));
      PetscCall(PetscOptionsSetValue(NULL, "-psolve_pc_type", "bjacobi"));
      if (!subset) PetscCall(PetscOptionsSetValue(NULL, "-psolve_sub_pc_type", pct));
      PetscCall(Print("psolve: %s runs inside bjacobi on %i processes\n", pct, (int)size));
    }
    PetscCall(OptDefault("-psolve_pc_type", "bjacobi"));
    PetscCall(OptDefault("-psolve_sub_pc_type", "ilu"));
  }
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode Precond_Init(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "llg/precond", "Precond_Init"));
  // a repeated set-up (a new integrator) starts from scratch
  PetscCall(KSPDestroy(&ksp_Jac));
  PetscCall(MatDestroy(&vode_Jac));
  PetscCall(MatDestroy(&vode_pmat));
  PetscCall(VecDestroy(&vode_w1));
  PetscCall(VecDestroy(&vode_w2));
  PetscCall(VecDestroy(&vode_w3));
  PetscCall(VecDestroy(&jv_b));
  MPI_Comm comm = PetscObjectComm((PetscObject)gdata->M);
  PetscMPIInt size;
  PetscCallMPI(MPI_Comm_size(comm, &size));

  PetscCall(Print("Calculating sparsity pattern for matrix preallocation\n"));
  PetscInt lo, hi;
  PetscCall(VecGetOwnershipRange(gdata->M, &lo, &hi));
  lo /= ND;
  hi /= ND;
  PetscCheck(hi - lo == gdata->ln_vert, PETSC_COMM_SELF, PETSC_ERR_ARG_INCOMP,
             "Ownership of M (%i vertices) differs from the local vertex count %i\n", (int)(hi - lo),
             (int)gdata->ln_vert);
  PetscCheck(gdata->vertxadj && gdata->vertadjncy, PETSC_COMM_SELF, PETSC_ERR_ARG_CORRUPT,
             "Nodal graph missing for the preconditioner\n");
  std::vector<PetscInt> d_nnz(ND * (hi - lo)), o_nnz(ND * (hi - lo));
  for (PetscInt v = lo; v < hi; v++) {
    PetscInt d = ND, o = 0;
    for (PetscInt j = gdata->vertxadj[v]; j < gdata->vertxadj[v + 1]; j++) {
      PetscInt w = gdata->vertadjncy[j];
      if (w < lo || w >= hi) o += ND;
      else d += ND;
    }
    for (int c = 0; c < ND; c++) {
      d_nnz[ND * (v - lo) + c] = d;
      o_nnz[ND * (v - lo) + c] = o;
    }
  }

  PetscCall(Print("Creating matrix with calculated preallocation\n"));
  PetscInt n = ND * gdata->ln_vert, N = ND * gdata->n_vert;
  PetscCall(MatCreate(comm, &vode_Jac));
  PetscCall(MatSetSizes(vode_Jac, n, n, N, N));
  PetscCall(MatSetType(vode_Jac, MATAIJ));
  PetscCall(MatSetFromOptions(vode_Jac));
  PetscCall(MatSeqAIJSetPreallocation(vode_Jac, 0, d_nnz.data()));
  PetscCall(MatMPIAIJSetPreallocation(vode_Jac, 0, d_nnz.data(), 0, o_nnz.data()));
  PetscCall(VecCreateMPIWithArray(comm, ND, n, N, nullptr, &vode_w1));
  PetscCall(VecCreateMPIWithArray(comm, ND, n, N, nullptr, &vode_w2));
  PetscCall(VecDuplicate(gdata->M, &vode_w3));

  PetscCall(Print("Calculating matrix elements...\n"));
  // explicit zeros keep the diagonal also where J is not written (locked vertices)
  for (PetscInt i = 0; i < gdata->ln_vert; i++) {
    for (int c = 0; c < ND; c++) {
      PetscInt row = ND * gdata->vertl2g[i] + c;
      PetscCall(MatSetValue(vode_Jac, row, row, 0.0, INSERT_VALUES));
    }
  }
  PetscCall(myLLGJacobian(gdata, gdata->M, vode_Jac));
  PetscCall(MatDuplicate(vode_Jac, MAT_DO_NOT_COPY_VALUES, &vode_pmat));

  PetscCall(Print("Initializing linear solver...\n"));
  PetscCall(KSPCreate(comm, &ksp_Jac));
  PetscCall(KSPSetOperators(ksp_Jac, vode_Jac, vode_Jac));
  PetscCall(Precond_Options());
  PetscCall(KSPSetOptionsPrefix(ksp_Jac, "psolve_"));
  PetscCall(KSPSetFromOptions(ksp_Jac));
  if (size > 1) PetscCall(KSPSetUp(ksp_Jac));
  PetscCall(Print("KSP for preconditioning: P*z=r:\n"));
  PetscCall(KSPView(ksp_Jac, PETSC_VIEWER_STDOUT_WORLD));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

int Precond(sunrealtype, N_Vector y, N_Vector, sunbooleantype jok, sunbooleantype *jcurPtr, sunrealtype gamma,
            void *user_data)
{
  return LLGCallbackReturn(Precond_Eval(static_cast<GridData *>(user_data), y, jok, jcurPtr, gamma));
}

int PSolve(sunrealtype, N_Vector, N_Vector, N_Vector r, N_Vector z, sunrealtype, sunrealtype, int lr, void *)
{
  bool recover = false;
  int rc = LLGCallbackReturn(PSolve_Eval(r, z, lr, &recover));
  if (rc) return rc;
  return recover ? 1 : 0; // the reason is the same on every process
}

int Jtimes(N_Vector v, N_Vector Jv, sunrealtype, N_Vector, N_Vector, void *, N_Vector)
{
  return LLGCallbackReturn(Jtimes_Eval(v, Jv));
}

int JtimesCurrent(N_Vector v, N_Vector Jv, sunrealtype t, N_Vector y, N_Vector, void *user_data, N_Vector)
{
  return LLGCallbackReturn(JtimesCurrent_Eval(static_cast<GridData *>(user_data), t, y, v, Jv));
}
