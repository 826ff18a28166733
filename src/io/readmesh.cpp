// Reads the simulation name and the mesh options, then runs the reader of the
// mesh file: AVS UCD ("simname.inp", -meshtype 1) or Patran neutral
// ("simname.out", -meshtype 0).
#include "io/io.h"
#include "util/util.h"

PetscErrorCode ReadMesh(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "io/readmesh", "ReadMesh"));

  PetscBool set;
  PetscCall(OptHas("-simName", &set));
  PetscCheck(set, PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT, "Option -simName not found!\n");
  // an empty or over-long name is an error, never a truncated file name
  PetscCall(OptString("-simName", "", gdata->simname, sizeof gdata->simname, &set));

  PetscInt meshtype;
  PetscCall(OptInt("-meshtype", 1, &meshtype));
  PetscCall(OptInt("-inp", 1, &gdata->inp, nullptr, OptBetween(0, kMaxSetNumber)));
  PetscCallMPI(MPI_Bcast(&gdata->inp, 1, MPIU_INT, 0, PETSC_COMM_WORLD));

  gdata->vertxyz = nullptr;
  gdata->elevert = nullptr;

  if (meshtype == 0) {
    PetscCall(ReadPatran(gdata));
  } else if (meshtype == 1) {
    std::string name;
    PetscCall(FileName(&name, "%s.inp", gdata->simname));
    PetscCall(ReadINP(gdata, name.c_str(), nullptr, 0));
  } else {
    SETERRQ(PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE, "-meshtype has illegal value!\n");
  }

  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
