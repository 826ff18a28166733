// LLG iteration control.
#include "io/io.h"
#include "llg/llg.h"
#include "util/util.h"

namespace {
bool firstcall = true; // the first call writes the log line of the initial state
} // namespace

PetscErrorCode CheckIterationLLG_Init(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

// Until the equilibrium test and the output triggers are built, the control
// only writes the first log line, which the stop test's averages rely on.
PetscErrorCode CheckIterationLLG(GridData *gdata)
{
  PetscFunctionBeginUser;
  if (firstcall) {
    firstcall = false;
    PetscCall(WriteLog(gdata));
  }
  PetscFunctionReturn(0);
}
