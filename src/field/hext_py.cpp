// Scripted applied field: vortan has no script interpreter, so the option
// -hext_py stops the run; without it the term is off and adds nothing.
#include "field/field.h"
#include "util/util.h"

namespace {
const char *const kPath = "field/hext_py";
const char *const kNoInterpreter = "vortan not linked with Python interpreter. Cannot execute Python scripts!\n";

int doinit = 1;  // cleared once Hext_py_Init has run
int fieldon = 0; // never 1 in a running evaluation: the option ends the run
} // namespace

PetscErrorCode Hext_py_Init(GridData *)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "Hext_py_Init"));
  PetscBool set;
  PetscCall(OptHas("-hext_py", &set)); // a bare option counts as given
  fieldon = set ? 1 : 0;
  PetscCheck(!fieldon, PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT, "%s", kNoInterpreter);
  PetscCall(Print("Option -hext_py not found, using default value: %i (field off)\n", 0));
  PetscCall(Print("Hext_py off\n"));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_py(GridData *gdata, Vec, PetscReal *)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscBool on;
  PetscCall(TermBegin(&tr, kPath, "Hext_py", &doinit, Hext_py_Init, gdata, &fieldon, &on));
  PetscFunctionReturn(0); // only ever off: an active script ended the set-up
}

PetscErrorCode hext_f(GridData *, PetscReal, PetscReal *amp)
{
  PetscFunctionBeginUser;
  *amp = 0.0;
  SETERRQ(PETSC_COMM_SELF, PETSC_ERR_ARG_CORRUPT, "%s", kNoInterpreter);
}
