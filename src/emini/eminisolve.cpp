// Energy minimisation: Tao's limited-memory variable-metric method relaxes M
// to a local minimum of the total energy. The variables are two spherical
// angles per vertex, so |M| = 1 by construction; the objective, its gradient
// and the convergence test are the system's own callbacks.
#include <cmath>
#include <cstring>

#include <petsctao.h>

#include "emini/emini.h"
#include "field/field.h"
#include "util/util.h"

namespace {
const char *const kPath = "emini/eminisolve";

Tao tao = nullptr;
Vec Msphere = nullptr;      // theta_i, phi_i per vertex (radians)
PetscRandom rctx = nullptr; // random disturbance
PetscReal magdist = 0.0;    // < 0 tilt towards the field, > 0 random noise, before every solve
PetscReal tol = 1e-7;       // relative energy change that counts as small
PetscInt tao_max_its = 500; // iterations per solve

// convergence test
PetscReal Etotold = UNSET;   // objective at the previous iteration
PetscInt equil = 0;          // consecutive iterations with a small change
bool t_lastset = false;
PetscLogDouble t_last = 0.0; // wall-clock time of the previous progress row

// Writes a default into the options database when the user gave none (no message).
PetscErrorCode SetDefault(const char *name, const char *value)
{
  PetscFunctionBeginUser;
  PetscBool set;
  PetscCall(OptHas(name, &set));
  if (!set) PetscCall(PetscOptionsSetValue(NULL, name, value));
  PetscFunctionReturn(0);
}

// The system's Tao keys mapped onto the keys that Tao reads. The history
// length of the LMVM matrix (-tao_lmm_vectors) feeds the matrix's own key
// under the fixed prefix of the LMVM solver, unless the user set that key.
PetscErrorCode MapTaoOptions()
{
  PetscFunctionBeginUser;
  PetscCall(SetDefault("-tao_lmm_vectors", "100"));
  PetscInt nvec;
  PetscCall(OptInt("-tao_lmm_vectors", 100, &nvec, nullptr, OptBetween(1, 1e6)));
  PetscCall(SetDefault("-tao_lmvm_mat_lmvm_hist_size", FormatC("%i", (int)nvec).c_str()));
  PetscFunctionReturn(0);
}

// The Tao type of a method name: "tao_lmvm" and "lmvm" both name TAOLMVM.
PetscErrorCode SetTaoMethod()
{
  PetscFunctionBeginUser;
  char method[256];
  PetscCall(OptString("-tao_method", "tao_lmvm", method, sizeof method));
  const char *type = strncmp(method, "tao_", 4) == 0 ? method + 4 : method;
  PetscFunctionList list = TaoList;
  void (*create)(void) = nullptr;
  PetscCall(PetscFunctionListFind(list, type, &create));
  PetscCheck(create, PETSC_COMM_WORLD, PETSC_ERR_ARG_UNKNOWN_TYPE, "Unknown TAO method -tao_method %s\n", method);
  PetscCall(TaoSetType(tao, type));
  PetscFunctionReturn(0);
}

PetscErrorCode TaoEvalEnergyGrad(Tao, Vec X, PetscReal *f, Vec G, void *ctx)
{
  PetscFunctionBeginUser;
  GridData *gdata = (GridData *)ctx;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "TaoEvalEnergyGrad"));
  PetscCall(Sphere2Cart(X, gdata->M));
  PetscCall(Htot_Gradient(gdata));
  PetscCall(Htot_Energy(gdata));
  // Etot holds the magnetoelastic term as -(moments . field), twice its energy
  // (the field is linear in m); the objective takes the energy itself, the one
  // whose gradient the field is, or the minimum would be that of a doubled stress
  const PetscReal Eelastic = Htot_ElasticEnergy();
  *f = gdata->Etot - (gdata->totvol > 0.0 ? 0.5 * Eelastic / gdata->totvol : 0.0);
  // the energy density as objective, the gradient of the total energy: the
  // search direction does not depend on the factor totvol between them
  if (G) PetscCall(Cart2SphereDiff(gdata->VHtot, X, G));
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}

