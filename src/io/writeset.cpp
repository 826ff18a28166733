// Output sets and the AVS UCD result file.
// A set numbered inp (0..10000) holds the result file "%s.%04i.inp" with the
// magnetisation and the fields (T) per vertex, the sampling line and the two
// slice images; after writing, inp = -(inp+1) marks it written.
#include <algorithm>

#include "io/io.h"
#include "png/png.h"
#include "util/util.h"

namespace {
const char *const kPath = "io/writeset";
const size_t kLineMax = 758;     // characters per cell or node-data line, at most
// The worst row is a 10-digit id, three numbers of a blank plus up to 13 characters
// (-1.23457e-100), and the newline: 10 + 3*14 + 1 = 53.
const size_t kCoordLineMax = 64; // characters per node coordinate line, at most (53 with 10-digit ids)

// WriteAVS prints its values in exactly this order, so a label added, dropped or moved here needs
// the same change in its format and arguments. The count goes into the file header through kNComp.
const char *const kLabels[] = {"M_x",    "M_y",    "M_z",    "Hdemag_x", "Hdemag_y", "Hdemag_z", "Hani_x", "Hani_y",
                               "Hani_z", "Hexch_x", "Hexch_y", "Hexch_z", "Hext_x",   "Hext_y",   "Hext_z"};
const int kNComp = (int)(sizeof kLabels / sizeof kLabels[0]);
} // namespace

// A null v is accepted: the array pointer stays null and the size check is skipped. The check runs
// on PETSC_COMM_SELF because a size mismatch may show on one process only. Pair each call with
// VecReadEnd before the struct is used again.
PetscErrorCode VecReadBegin(Vec v, PetscInt nloc, VecRead *r)
{
  PetscFunctionBeginUser;
  r->v = v;
  r->a = nullptr;
  if (v) {
    PetscInt n;
    PetscCall(VecGetLocalSize(v, &n));
    PetscCheck(n == nloc, PETSC_COMM_SELF, PETSC_ERR_PLIB, "vector of local size %d, expected %d", (int)n, (int)nloc);
    PetscCall(VecGetArrayRead(v, &r->a));
  }
  PetscFunctionReturn(0);
}

// Tests the vector rather than the array pointer, so whatever VecReadBegin acquired is given back
// and a null vector is a no-op.
PetscErrorCode VecReadEnd(VecRead *r)
{
  PetscFunctionBeginUser;
  if (r->v) PetscCall(VecRestoreArrayRead(r->v, &r->a));
  PetscFunctionReturn(0);
}

// One buffer serves each block of the file in turn, so it is sized for the largest block, not the
// sum. With 100000 vertices in all, 1000 local elements, fewer local vertices and linemax 758,
// process 0 needs 100000*64 + 1 = 6400001 characters, the others 758001. The extra character keeps
// the size above zero on a process that owns nothing.
size_t AVSBufSize(const GridData *gdata, size_t linemax)
{
  PetscMPIInt rank;
  MPI_Comm_rank(PETSC_COMM_WORLD, &rank);
  size_t n = std::max((size_t)gdata->ln_vert, (size_t)gdata->ln_ele) * linemax;
  if (rank == 0) n = std::max(n, (size_t)gdata->n_vert * kCoordLineMax);
  return n + 1;
}

// nnode and ncell announce the data columns that the caller must then write with WriteAVSLabels
// and matching rows. The file numbers vertices, elements and materials from 1, hence the + 1 on
// each index.
PetscErrorCode WriteAVSMesh(GridData *gdata, FILE *fp, int nnode, int ncell, TextBuf *b)
{
  PetscFunctionBeginUser;
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  PetscCall(FilePrint(fp, "%i %i %i %i %i\n", (int)gdata->n_vert, (int)gdata->n_ele, nnode, ncell, 0));
  // coordinates of all vertices, from process 0
  if (rank == 0) {
    for (PetscInt v = 0; v < gdata->n_vert; v++) {
      const PetscReal *x = gdata->vertxyz + ND * v;
      PetscCall(TextBufPrintf(b, "%i %g %g %g\n", (int)(v + 1), (double)x[0], (double)x[1], (double)x[2]));
    }
  }
  // Every process makes this call, with an empty buffer except on process 0. Flushing before the
  // cells are added keeps the coordinates ahead of them in the file.
  PetscCall(TextBufWrite(b, fp));
  // the cells of every process
  for (PetscInt e = 0; e < gdata->ln_ele; e++) {
    const PetscInt *t = gdata->elevert + NV * e;
    PetscCall(TextBufPrintf(b, "%i %i tet %i %i %i %i\n", (int)(gdata->elel2g[e] + 1), (int)(gdata->eleprop[e] + 1),
                            (int)(t[0] + 1), (int)(t[1] + 1), (int)(t[2] + 1), (int)(t[3] + 1)));
  }
  PetscCall(TextBufWrite(b, fp));
  PetscFunctionReturn(0);
}

