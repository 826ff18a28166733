// Mesh graphs and distribution of the set-up data to the processes. Before it
// process 0 holds everything; afterwards every process holds all coordinates,
// materials, the whole connectivity (elevertall) and both graphs, and its own
// elements, vertices (index maps, materials, magnetisation) and boundary faces.
#include "init/init.h"
#include "util/util.h"

namespace {
const char *kPath = "init/movedata";

// Collective, like the other helpers here, so all processes must make these calls in the same
// order. The counts go out before the arrays because the receivers size their allocations from
// them.
PetscErrorCode BcastCount(PetscInt *n)
{
  PetscFunctionBeginUser;
  PetscCallMPI(MPI_Bcast(n, 1, MPIU_INT, 0, PETSC_COMM_WORLD));
  PetscFunctionReturn(0);
}

// Broadcasts n items of process 0's array; the other processes allocate it anew.
template <class T> PetscErrorCode BcastArray(T **a, PetscInt n, MPI_Datatype type)
{
  PetscFunctionBeginUser;
  PetscMPIInt rank, cnt;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  // Process 0 keeps its array as the source. The others drop whatever they held, so the pointer
  // must be null or come from PetscMalloc, and any old contents are lost.
  if (rank != 0) {
    PetscCall(PetscFree(*a));
    PetscCall(PetscMalloc1(n, a));
  }
  // MPI counts are plain ints. A PetscInt that does not fit raises an error here instead of being
  // cut off.
  PetscCall(PetscMPIIntCast(n, &cnt));
  // n must be the same on every process, so that all of them skip an empty broadcast or none does.
  if (cnt > 0) PetscCallMPI(MPI_Bcast(*a, cnt, type, 0, PETSC_COMM_WORLD));
  PetscFunctionReturn(0);
}

// Whether process 0 holds an array (set-up steps that are not run leave theirs unset).
PetscErrorCode BcastPresent(const void *a, PetscBool *present)
{
  PetscFunctionBeginUser;
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  // Only process 0's pointer counts. The others contribute 0 and then receive its answer, so every
  // process takes the same branch around the collective calls that depend on it.
  int flag = rank == 0 && a != nullptr;
  PetscCallMPI(MPI_Bcast(&flag, 1, MPI_INT, 0, PETSC_COMM_WORLD));
  *present = flag ? PETSC_TRUE : PETSC_FALSE;
  PetscFunctionReturn(0);
}

// Builds both mesh graphs of the whole mesh.
PetscErrorCode BuildGraphs(GridData *gdata, const PetscInt *elevert)
{
  PetscFunctionBeginUser;
  PetscCall(Mesh2Nodal(gdata->n_ele, gdata->n_vert, elevert, &gdata->vertxadj, &gdata->vertadjncy));
  PetscCall(Mesh2Dual(gdata->n_ele, gdata->n_vert, elevert, &gdata->elexadj, &gdata->eleadjncy));
  PetscFunctionReturn(0);
}

// Step 1: what every process holds whole.
PetscErrorCode BroadcastShared(GridData *gdata, PetscMPIInt rank)
{
  PetscFunctionBeginUser;
  // From here on the counts agree everywhere. The array lengths below are computed from them on
  // each process, not sent along.
  PetscCall(BcastCount(&gdata->n_vert));
  PetscCall(BcastCount(&gdata->n_ele));
  PetscCall(BcastCount(&gdata->n_prop));
  PetscCall(BcastCount(&gdata->n_vert_bnd));
  PetscCall(BcastCount(&gdata->n_bnd_fac));
  PetscCall(BcastArray(&gdata->vertxyz, ND * gdata->n_vert, MPIU_REAL));
  PetscCall(BcastArray(&gdata->proptab, NP * gdata->n_prop, MPIU_REAL));
  // MoveElements later replaces elevert with the local share, so the whole connectivity needs a
  // copy of its own. The graphs are built once, from the whole mesh, and then broadcast.
  if (rank == 0) {
    PetscCall(PetscMalloc1(NV * gdata->n_ele, &gdata->elevertall));
    PetscCall(PetscArraycpy(gdata->elevertall, gdata->elevert, NV * gdata->n_ele));
    PetscCall(BuildGraphs(gdata, gdata->elevert));
  }
  PetscCall(BcastArray(&gdata->elevertall, NV * gdata->n_ele, MPIU_INT));
  PetscCall(BcastArray(&gdata->vertxadj, gdata->n_vert + 1, MPIU_INT));
  // The offsets must arrive before the neighbour lists: the last of the n_vert + 1 offsets is the
  // total length of vertadjncy, and the receivers need it to allocate. The element graph below
  // follows the same order.
  PetscCall(BcastArray(&gdata->vertadjncy, gdata->vertxadj[gdata->n_vert], MPIU_INT));
  PetscCall(BcastArray(&gdata->elexadj, gdata->n_ele + 1, MPIU_INT));
  PetscCall(BcastArray(&gdata->eleadjncy, gdata->elexadj[gdata->n_ele], MPIU_INT));
  PetscBool present;
  // A receiver cannot tell from its own pointer whether this optional array exists, so process 0
  // announces it first.
  PetscCall(BcastPresent(gdata->vertbndg2bnd, &present));
  if (present) PetscCall(BcastArray(&gdata->vertbndg2bnd, gdata->n_vert, MPIU_INT));
  PetscFunctionReturn(0);
}

// Step 2: the elements (connectivity and material as one record) to their processes.
PetscErrorCode MoveElements(GridData *gdata, PetscMPIInt rank, PetscMPIInt size, PetscInt *t_gotele)
{
  PetscFunctionBeginUser;
  // Only process 0 has elements to send. The others still take part in the scatter, with zero
  // items.
  PetscInt n = rank == 0 ? gdata->n_ele : 0;
  PetscInt *rec;
  // A record is NV vertex ids followed by the material id. With NV = 4, element 2 fills entries 10
  // to 13 with its vertices and entry 14 with its material. Travelling together, the two cannot
  // get out of step.
  PetscCall(PetscMalloc1((NV + 1) * n, &rec));
  for (PetscInt e = 0; e < n; e++) {
    for (PetscInt k = 0; k < NV; k++) rec[(NV + 1) * e + k] = gdata->elevert[NV * e + k];
    rec[(NV + 1) * e + NV] = gdata->eleprop[e];
  }
  // Afterwards rec holds the received records and t_gotele their number. elenewproc is left as it
  // is, because DistributeData still needs it to send elel2g.
  PetscCall(ascat(&rec, n, NV + 1, gdata->elenewproc, size, 1, t_gotele));
  PetscCall(PetscFree(gdata->elevert));
  PetscCall(PetscFree(gdata->eleprop));
  PetscCall(PetscMalloc1(NV * *t_gotele, &gdata->elevert));
  PetscCall(PetscMalloc1(*t_gotele, &gdata->eleprop));
  // The vertex ids are copied unchanged, so the local elevert still refers to global vertex
  // numbers.
  for (PetscInt e = 0; e < *t_gotele; e++) {
    for (PetscInt k = 0; k < NV; k++) gdata->elevert[NV * e + k] = rec[(NV + 1) * e + k];
    gdata->eleprop[e] = rec[(NV + 1) * e + NV];
  }
  PetscCall(PetscFree(rec));
  PetscFunctionReturn(0);
}

// Step 2: the boundary faces, in contiguous blocks over the processes.
PetscErrorCode MoveBoundaryFaces(GridData *gdata, PetscMPIInt rank, PetscMPIInt size)
{
  PetscFunctionBeginUser;
  PetscInt got = 0;
  // Without boundary faces nothing is sent and the local count stays 0.
  if (gdata->n_bnd_fac > 0) {
    PetscInt n = rank == 0 ? gdata->n_bnd_fac : 0;
    PetscInt *target;
    PetscCall(PetscMalloc1(n, &target));
    // The target depends on the face's index alone, not on the owner of its vertices or element,
    // so a process may hold faces whose vertices belong to another.
    for (PetscInt i = 0; i < n; i++) target[i] = distint(gdata->n_bnd_fac, size, i);
    PetscCall(ascat(&gdata->bndfacvert, n, NN, target, size, 1, &got));
    PetscCall(PetscFree(target));
  }
  gdata->ln_bnd_fac = got;
  PetscCall(SyncPrint("<%i>Received local number of boundary faces: %i\n", rank, (int)got));
  PetscCall(SyncFlush());
  PetscInt tsum;
  // Summing the received counts shows whether faces were lost or duplicated on the way.
  PetscCallMPI(MPIU_Allreduce(&got, &tsum, 1, MPIU_INT, MPI_SUM, PETSC_COMM_WORLD));
  PetscCheck(gdata->n_bnd_fac == tsum, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: gdata->n_bnd_fac==tsum");
  PetscCall(Print("Total number of boundary faces: %i\n", (int)tsum));
  PetscFunctionReturn(0);
}

// Step 3: M into a vector with this process's vertices (same global numbering).
PetscErrorCode MoveM(GridData *gdata, PetscInt ln_vert)
{
  PetscFunctionBeginUser;
  Vec Mnew;
  PetscCall(VecCreate(PETSC_COMM_WORLD, &Mnew));
  // PETSc gives out ownership in rank order, so the local sizes fix the global ranges. With 10
  // vertices on process 0 and 12 on process 1, process 1 owns entries 30 to 65.
  PetscCall(VecSetSizes(Mnew, ND * ln_vert, PETSC_DECIDE));
  PetscCall(VecSetBlockSize(Mnew, ND));
  PetscCall(VecSetFromOptions(Mnew));
  PetscInt low, high;
  PetscCall(VecGetOwnershipRange(Mnew, &low, &high));
  IS is;
  VecScatter sc;
  // One index set serves as source and destination, so each process pulls exactly its own range
  // and no entry changes its global index. This needs vertices already numbered by owner, process
  // 0's first.
  PetscCall(ISCreateStride(PETSC_COMM_SELF, high - low, low, 1, &is));
  PetscCall(VecScatterCreate(gdata->M, is, Mnew, is, &sc));
  PetscCall(VecScatterBegin(sc, gdata->M, Mnew, INSERT_VALUES, SCATTER_FORWARD));
  PetscCall(VecScatterEnd(sc, gdata->M, Mnew, INSERT_VALUES, SCATTER_FORWARD));
  PetscCall(VecScatterDestroy(&sc));
  PetscCall(ISDestroy(&is));
  // The old vector is the source of the scatter and can go only after VecScatterEnd.
  PetscCall(VecDestroy(&gdata->M));
  gdata->M = Mnew;
  PetscFunctionReturn(0);
}

// Order matters here: the shared copies are made while process 0 still has the whole mesh, and the
// target maps move last because every other scatter reads them.
PetscErrorCode DistributeData(GridData *gdata, PetscMPIInt rank, PetscMPIInt size)
{
  PetscFunctionBeginUser;
  PetscCall(BroadcastShared(gdata, rank));

  PetscInt t_gotele, t_gotvert, t_gotn;
  PetscCall(MoveElements(gdata, rank, size, &t_gotele));
  PetscCall(MoveBoundaryFaces(gdata, rank, size));
  PetscInt nv = rank == 0 ? gdata->n_vert : 0, ne = rank == 0 ? gdata->n_ele : 0;
  PetscCall(ascat(&gdata->vertl2g, nv, 1, gdata->vertnewproc, size, 1, &t_gotvert));
  PetscCall(ascat(&gdata->elel2g, ne, 1, gdata->elenewproc, size, 1, &t_gotn));
  // The elements went out in two separate scatters with the same targets, so both must deliver the
  // same number.
  PetscCheck(t_gotele == t_gotn, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: t_gotele==t_gotn");
  PetscBool present;
  PetscCall(BcastPresent(gdata->vertprop, &present));
  if (present) {
    PetscCall(ascat(&gdata->vertprop, nv, 1, gdata->vertnewproc, size, 1, &t_gotn));
    PetscCheck(t_gotvert == t_gotn, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: t_gotvert==t_gotn");
  }

  PetscCall(MoveM(gdata, t_gotvert));

  // the target maps themselves; then every received item must be this process's
  PetscCall(ascat(&gdata->vertnewproc, nv, 1, gdata->vertnewproc, size, 1, &t_gotn));
  PetscCheck(t_gotvert == t_gotn, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: t_gotvert==t_gotn");
  PetscCall(ascat(&gdata->elenewproc, ne, 1, gdata->elenewproc, size, 1, &t_gotn));
  PetscCheck(t_gotele == t_gotn, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: t_gotele==t_gotn");
  // Until now process 0's local counts described the whole mesh; from here they describe its own
  // share.
  gdata->ln_ele = t_gotele;
  gdata->ln_vert = t_gotvert;
  PetscCall(SyncPrint("<%i>Received local number of elements: %i\n", rank, (int)gdata->ln_ele));
  PetscCall(SyncFlush());
  PetscCall(SyncPrint("<%i>Received local number of vertices: %i\n", rank, (int)gdata->ln_vert));
  PetscCall(SyncFlush());
  // The target maps were scattered by their own values, so each entry that arrived must equal this
  // rank.
  for (PetscInt i = 0; i < gdata->ln_ele; i++)
    PetscCheck(gdata->elenewproc[i] == rank, PETSC_COMM_SELF, PETSC_ERR_PLIB,
               "Assertion failed: gdata->elenewproc[i]==rank");
  for (PetscInt i = 0; i < gdata->ln_vert; i++)
    PetscCheck(gdata->vertnewproc[i] == rank, PETSC_COMM_SELF, PETSC_ERR_PLIB,
               "Assertion failed: gdata->vertnewproc[i]==rank");

  PetscInt vidlow, vidhigh, vlocsize;
  PetscCall(VecGetOwnershipRange(gdata->M, &vidlow, &vidhigh));
  PetscCall(VecGetLocalSize(gdata->M, &vlocsize));
  PetscCheck(vidhigh - vidlow == vlocsize, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: vidhigh-vidlow==vlocsize");
  PetscCheck(vlocsize == ND * gdata->ln_vert, PETSC_COMM_SELF, PETSC_ERR_PLIB,
             "Assertion failed: vlocsize==gdata->ln_vert");
  // local vertex i is global vertex vidlow/3 + i, local element i follows the same rule
  for (PetscInt i = 0; i < gdata->ln_vert; i++)
    PetscCheck(gdata->vertl2g[i] == vidlow / ND + i, PETSC_COMM_SELF, PETSC_ERR_PLIB,
               "Assertion failed: vertl2g follows the ownership of M");
  // Only the steps between neighbours are tested, so a process with no element or just one passes.
  for (PetscInt i = 1; i < gdata->ln_ele; i++)
    PetscCheck(gdata->elel2g[i] == gdata->elel2g[i - 1] + 1, PETSC_COMM_SELF, PETSC_ERR_PLIB,
               "Assertion failed: elel2g is contiguous");
  // The printed ids count from 1 and include both ends: an ownership range of 30 to 60 (end
  // excluded) is shown as vertices 11 to 20.
  PetscCall(SyncPrint("<%i>Ownership(M): from vertex id %i to vertex id %i\n", rank, (int)(vidlow / ND + 1),
                      (int)(vidhigh / ND)));
  PetscCall(SyncFlush());
  PetscCall(PetscFree(gdata->vertnewproc));
  PetscCall(PetscFree(gdata->elenewproc));
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode DataMoveData(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "DataMoveData"));
  PetscMPIInt rank, size;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));
  if (size == 1) {
    // Freeing both pointers would release the same memory twice, and a write through one shows in
    // the other.
    gdata->elevertall = gdata->elevert; // the same array, not a copy
    PetscCall(BuildGraphs(gdata, gdata->elevert));
  } else {
    PetscCall(DistributeData(gdata, rank, size));
  }
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
