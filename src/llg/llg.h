// LLG time integration: right-hand side, Jacobian, preconditioner, CVODE
// integrator, statistics log and iteration control.
#ifndef VORTAN_LLG_H
#define VORTAN_LLG_H

#include "gdata.h"

PetscErrorCode myTSCreatePVode(GridData *gdata);
PetscErrorCode PVodeInit(GridData *gdata);
PetscErrorCode PVodeReInit(GridData *gdata);
PetscErrorCode myTSStepPVode(GridData *gdata);
PetscErrorCode WriteLogPVodeInit(GridData *gdata);
PetscErrorCode WriteLogPVode(GridData *gdata);

PetscErrorCode Precond_Init(GridData *gdata);

PetscErrorCode CheckIterationLLG_Init(GridData *gdata);
PetscErrorCode CheckIterationLLG(GridData *gdata);

#endif
