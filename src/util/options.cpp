// Option lookups with the system's "not found, using default value" lines.
#include <cmath>
#include <cstring>

#include "util/util.h"

namespace {
// An option present without a value is an error (64); absent options are fine.
PetscErrorCode CheckHasValue(const char *name, PetscBool *present)
{
  PetscFunctionBeginUser;
  char buf[8];
  PetscBool set = PETSC_FALSE;
  buf[0] = '\0';
  PetscCall(PetscOptionsHasName(NULL, NULL, name, present));
  if (*present) {
    PetscCall(PetscOptionsGetString(NULL, NULL, name, buf, sizeof buf, &set));
    PetscCheck(set && buf[0] != '\0', PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT, "Option %s needs a value!\n", name);
  }
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode OptInt(const char *name, PetscInt def, PetscInt *val, PetscBool *set)
{
  PetscFunctionBeginUser;
  PetscBool present;
  PetscCall(CheckHasValue(name, &present));
  *val = def;
  if (present) PetscCall(PetscOptionsGetInt(NULL, NULL, name, val, &present));
  if (!present) {
    *val = def;
    PetscCall(Print("Option %s not found, using default value: %i\n", name, (int)def));
  }
  if (set) *set = present;
  PetscFunctionReturn(0);
}

PetscErrorCode OptReal(const char *name, PetscReal def, PetscReal *val, PetscBool *set)
{
  PetscFunctionBeginUser;
  PetscBool present;
  PetscCall(CheckHasValue(name, &present));
  *val = def;
  if (present) PetscCall(PetscOptionsGetReal(NULL, NULL, name, val, &present));
  if (!present) {
    *val = def;
    PetscCall(Print("Option %s not found, using default value: %g\n", name, (double)def));
  }
  if (set) *set = present;
  PetscFunctionReturn(0);
}

PetscErrorCode OptString(const char *name, const char *def, char *val, size_t len, PetscBool *set)
{
  PetscFunctionBeginUser;
  PetscBool present;
  PetscCall(CheckHasValue(name, &present));
  if (present) {
    char *buf;
    // read into a buffer one larger than allowed, so that truncation is caught
    PetscCall(PetscMalloc1(len + 1, &buf));
    PetscCall(PetscOptionsGetString(NULL, NULL, name, buf, len + 1, &present));
    PetscCheck(strlen(buf) < len, PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT, "Value of option %s too long!\n", name);
    strcpy(val, buf);
    PetscCall(PetscFree(buf));
  }
  if (!present) {
    PetscCheck(strlen(def) < len, PETSC_COMM_SELF, PETSC_ERR_ARG_SIZ, "default of %s too long", name);
    strcpy(val, def);
    PetscCall(Print("Option %s not found, using default value: %s\n", name, def));
  }
  if (set) *set = present;
  PetscFunctionReturn(0);
}

PetscErrorCode OptRealArray(const char *name, PetscReal *vals, PetscInt max, PetscInt *n, PetscBool *set)
{
  PetscFunctionBeginUser;
  PetscBool present;
  PetscCall(CheckHasValue(name, &present));
  *n = 0;
  if (present) {
    // one slot more than allowed: too many values read as max+1
    PetscReal *buf;
    PetscInt cnt = max + 1;
    PetscCall(PetscMalloc1(max + 1, &buf));
    PetscCall(PetscOptionsGetRealArray(NULL, NULL, name, buf, &cnt, &present));
    for (PetscInt i = 0; i < PetscMin(cnt, max); i++) vals[i] = buf[i];
    *n = cnt;
    PetscCall(PetscFree(buf));
  }
  *set = present;
  PetscFunctionReturn(0);
}

PetscErrorCode OptIntArray(const char *name, PetscInt *vals, PetscInt max, PetscInt *n, PetscBool *set)
{
  PetscFunctionBeginUser;
  PetscBool present;
  PetscCall(CheckHasValue(name, &present));
  *n = 0;
  if (present) {
    PetscInt *buf;
    PetscInt cnt = max + 1;
    PetscCall(PetscMalloc1(max + 1, &buf));
    PetscCall(PetscOptionsGetIntArray(NULL, NULL, name, buf, &cnt, &present));
    for (PetscInt i = 0; i < PetscMin(cnt, max); i++) vals[i] = buf[i];
    *n = cnt;
    PetscCall(PetscFree(buf));
  }
  *set = present;
  PetscFunctionReturn(0);
}

PetscErrorCode OptHas(const char *name, PetscBool *set)
{
  PetscFunctionBeginUser;
  PetscCall(PetscOptionsHasName(NULL, NULL, name, set));
  PetscFunctionReturn(0);
}

PetscErrorCode OptDefault(const char *name, const char *value)
{
  PetscFunctionBeginUser;
  PetscBool set;
  PetscCall(PetscOptionsHasName(NULL, NULL, name, &set));
  if (!set) {
    PetscCall(PetscOptionsSetValue(NULL, name, value));
    PetscCall(Print("Option %s not found, using default value %s!\n", name, value));
  }
  PetscFunctionReturn(0);
}

PetscBool OptProfile()
{
  PetscBool set = PETSC_FALSE;
  if (PetscOptionsHasName(NULL, NULL, "-profile", &set)) return PETSC_FALSE;
  return set;
}

PetscErrorCode RefuseOption(const char *name, const char *what)
{
  PetscFunctionBeginUser;
  PetscBool set;
  char val[64] = "";
  PetscCall(PetscOptionsHasName(NULL, NULL, name, &set));
  if (set) PetscCall(PetscOptionsGetString(NULL, NULL, name, val, sizeof val, NULL));
  PetscCheck(!set || strcmp(val, "0") == 0, PETSC_COMM_WORLD, PETSC_ERR_SUP,
             "Not yet implemented!\n%s (option %s) is not available in this version of vortan.\n", what, name);
  PetscFunctionReturn(0);
}

PetscErrorCode OptFieldSwitch(const char *name, int *fieldon)
{
  PetscFunctionBeginUser;
  PetscBool has;
  PetscCall(OptHas(name, &has));
  *fieldon = 0;
  if (!has) {
    PetscCall(Print("Option %s not found, using default value: %i (field off)\n", name, 0));
    PetscFunctionReturn(0);
  }
  PetscInt v;
  PetscCall(OptInt(name, 0, &v)); // present: checked and read, nothing printed
  *fieldon = v != 0;
  PetscFunctionReturn(0);
}

PetscErrorCode OptRealOr(const char *name, PetscReal def, PetscReal *val)
{
  PetscFunctionBeginUser;
  PetscBool has;
  PetscCall(OptHas(name, &has));
  *val = def;
  if (!has) {
    PetscCall(Print("Option %s not found. Using default value %g\n", name, (double)def));
    PetscFunctionReturn(0);
  }
  PetscCall(OptReal(name, def, val)); // present: checked and read, nothing printed
  PetscCheck(std::isfinite(*val), PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT, "Option %s needs a finite value!\n", name);
  PetscFunctionReturn(0);
}
