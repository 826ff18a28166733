// Scripted applied field: vortan has no script interpreter, so the option
// -hext_py stops the run; without it the term is off and adds nothing.
#include "field/field.h"
#include "util/util.h"

namespace {
bool doinit = true;
} // namespace

PetscErrorCode Hext_py_Init(GridData *)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "field/hext_py", "Hext_py_Init"));
  PetscBool set;
  PetscCall(OptHas("-hext_py", &set));
  PetscCheck(!set, PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT,
             "vortan not linked with Python interpreter. Cannot execute Python scripts!\n");
  PetscCall(Print("Option -hext_py not found, using default value: %i (field off)\n", 0));
  PetscCall(Print("Hext_py off\n"));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_py(GridData *gdata, Vec, PetscReal *)
{
  PetscFunctionBeginUser;
  if (doinit) {
    PetscCall(Hext_py_Init(gdata));
    doinit = false;
  }
  PetscFunctionReturn(0);
}
