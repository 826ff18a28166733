// Field confined to a box (not available yet: its option ends the run).
#include "field/field.h"
#include "util/util.h"

namespace {
bool doinit = true;
} // namespace

PetscErrorCode Hext_cu_Init(GridData *)
{
  PetscFunctionBeginUser;
  PetscCall(RefuseOption("-hext_cu", "The box field"));
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_cu(GridData *gdata, Vec, PetscReal *)
{
  PetscFunctionBeginUser;
  if (doinit) {
    PetscCall(Hext_cu_Init(gdata));
    doinit = false;
  }
  PetscFunctionReturn(0);
}
