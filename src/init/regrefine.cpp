// Uniform 1:8 refinement of the tetrahedra, -refine times: a new vertex at the
// midpoint of every edge, eight children per element, the magnetisation of a
// new vertex the normalised average of the edge's two ends. Process 0 holds the
// mesh; the other processes take part in the creation and the normalisation of
// every new M.
#include <cmath>

#include "init/init.h"
#include "util/util.h"

namespace {
constexpr PetscInt NO_MID = -4; // edge without a midpoint yet
constexpr int NCHILD = 8;
constexpr int NEDGE = 6;

// Slot of the midpoint of local edge (a, b), a < b; slots 0..3 are the parent's vertices.
constexpr int kMidSlot[NV][NV] = {{-4, 4, 6, 7}, {-4, -4, 5, 8}, {-4, -4, -4, 9}, {-4, -4, -4, -4}};
// The children of a parent as slots. The corner children 0..3 keep one parent
// vertex each; the inner children 4..7 share the diagonal from slot 6 to slot 8.
constexpr int kChild[NCHILD][NV] = {{0, 4, 6, 7}, {4, 1, 5, 8}, {6, 5, 2, 9}, {7, 8, 9, 3},
                                    {4, 6, 7, 8}, {4, 5, 6, 8}, {6, 8, 5, 9}, {6, 7, 8, 9}};
// Local edges in the order in which their midpoints get new vertex ids.
constexpr int kEdge[NEDGE][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// The nodal graph of the mesh being refined and the midpoint id of each of its
// entries (numbered only in the row of the edge's lower vertex).
struct EdgeMids {
  PetscInt *xadj = nullptr, *adjncy = nullptr, *mid = nullptr;
  PetscInt n_edge = 0;
};

PetscErrorCode EdgeMidsFree(EdgeMids *em)
{
  PetscFunctionBeginUser;
  PetscCall(PetscFree(em->xadj));
  PetscCall(PetscFree(em->adjncy));
  PetscCall(PetscFree(em->mid));
  PetscFunctionReturn(0);
}

// Each step multiplies the element count by 8: the refined count must stay
// within what the element arrays can index (NV ids per element); the vertex
// count, at most n_vert + 6 n_ele, then fits as well. Checked before anything
// is allocated. Collective.
PetscErrorCode CheckRefineSize(const GridData *gdata, PetscInt refine)
{
  PetscFunctionBeginUser;
  PetscInt n_ele = gdata->n_ele;
  PetscCallMPI(MPI_Bcast(&n_ele, 1, MPIU_INT, 0, PETSC_COMM_WORLD));
  const PetscInt64 limit = PETSC_MAX_INT / NV;
  PetscInt64 n = n_ele;
  for (PetscInt k = 0; k < refine && n > 0 && n <= limit; k++) n *= NCHILD;
  PetscCheck(n <= limit, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE,
             "-refine %i is too large for this mesh: its %i elements would become more than %i!\n", (int)refine,
             (int)n_ele, (int)limit);
  PetscFunctionReturn(0);
}

// Steps of one refinement on process 0: the nodal graph, the new vertices at
// the edge midpoints in the order in which the element loop meets the edges,
// and the children of every element in the new connectivity.
PetscErrorCode RefineMesh(GridData *gdata, EdgeMids *em)
{
  PetscFunctionBeginUser;
  const PetscInt n_vert = gdata->n_vert, n_ele = gdata->n_ele;
  PetscCall(Mesh2Nodal(n_ele, n_vert, gdata->elevert, &em->xadj, &em->adjncy));
  em->n_edge = em->xadj[n_vert] / 2;
  PetscCall(Print("Number of edges: %i\n", (int)em->n_edge));
  PetscCall(Print("Generating a FE mesh with %i nodes and %i elements.\n", (int)(n_vert + em->n_edge),
                  (int)(NCHILD * n_ele)));

  const PetscInt n_new = n_vert + em->n_edge;
  PetscReal *xyz;
  PetscInt *ev;
  PetscCall(PetscMalloc1((size_t)em->xadj[n_vert], &em->mid));
  for (PetscInt j = 0; j < em->xadj[n_vert]; j++) em->mid[j] = NO_MID;
  PetscCall(PetscMalloc1((size_t)ND * (size_t)n_new, &xyz));
  PetscCall(PetscArraycpy(xyz, gdata->vertxyz, (size_t)ND * (size_t)n_vert));
  PetscCall(PetscMalloc1((size_t)NV * NCHILD * (size_t)n_ele, &ev));

  PetscInt cnt = n_vert; // next new vertex id
  for (PetscInt e = 0; e < n_ele; e++) {
    PetscInt slot[NV + NEDGE];
    for (int k = 0; k < NV; k++) slot[k] = gdata->elevert[(size_t)NV * e + k];
    for (const auto &edge : kEdge) {
      const PetscInt a = slot[edge[0]], b = slot[edge[1]];
      const PetscInt lid = PetscMin(a, b), w = PetscMax(a, b);
      PetscInt j = 0;
      const PetscInt len = em->xadj[lid + 1] - em->xadj[lid];
      while (j < len && em->adjncy[em->xadj[lid] + j] != w) j++;
      PetscCheck(j < len, PETSC_COMM_SELF, PETSC_ERR_PLIB, "j<nxadj[lid+1]-nxadj[lid]");
      PetscInt *m = em->mid + em->xadj[lid] + j;
      if (*m == NO_MID) {
        *m = cnt++;
        for (int c = 0; c < ND; c++)
          xyz[(size_t)ND * *m + c] = (gdata->vertxyz[(size_t)ND * lid + c] + gdata->vertxyz[(size_t)ND * w + c]) * 0.5;
      }
      slot[kMidSlot[edge[0]][edge[1]]] = *m;
    }
    for (int c = 0; c < NCHILD; c++)
      for (int k = 0; k < NV; k++) ev[(size_t)NV * (NCHILD * e + c) + k] = slot[kChild[c][k]];
  }
  PetscCheck(cnt == n_vert + em->n_edge, PETSC_COMM_SELF, PETSC_ERR_PLIB, "cnt==gdata->n_vert+n_edge");

  PetscCall(PetscFree(gdata->vertxyz));
  PetscCall(PetscFree(gdata->elevert));
  gdata->vertxyz = xyz;
  gdata->elevert = ev;
  PetscFunctionReturn(0);
}

// M of the refined mesh on process 0: the old vertices keep theirs, a midpoint
// gets the mean of its edge's two ends (normalised afterwards).
PetscErrorCode CarryM(const GridData *gdata, const EdgeMids *em, Vec M, Vec Mnew)
{
  PetscFunctionBeginUser;
  const PetscInt n_vert = gdata->n_vert;
  PetscInt cnt2;
  PetscCall(VecGetLocalSize(M, &cnt2));
  PetscCheck(cnt2 == ND * n_vert, PETSC_COMM_SELF, PETSC_ERR_PLIB, "cnt2==ND*gdata->n_vert");
  PetscCall(VecGetLocalSize(Mnew, &cnt2));
  PetscCheck(cnt2 == ND * (n_vert + em->n_edge), PETSC_COMM_SELF, PETSC_ERR_PLIB,
             "cnt2==ND*(gdata->n_vert+n_edge)");
  const PetscScalar *a;
  PetscScalar *b;
  PetscCall(VecGetArrayRead(M, &a));
  PetscCall(VecGetArray(Mnew, &b));
  for (PetscInt v = 0; v < n_vert; v++) {
    for (int c = 0; c < ND; c++) b[ND * v + c] = a[ND * v + c];
    for (PetscInt j = em->xadj[v]; j < em->xadj[v + 1]; j++) {
      const PetscInt w = em->adjncy[j];
      if (w < v) continue;
      for (int c = 0; c < ND; c++) b[(size_t)ND * em->mid[j] + c] = (a[ND * v + c] + a[ND * w + c]) / 2.0;
    }
  }
  PetscCall(VecRestoreArray(Mnew, &b));
  PetscCall(VecRestoreArrayRead(M, &a));
  PetscFunctionReturn(0);
}

// End of a step on process 0: every child takes its parent's material, and
// the counts become those of the refined mesh.
PetscErrorCode FinishStep(GridData *gdata, EdgeMids *em)
{
  PetscFunctionBeginUser;
  PetscInt *ep;
  PetscCall(PetscMalloc1((size_t)NCHILD * (size_t)gdata->n_ele, &ep));
  for (PetscInt e = 0; e < gdata->n_ele; e++)
    for (int c = 0; c < NCHILD; c++) ep[NCHILD * e + c] = gdata->eleprop[e];
  PetscCall(PetscFree(gdata->eleprop));
  gdata->eleprop = ep;
  gdata->n_vert += em->n_edge;
  gdata->ln_vert = gdata->n_vert;
  gdata->n_ele *= NCHILD;
  gdata->ln_ele = gdata->n_ele;
  PetscCall(EdgeMidsFree(em));
  PetscFunctionReturn(0);
}

// One refinement step. A failure on process 0 is shared before the next
// collective call, so that no process is left waiting.
PetscErrorCode RefineStep(GridData *gdata, PetscMPIInt rank)
{
  PetscFunctionBeginUser;
  EdgeMids em;
  PetscErrorCode ierr = rank == 0 ? RefineMesh(gdata, &em) : 0;
  PetscCall(ShareRootStatus(ierr));

  Vec Mnew;
  PetscCall(VertexVecCreate(rank == 0 ? gdata->n_vert + em.n_edge : gdata->ln_vert, &Mnew));
  PetscCall(Print("Updating M\n"));
  ierr = rank == 0 ? CarryM(gdata, &em, gdata->M, Mnew) : 0;
  PetscCall(ShareRootStatus(ierr));
  PetscCall(VecDestroy(&gdata->M));
  gdata->M = Mnew;
  PetscReal dev;
  PetscCall(RenormVec(gdata->M, 1.0, 0.0, ND, &dev));

  ierr = rank == 0 ? FinishStep(gdata, &em) : 0;
  PetscCall(ShareRootStatus(ierr));
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode RegularRefinement(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "init/regrefine", "RegularRefinement"));
  PetscInt refine;
  PetscCall(OptInt("-refine", 0, &refine, nullptr, OptNonNegative()));
  PetscCall(Print("Requested number of refinement steps: %i\n", (int)refine));
  PetscCall(CheckRefineSize(gdata, refine));

  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  for (PetscInt k = 1; k <= refine; k++) {
    PetscCall(Print("Starting refinement step: %i\n", (int)k));
    PetscCall(RefineStep(gdata, rank));
  }
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
