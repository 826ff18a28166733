// Field of a recording write head's gap (Karlqvist): a gap of width gapsize,
// infinitely long along y, centred at x = -x_offset and lying in the plane
// z = -z_offset (offsets and width in nm). The field is computed once, with
// its amplitude, and added at every evaluation.
#include <cmath>
#include <limits>

#include "field/field.h"
#include "util/util.h"

namespace {
const char *const kPath = "field/hext_kq";

int doinit = 1;        // cleared once Hext_kq_Init has run
int fieldon = 0;       // 1 while the gap field is active
Vec VHthis = nullptr;  // the gap field per vertex, amplitude included (only when on)
PetscReal hextamp = 0; // deep-gap field, reduced
} // namespace

bool KarlqvistField(PetscReal amp, PetscReal g, PetscReal X, PetscReal Z, PetscReal H[3])
{
  H[1] = 0.0;
  if (Z != 0.0) {
    H[0] = amp / PETSC_PI * (std::atan((g - X) / Z) + std::atan((g + X) / Z));
    H[2] = amp / (-2.0 * PETSC_PI) * std::log(((g + X) * (g + X) + Z * Z) / ((g - X) * (g - X) + Z * Z));
    return true;
  }
  // In the head plane the formulas are 0/0; their limit from Z > 0 is the
  // full field across the gap, half of it at its edges and none outside.
  // Hz diverges at the edges themselves: no value there.
  const PetscReal ax = std::fabs(X);
  if (ax == g) {
    H[0] = H[2] = 0.0;
    return false;
  }
  H[0] = ax < g ? amp : 0.0;
  H[2] = amp / (-2.0 * PETSC_PI) * std::log(((g + X) * (g + X)) / ((g - X) * (g - X)));
  return true;
}

PetscErrorCode Hext_kq_Init(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "Hext_kq_Init"));
  PetscCall(VecDestroy(&VHthis));
  hextamp = 0;
  PetscCall(OptFieldSwitch("-hext_kq", &fieldon));
  if (!fieldon) {
    PetscCall(Print("Hext_kq off\n"));
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }
  PetscCall(Print("Hext_kq on\n"));
  PetscReal gapini, gapsize, xoff, zoff;
  PetscCall(OptRealOr("-hext_kq_gapini", 50.0, &gapini));
  PetscCall(OptRealOr("-hext_kq_gapsize", 25.0, &gapsize, OptPositive()));
  PetscCall(OptRealOr("-hext_kq_x_offset", 0.0, &xoff));
  PetscCall(OptRealOr("-hext_kq_z_offset", 0.0, &zoff));
  PetscCall(Print("hext_kq_gapini %g\n", (double)gapini));
  PetscCall(Print("kq_gap_size %g\n", (double)gapsize));
  PetscCall(Print("kq_value of x_offset %g\n", (double)xoff));
  PetscCall(Print("kq_z_offset %g\n", (double)zoff));

  PetscCall(VecDuplicate(gdata->M, &VHthis));
  hextamp = gapini * 1000.0 / (gdata->hscale / MU0); // kA/m to A/m to reduced
  const PetscReal g = gapsize * 1e-9 / 2.0;          // half the gap, m
  PetscInt lo, hi;
  PetscCall(VecGetOwnershipRange(VHthis, &lo, &hi));
  PetscScalar *h;
  PetscCall(VecGetArray(VHthis, &h));
  // the first vertex (global id) at a gap edge in the head plane, on any process
  PetscInt bad = std::numeric_limits<PetscInt>::max();
  for (PetscInt i = 0; i < gdata->ln_vert; i++) {
    const PetscInt v = lo / ND + i;
    const PetscReal *p = gdata->vertxyz + ND * v;
    const PetscReal X = xoff * 1e-9 + p[0] * gdata->size, Z = zoff * 1e-9 + p[2] * gdata->size;
    if (!KarlqvistField(hextamp, g, X, Z, h + ND * i) && v < bad) bad = v;
    PetscCall(SyncPrint("Coordinates: (%g,%g,%g)\n", (double)p[0], (double)p[1], (double)p[2]));
    PetscCall(SyncPrint("Field:       (%g,%g,%g)\n", (double)h[ND * i], (double)h[ND * i + 1], (double)h[ND * i + 2]));
  }
  PetscCall(VecRestoreArray(VHthis, &h));
  PetscCall(SyncFlush());
  PetscInt first;
  PetscCall(MPIU_Allreduce(&bad, &first, 1, MPIU_INT, MPI_MIN, PETSC_COMM_WORLD));
  if (first != std::numeric_limits<PetscInt>::max()) {
    const PetscReal *p = gdata->vertxyz + ND * first;
    SETERRQ(PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE, "%s",
            FormatC("The gap field is infinite at vertex %i (%g,%g,%g): it lies on an edge of the gap in the plane "
                    "of the head. Move the head with -hext_kq_x_offset or -hext_kq_z_offset.\n",
                    (int)(first + 1), (double)p[0], (double)p[1], (double)p[2])
                .c_str());
  }
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_kq(GridData *gdata, Vec H, PetscReal *amp)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscBool on;
  PetscCall(TermBegin(&tr, kPath, "Hext_kq", &doinit, Hext_kq_Init, gdata, &fieldon, &on));
  if (!on) PetscFunctionReturn(0);
  PetscCall(VecAXPY(H, 1.0, VHthis));
  *amp = hextamp;
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}
