// Regrouping of records by target process: a stable counting sort of
// fixed-size int records by their target part, and optionally the transfer
// of each group from process 0 to its process.
#include "util/util.h"

namespace {
// Exchange step h of insize-1: send to rank+h+1, receive from rank-h-1 (mod insize).
inline PetscMPIInt StepTo(PetscMPIInt rank, PetscMPIInt h, PetscMPIInt insize) { return (rank + h + 1) % insize; }
inline PetscMPIInt StepFrom(PetscMPIInt rank, PetscMPIInt h, PetscMPIInt insize)
{
  // Adding insize keeps the left operand of % positive, since C++ gives a negative remainder for a
  // negative operand. With insize 4, rank 0 and h 2, it is (0 - 2 - 1 + 4) % 4 = 1.
  return (rank - h - 1 + insize) % insize;
}
} // namespace

// Takes over the array at *t_data: it is freed with PetscFree and replaced by a new one, so
// pointers the caller kept into the old array dangle afterwards. Only process 0 may bring records;
// the others must pass n_items 0. With distribute set, all processes of PETSC_COMM_WORLD have to
// call it together, because each takes part in every exchange step.
PetscErrorCode ascat(PetscInt **t_data, PetscInt n_items, PetscInt s_item, PetscInt *newproc, PetscInt insize,
                     PetscInt distribute, PetscInt *n_out)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, "util/ascat", "ascat"));
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  PetscCheck(insize >= 1, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: insize>=1");
  PetscCheck(s_item >= 1, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: s_item>=1");
  if (rank == 0) PetscCheck(n_items > 0, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: n_items>0");
  else PetscCheck(n_items == 0, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: n_items==0");

  // records per part
  PetscInt *ta_n_items = nullptr, *ta_start = nullptr;
  ScopedFree<PetscInt> fn{&ta_n_items}, fs{&ta_start}; // on an error return
  PetscCall(PetscCalloc1(insize, &ta_n_items));
  PetscCall(PetscMalloc1(insize + 1, &ta_start));
  for (PetscInt i = 0; i < n_items; i++) {
    PetscCheck(newproc[i] >= 0 && newproc[i] < insize, PETSC_COMM_SELF, PETSC_ERR_PLIB,
               "Assertion failed: newproc[i]>=0 && newproc[i]<insize");
    ta_n_items[newproc[i]]++;
  }
  ta_start[0] = 0;
  // Offsets count integers, not records: with s_item 2 and counts 1, 0, 2 they are 0, 2, 2, 6. An
  // empty part has equal start and end.
  for (PetscInt k = 0; k < insize; k++) ta_start[k + 1] = ta_start[k] + s_item * ta_n_items[k];
  PetscCheck(ta_start[insize] == n_items * s_item, PETSC_COMM_SELF, PETSC_ERR_PLIB,
             "Assertion failed: ta_procdata[insize-1]+s_item*ta_n_items[insize-1]==t_data+n_items*s_item");

  // stable copy, grouped by part in ascending part number
  PetscInt *grouped, *next;
  PetscCall(PetscMalloc1(n_items * s_item, &grouped));
  PetscCall(PetscMalloc1(insize, &next));
  // A moving write position per part; ta_start itself must stay unchanged, as the sends below
  // still locate their groups with it.
  for (PetscInt k = 0; k < insize; k++) next[k] = ta_start[k];
  for (PetscInt i = 0; i < n_items; i++) {
    PetscInt p = newproc[i];
    // Going through the input in order keeps records of the same part in their original sequence.
    PetscCall(PetscArraycpy(grouped + next[p], *t_data + i * s_item, s_item));
    next[p] += s_item;
  }
  PetscCall(PetscFree(next));

  if (!distribute) {
    PetscCall(PetscFree(*t_data));
    *t_data = grouped;
    if (n_out) *n_out = 0;
  } else {
    PetscMPIInt size;
    PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));
    // Part numbers serve as ranks from here on, so there must be one part per process.
    PetscCheck(insize == size, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: insize==size");
    // pass 1: the record counts
    PetscInt t_gettot = 0;
    PetscInt *t_from;
    PetscCall(PetscCalloc1(insize, &t_from));
    for (PetscMPIInt h = 0; h < size - 1; h++) {
      PetscMPIInt to = StepTo(rank, h, size), from = StepFrom(rank, h, size);
      PetscInt cnt = ta_n_items[to];
      // The receiver needs the count beforehand, both to size its buffer and to give the length of
      // the second pass.
      PetscCallMPI(MPI_Sendrecv(&cnt, 1, MPIU_INT, to, 0, &t_from[h], 1, MPIU_INT, from, 0, PETSC_COMM_WORLD,
                                MPI_STATUS_IGNORE));
      t_gettot += t_from[h];
    }
    // own records first, then the records of each step in step order
    PetscInt own = ta_n_items[rank];
    PetscInt *t_fdata;
    PetscCall(PetscMalloc1((own + t_gettot) * s_item, &t_fdata));
    PetscCall(PetscArraycpy(t_fdata, grouped + ta_start[rank], own * s_item));
    PetscInt pos = own * s_item;
    for (PetscMPIInt h = 0; h < size - 1; h++) {
      PetscMPIInt to = StepTo(rank, h, size), from = StepFrom(rank, h, size);
      PetscMPIInt nsend, nrecv;
      // MPI lengths are int while PetscInt may be 64 bits wide; the cast returns an error instead
      // of truncating.
      PetscCall(PetscMPIIntCast(ta_n_items[to] * s_item, &nsend));
      PetscCall(PetscMPIIntCast(t_from[h] * s_item, &nrecv));
      if (nsend > 0) PetscCheck(rank == 0, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: rank==0");
      // Empty messages are exchanged too, so each send meets its receive. On rank r > 0 the data
      // from process 0 arrives at step h = r - 1.
      PetscCallMPI(MPI_Sendrecv(grouped + ta_start[to], nsend, MPIU_INT, to, 1, t_fdata + pos, nrecv, MPIU_INT, from,
                                1, PETSC_COMM_WORLD, MPI_STATUS_IGNORE));
      pos += nrecv;
    }
    PetscCheck(pos == s_item * (t_gettot + own), PETSC_COMM_SELF, PETSC_ERR_PLIB,
               "Assertion failed: ta_procdata[rank]-t_fdata==s_item*(t_gettot+ta_n_items[rank])");
    PetscCall(PetscFree(t_from));
    PetscCall(PetscFree(grouped));
    PetscCall(PetscFree(*t_data));
    *t_data = t_fdata;
    if (n_out) *n_out = t_gettot + own;
  }
  PetscCall(PetscFree(ta_start));
  PetscCall(PetscFree(ta_n_items));
  PetscCall(StepEndInfo(&tr));
  PetscFunctionReturn(0);
}
