// Program entry: initialises PETSc with the options file "allopt.txt", runs
// the serial and parallel set-up and the solution loop.
#include <csignal>

#include "gdata.h"
#include "init/init.h"
#include "solve.h"
#include "util/util.h"

static const char help[] = "vortan - parallel micromagnetics package\n";

static PetscErrorCode RunMain()
{
  PetscFunctionBeginUser;
  // null pointers and zero counts mean "not set yet"; static, so that what it
  // holds stays reachable until the process ends, as the objects live that long
  static GridData gdata{};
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
  // A write beyond the file-size limit fails with EFBIG and is reported like a
  // full disk, instead of killing the process without a word.
  signal(SIGXFSZ, SIG_IGN);
  PetscErrorCode ierr = PetscInitialize(&argc, &argv, "allopt.txt", help);
  if (ierr) return (int)ierr;
  PetscCallAbort(PETSC_COMM_WORLD, LogEventsRegister());
  // A failure anywhere aborts all processes with the error class as status;
  // files being written are removed, never left cut short.
  ierr = RunMain();
  if (ierr) FilesAbandon();
  PetscCallAbort(PETSC_COMM_WORLD, ierr);
  PetscFinalize();
  return 0;
}
