// Run set-up: serial and parallel set-up stages, mesh preparation,
// partitioning and renumbering, initial magnetisation, volumes.
#ifndef VORTAN_INIT_H
#define VORTAN_INIT_H

#include "gdata.h"

PetscErrorCode SerInit(GridData *gdata);
PetscErrorCode ParInit(GridData *gdata);
PetscErrorCode InitInfo(void);
PetscErrorCode DataDestroyInit(GridData *gdata);

PetscErrorCode MagInit(GridData *gdata);
PetscErrorCode MagSet(PetscInt pid, PetscInt init_mag, PetscReal par, GridData *gdata);

PetscErrorCode FilterElements(PetscInt *n_ele, PetscInt **elevert, PetscInt **eleprop, const PetscReal *proptab);
PetscErrorCode FilterNodes(PetscInt *n_vert, PetscInt *n_ele, PetscReal **vertxyz, PetscInt *elevert, Vec *v1, Vec *v2,
                           Vec *v3);
PetscErrorCode RegularRefinement(GridData *gdata);

PetscErrorCode Reorder(GridData *gdata);
PetscErrorCode TrivialPartitioning(GridData *gdata);
PetscErrorCode OptimizeBandwidth(GridData *gdata);
PetscErrorCode DataPartitionElementsSer(GridData *gdata);
PetscErrorCode MetisPartition(GridData *gdata, PetscInt parts);
PetscErrorCode CheckPartition(GridData *gdata, PetscInt parts);
// Renumbers vertices and elements: new vertex k = old vertex vperm[k], new element k = old element eperm[k].
PetscErrorCode PermuteData(GridData *gdata, const PetscInt *vperm, const PetscInt *eperm);
PetscErrorCode DataMoveData(GridData *gdata);

PetscErrorCode FacNB(GridData *gdata);
PetscErrorCode VertProp(GridData *gdata);
// qsort comparator of two face indices by their vertex triples (valid while FacNB runs).
int CompareFaces(const void *f1, const void *f2);

PetscErrorCode EleVertVol(GridData *gdata);

PetscErrorCode DistortMesh(GridData *gdata);
PetscErrorCode ModifyPropSer(GridData *gdata);
PetscErrorCode ModifyPropPar(GridData *gdata);

#endif
