// LLG right-hand side in reduced units (gyromagnetic factor 1):
//   dm/dt = -v (m x h) - v alpha m x (m x h),   v = 1/(1+alpha^2),
// zero at locked vertices; in mode 2 before time 0 only the damping acts,
// dm/dt = -2 m x (m x h). The integrator's arrays are placed into M and the
// rate vector for each call; nothing is copied.
#include "llg/llg.h"

#include <cstring>

#include <nvector/nvector_parallel.h>

#include "field/field.h"
#include "util/util.h"

namespace {
Vec dMdt = nullptr;               // rate vector without storage of its own
LLGFieldFn fieldfn = Htot;        // the field evaluation
PetscErrorCode cberror = 0;       // PETSc failure kept from the last failed callback

// The state of the last field evaluation made here: the magnetisation, the
// time and the field it left in VHtot. The integrator sets up its
// preconditioner at the state of the right-hand side it has just evaluated;
// that field is taken as it stands instead of being evaluated again.
Vec lastM = nullptr, lastH = nullptr;
PetscReal lastTime = 0.0;
bool lastValid = false;

// Whether the local arrays of a and b are equal bit for bit.
PetscErrorCode SameArrays(Vec a, Vec b, int *same)
{
  PetscFunctionBeginUser;
  const PetscScalar *x, *y;
  PetscInt n;
  PetscCall(VecGetLocalSize(a, &n));
  PetscCall(VecGetArrayRead(a, &x));
  PetscCall(VecGetArrayRead(b, &y));
  *same = n == 0 || std::memcmp(x, y, sizeof(PetscScalar) * (size_t)n) == 0; // a process may hold no vertex
  PetscCall(VecRestoreArrayRead(b, &y));
  PetscCall(VecRestoreArrayRead(a, &x));
  PetscFunctionReturn(0);
}


// Places y into M and ydot into dMdt, evaluates, and resets both arrays on
// every path out.
PetscErrorCode RHSfunction_Eval(GridData *gdata, sunrealtype t, N_Vector y, N_Vector ydot)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, "llg/rhsfunction", "RHSfunction"));
  if (!dMdt) {
    PetscInt n, N;
    PetscCall(VecGetLocalSize(gdata->M, &n));
    PetscCall(VecGetSize(gdata->M, &N));
    PetscCall(VecCreateMPIWithArray(PetscObjectComm((PetscObject)gdata->M), ND, n, N, nullptr, &dMdt));
  }
  PetscCall(VecPlaceArray(gdata->M, N_VGetArrayPointer(y)));
  PetscErrorCode ierr = VecPlaceArray(dMdt, N_VGetArrayPointer(ydot));
  if (!ierr) {
    gdata->time = t; // time-dependent fields see the evaluation time
    ierr = calc_dMdt(gdata, dMdt);
    PetscErrorCode ierr2 = VecResetArray(dMdt);
    if (!ierr) ierr = ierr2;
  }
  PetscErrorCode ierr3 = VecResetArray(gdata->M);
  PetscCall(ierr);
  PetscCall(ierr3);
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}
} // namespace

namespace {
// Factors of the rate -p (m x h) - d m x (m x h).
void LLGFactors(PetscReal alpha, bool dampingonly, PetscReal *p, PetscReal *d)
{
  const PetscReal v = 1.0 / (1.0 + alpha * alpha);
  *p = dampingonly ? 0.0 : v;
  *d = dampingonly ? 2.0 : v * alpha;
}
} // namespace

void LLGRate(const PetscReal m[3], const PetscReal h[3], PetscReal alpha, bool dampingonly, PetscReal rate[3])
{
  PetscReal p, d, mxh[3], mxmxh[3];
  LLGFactors(alpha, dampingonly, &p, &d);
  Vec3Cross(m, h, mxh);
  Vec3Cross(m, mxh, mxmxh);
  for (int c = 0; c < 3; c++) rate[c] = -p * mxh[c] - d * mxmxh[c];
}

