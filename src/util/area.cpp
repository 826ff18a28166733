// Row sums of interpolation matrices: the rescale of rows that several
// elements entered, and the covered share of the grid; the area of the
// interface between two material volumes.
#include <vector>

#include "util/util.h"

namespace {
PetscErrorCode RowSumRange(Mat A, Vec x, Vec y, PetscInt *imin, PetscReal *vmin, PetscInt *imax, PetscReal *vmax)
{
  PetscFunctionBeginUser;
  PetscCall(MatMult(A, x, y));
  PetscCall(VecMin(y, imin, vmin));
  PetscCall(VecMax(y, imax, vmax));
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode AreaCal(Mat A, double *area)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "util/area", "AreaCal"));
  Vec x, y;
  PetscCall(MatCreateVecs(A, &x, &y));
  PetscCall(VecSet(x, 1.0));
  PetscInt imin, imax;
  PetscReal vmin, vmax;
  PetscCall(RowSumRange(A, x, y, &imin, &vmin, &imax, &vmax));
  if (vmin < 0.0 || vmax > 1.000000000001) {
    PetscCall(Print("need to rescale matrix: %i: %e  %i: %e\n", (int)imin, vmin, (int)imax, vmax));
    // rows summing above 1 (a point that several elements hold) are divided by their sum
    PetscScalar *a;
    PetscInt n;
    PetscCall(VecGetLocalSize(y, &n));
    PetscCall(VecGetArray(y, &a));
    for (PetscInt i = 0; i < n; i++)
      if (a[i] > 1.0) a[i] = 1.0 / a[i];
    PetscCall(VecRestoreArray(y, &a));
    PetscCall(MatDiagonalScale(A, y, NULL));
    PetscCall(RowSumRange(A, x, y, &imin, &vmin, &imax, &vmax));
  }
  PetscCall(Print("min/max: %i: %e  %i: %e\n", (int)imin, vmin, (int)imax, vmax));
  PetscCheck(vmin >= 0.0, PETSC_COMM_WORLD, PETSC_ERR_PLIB, "vmin>=0.0");
  PetscCheck(vmax <= 1.0 + D_EPS, PETSC_COMM_WORLD, PETSC_ERR_PLIB, "vmax<=1.0+D_EPS");
  PetscReal sum;
  PetscCall(VecSum(y, &sum));
  PetscInt rows;
  PetscCall(MatGetSize(A, &rows, NULL));
  PetscCall(Print("area = %g/%i=%g%%\n", sum, (int)rows, rows > 0 ? sum / rows * 100 : 0.0));
  *area = sum;
  PetscCall(VecDestroy(&x));
  PetscCall(VecDestroy(&y));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

namespace {
// Checks of the materials, the same on every process (error 75).
PetscErrorCode CheckPids(const GridData *gdata, PetscInt pid1, PetscInt pid2)
{
  PetscFunctionBeginUser;
  PetscInt mine[4] = {pid1, pid2, -pid1, -pid2}, all[4];
  PetscCallMPI(MPI_Allreduce(mine, all, 4, MPIU_INT, MPI_MAX, PETSC_COMM_WORLD));
  PetscCheck(all[0] == pid1 && all[1] == pid2 && all[2] == -pid1 && all[3] == -pid2, PETSC_COMM_SELF,
             PETSC_ERR_ARG_INCOMP, "PidSharedArea needs the same pids on every process!\n");
  PetscCheck(pid1 != pid2, PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP,
             "Pids have to be different to calculate shared area (%i==%i)!\n", (int)pid1 + 1, (int)pid2 + 1);
  PetscCheck(pid1 < gdata->n_prop, PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP, "pid1 too large (%i>%i)!\n", (int)pid1 + 1,
             (int)gdata->n_prop);
  PetscCheck(pid2 < gdata->n_prop, PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP, "pid2 too large (%i>%i)!\n", (int)pid2 + 1,
             (int)gdata->n_prop);
  PetscCheck(pid1 >= 0 || pid2 >= 0, PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP, "pids too small (%i,%i)<1!\n",
             (int)pid1 + 1, (int)pid2 + 1);
  // no element has a negative material: the area would be 0 without a word
  PetscCheck(pid1 >= 0, PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP, "pid1 too small (%i<1)!\n", (int)pid1 + 1);
  PetscCheck(pid2 != -1 && pid2 != -2, PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP,
             "Program branch for pid2==%i not implemented!\n", (int)pid2);
  PetscFunctionReturn(0);
}

// Material of every element of the mesh, in the order of elevertall: each
// process's elements follow those of the processes before it.
PetscErrorCode GatherEleProp(const GridData *gdata, std::vector<PetscInt> *all)
{
  PetscFunctionBeginUser;
  PetscMPIInt size;
  PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));
  std::vector<PetscMPIInt> cnt((size_t)size), displ((size_t)size + 1, 0);
  PetscMPIInt mine;
  PetscCall(PetscMPIIntCast(gdata->ln_ele, &mine));
  PetscCallMPI(MPI_Allgather(&mine, 1, MPI_INT, cnt.data(), 1, MPI_INT, PETSC_COMM_WORLD));
  for (PetscMPIInt r = 0; r < size; r++) displ[(size_t)r + 1] = displ[(size_t)r] + cnt[(size_t)r];
  PetscCheck(displ[(size_t)size] == gdata->n_ele, PETSC_COMM_SELF, PETSC_ERR_PLIB,
             "Assertion failed: p==elepropall+gdata->n_ele");
  all->resize((size_t)gdata->n_ele);
  PetscCallMPI(MPI_Allgatherv(gdata->eleprop, mine, MPIU_INT, all->data(), cnt.data(), displ.data(), MPIU_INT,
                              PETSC_COMM_WORLD));
  PetscFunctionReturn(0);
}

