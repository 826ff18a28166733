// Applied-field tables.
#include "field/field.h"
#include "util/util.h"

PetscErrorCode readht(FILE *, PetscReal **, PetscInt)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode read_hstep_file(FILE *, PetscReal **, PetscInt)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscErrorCode readxy(FILE *, PetscInt, PetscInt, PetscInt *, PetscReal **)
{
  PetscFunctionBeginUser;
  PetscFunctionReturn(0);
}

PetscReal getscalf(const PetscReal *, PetscReal) { return 0.0; }
PetscReal get_scalf_hstep(const PetscReal *, PetscReal) { return 0.0; }