void LLGJacobianTimes(const PetscReal m[3], const PetscReal h[3], const PetscReal b[3], const PetscReal v[3],
                      PetscReal alpha, bool dampingonly, PetscReal jv[3])
{
  // d/dm along v of -p (m x h) - d m x (m x h), h changing by b; m x (m x b)
  // as m (m.b) - b (m.m), as myLLGJacobian forms it (|m| = 1 is not assumed)
  PetscReal p, d, mxb[3], vxh[3], mxh[3], vxmxh[3], mxvxh[3];
  LLGFactors(alpha, dampingonly, &p, &d);
  const PetscReal mb = Vec3Dot(m, b), mm = Vec3Dot(m, m);
  Vec3Cross(m, b, mxb);
  Vec3Cross(v, h, vxh);
  Vec3Cross(m, h, mxh);
  Vec3Cross(v, mxh, vxmxh);
  Vec3Cross(m, vxh, mxvxh);
  for (int k = 0; k < 3; k++) jv[k] = -p * (vxh[k] + mxb[k]) - d * (m[k] * mb - b[k] * mm + vxmxh[k] + mxvxh[k]);
}

void LLGSetFieldEvaluation(LLGFieldFn fn)
{
  fieldfn = fn ? fn : Htot;
  lastValid = false;
}

PetscErrorCode LLGFieldEvaluation(GridData *gdata)
{
  PetscFunctionBeginUser;
  lastValid = false;
  PetscCall(fieldfn(gdata));
  if (!lastM) PetscCall(VecDuplicate(gdata->M, &lastM));
  if (!lastH) PetscCall(VecDuplicate(gdata->M, &lastH));
  PetscCall(VecCopy(gdata->M, lastM));
  PetscCall(VecCopy(gdata->VHtot, lastH));
  lastTime = gdata->time;
  lastValid = true;
  PetscFunctionReturn(0);
}

PetscErrorCode LLGFieldCurrent(GridData *gdata)
{
  PetscFunctionBeginUser;
  int same = lastValid && gdata->VHtot && lastTime == gdata->time;
  if (same) PetscCall(SameArrays(gdata->M, lastM, &same));
  if (same) PetscCall(SameArrays(gdata->VHtot, lastH, &same));
  // every process takes the same branch: the evaluation is collective
  PetscCallMPI(MPI_Allreduce(MPI_IN_PLACE, &same, 1, MPI_INT, MPI_MIN, PetscObjectComm((PetscObject)gdata->M)));
  if (!same) PetscCall(LLGFieldEvaluation(gdata));
  PetscFunctionReturn(0);
}

int LLGCallbackReturn(PetscErrorCode ierr)
{
  // all processes must agree, or their integrators would part ways
  int local = (int)ierr, all = local;
  if (MPI_Allreduce(&local, &all, 1, MPI_INT, MPI_MAX, PETSC_COMM_WORLD) != MPI_SUCCESS) all = PETSC_ERR_LIB;
  if (all == 0) return 0;
  cberror = (PetscErrorCode)all;
  return all > 0 ? all : PETSC_ERR_LIB;
}

PetscErrorCode LLGCallbackError()
{
  PetscErrorCode e = cberror;
  cberror = 0;
  return e;
}

void LLGCallbackClear()
{
  cberror = 0;
}

PetscErrorCode calc_dMdt(GridData *gdata, Vec rate)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, "llg/calc_dMdt", "calc_dMdt"));
  PetscCall(LLGFieldEvaluation(gdata));

  const PetscScalar *m, *h;
  PetscScalar *r;
  PetscCall(VecGetArrayRead(gdata->M, &m));
  PetscCall(VecGetArrayRead(gdata->VHtot, &h));
  PetscCall(VecGetArray(rate, &r));
  const bool dampingonly = LLGDampingOnly(gdata);
  for (PetscInt i = 0; i < gdata->ln_vert; i++) {
    const PetscReal *prop = gdata->proptab + NP * gdata->vertprop[i];
    if (MaterialLocked(prop)) {
      r[ND * i] = r[ND * i + 1] = r[ND * i + 2] = 0.0;
      continue;
    }
    LLGRate(m + ND * i, h + ND * i, prop[PROP_ALPHA], dampingonly, r + ND * i);
  }
  PetscCall(VecRestoreArray(rate, &r));
  PetscCall(VecRestoreArrayRead(gdata->VHtot, &h));
  PetscCall(VecRestoreArrayRead(gdata->M, &m));
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}

int RHSfunction(sunrealtype t, N_Vector y, N_Vector ydot, void *user_data)
{
  return LLGCallbackReturn(RHSfunction_Eval(static_cast<GridData *>(user_data), t, y, ydot));
}
