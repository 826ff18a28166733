// Reads the simulation name and the mesh options, then runs the reader of the
// mesh file: AVS UCD ("simname.inp", -meshtype 1) or Patran neutral
// ("simname.out", -meshtype 0).
#include <cstring>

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
  // checked before the first file is made, against the longest name the run makes
  PetscCheck(strlen(gdata->simname) + kLongestFileSuffix <= 255, PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT,
             "Value of option -simName too long: at most %d characters, so that every file name of the run fits "
             "into 255!\n",
             (int)(255 - kLongestFileSuffix));
  PetscCall(RunLock(gdata->simname));

  PetscInt meshtype;
  PetscCall(OptInt("-meshtype", 1, &meshtype));
  PetscCall(OptInt("-inp", 1, &gdata->inp, nullptr, OptBetween(0, kMaxInp)));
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
