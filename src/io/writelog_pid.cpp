// Per-material logs (not available yet: its options end the run).
#include "io/io.h"
#include "util/util.h"

namespace {
bool doinit = true;
} // namespace

PetscErrorCode WriteLogPidInit(GridData *)
{
  PetscFunctionBeginUser;
  PetscCall(RefuseOption("-logpid", "Per-material logs"));
  PetscFunctionReturn(0);
}

PetscErrorCode WriteLogPid(GridData *gdata)
{
  PetscFunctionBeginUser;
  if (doinit) {
    PetscCall(WriteLogPidInit(gdata));
    doinit = false;
  }
  PetscFunctionReturn(0);
}