// Sums over the faces that elements of pid1 share with elements of pid2, on
// process 0: sums[0] area, sums[1..3] area-weighted normal, sums[4..6]
// area-weighted centroid. Each face counts once, from the pid1 side.
PetscErrorCode SharedFaces(const GridData *gdata, const PetscInt *elevertall, const std::vector<PetscInt> &prop,
                           PetscInt pid1, PetscInt pid2, double *sums)
{
  PetscFunctionBeginUser;
  const PetscInt n_ele = gdata->n_ele;
  PetscCall(Print("Calculating mesh connectivity\n"));
  PetscInt *ia, *ja;
  PetscCall(Mesh2Dual(n_ele, gdata->n_vert, elevertall, &ia, &ja));
  for (PetscInt e = 0; e < n_ele; e++)
    PetscCheck(ia[e + 1] - ia[e] <= NF, PETSC_COMM_SELF, PETSC_ERR_MEMC, "Found element with %i neighbors (>NF)!\n",
               (int)(ia[e + 1] - ia[e]));
  PetscCheck(ia[n_ele] < (PetscInt64)NF * n_ele, PETSC_COMM_SELF, PETSC_ERR_PLIB,
             "Assertion failed: ia[gdata->n_ele]<NF*gdata->n_ele");
  PetscCall(Print("Searching shared faces\n"));
  const PetscReal *x = gdata->vertxyz;
  for (PetscInt e = 0; e < n_ele; e++) {
    if (prop[(size_t)e] != pid1) continue;
    for (PetscInt j = ia[e]; j < ia[e + 1]; j++) {
      const PetscInt f = ja[j];
      if (pid2 < 0 || prop[(size_t)f] != pid2) continue;
      PetscInt s[NV];
      const int k = TetSharedVertices(elevertall + NV * e, elevertall + NV * f, s);
      PetscCheck(k == NV - 1, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: k==NV-1");
      double n[ND];
      const double a = triarea(x + ND * s[0], x + ND * s[1], x + ND * s[2], n);
      // one orientation for every face: z up; in a vertical plane y, then x, up
      const bool flip = n[2] < 0 || (n[2] == 0 && (n[1] < 0 || (n[1] == 0 && n[0] < 0)));
      sums[0] += a;
      for (int c = 0; c < ND; c++) {
        sums[1 + c] += (flip ? -a : a) * n[c];
        sums[4 + c] += a * (x[ND * s[0] + c] + x[ND * s[1] + c] + x[ND * s[2] + c]) / 3.0;
      }
    }
  }
  PetscCall(PetscFree(ia));
  PetscCall(PetscFree(ja));
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode PidSharedArea(GridData *gdata, PetscInt pid1, PetscInt pid2, double *area, double *centroid,
                             double *normal)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "util/area", "PidSharedArea"));
  PetscCall(CheckPids(gdata, pid1, pid2));
  PetscCall(Print("Search shared area for pids %i, %i\n", (int)pid1 + 1, (int)pid2 + 1));
  PetscMPIInt rank, size;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));
  // with one process elevert is the whole mesh; with several the copy of the
  // set-up, which is freed at its end
  const PetscInt *elevertall = size == 1 ? gdata->elevert : gdata->elevertall;
  PetscCheck(elevertall, PETSC_COMM_WORLD, PETSC_ERR_ORDER,
             "PidSharedArea needs the connectivity of the whole mesh, which the set-up frees at its end!\n");
  std::vector<PetscInt> prop;
  PetscCall(GatherEleProp(gdata, &prop));

  double sums[7] = {0, 0, 0, 0, 0, 0, 0}, tot[7];
  PetscErrorCode ierr = 0;
  if (rank == 0) ierr = SharedFaces(gdata, elevertall, prop, pid1, pid2, sums);
  PetscCall(ShareRootStatus(ierr));
  PetscCall(MPIU_Allreduce(sums, tot, 7, MPIU_REAL, MPIU_SUM, PETSC_COMM_WORLD));

  // without a shared face, centroid and normal are 0
  *area = tot[0];
  for (int c = 0; c < ND; c++) {
    if (normal) normal[c] = tot[0] > 0 ? tot[1 + c] / tot[0] : 0.0;
    if (centroid) centroid[c] = tot[0] > 0 ? tot[4 + c] / tot[0] : 0.0;
  }
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
