// Sums into distributed matrices and vectors that come out the same bit for
// bit in every run. PETSc's assembly adds the entries that other processes
// send in the order their messages arrive, so an entry that three or more
// processes contribute to may be rounded differently from run to run. Here
// the entries of rows owned by this process are added at once, the others are
// sent to their owners in one collective exchange and added there in the
// order of the sending ranks.
#include <algorithm>

#include "util/util.h"

PetscErrorCode OrderedAdd::Start(Mat A, Vec x)
{
  PetscFunctionBeginUser;
  mat = A;
  vec = x;
  const PetscInt *r;
  if (A) PetscCall(MatGetOwnershipRanges(A, &r));
  else PetscCall(VecGetOwnershipRanges(x, &r));
  comm = A ? PetscObjectComm((PetscObject)A) : PetscObjectComm((PetscObject)x);
  PetscCallMPI(MPI_Comm_rank(comm, &rank));
  PetscMPIInt size;
  PetscCallMPI(MPI_Comm_size(comm, &size));
  ranges.assign(r, r + size + 1);
  out.assign((size_t)size, Entries{});
  PetscFunctionReturn(0);
}

PetscErrorCode OrderedAdd::Add(PetscInt row, PetscInt col, PetscScalar v)
{
  PetscFunctionBeginUser;
  if (row >= ranges[(size_t)rank] && row < ranges[(size_t)rank + 1]) {
    if (mat) PetscCall(MatSetValue(mat, row, col, v, ADD_VALUES));
    else PetscCall(VecSetValue(vec, row, v, ADD_VALUES));
    PetscFunctionReturn(0);
  }
  PetscCheck(row >= 0 && row < ranges.back(), PETSC_COMM_SELF, PETSC_ERR_ARG_OUTOFRANGE,
             "row %i outside 0..%i", (int)row, (int)ranges.back() - 1);
  const size_t owner = (size_t)(std::upper_bound(ranges.begin(), ranges.end(), row) - ranges.begin() - 1);
  out[owner].rows.push_back(row);
  out[owner].cols.push_back(col);
  out[owner].vals.push_back(v);
  PetscFunctionReturn(0);
}

PetscErrorCode OrderedAdd::End()
{
  PetscFunctionBeginUser;
  const size_t size = out.size();
  // each process's entries for one owner sorted by row and column, and those
  // for the same place summed in the order they were added (as PETSc's stash
  // does before it sends them)
  std::vector<PetscInt> srows, scols;
  std::vector<PetscScalar> svals;
  std::vector<PetscMPIInt> scount(size), rcount(size), sdisp(size), rdisp(size);
  for (size_t p = 0; p < size; p++) {
    Entries &e = out[p];
    std::vector<size_t> idx(e.rows.size());
    for (size_t k = 0; k < idx.size(); k++) idx[k] = k;
    std::stable_sort(idx.begin(), idx.end(), [&e](size_t a, size_t b) {
      return e.rows[a] < e.rows[b] || (e.rows[a] == e.rows[b] && e.cols[a] < e.cols[b]);
    });
    const size_t first = srows.size();
    for (size_t k : idx) {
      if (srows.size() > first && srows.back() == e.rows[k] && scols.back() == e.cols[k]) {
        svals.back() += e.vals[k];
        continue;
      }
      srows.push_back(e.rows[k]);
      scols.push_back(e.cols[k]);
      svals.push_back(e.vals[k]);
    }
    PetscCheck(srows.size() < (size_t)PETSC_MPI_INT_MAX, PETSC_COMM_SELF, PETSC_ERR_SUP,
               "too many entries for other processes");
    sdisp[p] = (PetscMPIInt)first;
    scount[p] = (PetscMPIInt)(srows.size() - first);
    e = Entries{};
  }
  PetscCallMPI(MPI_Alltoall(scount.data(), 1, MPI_INT, rcount.data(), 1, MPI_INT, comm));
  long long nr = 0;
  for (size_t p = 0; p < size; p++) {
    rdisp[p] = (PetscMPIInt)nr;
    nr += rcount[p];
  }
  PetscCheck(nr < PETSC_MPI_INT_MAX, PETSC_COMM_SELF, PETSC_ERR_SUP, "too many entries from other processes");
  std::vector<PetscInt> rrows((size_t)nr), rcols((size_t)nr);
  std::vector<PetscScalar> rvals((size_t)nr);
  PetscCallMPI(MPI_Alltoallv(srows.data(), scount.data(), sdisp.data(), MPIU_INT, rrows.data(), rcount.data(),
                             rdisp.data(), MPIU_INT, comm));
  PetscCallMPI(MPI_Alltoallv(scols.data(), scount.data(), sdisp.data(), MPIU_INT, rcols.data(), rcount.data(),
                             rdisp.data(), MPIU_INT, comm));
  PetscCallMPI(MPI_Alltoallv(svals.data(), scount.data(), sdisp.data(), MPIU_SCALAR, rvals.data(), rcount.data(),
                             rdisp.data(), MPIU_SCALAR, comm));
  // in the order of the sending ranks
  for (size_t k = 0; k < (size_t)nr; k++) {
    if (mat) PetscCall(MatSetValue(mat, rrows[k], rcols[k], rvals[k], ADD_VALUES));
    else PetscCall(VecSetValue(vec, rrows[k], rvals[k], ADD_VALUES));
  }
  PetscFunctionReturn(0);
}
