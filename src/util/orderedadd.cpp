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
  std::vector<PetscMPIInt> scount(size), rcount(size), sdisp(size), rdisp(size);
  for (size_t p = 0; p < size; p++) scount[p] = (PetscMPIInt)out[p].rows.size();
  PetscCallMPI(MPI_Alltoall(scount.data(), 1, MPI_INT, rcount.data(), 1, MPI_INT, comm));
  long long ns = 0, nr = 0;
  for (size_t p = 0; p < size; p++) {
    sdisp[p] = (PetscMPIInt)ns;
    rdisp[p] = (PetscMPIInt)nr;
    ns += scount[p];
    nr += rcount[p];
  }
  PetscCheck(ns < PETSC_MPI_INT_MAX && nr < PETSC_MPI_INT_MAX, PETSC_COMM_SELF, PETSC_ERR_SUP,
             "too many entries for other processes");
  std::vector<PetscInt> srows, scols, rrows((size_t)nr), rcols((size_t)nr);
  std::vector<PetscScalar> svals, rvals((size_t)nr);
  srows.reserve((size_t)ns);
  scols.reserve((size_t)ns);
  svals.reserve((size_t)ns);
  for (Entries &e : out) {
    srows.insert(srows.end(), e.rows.begin(), e.rows.end());
    scols.insert(scols.end(), e.cols.begin(), e.cols.end());
    svals.insert(svals.end(), e.vals.begin(), e.vals.end());
    e = Entries{};
  }
  PetscCallMPI(MPI_Alltoallv(srows.data(), scount.data(), sdisp.data(), MPIU_INT, rrows.data(), rcount.data(),
                             rdisp.data(), MPIU_INT, comm));
  PetscCallMPI(MPI_Alltoallv(scols.data(), scount.data(), sdisp.data(), MPIU_INT, rcols.data(), rcount.data(),
                             rdisp.data(), MPIU_INT, comm));
  PetscCallMPI(MPI_Alltoallv(svals.data(), scount.data(), sdisp.data(), MPIU_SCALAR, rvals.data(), rcount.data(),
                             rdisp.data(), MPIU_SCALAR, comm));
  // in the order of the sending ranks, each in the order it added them
  for (size_t k = 0; k < (size_t)nr; k++) {
    if (mat) PetscCall(MatSetValue(mat, rrows[k], rcols[k], rvals[k], ADD_VALUES));
    else PetscCall(VecSetValue(vec, rrows[k], rvals[k], ADD_VALUES));
  }
  PetscFunctionReturn(0);
}
