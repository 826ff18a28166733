// Magnetoelastic field (not available yet: its option ends the run).
#include "field/field.h"
#include "util/util.h"

namespace {
bool doinit = true;
} // namespace

PetscErrorCode Helastic_Init(GridData *)
{
  PetscFunctionBeginUser;
  PetscCall(RefuseOption("-helastic_propfile", "The magnetoelastic field"));
  PetscFunctionReturn(0);
}

// Leaves the vector untouched; the option check runs until it has once succeeded.
PetscErrorCode Helastic(GridData *gdata, Vec)
{
  PetscFunctionBeginUser;
  if (doinit) {
    PetscCall(Helastic_Init(gdata));
    // Not reached when the check fails, as PetscCall returns first.
    doinit = false;
  }
  PetscFunctionReturn(0);
}

// Sets E to zero whether or not Helastic has run.
PetscErrorCode Helastic_Energy(GridData *, Vec, PetscReal *E)
{
  PetscFunctionBeginUser;
  *E = 0.0;
  PetscFunctionReturn(0);
}
