// Element and vertex volumes, orientation and the mesh report.
#include <cmath>
#include <utility>

#include "init/init.h"
#include "util/util.h"

// grad[i] = -(gradient of the linear shape function of vertex i), each row the
// cross product of two edges of the face opposite vertex i over 6V (V the
// signed volume). The rows must sum to zero; a sum that does not (a flat
// element gives inf or NaN) is reported on the console.
PetscErrorCode tetgrad(const double *x0, const double *x1, const double *x2, const double *x3, double grad[4][3])
{
  PetscFunctionBeginUser;
  const double v6 = 6.0 * tetvol(x0, x1, x2, x3);
  const double *x[4] = {x0, x1, x2, x3};
  // gradient of shape function i: (x[b]-x[a]) x (x[c]-x[a]) / 6V, with
  // (i, a, b, c) chosen so that the triple has the orientation of the element
  static const int face[4][3] = {{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};
  for (int i = 0; i < NV; i++) {
    const double *a = x[face[i][0]], *b = x[face[i][1]], *c = x[face[i][2]];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    grad[i][0] = -(u[1] * w[2] - u[2] * w[1]) / v6;
    grad[i][1] = -(u[2] * w[0] - u[0] * w[2]) / v6;
    grad[i][2] = -(u[0] * w[1] - u[1] * w[0]) / v6;
  }
  for (int j = 0; j < ND; j++) {
    const double s = grad[0][j] + grad[1][j] + grad[2][j] + grad[3][j];
    // written so that NaN is reported too; any process may hold the element
    if (!(std::fabs(s) < 1e-9))
      PetscCall(PetscPrintf(PETSC_COMM_SELF, "%s",
                            FormatC("etaj: %g %g %g %g sum= %g\n", grad[0][j], grad[1][j], grad[2][j], grad[3][j], s)
                              .c_str()));
  }
  PetscFunctionReturn(0);
}

// Signed volume over that of the regular tetrahedron whose edge is the mean
// edge length L (sqrt(2)/12 L^3): 1 for a regular element, near 0 for a flat
// one, negative when inverted.
double tetqual(const double *a, const double *b, const double *c, const double *d)
{
  const double *x[4] = {a, b, c, d};
  static const int edge[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  double L = 0;
  for (auto &e : edge) {
    const double *p = x[e[0]], *q = x[e[1]];
    L += std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
  }
  L /= 6.0;
  return tetvol(a, b, c, d) / (std::pow(L, 3.0) * 0.11785113019775793);
}

// Shortest, longest and summed edge length of the n local elements, over all
// processes (an edge counts once per element holding it). Collective.
PetscErrorCode edgestat(PetscInt n, const PetscInt *elevert, const PetscReal *vertxyz, PetscReal *min, PetscReal *max,
                        PetscReal *sum)
{
  PetscFunctionBeginUser;
  Trace t;
  PetscCall(StepBegin(&t, "init/elevertvol", "edgestat"));
  static const int edge[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  PetscReal lmin = 1e300, lmax = -1e300, lsum = 0;
  for (PetscInt e = 0; e < n; e++) {
    for (auto &ed : edge) {
      const PetscReal *p = vertxyz + ND * elevert[NV * e + ed[0]];
      const PetscReal *q = vertxyz + ND * elevert[NV * e + ed[1]];
      const PetscReal l =
        std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
      if (l < lmin) lmin = l;
      if (l > lmax) lmax = l;
      lsum += l;
    }
  }
  PetscCall(MPIU_Allreduce(&lmin, min, 1, MPIU_REAL, MPI_MIN, PETSC_COMM_WORLD));
  PetscCall(MPIU_Allreduce(&lmax, max, 1, MPIU_REAL, MPI_MAX, PETSC_COMM_WORLD));
  PetscCall(MPIU_Allreduce(&lsum, sum, 1, MPIU_REAL, MPIU_SUM, PETSC_COMM_WORLD));
  PetscCall(StepEndInfo(&t));
  PetscFunctionReturn(0);
}

namespace {
// An element whose quality (1 for a regular tetrahedron) is below this is flat:
// its volume is zero next to its size, and its shape-function gradients are not finite.
constexpr double kFlatQuality = 1e-10;

struct VecStats {
  PetscInt id_min, id_max;
  PetscReal vmin, vmax, sum;
};

PetscErrorCode GetStats(Vec v, VecStats *s)
{
  PetscFunctionBeginUser;
  PetscCall(VecMin(v, &s->id_min, &s->vmin));
  PetscCall(VecMax(v, &s->id_max, &s->vmax));
  PetscCall(VecSum(v, &s->sum));
  PetscFunctionReturn(0);
}

PetscErrorCode PrintVolStats(FILE *fp, const char *title, const VecStats &s, PetscInt n)
{
  PetscFunctionBeginUser;
  PetscCall(FilePrint(fp, "\n%s:\n  id_min: %i\n  id_max: %i\n  Vmax:   %g\n  Vmin:   %g\n  ratio:  %g\n  Vavg:   %g\n  Vtot:   %g\n",
                      title, (int)s.id_min, (int)s.id_max, (double)s.vmax, (double)s.vmin, (double)(s.vmax / s.vmin),
                      (double)(s.sum / n), (double)s.sum));
  PetscFunctionReturn(0);
}

PetscErrorCode CheckSum(PetscReal totvol, PetscReal vtot)
{
  PetscFunctionBeginUser;
  PetscCheck(PetscAbsReal(totvol - vtot) < vtot * 1e-7, PETSC_COMM_SELF, PETSC_ERR_PLIB,
             "Assertion failed: PetscAbsReal(gdata->totvol-Vtot) < Vtot*1e-7");
  PetscFunctionReturn(0);
}

// A vector with the layout of the elements or the vertices.
PetscErrorCode CreateVec(PetscInt nlocal, PetscInt nglobal, Vec *v)
{
  PetscFunctionBeginUser;
  PetscCall(VecCreate(PETSC_COMM_WORLD, v));
  PetscCall(VecSetSizes(*v, nlocal, nglobal));
  PetscCall(VecSetFromOptions(*v));
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode EleVertVol(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "init/elevertvol", "EleVertVol"));
  PetscCheck(gdata->n_ele > 0, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE, "The mesh has no elements! Exiting!\n");

  PetscReal *volpid = nullptr;
  Vec quality = nullptr;
  ScopedFree<PetscReal> fvolpid{&volpid}; // on an error return
  ScopedVec fquality{&quality};
  PetscCall(PetscCalloc1(gdata->n_prop, &volpid));
  PetscCall(CreateVec(gdata->ln_ele, gdata->n_ele, &gdata->elevol));
  PetscCall(CreateVec(gdata->ln_ele, gdata->n_ele, &quality));
  PetscCall(CreateVec(gdata->ln_vert, gdata->n_vert, &gdata->vertvol));
  PetscCall(VecDuplicate(gdata->M, &gdata->VMs3));
  PetscCall(VecZeroEntries(gdata->VMs3));
  PetscCall(VecZeroEntries(gdata->vertvol));

  PetscReal magvol = 0, moment = 0;
  PetscInt nskipped = 0; // elements with Js > 0 that the moment weights leave out
  OrderedAdd ovol, oms; // the same sums in every run
  PetscCall(ovol.Begin(gdata->vertvol));
  PetscCall(oms.Begin(gdata->VMs3));
  for (PetscInt e = 0; e < gdata->ln_ele; e++) {
    PetscInt *ev = gdata->elevert + NV * e;
    const PetscInt p = gdata->eleprop[e];
    PetscCheck(p >= 0 && p < gdata->n_prop, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: eleprop<n_prop");
    for (PetscInt k = 0; k < NV; k++)
      PetscCheck(ev[k] >= 0 && ev[k] < gdata->n_vert, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: elevert<n_vert");
    const PetscReal Js = gdata->proptab[NP * p + PROP_JS];
    const PetscReal *xyz = gdata->vertxyz;
    PetscReal vol = tetvol(xyz + ND * ev[0], xyz + ND * ev[1], xyz + ND * ev[2], xyz + ND * ev[3]);
    if (vol < 0) { // positive orientation from here on
      std::swap(ev[0], ev[1]);
      vol = -vol;
    }
    const PetscReal q = tetqual(xyz + ND * ev[0], xyz + ND * ev[1], xyz + ND * ev[2], xyz + ND * ev[3]);
    PetscCheck(q > kFlatQuality, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
               "Element %i has zero volume (vertices %i %i %i %i)! Exiting!\n", (int)gdata->elel2g[e] + 1,
               (int)ev[0] + 1, (int)ev[1] + 1, (int)ev[2] + 1, (int)ev[3] + 1);
    if (Js > 0) magvol += vol;
    PetscCall(VecSetValue(gdata->elevol, gdata->elel2g[e], vol, INSERT_VALUES));
    const PetscReal w = vol / 4.0 * Js;
    for (PetscInt k = 0; k < NV; k++) {
      PetscCall(ovol.Add(ev[k], vol / 4.0));
      if (w < -1e-12 || w > 1e-12)
        for (PetscInt c = 0; c < ND; c++) PetscCall(oms.Add(ND * ev[k] + c, w));
    }
    if (Js > 0 && !(w < -1e-12 || w > 1e-12)) nskipped++;
    moment += Js * vol * gdata->hscale;
    volpid[p] += vol;
    PetscCall(VecSetValue(quality, gdata->elel2g[e], q, INSERT_VALUES));
  }
  // the copy of the whole connectivity that several processes hold gets the same orientation
  if (gdata->elevertall && gdata->elevertall != gdata->elevert)
    for (PetscInt e = 0; e < gdata->n_ele; e++) {
      PetscInt *ev = gdata->elevertall + NV * e;
      const PetscReal *xyz = gdata->vertxyz;
      if (tetvol(xyz + ND * ev[0], xyz + ND * ev[1], xyz + ND * ev[2], xyz + ND * ev[3]) < 0) std::swap(ev[0], ev[1]);
    }
  PetscCall(ovol.End());
  PetscCall(oms.End());
  for (Vec v : {gdata->elevol, gdata->vertvol, gdata->VMs3, quality}) PetscCall(VecAssemblyBegin(v));
  for (Vec v : {gdata->elevol, gdata->vertvol, gdata->VMs3, quality}) PetscCall(VecAssemblyEnd(v));
  PetscCall(MPIU_Allreduce(MPI_IN_PLACE, volpid, gdata->n_prop, MPIU_REAL, MPIU_SUM, PETSC_COMM_WORLD));
  PetscCall(MPIU_Allreduce(MPI_IN_PLACE, &nskipped, 1, MPIU_INT, MPI_SUM, PETSC_COMM_WORLD));
  if (nskipped > 0)
    PetscCall(Print("Warning: %i elements with Js > 0 add nothing to the moment weights (Js*volume/4 within 1e-12 of 0)\n",
                    (int)nskipped));

  // the mesh report
  std::string name;
  FILE *fp;
  PetscCall(FileName(&name, "%s.%04i.%s", gdata->simname, (int)gdata->inp, "felog"));
  PetscCall(Print("Opening file %s\n", name.c_str()));
  PetscCall(FileOpen(name.c_str(), "w", &fp));
  PetscCall(FilePrint(fp, "simname: %s\nn_vert:     %7d\nn_ele:      %7d\nn_vert_bnd: %7d\nn_bnd_fac:  %7d\nn_prop:     %7d\n",
                      gdata->simname, (int)gdata->n_vert, (int)gdata->n_ele, (int)gdata->n_vert_bnd,
                      (int)gdata->n_bnd_fac, (int)gdata->n_prop));

  PetscReal bbox[2 * ND];
  const PetscInt anypid = -1;
  PetscCall(calcbbox(gdata->ln_ele, gdata->elevert, gdata->eleprop, gdata->vertxyz, 1, &anypid, bbox));
  PetscCall(FilePrint(fp, "\nbounding box: (%g,%g,%g) (%g,%g,%g)\n", bbox[0], bbox[1], bbox[2], bbox[3], bbox[4], bbox[5]));

  VecStats s;
  PetscCall(GetStats(gdata->elevol, &s));
  gdata->totvol = s.sum; // all elements while the report is written
  PetscCall(PrintVolStats(fp, "elevol", s, gdata->n_ele));
  PetscCall(GetStats(gdata->vertvol, &s));
  PetscCall(CheckSum(gdata->totvol, s.sum));
  PetscCall(PrintVolStats(fp, "vertvol", s, gdata->n_vert));

  PetscReal lmin, lmax, lsum;
  PetscCall(edgestat(gdata->ln_ele, gdata->elevert, gdata->vertxyz, &lmin, &lmax, &lsum));
  gdata->edge_len_max = lmax;
  PetscCall(FilePrint(fp, "\nedge_len_min: %g\nedge_len_max: %g\nedge_len_avg: %g\n", (double)lmin, (double)lmax,
                      (double)(lsum / (6.0 * gdata->n_ele))));

  PetscCall(GetStats(quality, &s));
  PetscCall(VecDestroy(&quality));
  PetscCall(FilePrint(fp, "\nelequal:\n  min:    %g\n  max:    %g\n  avg:    %g\n", (double)s.vmin, (double)s.vmax,
                      (double)(s.sum / gdata->n_ele)));

  PetscCall(FilePrint(fp, "\nvolume by property id\n\n  pid | vol\n-----------\n"));
  PetscReal psum = 0;
  for (PetscInt p = 0; p < gdata->n_prop; p++) {
    PetscCall(FilePrint(fp, "%5d   %g\n", (int)p + 1, (double)volpid[p]));
    psum += volpid[p];
  }
  PetscCall(FilePrint(fp, "-----------\n  sum = %g\n", (double)psum));
  PetscCall(CheckSum(gdata->totvol, psum));
  PetscCall(PetscFree(volpid));

  PetscReal totmoment;
  PetscCall(MPIU_Allreduce(&magvol, &gdata->totvol, 1, MPIU_REAL, MPIU_SUM, PETSC_COMM_WORLD));
  PetscCall(MPIU_Allreduce(&moment, &totmoment, 1, MPIU_REAL, MPIU_SUM, PETSC_COMM_WORLD));
  if (!(gdata->totvol > 0)) PetscCall(FileClose(&fp));
  PetscCheck(gdata->totvol > 0, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE,
             "No magnetic material: no element has a material with Js > 0! Exiting!\n");
  PetscCall(FilePrint(fp, "\naverage magnetization: %g T\n", (double)(totmoment / gdata->totvol)));
  PetscCall(FileClose(&fp));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
