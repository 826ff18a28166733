// Bounding box of the elements of some materials, over all processes.
#include "util/util.h"

// bbox = (min x, y, z, max x, y, z) of the vertices of the elements whose
// material is in pids (a negative entry selects every element; ids 0-based).
// A box without positive width in some coordinate is an error. Collective.
PetscErrorCode calcbbox(PetscInt n_ele, const PetscInt *elevert, const PetscInt *eleprop, const PetscReal *vertxyz,
                        PetscInt n_pids, const PetscInt *pids, PetscReal *bbox)
{
  PetscFunctionBeginUser;
  Trace t;
  PetscCall(SetupBegin(&t, "util/calcbbox", "calcbbox"));
  PetscCheck(n_pids >= 1, PETSC_COMM_SELF, PETSC_ERR_ARG_OUTOFRANGE, "n_pids>=1");
  PetscCall(Print("Searching bbox for %i volumes, pid[0]=%i\n", (int)n_pids, (int)pids[0] + 1));

  PetscReal lo[ND], hi[ND];
  for (int k = 0; k < ND; k++) {
    lo[k] = 1e300;
    hi[k] = -1e300;
  }
  for (PetscInt e = 0; e < n_ele; e++) {
    for (PetscInt j = 0; j < n_pids; j++) {
      // element materials are read only for an entry that names one
      if (pids[j] >= 0) {
        PetscCheck(eleprop, PETSC_COMM_SELF, PETSC_ERR_ARG_CORRUPT, "calcbbox: material ids of the elements missing");
        if (eleprop[e] != pids[j]) continue;
      }
      for (int v = 0; v < NV; v++) {
        const PetscReal *x = vertxyz + ND * elevert[NV * e + v];
        for (int k = 0; k < ND; k++) {
          if (x[k] < lo[k]) lo[k] = x[k];
          if (x[k] > hi[k]) hi[k] = x[k];
        }
      }
    }
  }

  PetscCall(Print("bbox of volume with pid %i (0=any):\n%14s %14s   %s\n", (int)pids[0] + 1, "min", "max", "width"));
  PetscCall(MPIU_Allreduce(lo, bbox, ND, MPIU_REAL, MPI_MIN, PETSC_COMM_WORLD));
  PetscCall(MPIU_Allreduce(hi, bbox + ND, ND, MPIU_REAL, MPI_MAX, PETSC_COMM_WORLD));
  for (int k = 0; k < ND; k++) {
    PetscCall(Print("%14e %14e   %g\n", bbox[k], bbox[ND + k], bbox[ND + k] - bbox[k]));
    // every process holds the same reduced box, so all of them stop here together
    PetscCheck(bbox[ND + k] - bbox[k] > 0, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE,
               "The volume with pid %i (0=any) has no extent in %c (min %s, max %s): the material list selects "
               "no element, or all its vertices lie in one plane\n",
               (int)pids[0] + 1, "xyz"[k], FormatC("%g", bbox[k]).c_str(), FormatC("%g", bbox[ND + k]).c_str());
  }
  PetscCall(SetupEnd(&t));
  PetscFunctionReturn(0);
}
