// Demagnetising-field benchmark: for a unit cube at several mesh sizes, the
// time to assemble the dense boundary matrix, the time of one dense product
// with it and its effective memory bandwidth (8 nb^2 bytes per product), and
// the time of one field evaluation, next to a STREAM-like triad measured in
// the same run. Options:
//   -sizes 8,16,24,32   cells per cube side (nb = 6 n^2 + 2 boundary vertices)
//   -reps 5             repetitions of each timed product (the best is shown)
//   -triad_n 20000000   doubles per triad array and process
//   -triad_only         only the triad: prints "triad <GB/s> GB/s" (sp4_bench.py uses it)
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "boxmesh.h"
#include "field/field.h"
#include "util/util.h"

namespace {
using namespace boxmesh;

struct Row {
  PetscInt cells, nvert, nb, nfac;
  double assembly, product, eval;
};

// Best aggregate triad bandwidth a = b + 3 c over all processes, GB/s
// (24 bytes per element; write-allocate traffic not counted).
PetscErrorCode Triad(PetscInt n, PetscInt reps, double *gbs)
{
  PetscFunctionBeginUser;
  PetscMPIInt size;
  PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));
  std::vector<double> a((size_t)n, 0.0), b((size_t)n, 1.0), c((size_t)n, 2.0);
  double best = 1e30;
  for (PetscInt r = 0; r < reps; r++) {
    PetscCallMPI(MPI_Barrier(PETSC_COMM_WORLD));
    const double t0 = MPI_Wtime();
    for (size_t i = 0; i < (size_t)n; i++) a[i] = b[i] + 3.0 * c[i];
    PetscCallMPI(MPI_Barrier(PETSC_COMM_WORLD));
    best = std::min(best, MPI_Wtime() - t0);
  }
  volatile double sink = a[(size_t)n / 2];
  (void)sink;
  *gbs = 24.0 * (double)n * size / best / 1e9;
  PetscFunctionReturn(0);
}

// Best time of reps products y = B x.
PetscErrorCode TimeProduct(Mat B, PetscInt reps, double *best)
{
  PetscFunctionBeginUser;
  Vec x, y;
  PetscCall(MatCreateVecs(B, &x, &y));
  PetscCall(VecSet(x, 1.0));
  PetscCall(MatMult(B, x, y)); // warm-up
  *best = 1e30;
  for (PetscInt r = 0; r < reps; r++) {
    PetscCallMPI(MPI_Barrier(PETSC_COMM_WORLD));
    const double t0 = MPI_Wtime();
    PetscCall(MatMult(B, x, y));
    PetscCallMPI(MPI_Barrier(PETSC_COMM_WORLD));
    *best = std::min(*best, MPI_Wtime() - t0);
  }
  PetscCall(VecDestroy(&x));
  PetscCall(VecDestroy(&y));
  PetscFunctionReturn(0);
}

PetscErrorCode RunSize(PetscInt n, PetscInt reps, Row *row)
{
  PetscFunctionBeginUser;
  Mesh m;
  Box(&m, (int)n, (int)n, (int)n, 1.0, 1.0, 1.0);
  m.Build();
  row->cells = n;
  row->nvert = m.g.n_vert;
  row->nb = m.g.n_vert_bnd;
  row->nfac = m.g.n_bnd_fac;

  Mat B;
  PetscCallMPI(MPI_Barrier(PETSC_COMM_WORLD));
  double t0 = MPI_Wtime();
  PetscCall(BMatrix(&m.g, &B));
  PetscCallMPI(MPI_Barrier(PETSC_COMM_WORLD));
  row->assembly = MPI_Wtime() - t0;
  PetscCall(TimeProduct(B, reps, &row->product));
  PetscCall(MatDestroy(&B));

  // the field term builds its own boundary matrix again
  PetscCall(Hdemag_Init(&m.g));
  Vec H;
  PetscCall(VecDuplicate(m.g.M, &H));
  PetscCall(VecSet(H, 0.0));
  PetscCall(Hdemag(&m.g, H));
  // a new direction of M, so that both solves iterate from the last solution
  m.SetM({0.6, 0.0, 0.8});
  PetscCallMPI(MPI_Barrier(PETSC_COMM_WORLD));
  t0 = MPI_Wtime();
  PetscCall(Hdemag(&m.g, H));
  PetscCallMPI(MPI_Barrier(PETSC_COMM_WORLD));
  row->eval = MPI_Wtime() - t0;
  PetscCall(VecDestroy(&H));
  PetscFunctionReturn(0);
}
} // namespace

int main(int argc, char **argv)
{
  PetscCall(PetscInitialize(&argc, &argv, NULL, "demag benchmark: -sizes n1,n2,... -reps r -triad_n n\n"));
  PetscInt sizes[16] = {8, 16, 24, 32}, nsizes = 16, reps = 5, triadn = 20000000;
  PetscBool set;
  PetscCall(PetscOptionsGetIntArray(NULL, NULL, "-sizes", sizes, &nsizes, &set));
  if (!set) nsizes = 4;
  PetscCall(PetscOptionsGetInt(NULL, NULL, "-reps", &reps, NULL));
  PetscCall(PetscOptionsGetInt(NULL, NULL, "-triad_n", &triadn, NULL));
  PetscCheck(nsizes > 0 && reps > 0 && triadn > 0, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE,
             "-sizes, -reps and -triad_n must be positive");
  PetscMPIInt size;
  PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));
  PetscBool triadonly = PETSC_FALSE;
  PetscCall(PetscOptionsGetBool(NULL, NULL, "-triad_only", &triadonly, NULL));

  double triad0, triad1;
  if (triadonly) {
    PetscCall(Triad(triadn, 10, &triad0));
    PetscCall(Print("triad %.2f GB/s\n", triad0));
    PetscCall(PetscFinalize());
    return 0;
  }
  PetscCall(Triad(triadn, 10, &triad0));
  std::vector<Row> rows((size_t)nsizes);
  for (PetscInt k = 0; k < nsizes; k++) PetscCall(RunSize(sizes[k], reps, &rows[(size_t)k]));
  PetscCall(Triad(triadn, 10, &triad1));

  PetscCall(Print("\ndemagnetising field, unit cube, %i process(es); triad %.1f GB/s before, %.1f GB/s after\n",
                  (int)size, triad0, triad1));
  PetscCall(Print("%6s %9s %8s %9s %9s %11s %11s %9s %9s %11s\n", "cells", "vertices", "nb", "faces", "B MB",
                  "assembly s", "B*x s", "B*x GB/s", "% triad", "field s"));
  const double triad = std::max(triad0, triad1);
  for (const Row &r : rows) {
    const double bytes = 8.0 * (double)r.nb * (double)r.nb;
    const double gbs = bytes / r.product / 1e9;
    PetscCall(Print("%6i %9i %8i %9i %9.1f %11.3f %11.5f %9.1f %9.0f %11.5f\n", (int)r.cells, (int)r.nvert,
                    (int)r.nb, (int)r.nfac, bytes / 1048576.0, r.assembly, r.product, gbs, 100.0 * gbs / triad,
                    r.eval));
  }
  PetscCall(PetscFinalize());
  return 0;
}
