// Creates the magnetisation vector M and gives it its initial value, for all
// vertices by one mode or per material by one mode each (-init_mag, with the
// parameters -init_vortanm).
#include "init/init.h"
#include "util/util.h"

// Creates M (3 components per vertex, the vertices held by this process) and
// sets it through MagSet. Collective.
PetscErrorCode MagInit(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "init/maginit", "MagInit"));
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  const PetscInt n_prop = gdata->n_prop;

  PetscCall(Print("Creating Vec M for %i nodes\n", (int)gdata->n_vert));
  PetscCall(SyncPrint("<%i>local nodes: %i  n_prop: %i\n", (int)rank, (int)gdata->ln_vert, (int)n_prop));
  PetscCall(SyncFlush());

  PetscCall(VecDestroy(&gdata->M));
  PetscCall(VertexVecCreate(gdata->ln_vert, &gdata->M));
  PetscCall(VecSet(gdata->M, 0.0));

  // one mode and parameter per material, preset to mode 3 and parameter 0
  const PetscInt nbuf = n_prop > 0 ? n_prop : 1;
  PetscInt *mode = nullptr, cnt;
  PetscReal *par = nullptr;
  PetscBool set;
  ScopedFree<PetscInt> fmode{&mode};
  ScopedFree<PetscReal> fpar{&par};
  PetscCall(PetscMalloc1(nbuf, &mode));
  PetscCall(PetscMalloc1(nbuf, &par));
  for (PetscInt p = 0; p < nbuf; p++) {
    mode[p] = 3;
    par[p] = 0.0;
  }

  PetscCall(OptIntArray("-init_mag", mode, n_prop, &cnt, &set));
  if (!set) {
    PetscCall(Print("Option -init_mag not found, using default value: %i\n", (int)mode[0]));
    cnt = 0;
  }
  if (cnt > 1) {
    PetscCheck(cnt == n_prop, PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP,
               "Wrong number of values for option -init_mag! %i != %i\n", (int)cnt, (int)n_prop);
    PetscInt pcnt;
    PetscCall(OptRealArray("-init_vortanm", par, n_prop, &pcnt, &set));
    if (!set) PetscCall(Print("Option -init_vortanm not found, using default value %g for all volumes\n", (double)par[0]));
    PetscCheck(!set || pcnt == n_prop, PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP,
               "Wrong number of values for option -init_vortanm! %i != %i\n", (int)pcnt, (int)n_prop);
    for (PetscInt p = 0; p < n_prop; p++) PetscCall(MagSet(p, mode[p], par[p], gdata));
  } else {
    PetscCall(OptReal("-init_vortanm", 0.0, &par[0]));
    PetscCall(MagSet(-1, mode[0], par[0], gdata));
  }

  PetscCall(PetscFree(mode));
  PetscCall(PetscFree(par));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
