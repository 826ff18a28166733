// Readers of the mesh, material and restart files; writers of output sets,
// the mesh file and the logs.
#ifndef VORTAN_IO_H
#define VORTAN_IO_H

#include "gdata.h"

PetscErrorCode ReadMesh(GridData *gdata);
// Fresh read of the mesh part (when vertxyz is null) or check read against the
// mesh in memory; with a vector and col > 0 also node-data columns col..col+2.
PetscErrorCode ReadINP(GridData *gdata, const char *filename, Vec v, PetscInt col);
PetscErrorCode ReadPatran(GridData *gdata);
PetscErrorCode ReadKrn(GridData *gdata);

PetscErrorCode WriteSet(GridData *gdata);
PetscErrorCode WriteAVS(GridData *gdata);
PetscErrorCode WriteFEMAVS(GridData *gdata);

PetscErrorCode WriteLog(GridData *gdata);
PetscErrorCode WriteLogData(GridData *gdata);
PetscErrorCode WriteLogInit(GridData *gdata);
PetscErrorCode Vec3VolAvg(Vec v, PetscReal avg[3]);

PetscErrorCode WriteLogPid(GridData *gdata);
PetscErrorCode WriteLogPidInit(GridData *gdata);

PetscErrorCode WriteDat(GridData *gdata);
PetscErrorCode WriteDatInit(GridData *gdata);

#endif
