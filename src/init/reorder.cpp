// Renumbering of the vertices by reverse Cuthill-McKee, which narrows the band
// of every vertex-vertex matrix, and the trivial block partition over the
// processes. Process 0 holds the whole mesh here and does the work; every
// process reads the options, so that a bad value stops all of them alike.
#include "init/init.h"
#include "util/util.h"

namespace {
const char *kPath = "init/reorder";

// Block assignment of the vertices and elements, in their current numbering, to the processes.
void BlockTargets(GridData *gdata, PetscMPIInt size)
{
  for (PetscInt i = 0; i < gdata->n_vert; i++) gdata->vertnewproc[i] = distint(gdata->n_vert, size, i);
  for (PetscInt i = 0; i < gdata->n_ele; i++) gdata->elenewproc[i] = distint(gdata->n_ele, size, i);
}
} // namespace

PetscErrorCode Reorder(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "Reorder"));
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  if (rank == 0) {
    PetscCall(PetscMalloc1(gdata->n_vert, &gdata->vertl2g));
    PetscCall(PetscMalloc1(gdata->n_ele, &gdata->elel2g));
    PetscCall(PetscMalloc1(gdata->n_vert, &gdata->vertnewproc));
    PetscCall(PetscMalloc1(gdata->n_ele, &gdata->elenewproc));
  }
  PetscCall(TrivialPartitioning(gdata));
  PetscCall(OptimizeBandwidth(gdata));
  PetscCall(DataPartitionElementsSer(gdata));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode TrivialPartitioning(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "TrivialPartitioning"));
  PetscMPIInt rank, size;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));
  if (rank == 0) {
    for (PetscInt i = 0; i < gdata->n_vert; i++) gdata->vertl2g[i] = i;
    for (PetscInt i = 0; i < gdata->n_ele; i++) gdata->elel2g[i] = i;
    BlockTargets(gdata, size);
    PetscCall(CheckPartition(gdata, size));
  }
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode OptimizeBandwidth(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "OptimizeBandwidth"));
  PetscInt optbw = 1;
  PetscBool given;
  PetscCall(OptHas("-optimizebw", &given));
  if (given) PetscCall(OptInt("-optimizebw", optbw, &optbw));
  else PetscCall(Print("Option -optimizebw not found, using default value %i (enabled)!\n", (int)optbw));
  PetscCheck(optbw >= 0, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE, "-optimizebw invalid! Exiting!\n");
  if (optbw == 0) {
    PetscCall(Print("Matrix bandwidth optimization not performed.\n"));
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }

  PetscMPIInt rank, size;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));
  if (rank == 0) {
    // the ordering of a sequential matrix is global; that of a parallel one would be per process
    Mat A;
    IS rperm, cperm;
    PetscCall(matcreateseqadj(gdata->n_vert, gdata->n_ele, gdata->elevert, &A));
    PetscCall(MatGetOrdering(A, MATORDERINGRCM, &rperm, &cperm));
    PetscCall(ISDestroy(&rperm));
    PetscCall(MatDestroy(&A));
    PetscInt iss;
    PetscCall(ISGetSize(cperm, &iss));
    PetscCheck(iss == gdata->n_vert, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: iss==gdata->n_vert");
    const PetscInt *perm;
    PetscCall(ISGetIndices(cperm, &perm));
    PetscCall(PetscArraycpy(gdata->vertl2g, perm, gdata->n_vert)); // new vertex k = old vertex perm[k]
    PetscCall(ISRestoreIndices(cperm, &perm));
    PetscCall(ISDestroy(&cperm));
    for (PetscInt i = 0; i < gdata->n_ele; i++) gdata->elel2g[i] = i; // elements keep their order
    BlockTargets(gdata, size); // meant for the new numbering
    PetscCall(CheckPartition(gdata, size));
    PetscCall(PermuteData(gdata, gdata->vertl2g, gdata->elel2g));
  }
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
