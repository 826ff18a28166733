// Small helpers shared by the unit tests.
#ifndef VORTAN_TESTUTIL_H
#define VORTAN_TESTUTIL_H

#include <petscsys.h>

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

#endif
