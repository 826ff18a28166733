// Partitioning of the mesh with METIS (nodal partition), the partition and
// bandwidth report, and the renumbering of all per-vertex and per-element data.
// All of it runs on process 0, which holds the whole mesh at this point.
#include <metis.h>
#include <petscao.h>

#include "init/init.h"
#include "util/util.h"

// The mesh arrays and target maps are passed to METIS as they are, without conversion, so a
// different width would make it misread them.
static_assert(sizeof(idx_t) == sizeof(PetscInt), "METIS and PETSc integers must have the same width");

namespace {
const char *kPath = "init/parteleser";
} // namespace

// Chooses the number of parts: 0 leaves the existing partition alone, 1 means one part per
// process, and a larger value is used as given. With 4 processes, 1 gives 4 parts, while 6 gives 6
// parts that are then mapped onto the 4 processes. The early returns keep the block partition and
// numbering that Reorder has set up before this call.
PetscErrorCode DataPartitionElementsSer(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "DataPartitionElementsSer"));
  PetscInt parts = 0;
  PetscBool given;
  PetscCall(OptHas("-metispartition", &given));
  if (given) PetscCall(OptInt("-metispartition", parts, &parts));
  else PetscCall(Print("Option -metispartition not found, using default value %i\n", (int)parts));
  PetscCheck(parts >= 0, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE, "-metispartition invalid! Exiting!\n");
  if (parts == 0) {
    PetscCall(Print("METIS not used for mesh partitioning.\n"));
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }
  PetscMPIInt rank, size;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));
  const PetscInt value = parts; // as given
  if (parts == 1) parts = size;
  if (parts == 1) {
    // METIS cannot make a single part (it fails), and one part needs no partitioning
    PetscCall(Print("Mesh partitioning not performed since not necessary on one processor.\n"));
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }
  if (rank == 0) {
    // The message reports the value as entered, which differs from parts when 1 was expanded to
    // the number of processes.
    PetscCheck(parts <= gdata->n_ele, PETSC_COMM_SELF, PETSC_ERR_ARG_OUTOFRANGE,
               "-metispartition %i asks for more partitions than the mesh has elements (%i)! Exiting!\n", (int)value,
               (int)gdata->n_ele);
    if (parts < size) PetscCall(Print("%i partitions for %i processors: some processors unused!\n", (int)parts, size));
    // MetisPartition only fills the target maps and the pending permutations. CheckPartition must
    // see part numbers, so it runs before the remapping, and PermuteData finally applies the new
    // numbering to the mesh.
    PetscCall(MetisPartition(gdata, parts));
    PetscCall(CheckPartition(gdata, parts));
    if (parts > size) {
      PetscCall(Print("Remapping %i partitions onto %i processors.\n", (int)parts, size));
      // The permutations are already sorted by part and are not rebuilt. The mapping therefore
      // must not decrease with the part number, or the items of one process would no longer be
      // contiguous and the order checks in PermuteData would stop the run.
      for (PetscInt i = 0; i < gdata->n_ele; i++) gdata->elenewproc[i] = distint(parts, size, gdata->elenewproc[i]);
      for (PetscInt i = 0; i < gdata->n_vert; i++) gdata->vertnewproc[i] = distint(parts, size, gdata->vertnewproc[i]);
    }
    PetscCall(PermuteData(gdata, gdata->vertl2g, gdata->elel2g));
  }
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode MetisPartition(GridData *gdata, PetscInt parts)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "MetisPartition"));
  PetscCall(Print("Meshpartitioning using METIS for %i processors\n", (int)parts));
  PetscCheck(parts >= 2, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: parts>=2");
  // METIS takes its sizes by address, hence the local copies.
  idx_t ne = gdata->n_ele, nn = gdata->n_vert, nparts = parts, objval;
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  options[METIS_OPTION_NUMBERING] = 0;
  idx_t *eptr;
  PetscCall(PetscMalloc1(gdata->n_ele + 1, &eptr));
  // Element i owns the entries eptr[i] to eptr[i + 1] - 1 of elevert. All elements have NV
  // vertices, so for NV = 4 the offsets are 0, 4, 8 and so on, with one extra to close the last
  // element.
  for (PetscInt i = 0; i <= gdata->n_ele; i++) eptr[i] = NV * i;
  // The null arguments leave out vertex weights, vertex sizes and target part weights, so vertices
  // count equally and the parts aim at equal size. The part of each element goes to elenewproc,
  // that of each vertex to vertnewproc.
  VortanCallLib(METIS_PartMeshNodal(&ne, &nn, eptr, gdata->elevert, NULL, NULL, &nparts, NULL, options, &objval,
                                    gdata->elenewproc, gdata->vertnewproc),
                vortan_rc_ == METIS_OK);
  PetscCall(PetscFree(eptr));

  // pending permutations: the items of part 0 in ascending id, then those of part 1, ...
  for (PetscInt i = 0; i < gdata->n_vert; i++) gdata->vertl2g[i] = i;
  for (PetscInt i = 0; i < gdata->n_ele; i++) gdata->elel2g[i] = i;
  // Sorts the identity by target: for targets 1, 0, 1, 0 the list 0, 1, 2, 3 becomes 1, 3, 0, 2,
  // so position k names the old id of new vertex k. The target map itself stays in the old order
  // until PermuteData sorts it.
  PetscCall(ascat(&gdata->vertl2g, gdata->n_vert, 1, gdata->vertnewproc, parts, 0, NULL));
  PetscCall(ascat(&gdata->elel2g, gdata->n_ele, 1, gdata->elenewproc, parts, 0, NULL));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

// Changes no mesh data. It must run before PermuteData, since it reads elevert in the old
// numbering together with the permutation still pending in vertl2g.
PetscErrorCode CheckPartition(GridData *gdata, PetscInt parts)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "CheckPartition"));
  PetscInt *nvertloc, *neleloc;
  // Part k is counted in slot k + 1, so that a running sum later turns the counts into offsets
  // with slot 0 staying 0.
  PetscCall(PetscCalloc1(parts + 1, &nvertloc));
  PetscCall(PetscCalloc1(parts + 1, &neleloc));
  for (PetscInt i = 0; i < gdata->n_vert; i++) {
    // The range test comes before the value is used as an index; a bad part number would otherwise
    // write outside the counters.
    PetscCheck(gdata->vertnewproc[i] >= 0 && gdata->vertnewproc[i] < parts, PETSC_COMM_SELF, PETSC_ERR_PLIB,
               "Assertion failed: gdata->vertnewproc[i]<parts");
    nvertloc[gdata->vertnewproc[i] + 1]++;
  }
  for (PetscInt i = 0; i < gdata->n_ele; i++) {
    PetscCheck(gdata->elenewproc[i] >= 0 && gdata->elenewproc[i] < parts, PETSC_COMM_SELF, PETSC_ERR_PLIB,
               "Assertion failed: gdata->elenewproc[i]<parts");
    neleloc[gdata->elenewproc[i] + 1]++;
  }
  PetscCall(Print("mesh partitioning:\n"));
  for (PetscInt k = 0; k < parts; k++) {
    // Slot k + 1 still holds the plain count here, as the sums have only reached slot k. Counts of
    // 3 and 2 are printed as such, while the array goes from 0, 3, 2 to 0, 3, 5.
    PetscCall(Print("proc. %2i: %7i elements %7i vertices\n", (int)k, (int)neleloc[k + 1], (int)nvertloc[k + 1]));
    nvertloc[k + 1] += nvertloc[k];
    neleloc[k + 1] += neleloc[k];
  }
  PetscCheck(nvertloc[0] == 0 && nvertloc[parts] == gdata->n_vert, PETSC_COMM_SELF, PETSC_ERR_PLIB,
             "Assertion failed: nvertloc[parts]==gdata->n_vert");
  PetscCheck(neleloc[0] == 0 && neleloc[parts] == gdata->n_ele, PETSC_COMM_SELF, PETSC_ERR_PLIB,
             "Assertion failed: neleloc[parts]==gdata->n_ele");
  PetscCall(PetscFree(nvertloc));
  PetscCall(PetscFree(neleloc));

  // the adjacency matrix in the current numbering and in the pending one
  Mat A, B;
  IS perm;
  PetscCall(matcreateseqadj(gdata->n_vert, gdata->n_ele, gdata->elevert, &A));
  PetscCall(ISCreateGeneral(PETSC_COMM_SELF, gdata->n_vert, gdata->vertl2g, PETSC_COPY_VALUES, &perm));
  // MatPermute needs index sets marked as permutations. Using the same one for rows and columns
  // keeps the matrix symmetric in structure.
  PetscCall(ISSetPermutation(perm));
  PetscCall(MatPermute(A, perm, perm, &B)); // B(k,l) = A(perm[k],perm[l])
  PetscCall(ISDestroy(&perm));
  PetscCall(Print("Adjacency matrix before partitioning:\n"));
  PetscCall(matviewstruct(PETSC_COMM_SELF, A));
  PetscCall(Print("Adjacency matrix after partitioning:\n"));
  PetscCall(matviewstruct(PETSC_COMM_SELF, B));
  PetscCall(MatDestroy(&A));
  PetscCall(MatDestroy(&B));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

