// Energy minimisation with Tao and its iteration control.
#ifndef VORTAN_EMINI_H
#define VORTAN_EMINI_H

#include "gdata.h"

PetscErrorCode myTSCreateEmini(GridData *gdata);
PetscErrorCode EminiSolve(GridData *gdata);
PetscErrorCode CheckIterationEmini_Init(void);
PetscErrorCode CheckIterationEmini(GridData *gdata);

#endif
