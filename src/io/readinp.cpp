// AVS UCD mesh and restart reader.
#include "io/io.h"
#include "util/util.h"

PetscErrorCode ReadINP(GridData *, const char *, Vec, PetscInt)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
