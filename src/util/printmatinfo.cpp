// Matrix statistics under -info.
#include "util/util.h"

PetscErrorCode PrintMatInfo(Mat, MatInfoKind)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode PrintMatInfoAll(Mat)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
