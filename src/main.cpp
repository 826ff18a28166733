// Program entry: initialises PETSc with the options file "allopt.txt", runs
// the serial and parallel set-up and the solution loop.
#include "gdata.h"
#include "init/init.h"
#include "solve.h"
#include "util/util.h"

static const char help[] = "vortan - parallel micromagnetics package\n";

static PetscErrorCode RunMain()
{
  PetscFunctionBeginUser;
  GridData gdata{};  // null pointers and zero counts mean "not set yet"
  PetscLogDouble t0, t1;

  PetscCall(Print(">> %s::%s\n", "main", "main"));
  PetscCall(WallTime(&t0));
  PetscCall(PrintSeparator());
  PetscCall(Print("\nvortan version %s build %s\n", VORTAN_VERSION, VORTAN_BUILD));

  // Heap checking is switched on with -malloc_debug; PETSc offers no safe
  // runtime switch, so the set-up and the loop are checked alike.
  PetscCall(SerInit(&gdata));
  PetscCall(HeapCheck());
  PetscCall(ParInit(&gdata));
  PetscCall(HeapCheck());

  PetscCall(Solve(&gdata));

  PetscCall(WallTime(&t1));
  PetscCall(Print("<< %s::%s took %g s = %g h\n", "main", "main", (double)(t1 - t0), (double)(t1 - t0) / 3600.0));
  PetscFunctionReturn(0);
}

int main(int argc, char **argv)
{
  PetscErrorCode ierr = PetscInitialize(&argc, &argv, "allopt.txt", help);
  if (ierr) return (int)ierr;
  PetscCallAbort(PETSC_COMM_WORLD, LogEventsRegister());
  // A failure anywhere aborts all processes with the error class as status.
  PetscCallAbort(PETSC_COMM_WORLD, RunMain());
  PetscFinalize();
  return 0;
}
