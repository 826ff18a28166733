// Serial set-up: process 0 reads and prepares the whole mesh, then the data
// are distributed to the processes.
#include "init/init.h"
#include "io/io.h"
#include "util/util.h"

PetscErrorCode SerInit(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "init/serinit", "SerInit"));
  PetscMPIInt size, rank;
  PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));

  PetscCall(InitInfo());
  PetscCall(PrintSeparator());
  PetscCall(Print("Starting single processor part\n"));

  PetscCall(ReadMesh(gdata));
  PetscCall(ReadKrn(gdata));
  PetscCall(ModifyPropSer(gdata));
  PetscCall(MagInit(gdata));
  PetscCall(FilterElements(&gdata->n_ele, &gdata->elevert, &gdata->eleprop, gdata->proptab));
  Vec none = nullptr; // no further vector to compact
  PetscCall(FilterNodes(&gdata->n_vert, &gdata->n_ele, &gdata->vertxyz, gdata->elevert, &gdata->M, &none, &none));

  // process 0 holds the whole mesh until the data are distributed
  if (rank == 0) {
    gdata->ln_vert = gdata->n_vert;
    gdata->ln_ele = gdata->n_ele;
  }

  PetscCall(RegularRefinement(gdata));
  PetscCall(Reorder(gdata));
  PetscCall(FacNB(gdata));
  PetscCall(VertProp(gdata));
  PetscCall(DistortMesh(gdata));
  PetscCall(DataMoveData(gdata));

  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
