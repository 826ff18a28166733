// The solution loop and its stop test.
#ifndef VORTAN_SOLVE_H
#define VORTAN_SOLVE_H

#include "gdata.h"

PetscErrorCode Solve(GridData *gdata);
// Stop test: 1 = continue, 0 = stop; a failure is returned as an error status.
PetscErrorCode keepsolving(GridData *gdata, PetscBool *cont);

#endif