// Applies permutations in which new item k is old item perm[k], then brings the target maps into
// the same order.
PetscErrorCode PermuteData(GridData *gdata, const PetscInt *vperm, const PetscInt *eperm)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "PermuteData"));
  PetscMPIInt size;
  PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));

  // vertices: application ids = old ids, PETSc ids = new ids
  IS isv;
  AO ao;
  // The values must be copied: callers pass gdata->vertl2g itself as vperm, and that array is
  // overwritten below.
  PetscCall(ISCreateGeneral(PETSC_COMM_SELF, gdata->n_vert, vperm, PETSC_COPY_VALUES, &isv));
  // With no second index set the new ids are 0, 1, 2 and so on. For vperm 2, 0, 1, old vertex 2
  // becomes 0, old 0 becomes 1 and old 1 becomes 2.
  PetscCall(AOCreateBasicIS(isv, NULL, &ao));
  PetscCall(ISDestroy(&isv));
  PetscCall(AOApplicationToPetscPermuteReal(ao, ND, gdata->vertxyz)); // new entry k = old entry perm[k]
  PetscInt mlen;
  PetscCall(VecGetLocalSize(gdata->M, &mlen));
  // M is permuted through its local array, which works only while process 0 owns all of it.
  PetscCheck(mlen == ND * gdata->n_vert, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: M holds every vertex");
  PetscScalar *m;
  PetscCall(VecGetArray(gdata->M, &m));
  PetscCall(AOApplicationToPetscPermuteReal(ao, ND, m));
  PetscCall(VecRestoreArray(gdata->M, &m));
  // This translates the stored ids and leaves them in place, whereas the Permute calls move
  // entries and leave their values alone.
  PetscCall(AOApplicationToPetsc(ao, NV * gdata->n_ele, gdata->elevert)); // old vertex ids -> new ones
  // Entry k held old id vperm[k], which translates to k, so vertl2g becomes the identity: the
  // renumbering is no longer pending.
  PetscCall(AOApplicationToPetsc(ao, gdata->n_vert, gdata->vertl2g));
  PetscCall(AODestroy(&ao));
  // the permutations list the vertices of process 0 first, then those of process 1, ...
  PetscCall(ascat(&gdata->vertnewproc, gdata->n_vert, 1, gdata->vertnewproc, size, 0, NULL));

  // elements
  IS ise;
  PetscCall(ISCreateGeneral(PETSC_COMM_SELF, gdata->n_ele, eperm, PETSC_COPY_VALUES, &ise));
  PetscCall(AOCreateBasicIS(ise, NULL, &ao));
  PetscCall(ISDestroy(&ise));
  // Moves each element's NV vertex ids as one block; eleprop follows with blocks of one, so each
  // material stays with its element.
  PetscCall(AOApplicationToPetscPermuteInt(ao, NV, gdata->elevert));
  PetscCall(AOApplicationToPetscPermuteInt(ao, 1, gdata->eleprop));
  PetscCall(AOApplicationToPetsc(ao, gdata->n_ele, gdata->elel2g));
  PetscCall(AODestroy(&ao));
  // Sorting the map by its own values matches the new element order, for example 1, 0, 1, 0
  // becomes 0, 0, 1, 1. A map that is already ascending, such as a block assignment, is unchanged.
  PetscCall(ascat(&gdata->elenewproc, gdata->n_ele, 1, gdata->elenewproc, size, 0, NULL));

  // Ascending targets give each process one contiguous range of ids, which the later distribution
  // of M and the index maps depends on.
  for (PetscInt i = 1; i < gdata->n_vert; i++) {
    PetscCheck(gdata->vertnewproc[i] >= gdata->vertnewproc[i - 1], PETSC_COMM_SELF, PETSC_ERR_PLIB,
               "Assertion failed: gdata->vertnewproc[i]>=gdata->vertnewproc[i-1]");
    PetscCheck(gdata->vertl2g[i] == i, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: gdata->vertl2g[i]==i");
  }
  for (PetscInt i = 1; i < gdata->n_ele; i++) {
    PetscCheck(gdata->elenewproc[i] >= gdata->elenewproc[i - 1], PETSC_COMM_SELF, PETSC_ERR_PLIB,
               "Assertion failed: gdata->elenewproc[i]>=gdata->elenewproc[i-1]");
    PetscCheck(gdata->elel2g[i] == i, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: gdata->elel2g[i]==i");
  }
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
