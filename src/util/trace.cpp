// Trace and timing lines of set-up and per-step operations, and the heap check.
#include "util/util.h"

#ifndef VORTAN_VERSION
// Fallback for a build that defines no version, so that the trace lines below still have a string
// to print.
#define VORTAN_VERSION "unknown"
#endif

PetscErrorCode WallTime(PetscLogDouble *t)
{
  PetscFunctionBeginUser;
  PetscCall(PetscTime(t));
  PetscFunctionReturn(0);
}

PetscErrorCode HeapCheck()
{
  PetscFunctionBeginUser;
  PetscCall(PetscMallocValidate(__LINE__, PETSC_FUNCTION_NAME, __FILE__));
  PetscFunctionReturn(0);
}

PetscErrorCode SetupBegin(Trace *t, const char *path, const char *name)
{
  PetscFunctionBeginUser;
  // Only the pointers are kept, so both strings must live until the matching end call; literals
  // do.
  t->path = path;
  t->name = name;
  PetscCall(Print("\n>> %s::%s\n", path, name));
  PetscCall(Info("%s: vortan %s\n", path, VORTAN_VERSION));
  // Read last, so that the printing above is not counted in the step's time.
  PetscCall(PetscTime(&t->t0));
  PetscFunctionReturn(0);
}

PetscErrorCode SetupEnd(const Trace *t)
{
  PetscFunctionBeginUser;
  PetscLogDouble t1;
  // Read before the heap check, whose cost therefore stays out of the reported time.
  PetscCall(PetscTime(&t1));
  PetscCall(Print("<< %s::%s took %g s\n\n", t->path, t->name, (double)(t1 - t->t0)));
  PetscCall(HeapCheck());
  PetscFunctionReturn(0);
}

PetscErrorCode StepBegin(Trace *t, const char *path, const char *name)
{
  PetscFunctionBeginUser;
  t->path = path;
  t->name = name;
  PetscCall(Info("%s\n", path));
  PetscCall(Info("%s: vortan %s\n", path, VORTAN_VERSION));
  // -1 means no event has this name; the begin and end calls are then both skipped, so they stay
  // paired.
  t->ev = LogEventFind(name);
  if (t->ev >= 0) PetscCall(PetscLogEventBegin(t->ev, 0, 0, 0, 0));
  PetscCall(PetscTime(&t->t0));
  PetscFunctionReturn(0);
}

PetscErrorCode StepEnd(const Trace *t)
{
  PetscFunctionBeginUser;
  PetscLogDouble t1;
  PetscCall(PetscTime(&t1));
  if (t->ev >= 0) PetscCall(PetscLogEventEnd(t->ev, 0, 0, 0, 0));
  if (OptProfile()) PetscCall(Print("%s::%s took %g s\n", t->path, t->name, (double)(t1 - t->t0)));
  else PetscCall(Info("took %g s\n", (double)(t1 - t->t0)));
  PetscFunctionReturn(0);
}

PetscErrorCode StepEndInfo(const Trace *t)
{
  PetscFunctionBeginUser;
  PetscLogDouble t1;
  PetscCall(PetscTime(&t1));
  // Closes the event StepBegin opened, so each StepBegin needs either this or StepEnd, not both.
  if (t->ev >= 0) PetscCall(PetscLogEventEnd(t->ev, 0, 0, 0, 0));
  PetscCall(Info("took %g s\n\n", (double)(t1 - t->t0)));
  PetscFunctionReturn(0);
}