// Declares each column as a scalar of its own: n = 4 gives the line "4 1 1 1 1", followed by four
// label lines.
PetscErrorCode WriteAVSLabels(FILE *fp, int n, const char *const *labels)
{
  PetscFunctionBeginUser;
  std::string sizes = FormatC("%i", n);
  for (int i = 0; i < n; i++) sizes += " 1";
  PetscCall(FilePrint(fp, "%s\n", sizes.c_str()));
  for (int i = 0; i < n; i++) PetscCall(FilePrint(fp, "%s, none\n", labels[i]));
  PetscFunctionReturn(0);
}

PetscErrorCode WriteAVS(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "WriteAVS"));

  std::string name;
  PetscCall(FileName(&name, "%s.%04i.inp", gdata->simname, (int)gdata->inp));
  FILE *fp;
  PetscCall(FileOpen(name.c_str(), "w", &fp));
  TextBuf b;
  PetscCall(TextBufCreate(AVSBufSize(gdata, kLineMax), &b));
  PetscCall(Print("Opening file %s\n", name.c_str()));

  PetscCall(WriteAVSMesh(gdata, fp, kNComp, 0, &b));
  PetscCall(WriteAVSLabels(fp, kNComp, kLabels));

  const PetscInt nloc = ND * gdata->ln_vert;
  VecRead m, dem, xa, xo, ext;
  PetscCall(VecReadBegin(gdata->M, nloc, &m));
  PetscCall(VecReadBegin(gdata->VHdemag, nloc, &dem));
  PetscCall(VecReadBegin(gdata->VHexchani, nloc, &xa));
  PetscCall(VecReadBegin(gdata->VHexchonly, nloc, &xo));
  PetscCall(VecReadBegin(gdata->VHext, nloc, &ext));
  // M is written unscaled, while each field is multiplied by hscale: with hscale 2, an
  // exchange-anisotropy value of 0.5 and an exchange part of 0.3, the anisotropy column shows 0.4.
  const double h = (double)gdata->hscale;
  for (PetscInt v = 0; v < gdata->ln_vert; v++) {
    const PetscInt i = ND * v;
    // the uniaxial-anisotropy field is the exchange-anisotropy field without its exchange part
    PetscCall(TextBufPrintf(
        &b, "%i %g %g %g %g %g %g %g %g %g %g %g %g %g %g %g\n", (int)(gdata->vertl2g[v] + 1), (double)m.at(i),
        (double)m.at(i + 1), (double)m.at(i + 2), h * dem.at(i), h * dem.at(i + 1), h * dem.at(i + 2),
        h * (xa.at(i) - xo.at(i)), h * (xa.at(i + 1) - xo.at(i + 1)), h * (xa.at(i + 2) - xo.at(i + 2)),
        h * xo.at(i), h * xo.at(i + 1), h * xo.at(i + 2), h * ext.at(i), h * ext.at(i + 1), h * ext.at(i + 2)));
  }
  PetscCall(VecReadEnd(&ext));
  PetscCall(VecReadEnd(&xo));
  PetscCall(VecReadEnd(&xa));
  PetscCall(VecReadEnd(&dem));
  PetscCall(VecReadEnd(&m));
  PetscCall(TextBufWrite(&b, fp));

  PetscCall(FileClose(&fp));
  PetscCall(TextBufDestroy(&b));
  PetscCall(StepEndInfo(&tr));
  PetscFunctionReturn(0);
}

// The sign of inp carries the state: zero or positive is due, negative is written. Set 5 leaves
// inp at -6, and RequestSet in the iteration control takes the absolute value, making set 6 due.
PetscErrorCode WriteSet(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "WriteSet"));
  if (gdata->inp < 0) {
    // written since the last request
  } else if (gdata->inp > kMaxSetNumber) {
    // inp keeps its value here, so later calls print this again. It gets here after set 10000,
    // which leaves -10001 and becomes 10001 at the next request.
    PetscCall(Print("inp number reached maximum: %i\nno output files stored!\n", (int)kMaxSetNumber));
  } else {
    // a failing writer leaves the set due
    PetscCall(WriteAVS(gdata));
    PetscCall(WriteDat(gdata));
    PetscCall(WritePNG(gdata));
    PetscCall(WritePNG2(gdata));
    // The added 1 lets set 0 be marked too: it becomes -1, whereas plain negation would leave 0,
    // still due.
    gdata->inp = -(gdata->inp + 1);
  }
  PetscCall(StepEndInfo(&tr));
  PetscFunctionReturn(0);
}
