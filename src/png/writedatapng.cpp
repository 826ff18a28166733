// First slice image.
#include "png/png.h"
#include "util/util.h"

PetscErrorCode WritePNGinit(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode WritePNG(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
