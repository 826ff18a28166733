// Reads the mesh options and runs the mesh reader.
#include "io/io.h"
#include "util/util.h"

PetscErrorCode ReadMesh(GridData *)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}
