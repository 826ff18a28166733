// Element and vertex volumes, orientation and the mesh report.
#include "init/init.h"
#include "util/util.h"

PetscErrorCode EleVertVol(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
