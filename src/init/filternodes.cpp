// Removes the vertices that no element uses: renumbers the rest in their
// order, compacts the coordinates and the given vertex vectors. Every run
// first checks that each element has four distinct vertices of the mesh.
// Process 0 holds the mesh; the other processes take part in the vector creation.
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

// First element (*bad, else -1) with a vertex id outside 0..n_vert-1 (*badid)
// or with a vertex twice (*badid = -1).
void CheckElements(PetscInt n_vert, PetscInt n_ele, const PetscInt *elevert, PetscInt *bad, PetscInt *badid)
{
  for (PetscInt e = 0; e < n_ele && *bad < 0; e++) {
    const PetscInt *q = elevert + (size_t)NV * e;
    for (int j = 0; j < NV && *bad < 0; j++) {
      if (q[j] < 0 || q[j] >= n_vert) {
        *bad = e;
        *badid = q[j];
      }
      for (int k = j + 1; k < NV && *bad < 0; k++)
        if (q[j] == q[k]) {
          *bad = e;
          *badid = -1;
        }
    }
  }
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

  // every element's four vertices must be distinct ids of the mesh, whether
  // or not anything is removed: the graphs and the geometry rely on it
  // first faulty element, its faulty id (out of range) or -1 (repeated), the vertex count
  PetscInt bad[3] = {-1, 0, *n_vert};
  if (rank == 0) CheckElements(*n_vert, *n_ele, elevert, &bad[0], &bad[1]);
  PetscCallMPI(MPI_Bcast(bad, 3, MPIU_INT, 0, PETSC_COMM_WORLD));
  PetscCheck(bad[0] < 0 || bad[1] < 0, PETSC_COMM_WORLD, PETSC_ERR_FILE_UNEXPECTED,
             "Data in mesh file corrupt: element %i uses vertex %i, outside 1..%i!\n", (int)bad[0] + 1,
             (int)bad[1] + 1, (int)bad[2]);
  PetscCheck(bad[0] < 0, PETSC_COMM_WORLD, PETSC_ERR_FILE_UNEXPECTED,
             "Data in mesh file corrupt: element %i uses a vertex twice!\n", (int)bad[0] + 1);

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
  if (rank == 0)
    for (PetscInt k = 0; k < NV * *n_ele; k++) elevert[k] = newid[(size_t)elevert[k]];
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
  PetscCall(VertexVecCreate(n_req, &layout));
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
