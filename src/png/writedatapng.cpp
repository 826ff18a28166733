// First slice image (not available yet: its options end the run).
#include "png/png.h"
#include "util/util.h"

namespace {
bool doinit = true;
} // namespace

PetscErrorCode WritePNGinit(GridData *)
{
  PetscFunctionBeginUser;
  PetscCall(RefuseOption("-slice_p", "Slice images"));
  PetscFunctionReturn(0);
}

PetscErrorCode WritePNG(GridData *gdata)
{
  PetscFunctionBeginUser;
  if (doinit) {
    PetscCall(WritePNGinit(gdata));
    doinit = false;
  }
  PetscFunctionReturn(0);
}
