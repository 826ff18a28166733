// Sampling line: the magnetisation at equally spaced points of the line
// through -line_p along -line_v, where it runs through the mesh. The points
// are listed once per run ("%s.%04i.datmsh"), the values with every output set
// ("%s.%04i.d"); the interpolation matrix is built once.
#include <cmath>
#include <string>
#include <vector>

#include "io/io.h"
#include "util/util.h"

namespace {
const char *const kPath = "io/writedatadat";

bool doinit = true;
Mat AIpolline = nullptr; // vertex 3-vectors -> sampling points, rows on process 0; null when the line misses the mesh
Vec VIpolline = nullptr; // interpolated magnetisation, 3 entries per point, on process 0
PetscInt npoints = 0;    // number of sampling points N

// Appends a table line and writes the collected lines in blocks of about a
// megabyte (all that remain when last): FilePrint flushes at every call.
PetscErrorCode TableLine(FILE *fp, std::string *lines, const std::string &line, bool last)
{
  PetscFunctionBeginUser;
  *lines += line;
  if (last || lines->size() >= (1u << 20)) {
    PetscCall(FilePrint(fp, "%s", lines->c_str()));
    lines->clear();
  }
  PetscFunctionReturn(0);
}

// The local elements whose vertices straddle both planes local x = 0 and
// y = 0 that contain the line (the local z axis).
void LineCandidates(const GridData *gdata, const double *rot, std::vector<PetscInt> *list)
{
  for (PetscInt e = 0; e < gdata->ln_ele; e++) {
    const PetscInt *t = gdata->elevert + NV * e;
    const double x0 = rot[ND * t[0]], y0 = rot[ND * t[0] + 1];
    bool cx = false, cy = false;
    for (int k = 1; k < NV; k++) {
      cx = cx || rot[ND * t[k]] * x0 <= 0;
      cy = cy || rot[ND * t[k] + 1] * y0 <= 0;
    }
    if (cx && cy) list->push_back(e);
  }
}

// Weights of one sampling point in the element that holds it.
struct PointHit {
  PetscInt ele = -1; // local element, -1 when none holds the point
  double lambda[ND];
};

// Finds the element of every point among the candidates: the element of the
// previous point first, then the list in order; far elements are rejected by
// the distance to their vertex q3 against the longest edge of the mesh.
PetscErrorCode FindPoints(const GridData *gdata, const std::vector<PetscInt> &cand, const double *start,
                          const double *dir, double step, std::vector<PointHit> *hits, PetscInt *nflat)
{
  PetscFunctionBeginUser;
  std::vector<char> flat(cand.size(), 0);
  size_t cur = 0;
  for (PetscInt k = 0; k < npoints && !cand.empty(); k++) {
    double pt[ND];
    for (int i = 0; i < ND; i++) pt[i] = start[i] + (k * step) * dir[i];
    for (size_t j = 0; j <= cand.size(); j++) {
      const size_t c = j == 0 ? cur : j - 1;
      cur = c; // the last element tried
      const PetscInt *q = gdata->elevert + NV * cand[c];
      const double *x3 = gdata->vertxyz + ND * q[3];
      double d[ND];
      Vec3Sub(pt, x3, d);
      if (std::sqrt(Vec3Dot(d, d)) > gdata->edge_len_max) continue;
      PointHit h;
      PetscBool inside, isflat;
      PetscCall(barycent(pt, gdata->vertxyz + ND * q[0], gdata->vertxyz + ND * q[1], gdata->vertxyz + ND * q[2], x3,
                         h.lambda, &inside, &isflat));
      if (isflat) flat[c] = 1;
      if (inside) {
        h.ele = cand[c];
        (*hits)[k] = h;
        break;
      }
    }
  }
  *nflat = 0;
  for (char f : flat) *nflat += f;
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode WriteDatInit(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "WriteDatInit"));
  // a set-up called again starts afresh
  doinit = false;
  PetscCall(MatDestroy(&AIpolline));
  PetscCall(VecDestroy(&VIpolline));
  npoints = 0;
  const double defp[ND] = {UNSET, UNSET, UNSET}, defv[ND] = {1, 0, 0};
  double p[ND], v[ND];
  PetscCall(OptVec3("-line_p", defp, p));
  PetscCall(OptVec3("-line_v", defv, v));
  PetscCall(Print("sampling line: (x,y,z)=(%g,%g,%g)+n*(%g,%g,%g)\n", p[0], p[1], p[2], v[0], v[1], v[2]));
  const double len = std::sqrt(Vec3Dot(v, v));
  PetscCheck(len > 0 && std::isfinite(len), PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE,
             "Option -line_v: the direction (%s,%s,%s) has no length!\n", FormatC("%g", v[0]).c_str(),
             FormatC("%g", v[1]).c_str(), FormatC("%g", v[2]).c_str());
  for (int i = 0; i < ND; i++) v[i] /= len;
  PetscCall(Print("normalized sampling line vector: (%g,%g,%g)\n", v[0], v[1], v[2]));
  PetscCall(Print("shift and tilt to avoid cutting 'between' elements\n"));
  for (int i = 0; i < ND; i++) {
    p[i] = TiltShift(p[i]);
    v[i] = TiltShift(v[i]);
  }
  std::vector<double> rot((size_t)ND * gdata->n_vert);
  double axes[ND * ND];
  PetscCall(AxesRotation(p, v, axes, 0, gdata->n_vert, gdata->vertxyz, rot.data()));

