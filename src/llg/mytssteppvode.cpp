// One call of the integrator.
#include "llg/llg.h"
#include "util/util.h"

PetscErrorCode myTSStepPVode(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
