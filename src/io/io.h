// Readers of the mesh, material and restart files; writers of output sets,
// the mesh file and the logs.
#ifndef VORTAN_IO_H
#define VORTAN_IO_H

#include <cstdio>

#include "gdata.h"

struct TextBuf;

PetscErrorCode ReadMesh(GridData *gdata);
// Fresh read of the mesh part (when vertxyz is null) or check read against the
// mesh in memory; with a vector and col > 0 also node-data columns col..col+2.
PetscErrorCode ReadINP(GridData *gdata, const char *filename, Vec v, PetscInt col);
PetscErrorCode ReadPatran(GridData *gdata);
PetscErrorCode ReadKrn(GridData *gdata);

PetscErrorCode WriteSet(GridData *gdata);
PetscErrorCode WriteAVS(GridData *gdata);
PetscErrorCode WriteFEMAVS(GridData *gdata);
// Read access to the local array of a vector of local size nloc; a null
// vector reads as zeros (a field term that is off, or an empty mesh).
struct VecRead {
  Vec v = nullptr;
  const PetscScalar *a = nullptr;
  PetscReal at(PetscInt i) const { return a ? a[i] : 0.0; }
};
PetscErrorCode VecReadBegin(Vec v, PetscInt nloc, VecRead *r);
PetscErrorCode VecReadEnd(VecRead *r);
// Shared by the AVS UCD writers: the buffer capacity of this process for
// lines of at most linemax characters; the header, node coordinates and cells;
// a size line and the labels of n scalar components.
size_t AVSBufSize(const GridData *gdata, size_t linemax);
PetscErrorCode WriteAVSMesh(GridData *gdata, FILE *fp, int nnode, int ncell, TextBuf *b);
PetscErrorCode WriteAVSLabels(FILE *fp, int n, const char *const *labels);

PetscErrorCode WriteLog(GridData *gdata);
PetscErrorCode WriteLogData(GridData *gdata);
PetscErrorCode WriteLogInit(GridData *gdata);
PetscErrorCode Vec3VolAvg(Vec v, PetscReal avg[3]);

PetscErrorCode WriteLogPid(GridData *gdata);
PetscErrorCode WriteLogPidInit(GridData *gdata);

PetscErrorCode WriteDat(GridData *gdata);
PetscErrorCode WriteDatInit(GridData *gdata);

#endif
