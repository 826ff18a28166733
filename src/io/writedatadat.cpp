// Sampling line (not available yet: its options end the run).
#include "io/io.h"
#include "util/util.h"

namespace {
bool doinit = true;
} // namespace

PetscErrorCode WriteDatInit(GridData *)
{
  PetscFunctionBeginUser;
  PetscCall(RefuseOption("-line_p", "The sampling line"));
  PetscCall(RefuseOption("-line_v", "The sampling line"));
  PetscFunctionReturn(0);
}

PetscErrorCode WriteDat(GridData *gdata)
{
  PetscFunctionBeginUser;
  if (doinit) {
    PetscCall(WriteDatInit(gdata));
    doinit = false;
  }
  PetscFunctionReturn(0);
}