// Called once per iteration: six consecutive iterations whose relative
// energy change is below tol converge, and so does a gradient of exactly 0. A reason that Tao set itself (a failed
// line search) is kept: the solve then ends unconverged at the last accepted point.
PetscErrorCode ConvTest(Tao t, void *ctx)
{
  PetscFunctionBeginUser;
  GridData *gdata = (GridData *)ctx;
  PetscInt it;
  PetscReal f, gnorm, cnorm, xdiff;
  TaoConvergedReason reason;
  PetscCall(TaoGetSolutionStatus(t, &it, &f, &gnorm, &cnorm, &xdiff, &reason));
  if (it > tao_max_its) {
    PetscCall(TaoSetConvergedReason(t, TAO_DIVERGED_MAXITS));
    PetscFunctionReturn(0);
  }
  if (it == 0) {
    equil = 0;
    Etotold = UNSET;
  }
  PetscLogDouble now;
  PetscCall(WallTime(&now));
  if (!t_lastset) {
    t_last = now;
    t_lastset = true;
  }
  // f is the objective at the accepted point (Etot of the last evaluation may
  // belong to a rejected trial point)
  PetscCall(Print("%5i %4i %6.2f %22.16e %22.16e %22.16e %22.16e %22.16e\n", (int)it, (int)equil, (double)(now - t_last),
                  (double)f, (double)(f * gdata->escale), (double)Etotold, (double)(Etotold * gdata->escale),
                  (double)((Etotold - f) / PetscAbsReal(f))));
  t_last = now;
  if (reason == TAO_CONTINUE_ITERATING) {
    // the change is relative to the energy, but to no less than 1 J/m^3: at a
    // minimum of zero energy (cubic anisotropy in zero field) a relative change
    // stays large down to the rounding noise, where the line search fails
    if (gnorm == 0.0) {
      // a stationary point (as M along a field along the easy axis): no line
      // search can start from it, so it is not left to fail
      reason = TAO_CONVERGED_GATOL;
      equil = 0;
    } else if (PetscAbsReal(Etotold - f) / PetscMax(PetscAbsReal(f), 1.0 / gdata->escale) < tol) {
      if (equil < 5) {
        equil++;
      } else {
        reason = TAO_CONVERGED_USER;
        equil = 0;
      }
    } else {
      equil = 0;
    }
    PetscCall(TaoSetConvergedReason(t, reason));
  }
  Etotold = f;
  PetscFunctionReturn(0);
}

