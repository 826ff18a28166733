// Second slice image: the magnetisation on the plane through -slice2_p
// perpendicular to -slice2_n, drawn by the code of the first slice with its
// own options, state and file names (simname_2.NNNN.c.png).
#include "png/png.h"
#include "util/util.h"

namespace {
Slice slice{"png/writedatapng2", "WritePNG2init", "WritePNG2", "slice2", "%s_2.%04i.%i.png"};
} // namespace

PetscErrorCode WritePNG2init(GridData *gdata)
{
  PetscFunctionBeginUser;
  PetscCall(SliceInit(gdata, &slice));
  PetscFunctionReturn(0);
}

PetscErrorCode WritePNG2(GridData *gdata)
{
  PetscFunctionBeginUser;
  PetscCall(SliceDraw(gdata, &slice));
  PetscFunctionReturn(0);
}
