// Frees the arrays that only the set-up needs.
#include "init/init.h"
#include "util/util.h"

namespace {
PetscErrorCode FreeIfSet(PetscInt **p)
{
  PetscFunctionBeginUser;
  if (*p) PetscCall(PetscFree(*p));
  *p = nullptr;
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode DataDestroyInit(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "init/destroyinit", "DataDestroyInit"));
  PetscMPIInt size;
  PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));
  PetscCall(FreeIfSet(&gdata->bndfacvert));
  PetscCall(FreeIfSet(&gdata->vertbndg2bnd));
  // with one process elevertall is elevert itself, which stays
  if (size > 1) PetscCall(FreeIfSet(&gdata->elevertall));
  else gdata->elevertall = nullptr;
  PetscCall(FreeIfSet(&gdata->vertxadj));
  PetscCall(FreeIfSet(&gdata->vertadjncy));
  PetscCall(FreeIfSet(&gdata->elexadj));
  PetscCall(FreeIfSet(&gdata->eleadjncy));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
