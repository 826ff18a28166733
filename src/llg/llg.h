// LLG time integration: right-hand side, Jacobian, preconditioner, CVODE
// integrator, statistics log and iteration control.
#ifndef VORTAN_LLG_H
#define VORTAN_LLG_H

#include <petscmat.h>
#include <sundials/sundials_nvector.h>
#include <sundials/sundials_types.h>

#include "gdata.h"

// ---------------------------------------------------------------- right-hand side and Jacobian
// Reduced LLG rate of one unlocked vertex with magnetisation m in the field h:
// -v (m x h) - v alpha m x (m x h), v = 1/(1+alpha^2); with dampingonly
// (mode 2 before time 0) the precession is dropped: -2 m x (m x h).
void LLGRate(const PetscReal m[3], const PetscReal h[3], PetscReal alpha, bool dampingonly, PetscReal rate[3]);
// Whether only the damping acts (mode 2 before time 0).
inline bool LLGDampingOnly(const GridData *gdata) { return gdata->mode == 2 && gdata->time < 0.0; }
// J v at one unlocked vertex without the matrix: the rate's derivative along v
// (v_i at this vertex, b = sum_k B_ik v_k the field derivative along v), the
// sum over k of the blocks of LLGJacobianBlock times v_k.
void LLGJacobianTimes(const PetscReal m[3], const PetscReal h[3], const PetscReal b[3], const PetscReal v[3],
                      PetscReal alpha, bool dampingonly, PetscReal jv[3]);
// 3x3 block d rate_i / d m_k (row-major) of an unlocked vertex, given the field
// derivative block B = d h_i / d m_k (row-major); diag adds the terms of the
// explicit dependence on m_i (k == i).
void LLGJacobianBlock(const PetscReal m[3], const PetscReal h[3], PetscReal alpha, const PetscReal B[9], bool diag,
                      PetscReal J[9]);

// Writes into dMdt the LLG rate of every local vertex for the magnetisation in
// gdata->M, after evaluating the total field (Htot).
PetscErrorCode calc_dMdt(GridData *gdata, Vec dMdt);
// The integrator's right-hand-side callback: places y into M and ydot into the
// rate vector, stores t in gdata->time and calls calc_dMdt. A failure is
// returned as a positive (recoverable) code; see LLGCallbackError.
int RHSfunction(sunrealtype t, N_Vector y, N_Vector ydot, void *user_data);
// Fills J with the 3x3 blocks of the LLG Jacobian at the magnetisation in M;
// VHtot must hold the field of that magnetisation.
PetscErrorCode myLLGJacobian(GridData *gdata, Vec M, Mat J);

// The field evaluation behind the right-hand side and the preconditioner
// (Htot); tests substitute a field of their own.
typedef PetscErrorCode (*LLGFieldFn)(GridData *gdata);
void LLGSetFieldEvaluation(LLGFieldFn fn);
PetscErrorCode LLGFieldEvaluation(GridData *gdata);
// Makes VHtot the field of the current M and time: evaluates it unless the
// last evaluation here was made for exactly this state and VHtot has not
// changed since.
PetscErrorCode LLGFieldCurrent(GridData *gdata);

// Callback boundary: a PETSc failure inside an integrator callback is kept
// here (agreed by all processes) and the callback returns it as a positive,
// recoverable code. LLGCallbackError takes (and clears) the kept code.
int LLGCallbackReturn(PetscErrorCode ierr);
PetscErrorCode LLGCallbackError();
void LLGCallbackClear();

// ---------------------------------------------------------------- preconditioner
PetscErrorCode Precond_Init(GridData *gdata);
int Precond(sunrealtype t, N_Vector y, N_Vector fy, sunbooleantype jok, sunbooleantype *jcurPtr, sunrealtype gamma,
            void *user_data);
int PSolve(sunrealtype t, N_Vector y, N_Vector fy, N_Vector r, N_Vector z, sunrealtype gamma, sunrealtype delta,
           int lr, void *user_data);
int Jtimes(N_Vector v, N_Vector Jv, sunrealtype t, N_Vector y, N_Vector fy, void *user_data, N_Vector tmp);
// J*v with the analytic Jacobian at y itself, without the matrix (-ts_pvode_jtimes 2)
int JtimesCurrent(N_Vector v, N_Vector Jv, sunrealtype t, N_Vector y, N_Vector fy, void *user_data, N_Vector tmp);

// ---------------------------------------------------------------- integrator
// Integrator state, shared with the iteration control.
extern void *cvode_mem;      // CVODE memory; null until PVodeInit
extern N_Vector nvu;         // the solution vector; its local array is the storage of gdata->M
extern PetscReal reltol;     // scalar relative tolerance
extern PetscReal abstol;     // scalar absolute tolerance
extern bool pvode_krylov;    // SPGMR is attached (else the diagonal solver or none)
extern PetscInt pvode_ninit; // number of (re-)initialisations of the integrator
extern PetscInt pvode_jtimes; // with the demagnetising field on, J*v by difference quotients (0), from the saved
                              // Jacobian (1) or from the Jacobian at the current state (2, default)

PetscErrorCode myTSCreatePVode(GridData *gdata);
PetscErrorCode PVodeInit(GridData *gdata);
PetscErrorCode PVodeReInit(GridData *gdata);
// With the demagnetising field on: J*v from the Jacobian at the current state
// (-ts_pvode_jtimes 2) or from the saved one (1), except while only the damping
// acts (difference quotients then, for the saved one).
PetscErrorCode PVodeSelectJtimes(GridData *gdata);
PetscErrorCode myTSStepPVode(GridData *gdata);

// Integrator statistics (counters since the last (re-)initialisation).
struct PVodeStats {
  long nst;  // steps
  int qu;    // last order
  long nfe;  // right-hand-side evaluations
  long nni;  // nonlinear iterations
  long ncfn; // steps failed in the nonlinear solve
  long nli;  // linear iterations
  long npe;  // preconditioner evaluations
  long nps;  // preconditioner solves
  long ncfl; // linear convergence failures
};
PetscErrorCode PVodeGetStats(PVodeStats *s);

PetscErrorCode WriteLogPVodeInit(GridData *gdata);
PetscErrorCode WriteLogPVode(GridData *gdata);

PetscErrorCode CheckIterationLLG_Init(GridData *gdata);
PetscErrorCode CheckIterationLLG(GridData *gdata);

#endif
