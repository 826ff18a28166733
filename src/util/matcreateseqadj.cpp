// Vertex adjacency matrix of a tetrahedral mesh: entry (v, w) counts the
// elements that contain both v and w (the diagonal the elements that contain
// v). Its structure is the nodal graph plus the diagonal.
#include "util/util.h"

PetscErrorCode matcreateseqadj(PetscInt n_vert, PetscInt n_ele, const PetscInt *elevert, Mat *A)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, "util/matcreateseqadj", "matcreateseqadj"));
  PetscInt *xadj, *adjncy, *nnz;
  PetscCall(Mesh2Nodal(n_ele, n_vert, elevert, &xadj, &adjncy));
  PetscCall(PetscMalloc1(n_vert, &nnz));
  for (PetscInt v = 0; v < n_vert; v++) nnz[v] = xadj[v + 1] - xadj[v] + 1; // row plus the diagonal
  PetscCall(MatCreateSeqAIJ(PETSC_COMM_SELF, n_vert, n_vert, 0, nnz, A));
  PetscCall(MatSetFromOptions(*A));
  PetscCall(PetscFree(nnz));
  PetscCall(PetscFree(xadj));
  PetscCall(PetscFree(adjncy));

  for (PetscInt e = 0; e < n_ele; e++) {
    const PetscInt *ev = elevert + NV * e;
    for (PetscInt j = 0; j < NV; j++)
      for (PetscInt k = 0; k < NV; k++) PetscCall(MatSetValue(*A, ev[k], ev[j], 1.0, ADD_VALUES));
  }
  PetscCall(Info("mat matrix assembly complete\n"));
  PetscCall(MatAssemblyBegin(*A, MAT_FINAL_ASSEMBLY));
  PetscCall(MatAssemblyEnd(*A, MAT_FINAL_ASSEMBLY));
  PetscCall(StepEndInfo(&tr));
  PetscFunctionReturn(0);
}
