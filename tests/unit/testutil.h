// Small helpers shared by the unit tests.
#ifndef VORTAN_TESTUTIL_H
#define VORTAN_TESTUTIL_H

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <petscmat.h>

inline int Rank()
{
  PetscMPIInt r;
  MPI_Comm_rank(PETSC_COMM_WORLD, &r);
  return r;
}

inline int Size()
{
  PetscMPIInt s;
  MPI_Comm_size(PETSC_COMM_WORLD, &s);
  return s;
}

// Runs f with PETSc's error printing switched off and returns its status.
template <class F> PetscErrorCode Quietly(F f)
{
  PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
  PetscErrorCode rc = f();
  PetscPopErrorHandler();
  return rc;
}

// Runs f with PETSc's error output and the console silenced; returns its code,
// the console text in *out and the error message in *msg (each when given).
inline PetscErrorCode QuietCall(const std::function<PetscErrorCode()> &f, std::string *out = nullptr,
                                std::string *msg = nullptr)
{
  PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
  testing::internal::CaptureStdout();
  PetscErrorCode rc = f();
  std::string s = testing::internal::GetCapturedStdout();
  PetscPopErrorHandler();
  if (out) *out = s;
  if (msg) {
    const char *text;
    char *specific = nullptr;
    PetscErrorMessage(rc, &text, &specific);
    *msg = specific ? specific : "";
  }
  return rc;
}

// The local entries of A x (x of A's column layout).
inline std::vector<double> MatApply(Mat A, Vec x)
{
  Vec y;
  MatCreateVecs(A, NULL, &y);
  MatMult(A, x, y);
  PetscInt n;
  VecGetLocalSize(y, &n);
  const PetscScalar *a;
  VecGetArrayRead(y, &a);
  std::vector<double> out(a, a + n);
  VecRestoreArrayRead(y, &a);
  VecDestroy(&y);
  return out;
}

// The local row sums of A.
inline std::vector<double> MatRowSums(Mat A)
{
  Vec x;
  MatCreateVecs(A, &x, NULL);
  VecSet(x, 1.0);
  std::vector<double> out = MatApply(A, x);
  VecDestroy(&x);
  return out;
}

#endif