// M_i += magdist * m x (m x h): a tilt of every vertex towards its field
// (magdist < 0), not renormalised.
PetscErrorCode TiltTowardsField(GridData *gdata)
{
  PetscFunctionBeginUser;
  PetscInt n;
  PetscCall(VecGetLocalSize(gdata->M, &n));
  PetscScalar *m;
  const PetscScalar *h;
  PetscCall(VecGetArray(gdata->M, &m));
  PetscCall(VecGetArrayRead(gdata->VHtot, &h));
  for (PetscInt i = 0; i < n / ND; i++) {
    PetscReal *mi = m + ND * i, mxh[ND], mxmxh[ND];
    Vec3Cross(mi, h + ND * i, mxh);
    Vec3Cross(mi, mxh, mxmxh);
    for (int k = 0; k < ND; k++) mi[k] += magdist * mxmxh[k];
  }
  PetscCall(VecRestoreArrayRead(gdata->VHtot, &h));
  PetscCall(VecRestoreArray(gdata->M, &m));
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode myTSCreateEmini(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "myTSCreateEmini"));
  gdata->time = 0.0;
  PetscCall(Print("DAMP undefined: Using field for gradient/line search\n"));

  PetscCall(MapTaoOptions());
  PetscCall(TaoCreate(PETSC_COMM_WORLD, &tao));
  PetscCall(SetTaoMethod());

  PetscCall(Print("Using spherical coordinates\n"));
  PetscCall(VecCreate(PETSC_COMM_WORLD, &Msphere));
  PetscCall(VecSetSizes(Msphere, 2 * gdata->ln_vert, 2 * gdata->n_vert));
  PetscCall(VecSetFromOptions(Msphere));
  PetscCall(TaoSetSolution(tao, Msphere));
  PetscCall(TaoSetObjectiveAndGradient(tao, NULL, TaoEvalEnergyGrad, gdata));
  PetscCall(TaoSetConvergenceTest(tao, ConvTest, gdata));

  // More-Thuente line search: no sufficient-decrease demand worth the name,
  // a weak curvature condition and a coarse bracket
  PetscCall(SetDefault("-tao_ls_ftol", "1e-20"));
  PetscCall(SetDefault("-tao_ls_rtol", "1e-1"));
  PetscCall(SetDefault("-tao_ls_gtol", "0.99"));
  PetscCall(OptInt("-tao_max_its", 500, &tao_max_its, nullptr, OptBetween(0, 1e9)));
  // the convergence test enforces the limit; Tao's own one stays out of its way
  PetscCall(TaoSetMaximumIterations(tao, tao_max_its + 1));
  PetscCall(TaoSetFromOptions(tao));

  PetscCall(OptReal("-magdist", 0.0, &magdist));
  if (magdist < 0.0) PetscCall(Print("magdist = %g < 0.0: Distorting M by tilting in direction MxMxH\n", (double)magdist));
  else if (magdist > 0.0) PetscCall(Print("magdist = %g > 0.0: Distorting M randomly\n", (double)magdist));
  else PetscCall(Print("magdist==0.0: Not distorting M\n"));

  PetscCall(PetscRandomCreate(PETSC_COMM_WORLD, &rctx));
  PetscCall(PetscRandomSetFromOptions(rctx));
  PetscCall(TaoView(tao, PETSC_VIEWER_STDOUT_WORLD));

  PetscCall(OptReal("-tol", 1e-7, &tol, nullptr, OptNonNegative()));
  PetscCall(Print("tol (equilibrium): %g\n", (double)tol));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode EminiSolve(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "EminiSolve"));
  PetscCheck(tao, PETSC_COMM_WORLD, PETSC_ERR_ORDER, "myTSCreateEmini must run before EminiSolve");

  if (magdist < 0.0) {
    PetscCall(TiltTowardsField(gdata));
  } else if (magdist > 0.0) {
    PetscReal dev;
    PetscCall(DistortVec(rctx, gdata->M, magdist));
    PetscCall(RenormVec(gdata->M, 1.0, 1e-12, ND, &dev));
  }

  PetscCall(Print("Starting energy minimization with TAO...\n"));
  PetscCall(Print("iter  equil  CPUtstep (s)   Etot (1)            (J/m^3)                Etotold  (1)             "
                  "(J/m^3)               tol               torq\n"));
  PetscCall(Print("%s\n", std::string(158, '-').c_str()));

  PetscCall(Cart2Sphere(gdata->M, Msphere));
  PetscCall(TaoSolve(tao));

  Vec sol;
  PetscCall(TaoGetSolution(tao, &sol));
  PetscCheck(sol == Msphere, PETSC_COMM_WORLD, PETSC_ERR_PLIB, "sol==Msphere");
  PetscInt it;
  PetscReal f, res, cnorm, step;
  TaoConvergedReason reason;
  PetscCall(TaoGetSolutionStatus(tao, &it, &f, &res, &cnorm, &step, &reason));
  if (reason > 0) {
    PetscCall(Print("TAO solver converged - "));
    gdata->equil++;
  } else {
    PetscCall(Print("TAO solver did NOT converge - "));
    gdata->equil = 0;
  }
  PetscCall(Print("TerminationReason: %i\nit: %i, f: %4.2e, res: %4.2e, cnorm: %4.2e, step %4.2e\n", (int)reason, (int)it,
                  (double)f, (double)res, (double)cnorm, (double)step));
  PetscCall(TaoView(tao, PETSC_VIEWER_STDOUT_WORLD));

  // M at the accepted solution: the last evaluation may have been a rejected trial point
  PetscCall(Sphere2Cart(Msphere, gdata->M));
  PetscCall(Htot(gdata));
  PetscCall(Htot_Energy(gdata));
  PetscCall(StepEnd(&tr));
  PetscCall(HeapCheck());
  PetscFunctionReturn(0);
}
