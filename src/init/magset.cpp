// Sets the magnetisation of the vertices of one material (or of all) by an
// initial-magnetisation mode: uniform directions, a vortex around the z axis,
// domain walls across x = t, random directions, the easy axis, or a restart
// from a stored result set. x and y are vertex coordinates in mesh units; the
// sign of the mode flips the pattern; the result is normalised to unit length.
#include <algorithm>
#include <cmath>

#include "init/init.h"
#include "io/io.h"
#include "util/util.h"

namespace {

constexpr PetscInt MODE_RESTART = 0;
constexpr PetscInt MODE_SCRIPT = 14; // needs a script interpreter, which vortan has not
constexpr PetscInt MODE_MAX = 14;

// Vortex of core radius |t| around the z axis at (x, y), before the sign:
// inside the core the in-plane part rises as p = 2 t r / (t^2 + r^2) and the
// core points along -z; outside the vector circulates in the plane.
void Vortex(double t, double x, double y, double *m)
{
  const double r = std::hypot(x, y);
  if (r > std::fabs(t)) {
    m[0] = y / r;
    m[1] = -x / r;
    m[2] = 0.0;
  } else if (r <= 1e-10) {
    m[0] = 0.0;
    m[1] = 0.0;
    m[2] = -1.0;
  } else {
    // p written with q = r/t (|q| <= 1) so that neither t*t nor t*r overflows;
    // rounding can still push p*p past 1, hence the clamp
    const double q = r / t;
    const double p = 2.0 * q / (1.0 + q * q);
    m[0] = p * y / r;
    m[1] = -p * x / r;
    m[2] = -std::sqrt(std::max(0.0, 1.0 - p * p));
  }
}

// Vector of mode m (1..13) at the vertex (x, y) before the sign and the
// normalisation; axis1 is the easy axis of the vertex's material.
PetscErrorCode Pattern(PetscInt m, double t, double x, double y, const PetscReal *axis1, PetscRandom rnd, double *v)
{
  PetscFunctionBeginUser;
  const double deg = t * PETSC_PI / 180.0;
  switch (m) {
  case 1: v[0] = 1; v[1] = 0; v[2] = 0; break;
  case 2: v[0] = 0; v[1] = 1; v[2] = 0; break;
  case 3: v[0] = 0; v[1] = 0; v[2] = 1; break;
  case 4: v[0] = v[1] = v[2] = 0.57735027; break;
  case 5: v[0] = x - t; v[1] = y - t; v[2] = 1; break;
  case 6: v[0] = std::sin(t); v[1] = 0; v[2] = std::cos(t); break;
  case 7: Vortex(t, x, y, v); break;
  case 8: {
    PetscReal u[ND];
    for (int k = 0; k < ND; k++) PetscCall(PetscRandomGetValueReal(rnd, &u[k]));
    const double n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    // three zero draws give no direction: the normalisation makes it (0, 0, 1)
    for (int k = 0; k < ND; k++) v[k] = n > 0 ? 2 * u[k] / n - 1 : 0.0;
    break;
  }
  case 9:
    v[0] = 0; v[1] = 0; v[2] = 1;
    if (!(x < 0.95 * t)) {
      if (x > 1.05 * t) v[2] = -1;
      else { v[0] = 0.1; v[1] = -0.9; v[2] = 0.1; }
    }
    break;
  case 10: v[0] = axis1[0]; v[1] = axis1[1]; v[2] = axis1[2]; break;
  case 11: v[0] = std::cos(deg); v[1] = std::sin(deg); v[2] = 0; break;
  case 12:
    v[0] = 1; v[1] = 0; v[2] = 0;
    if (!(x < 0.95 * t)) {
      if (x > 1.05 * t) v[0] = -1;
      else { v[0] = 0; v[1] = 1; }
    }
    break;
  case 13:
    if (std::hypot(x, y) > std::fabs(t)) {
      v[0] = x < 0 ? 1 : -1; v[1] = 0; v[2] = 0;
    } else Vortex(t, x, y, v);
    break;
  default: SETERRQ(PETSC_COMM_SELF, PETSC_ERR_PLIB, "mode %i has no pattern", (int)m);
  }
  PetscFunctionReturn(0);
}

} // namespace

