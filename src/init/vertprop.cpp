// The material of each vertex: of the elements that contain a vertex, the one
// whose material has the largest Js gives the vertex its material (the first
// such element in element order on a tie).
#include "init/init.h"
#include "util/util.h"

// Allocates and fills vertprop on process 0 (the other processes hold no mesh
// during the serial set-up). A vertex of no element gets material 0.
PetscErrorCode VertProp(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "init/vertprop", "VertProp"));
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  if (rank != 0) {
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }
  const PetscInt n_vert = gdata->n_vert, n_prop = gdata->n_prop;
  PetscCall(PetscFree(gdata->vertprop));
  PetscCall(PetscMalloc1(n_vert, &gdata->vertprop));
  PetscInt *vp = gdata->vertprop;
  for (PetscInt v = 0; v < n_vert; v++) vp[v] = -1;

  auto js = [gdata](PetscInt p) { return gdata->proptab[NP * p + PROP_JS]; };
  for (PetscInt e = 0; e < gdata->n_ele; e++) {
    const PetscInt p = gdata->eleprop[e];
    PetscCheck(p >= 0 && p < n_prop, PETSC_COMM_SELF, PETSC_ERR_ARG_OUTOFRANGE,
               "Element %i has material id %i outside 1..%i!\n", (int)e + 1, (int)p + 1, (int)n_prop);
    for (int k = 0; k < NV; k++) {
      const PetscInt v = gdata->elevert[NV * e + k];
      PetscCheck(v >= 0 && v < n_vert, PETSC_COMM_SELF, PETSC_ERR_ARG_OUTOFRANGE,
                 "Element %i has vertex id %i outside 1..%i!\n", (int)e + 1, (int)v + 1, (int)n_vert);
      if (vp[v] < 0 || js(p) > js(vp[v])) vp[v] = p;
    }
  }

  PetscInt *cnt;
  PetscCall(PetscCalloc1(n_prop > 0 ? n_prop : 1, &cnt));
  for (PetscInt v = 0; v < n_vert; v++) {
    if (vp[v] < 0) {
      PetscCall(Print("Warning: node %i unused\n", (int)v));
      vp[v] = 0;
    }
    PetscCheck(vp[v] < n_prop, PETSC_COMM_SELF, PETSC_ERR_PLIB, "gdata->vertprop[i]<gdata->n_prop");
    cnt[vp[v]]++;
  }
  PetscCall(Info("   pid |   n_vert\n"));
  PetscCall(Info("-----------------\n"));
  for (PetscInt p = 0; p < n_prop; p++) PetscCall(Info("%6i | %8i\n", (int)p, (int)cnt[p]));
  PetscCall(PetscFree(cnt));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
