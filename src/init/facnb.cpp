// Faces, boundary faces and boundary vertices.
#include "init/init.h"
#include "util/util.h"

PetscErrorCode FacNB(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
