// Minimisation iteration control.
#include "emini/emini.h"
#include "util/util.h"

PetscErrorCode CheckIterationEmini_Init(void)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

// The grid is left untouched and its pointer never read, so null works.
PetscErrorCode CheckIterationEmini(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
