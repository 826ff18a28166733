// Removes the elements whose material has Js < 0. The material reader has
// already reset every negative Js to 0, so in a normal run nothing is removed.
// Process 0 holds the mesh and does the work.
#include <vector>

#include "init/init.h"
#include "util/util.h"

namespace {
// Keeps the elements not marked -1, in their order (process 0).
PetscErrorCode CompactElements(PetscInt *n_ele, PetscInt **elevert, PetscInt **eleprop, PetscInt n_del)
{
  PetscFunctionBeginUser;
  PetscInt *ev, *ep;
  const PetscInt keep = *n_ele - n_del;
  PetscCall(PetscMalloc1((size_t)NV * keep, &ev));
  PetscCall(PetscMalloc1(keep, &ep));
  PetscCall(Print("Copying element data\n"));
  PetscInt k = 0;
  for (PetscInt e = 0; e < *n_ele; e++) {
    if ((*eleprop)[e] < 0) continue;
    for (int j = 0; j < NV; j++) ev[NV * k + j] = (*elevert)[NV * e + j];
    ep[k++] = (*eleprop)[e];
  }
  PetscCheck(k == keep, PETSC_COMM_SELF, PETSC_ERR_PLIB, "k==n_ele-n_del");
  PetscCall(PetscFree(*elevert));
  PetscCall(PetscFree(*eleprop));
  *elevert = ev;
  *eleprop = ep;
  *n_ele = keep;
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode FilterElements(PetscInt *n_ele, PetscInt **elevert, PetscInt **eleprop, const PetscReal *proptab)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "init/filterelements", "FilterElements"));
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  PetscInt n_del = 0;
  if (rank == 0) {
    for (PetscInt e = 0; e < *n_ele; e++) {
      if (proptab[NP * (*eleprop)[e] + PROP_JS] < 0.0) {
        (*eleprop)[e] = -1;
        n_del++;
      }
    }
  }
  PetscCallMPI(MPI_Bcast(&n_del, 1, MPIU_INT, 0, PETSC_COMM_WORLD));
  if (n_del == 0) {
    PetscCall(Print("No elements to be removed\n"));
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }
  PetscCall(Print("Removing elements: %i out of %i\n", (int)n_del, (int)*n_ele));
  PetscCall(Print("Allocating new element arrays\n"));
  if (rank == 0) PetscCall(CompactElements(n_ele, elevert, eleprop, n_del));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
