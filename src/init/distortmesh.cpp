// Scaling, shifting and random distortion of the vertex coordinates, in the
// serial set-up once the boundary vertices are known.
#include <cmath>
#include <vector>

#include "init/init.h"
#include "util/util.h"

namespace {
const char *const kPath = "init/distortmesh";
constexpr PetscInt kMaxValues = 16; // values read of an array option, so that a wrong count is reported exactly

// Reads a 3-vector option. Absent: *given is false and vals keep the defaults.
// Any other number of values than 3 is error 64 with the option's message.
PetscErrorCode OptVec3(const char *name, PetscReal *vals, PetscBool *given)
{
  PetscFunctionBeginUser;
  PetscReal buf[kMaxValues];
  PetscInt n;
  PetscCall(OptRealArray(name, buf, kMaxValues, &n, given));
  if (!*given) PetscFunctionReturn(0);
  PetscCheck(n == ND, PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT, "Option %s has incorrect number of values: %i!\n", name,
             (int)n);
  for (int j = 0; j < ND; j++) {
    PetscCheck(std::isfinite(buf[j]), PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE, "Option %s needs finite values!\n", name);
    vals[j] = buf[j];
  }
  PetscFunctionReturn(0);
}

// Scaling, then shifting, of the coordinates of the vertices held by this process.
PetscErrorCode ScaleShift(GridData *gdata)
{
  PetscFunctionBeginUser;
  PetscReal scale[ND] = {1, 1, 1}, shift[ND] = {0, 0, 0};
  PetscBool given;

  PetscCall(OptVec3("-mesh_scale", scale, &given));
  if (!given) {
    PetscCall(Print("Option -mesh_scale not found or incorrect number of values given.\nUsing default value '%g,%g,%g'!\n",
                    scale[0], scale[1], scale[2]));
  } else {
    // a mirror would turn every boundary face inward and a zero factor flattens the body
    PetscCheck(scale[0] > 0 && scale[1] > 0 && scale[2] > 0, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE, "%s",
               FormatC("Option -mesh_scale needs positive values: '%g,%g,%g'!\n", scale[0], scale[1], scale[2]).c_str());
    PetscCall(Print("Scaling mesh: '%g,%g,%g'!\n", scale[0], scale[1], scale[2]));
    for (PetscInt v = 0; v < gdata->ln_vert; v++)
      for (int j = 0; j < ND; j++) gdata->vertxyz[ND * gdata->vertl2g[v] + j] *= scale[j];
  }

  PetscCall(OptVec3("-shift", shift, &given));
  if (!given) {
    PetscCall(Print("Option -shift not found, using default value '%g,%g,%g'!\n", shift[0], shift[1], shift[2]));
  } else {
    PetscCall(Print("Shifting mesh: '%g,%g,%g'!\n", shift[0], shift[1], shift[2]));
    for (PetscInt v = 0; v < gdata->ln_vert; v++)
      for (int j = 0; j < ND; j++) gdata->vertxyz[ND * gdata->vertl2g[v] + j] += shift[j];
  }
  PetscFunctionReturn(0);
}

double ElementVolume(const GridData *gdata, PetscInt e)
{
  const PetscInt *t = gdata->elevert + NV * e;
  const PetscReal *x = gdata->vertxyz;
  return tetvol(x + ND * t[0], x + ND * t[1], x + ND * t[2], x + ND * t[3]);
}

// A point uniform in the unit ball by rejection; the origin, which has no
// direction, is rejected too.
PetscErrorCode RandomInBall(PetscRandom rnd, PetscReal r[ND], PetscReal *len)
{
  PetscFunctionBeginUser;
  do {
    for (int j = 0; j < ND; j++) {
      PetscReal u;
      PetscCall(PetscRandomGetValueReal(rnd, &u));
      r[j] = 2 * u - 1;
    }
    *len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  } while (*len > 1 || *len == 0);
  PetscFunctionReturn(0);
}

// Moves the vertices of the class meshdist selects by distpar * elenmin in a
// random direction. A direction is drawn for every vertex, so the sequence of
// random numbers does not depend on the class.
PetscErrorCode MoveVertices(GridData *gdata, PetscInt meshdist, PetscReal step)
{
  PetscFunctionBeginUser;
  PetscRandom rnd;
  PetscCall(PetscRandomCreate(PETSC_COMM_SELF, &rnd));
  PetscCall(PetscRandomSetFromOptions(rnd));
  for (PetscInt v = 0; v < gdata->ln_vert; v++) {
    PetscReal r[ND], len = 1;
    PetscCall(RandomInBall(rnd, r, &len));
    const PetscInt g = gdata->vertl2g[v];
    const PetscInt b = gdata->vertbndg2bnd[g];
    const bool move = (meshdist == 1 && b == -2) || (meshdist == 2 && b >= 0) || meshdist == 3;
    if (move)
      for (int j = 0; j < ND; j++) gdata->vertxyz[ND * g + j] += r[j] / len * step;
  }
  PetscCall(PetscRandomDestroy(&rnd));
  PetscFunctionReturn(0);
}

// Random distortion on the process that holds the mesh. An element that the
// distortion turns inside out (or flattens) would tangle the mesh against its
// boundary faces: that is an error naming the element.
PetscErrorCode Distort(GridData *gdata, PetscInt meshdist, PetscReal distpar, PetscReal elenmin)
{
  PetscFunctionBeginUser;
  std::vector<double> before((size_t)gdata->ln_ele);
  for (PetscInt e = 0; e < gdata->ln_ele; e++) before[(size_t)e] = ElementVolume(gdata, e);
  PetscCall(MoveVertices(gdata, meshdist, distpar * elenmin));
  for (PetscInt e = 0; e < gdata->ln_ele; e++) {
    const double after = ElementVolume(gdata, e), b = before[(size_t)e];
    PetscCheck(b == 0 || (b > 0 ? after > 0 : after < 0), PETSC_COMM_SELF, PETSC_ERR_ARG_OUTOFRANGE, "%s",
               FormatC("Distortion turns element %i inside out (volume %g before, %g after): reduce -distpar "
                       "(%g)!\n",
                       (int)(e + 1), b, after, (double)distpar)
                 .c_str());
  }
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode DistortMesh(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "DistortMesh"));
  PetscCall(ScaleShift(gdata));

  PetscInt meshdist = 0;
  PetscBool given;
  PetscCall(OptIntValue("-meshdist", &meshdist, &given));
  if (!given) PetscCall(Print("Option -meshdist not found, using default value %i!\n", (int)meshdist));
  PetscCall(Print("meshdist: %i\n", (int)meshdist));
  if (meshdist == 0) {
    PetscCall(Print("mesh undistorted\n"));
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }

  PetscReal distpar = 0;
  PetscCall(OptRealValue("-distpar", &distpar, &given));
  if (!given) PetscCall(Print("Option -distpar not found, using default value %g!\n", (double)distpar));
  PetscCheck(std::isfinite(distpar), PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE, "Option -distpar needs a finite value!\n");

  // shortest edge; in the serial set-up process 0 holds every element
  PetscReal elenmin, lmax, lsum;
  PetscCall(edgestat(gdata->ln_ele, gdata->elevert, gdata->vertxyz, &elenmin, &lmax, &lsum));
  elenmin = PetscMin(elenmin, 1e16);
  PetscCall(Print("distorting mesh - meshdist: %i distpar: %g elenmin: %g\n", (int)meshdist, (double)distpar,
                  (double)elenmin));
  PetscCall(ShareRootStatus(Distort(gdata, meshdist, distpar, elenmin)));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
