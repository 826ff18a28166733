// Second slice image (not available yet: its options end the run).
#include "png/png.h"
#include "util/util.h"

namespace {
bool doinit = true;
} // namespace

PetscErrorCode WritePNG2init(GridData *)
{
  PetscFunctionBeginUser;
  PetscCall(RefuseOption("-slice2_p", "Slice images"));
  PetscFunctionReturn(0);
}

PetscErrorCode WritePNG2(GridData *gdata)
{
  PetscFunctionBeginUser;
  if (doinit) {
    PetscCall(WritePNG2init(gdata));
    doinit = false;
  }
  PetscFunctionReturn(0);
}