  std::vector<PetscInt> cand;
  LineCandidates(gdata, rot.data(), &cand);
  PetscMPIInt rank, size;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));
  PetscCall(SyncPrint("<%i>Found %i elements cut by sampling line\n", rank, (int)cand.size()));
  PetscCall(SyncFlush());
  PetscInt nloc = (PetscInt)cand.size(), ntot;
  PetscCall(MPIU_Allreduce(&nloc, &ntot, 1, MPIU_INT, MPI_SUM, PETSC_COMM_WORLD));
  if (ntot == 0) {
    PetscCall(Print("Sampling line outside the FE mesh.\nNo *.d files will be stored!\n"));
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }
  PetscCheck(5.0 * ND * ntot <= (double)PETSC_MAX_INT, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE,
             "Too many sampling points (5 per element on the line, %d elements)\n", (int)ntot);
  npoints = 5 * ntot;
  PetscCall(Print("sampling points: %i\n", (int)npoints));

  double lz[2] = {1e300, 1e300}, gz[2]; // the smallest z and the smallest -z
  for (PetscInt e : cand)
    for (int k = 0; k < NV; k++) {
      const double z = rot[ND * gdata->elevert[NV * e + k] + 2];
      lz[0] = PetscMin(lz[0], z);
      lz[1] = PetscMin(lz[1], -z);
    }
  PetscCall(MPIU_Allreduce(lz, gz, 2, MPIU_REAL, MPI_MIN, PETSC_COMM_WORLD));
  double zmin = gz[0], zmax = -gz[1];
  PetscCall(Print("sampling line ends in local coordinates (axes2):\n(%g,%g,%g) (%g,%g,%g)\n", 0.0, 0.0, zmin, 0.0,
                  0.0, zmax));
  zmin -= (zmax - zmin) / npoints;
  zmax += 2 * (zmax - zmin) / npoints;
  PetscCall(Print("enlarged slice corners in local slice plane coordinates (axes2):\n(%g,%g,%g) (%g,%g,%g)\n", 0.0,
                  0.0, zmin, 0.0, 0.0, zmax));
  const double L = zmax - zmin, step = L / npoints;
  const double lstart[ND] = {0, 0, zmin}, lend[ND] = {0, 0, zmax};
  double start[ND], end[ND];
  PetscCall(AxesRotation(p, nullptr, axes, 1, 1, lstart, start));
  PetscCall(AxesRotation(p, nullptr, axes, 1, 1, lend, end));
  PetscCall(Print("sampling line ends in world coordinates (axes):\n(%g,%g,%g) (%g,%g,%g)\n", start[0], start[1],
                  start[2], end[0], end[1], end[2]));
  const double *dir = axes + 2 * ND;

  PetscCall(Print("length of sampling line: %g\n", L));
  std::string name;
  PetscCall(FileName(&name, "%s.%04i.datmsh", gdata->simname, (int)gdata->inp));
  FILE *fp;
  PetscCall(FileOpen(name.c_str(), "w", &fp));
  PetscCall(Print("Opening file %s\n", name.c_str()));
  PetscCall(FilePrint(fp, "#.%4s %14s %14s %14s %14s\n#.%4s %14s %14s %14s %14s\n", "..id", "dist", "x", "y", "z",
                      "...-", "-", "-", "-", "-"));
  if (rank == 0) {
    std::string lines;
    for (PetscInt k = 0; k < npoints; k++) {
      const double t = k * step;
      PetscCall(TableLine(fp, &lines,
                          FormatC("  %4d %14e %14e %14e %14e\n", (int)k, t, start[0] + t * dir[0],
                                  start[1] + t * dir[1], start[2] + t * dir[2]),
                          k == npoints - 1));
    }
  }
  PetscCall(FileClose(&fp));

  const PetscInt nrows = ND * npoints;
  PetscCall(MatCreateAIJ(PETSC_COMM_WORLD, rank ? 0 : nrows, ND * gdata->ln_vert, nrows, ND * gdata->n_vert,
                         rank ? 4 : 5, NULL, rank ? 4 : 5, NULL, &AIpolline));
  PetscCall(MatSetFromOptions(AIpolline));
  PetscCall(MatSetOption(AIpolline, MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_FALSE));

  std::vector<PointHit> hits((size_t)npoints);
  PetscInt nflat, nflatall;
  PetscCall(FindPoints(gdata, cand, start, dir, step, &hits, &nflat));
  // a point on a face between elements of two processes is entered once, by
  // the lowest process that holds it
  std::vector<PetscMPIInt> mine((size_t)npoints), owner((size_t)npoints);
  for (PetscInt k = 0; k < npoints; k++) mine[k] = hits[k].ele >= 0 ? rank : size;
  PetscCallMPI(MPI_Allreduce(mine.data(), owner.data(), (int)npoints, MPI_INT, MPI_MIN, PETSC_COMM_WORLD));
  for (PetscInt k = 0; k < npoints; k++)
    if (owner[k] == rank)
      PetscCall(BarycentSetRows(AIpolline, ND * k, gdata->elevert + NV * hits[k].ele, hits[k].lambda, ADD_VALUES));
  PetscCall(MPIU_Allreduce(&nflat, &nflatall, 1, MPIU_INT, MPI_SUM, PETSC_COMM_WORLD));
  if (nflatall > 0)
    PetscCall(Print("Warning: %i flat elements (no volume) on the sampling line are left out\n", (int)nflatall));
  PetscCall(Info("AIpolline matrix assembly complete\n"));
  PetscCall(MatAssemblyBegin(AIpolline, MAT_FINAL_ASSEMBLY));
  PetscCall(MatAssemblyEnd(AIpolline, MAT_FINAL_ASSEMBLY));
  PetscCall(PrintMatInfoAll(AIpolline));

  PetscCall(VecCreate(PETSC_COMM_WORLD, &VIpolline));
  PetscCall(VecSetSizes(VIpolline, rank ? 0 : nrows, nrows));
  PetscCall(VecSetFromOptions(VIpolline));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode WriteDat(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "WriteDat"));
  if (doinit) PetscCall(WriteDatInit(gdata));
  if (!AIpolline) {
    PetscCall(StepEndInfo(&tr));
    PetscFunctionReturn(0);
  }
  std::string name;
  PetscCall(FileName(&name, "%s.%04i.d", gdata->simname, (int)gdata->inp));
  FILE *fp;
  PetscCall(FileOpen(name.c_str(), "w", &fp));
  PetscCall(Print("Opening file %s\n", name.c_str()));
  PetscCall(FilePrint(fp, "#.%4s %14s %14s %14s\n#.%4s %14s %14s %14s %s\n", "..id", "Mx", "My", "Mz", "...-", "(1)",
                      "(1)", "(1)", "(normalized magnetization, not proportional to Js)"));
  PetscCall(MatMult(AIpolline, gdata->M, VIpolline));
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  if (rank == 0) {
    PetscInt i, j;
    PetscCall(VecGetSize(VIpolline, &i));
    PetscCall(VecGetLocalSize(VIpolline, &j));
    PetscCheck(i == j, PETSC_COMM_SELF, PETSC_ERR_PLIB, "i==j");
    const PetscScalar *m;
    PetscCall(VecGetArrayRead(VIpolline, &m));
    std::string lines;
    for (PetscInt k = 0; k < npoints; k++)
      PetscCall(TableLine(fp, &lines, FormatC("  %4d %14e %14e %14e\n", (int)k, m[ND * k], m[ND * k + 1], m[ND * k + 2]),
                          k == npoints - 1));
    PetscCall(VecRestoreArrayRead(VIpolline, &m));
  }
  PetscCall(FileClose(&fp));
  PetscCall(StepEndInfo(&tr));
  PetscFunctionReturn(0);
}
