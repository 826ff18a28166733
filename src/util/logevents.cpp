// PETSc log events of vortan, and the PETSc packages, registered once in a
// fixed order on every process. -log_view matches events across processes by
// their registration number: a package that process 0 meets first in its
// serial set-up would otherwise be numbered differently there than elsewhere,
// and the summary would mix the counts of unrelated events.
#include <cstring>

#include <petsc.h>

#include "util/util.h"

namespace {
// the events, in registration order; the field terms and the integrator's
// callbacks are timed under the names of their trace lines
const char *const kEvents[] = {"Hcubic",      "Hdemag",     "Helastic", "Hexchani",    "Hexternal",
                               "HdemagDivM",  "HdemagU1",   "HdemagBu1", "HdemagU2",  "HdemagGradU",
                               "RHSfunction", "Precond",    "PSolve",   "Jtimes",    "WriteLog"};
constexpr int kNumEvents = sizeof kEvents / sizeof kEvents[0];
PetscLogEvent ids[kNumEvents];
bool registered = false;
} // namespace

PetscErrorCode LogEventsRegister()
{
  PetscFunctionBeginUser;
  if (registered) PetscFunctionReturn(0);
  PetscCall(ISInitializePackage());
  PetscCall(VecInitializePackage());
  PetscCall(PetscSFInitializePackage());
  PetscCall(AOInitializePackage());
  PetscCall(PetscRandomInitializePackage());
  PetscCall(MatInitializePackage());
  PetscCall(PCInitializePackage());
  PetscCall(KSPInitializePackage());
  PetscCall(DMInitializePackage());
  PetscCall(SNESInitializePackage());
  PetscCall(TaoLineSearchInitializePackage());
  PetscCall(TaoInitializePackage());
  PetscClassId cls;
  PetscCall(PetscClassIdRegister("vortan", &cls));
  for (int i = 0; i < kNumEvents; i++) PetscCall(PetscLogEventRegister(kEvents[i], cls, &ids[i]));
  registered = true;
  PetscFunctionReturn(0);
}

PetscLogEvent LogEventFind(const char *name)
{
  if (!registered || !name) return -1;
  for (int i = 0; i < kNumEvents; i++)
    if (!std::strcmp(kEvents[i], name)) return ids[i];
  return -1;
}

PetscErrorCode LogEvent::Begin() const
{
  PetscFunctionBeginUser;
  if (ev >= 0) PetscCall(PetscLogEventBegin(ev, 0, 0, 0, 0));
  PetscFunctionReturn(0);
}

PetscErrorCode LogEvent::End() const
{
  PetscFunctionBeginUser;
  if (ev >= 0) PetscCall(PetscLogEventEnd(ev, 0, 0, 0, 0));
  PetscFunctionReturn(0);
}
