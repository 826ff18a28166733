// Second slice image.
#include "png/png.h"
#include "util/util.h"

PetscErrorCode WritePNG2init(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode WritePNG2(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
