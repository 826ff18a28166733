// Removes the vertices that no element uses: renumbers the rest in their
// order, compacts the coordinates and the given vertex vectors. Process 0
// holds the mesh; the other processes take part in the vector creation.
#include <vector>

#include "init/init.h"
#include "util/util.h"

namespace {
// New vector of n_req local vertices (on process 0) holding the used entries of *v.
PetscErrorCode CompactVec(Vec *v, const std::vector<PetscInt> &newid, PetscInt n_req, Vec layout, Vec *out)
{
  PetscFunctionBeginUser;
  PetscCall(VecDuplicate(layout, out));
  if (!*v) PetscFunctionReturn(0);
  const PetscScalar *a;
  PetscScalar *b;
  PetscCall(VecGetArrayRead(*v, &a));
  PetscCall(VecGetArray(*out, &b));
  PetscInt cnt = 0;
  for (size_t i = 0; i < newid.size(); i++) {
    if (newid[i] < 0) continue;
    for (int c = 0; c < ND; c++) b[ND * newid[i] + c] = a[ND * i + c];
    cnt++;
  }
  PetscCall(VecRestoreArray(*out, &b));
  PetscCall(VecRestoreArrayRead(*v, &a));
  PetscCheck(cnt == n_req, PETSC_COMM_SELF, PETSC_ERR_PLIB, "cnt==n_req");
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode FilterNodes(PetscInt *n_vert, PetscInt *n_ele, PetscReal **vertxyz, PetscInt *elevert, Vec *v1, Vec *v2,
                           Vec *v3)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "init/filternodes", "FilterNodes"));
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));

  // new ids of the used vertices in increasing order of their old ids; -1 unused
  std::vector<PetscInt> newid;
  PetscInt n_req = 0;
  if (rank == 0) {
    newid.assign((size_t)*n_vert, -1);
    for (PetscInt e = 0; e < NV * *n_ele; e++) newid[(size_t)elevert[e]] = 0;
    for (auto &id : newid)
      if (id == 0) id = n_req++;
  }
  PetscInt unused = rank == 0 ? *n_vert - n_req : 0;
  PetscCallMPI(MPI_Bcast(&unused, 1, MPIU_INT, 0, PETSC_COMM_WORLD));
  if (unused == 0) {
    PetscCall(Print("No unassigned vertices\n"));
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }

  PetscCall(Print("Unassigned vertices: %i out of %i\n", (int)unused, (int)*n_vert));
  int bad = -1; // first element with a repeated vertex
  if (rank == 0) {
    for (PetscInt e = 0; e < *n_ele; e++) {
      PetscInt *q = elevert + NV * e;
      for (int k = 0; k < NV; k++) q[k] = newid[(size_t)q[k]];
      for (int j = 0; j < NV && bad < 0; j++)
        for (int k = j + 1; k < NV; k++)
          if (q[j] == q[k]) bad = (int)e;
    }
  }
  PetscCallMPI(MPI_Bcast(&bad, 1, MPI_INT, 0, PETSC_COMM_WORLD));
  PetscCheck(bad < 0, PETSC_COMM_WORLD, PETSC_ERR_FILE_UNEXPECTED,
             "Data in mesh file corrupt: element %i uses a vertex twice!\n", bad + 1);
  PetscCall(Print("Updated elements\n"));

  PetscReal *xyz = nullptr;
  if (rank == 0) {
    PetscCall(PetscMalloc1((size_t)ND * n_req, &xyz));
    for (size_t i = 0; i < newid.size(); i++)
      if (newid[i] >= 0)
        for (int c = 0; c < ND; c++) xyz[ND * newid[i] + c] = (*vertxyz)[ND * i + c];
  }

  // the new vectors: n_req vertices on process 0, none elsewhere
  Vec layout;
  PetscCall(VecCreate(PETSC_COMM_WORLD, &layout));
  PetscCall(VecSetSizes(layout, ND * n_req, PETSC_DECIDE));
  PetscCall(VecSetBlockSize(layout, ND));
  PetscCall(VecSetFromOptions(layout));
  Vec *vecs[3] = {v1, v2, v3};
  Vec done[3] = {nullptr, nullptr, nullptr};
  for (int k = 0; k < 3; k++) {
    if (!vecs[k] || !*vecs[k]) continue;
    bool seen = false; // the second and third may name one vector
    for (int j = 0; j < k; j++) seen = seen || (vecs[j] && *vecs[j] == *vecs[k]);
    if (seen) continue;
    PetscCall(CompactVec(vecs[k], newid, n_req, layout, &done[k]));
    PetscCall(VecDestroy(vecs[k]));
    *vecs[k] = done[k];
  }
  PetscCall(VecDestroy(&layout));

  PetscCall(Print("Updated Cartesian coordinates of %i vertices\n", (int)(rank == 0 ? n_req : 0)));
  if (rank == 0) {
    PetscCall(PetscFree(*vertxyz));
    *vertxyz = xyz;
    *n_vert = n_req;
  }
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