// Applies mode init_mag with parameter t to the vertices of material pid
// (0-based; -1 selects every vertex), or reads all of M from the set numbered
// inp in mode 0, then normalises M (not after a restart). Collective.
PetscErrorCode MagSet(PetscInt pid, PetscInt init_mag, PetscReal t, GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "init/magset", "MagSet"));
  PetscCall(Print("pid:          %i\n", (int)(pid + 1)));
  PetscCall(Print("init_mag:     %i\n", (int)init_mag));
  PetscCall(Print("init_vortanm: %g\n", (double)t));

  const PetscInt m = init_mag < 0 ? -init_mag : init_mag;
  const double s = init_mag < 0 ? -1.0 : 1.0;
  if (m == MODE_RESTART) {
    std::string name;
    PetscCall(FileName(&name, "%s.%04d.inp", gdata->simname, (int)gdata->inp));
    PetscCall(Print("inp file to be read: %s\n", name.c_str()));
    gdata->inp++;
    if (gdata->inp >= kMaxSetNumber)
      PetscCall(Print("Warning: restart from set %04i: no set above %i is written, so this run writes %s. To continue "
                      "a run from its checkpoint, copy the checkpoint set to the number after the run's last set and "
                      "restart from that number.\n",
                      (int)gdata->inp - 1, kMaxSetNumber, gdata->inp == kMaxSetNumber ? "only set 10000" : "no set"));
    PetscCall(ReadINP(gdata, name.c_str(), gdata->M, 1));
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }
  PetscCheck(m != MODE_SCRIPT, PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT,
             "vortan not linked with Python interpreter. Cannot execute Python scripts!\n");
  PetscCheck(std::isfinite(t), PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE, "init_vortanm value %g is not finite!\n",
             (double)t);

  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  // process 0 holds every vertex; an illegal mode fails only when it selects
  // a vertex, and every process learns so before the collective steps
  PetscInt nsel = 0;
  if (rank == 0) {
    PetscCall(VertProp(gdata));
    for (PetscInt i = 0; i < gdata->n_vert; i++) nsel += pid < 0 || gdata->vertprop[i] == pid;
  }
  PetscCallMPI(MPI_Bcast(&nsel, 1, MPIU_INT, 0, PETSC_COMM_WORLD));
  if (m > MODE_MAX && nsel > 0 && rank == 0) PetscCall(PetscFree(gdata->vertprop));
  PetscCheck(m <= MODE_MAX || nsel == 0, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE, "init_mag value %i is illegal!\n",
             (int)m);

  if (rank == 0) {
    PetscRandom rnd;
    PetscCall(PetscRandomCreate(PETSC_COMM_SELF, &rnd));
    PetscCall(PetscRandomSetFromOptions(rnd));
    for (PetscInt i = 0; i < gdata->n_vert && nsel > 0; i++) {
      const PetscInt vp = gdata->vertprop[i];
      if (pid >= 0 && vp != pid) continue;
      const PetscReal *x = gdata->vertxyz + ND * i;
      double v[ND] = {0, 0, 0};
      PetscCall(Pattern(m, t, x[0], x[1], gdata->proptab + NP * vp + PROP_AXIS1, rnd, v));
      const PetscInt idx[ND] = {ND * i, ND * i + 1, ND * i + 2};
      const PetscScalar val[ND] = {s * v[0], s * v[1], s * v[2]};
      PetscCall(VecSetValues(gdata->M, ND, idx, val, INSERT_VALUES));
    }
    PetscCall(PetscRandomDestroy(&rnd));
    PetscCall(PetscFree(gdata->vertprop));
    gdata->vertprop = nullptr;
  }
  PetscCall(VecAssemblyBegin(gdata->M));
  PetscCall(VecAssemblyEnd(gdata->M));
  PetscReal dev;
  PetscCall(RenormVec(gdata->M, 1.0, 0.0, ND, &dev));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
