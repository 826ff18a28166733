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

#endif
