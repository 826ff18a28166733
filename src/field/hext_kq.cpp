// Gap field of a recording head (not available yet: its option ends the run).
#include "field/field.h"
#include "util/util.h"

namespace {
bool doinit = true;
} // namespace

PetscErrorCode Hext_kq_Init(GridData *)
{
  PetscFunctionBeginUser;
  PetscCall(RefuseOption("-hext_kq", "The gap field of a write head"));
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_kq(GridData *gdata, Vec, PetscReal *)
{
  PetscFunctionBeginUser;
  if (doinit) {
    PetscCall(Hext_kq_Init(gdata));
    doinit = false;
  }
  PetscFunctionReturn(0);
}
