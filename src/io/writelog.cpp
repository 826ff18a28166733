// Main log and volume average.
#include "io/io.h"
#include "util/util.h"

PetscErrorCode WriteLog(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode WriteLogData(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode WriteLogInit(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode Vec3VolAvg(Vec, PetscReal[3])
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
