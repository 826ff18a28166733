// The finite-element mesh file "%s.%04i.femsh.inp", written once at set-up:
// per vertex its volume, material and process; per element its volume,
// material, process, easy axis and material constants (reduced units).
#include <cmath>

#include "io/io.h"
#include "util/util.h"

namespace {
const size_t kLineMax = 308; // characters per node-data or cell-data line, at most

const char *const kNodeLabels[] = {"id", "vert_vol", "vert_pid", "proc"};
const char *const kCellLabels[] = {"id", "proc", "vol", "prop", "a_x", "a_y", "a_z", "K1", "K2", "Js", "A"};
const int kNNode = (int)(sizeof kNodeLabels / sizeof kNodeLabels[0]);
const int kNCell = (int)(sizeof kCellLabels / sizeof kCellLabels[0]);
} // namespace

PetscErrorCode WriteFEMAVS(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "io/writefemavs", "WriteFEMAVS"));
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));

  TextBuf b;
  PetscCall(TextBufCreate(AVSBufSize(gdata, kLineMax), &b));
  std::string name;
  PetscCall(FileName(&name, "%s.%04i.%s", gdata->simname, (int)gdata->inp, "femsh.inp"));
  FILE *fp;
  PetscCall(FileOpen(name.c_str(), "w", &fp));
  PetscCall(Print("Opening file %s\n", name.c_str()));

  PetscCall(WriteAVSMesh(gdata, fp, kNNode, kNCell, &b));

  PetscCall(WriteAVSLabels(fp, kNNode, kNodeLabels));
  VecRead vol;
  PetscCall(VecReadBegin(gdata->vertvol, gdata->ln_vert, &vol));
  for (PetscInt v = 0; v < gdata->ln_vert; v++) {
    int id = (int)(gdata->vertl2g[v] + 1);
    PetscCall(TextBufPrintf(&b, "%i %i %g %i %i\n", id, id, (double)vol.at(v), (int)gdata->vertprop[v], (int)rank));
  }
  PetscCall(VecReadEnd(&vol));
  PetscCall(TextBufWrite(&b, fp));

  PetscCall(WriteAVSLabels(fp, kNCell, kCellLabels));
  PetscCall(VecReadBegin(gdata->elevol, gdata->ln_ele, &vol));
  for (PetscInt e = 0; e < gdata->ln_ele; e++) {
    int id = (int)(gdata->elel2g[e] + 1);
    const PetscReal *p = gdata->proptab + NP * gdata->eleprop[e];
    // the axis from the first two angles, for cubic materials too
    double th = p[PROP_THETA], ph = p[PROP_PHI];
    PetscCall(TextBufPrintf(&b, "%i %i %i %g %i %g %g %g %g %g %g %g\n", id, id, (int)rank, (double)vol.at(e),
                            (int)(gdata->eleprop[e] + 1), std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph),
                            std::cos(th), (double)p[PROP_K1], (double)p[PROP_K2], (double)p[PROP_JS],
                            (double)p[PROP_A]));
  }
  PetscCall(VecReadEnd(&vol));
  PetscCall(TextBufWrite(&b, fp));

  PetscCall(FileClose(&fp));
  PetscCall(TextBufDestroy(&b));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
