// The information banner: build, linked libraries (as actually linked), type
// sizes, run switches and the hosts of all processes.
#include <cstdint>

#include <metis.h>
#include <png.h>
#include <sundials/sundials_version.h>
#include <zlib.h>

#include "init/init.h"
#include "util/util.h"

#ifndef VORTAN_COMPILER
// Fallback that keeps the file compiling when the build passes no such macro; a value from the
// build takes precedence.
#define VORTAN_COMPILER "unknown compiler"
#endif
#ifndef VORTAN_SYSTEM
#define VORTAN_SYSTEM "unknown system"
#endif

// Prints the start-up banner from top to bottom: build settings, library versions, type sizes, run
// switches, and finally one line per process. It mixes facts fixed at compile time, such as macros
// and sizeof, with values queried while running. Nothing is stored for later use, but all
// processes of PETSC_COMM_WORLD must call it, because the host list gathers a line from each.
PetscErrorCode InitInfo(void)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "init/initinfo", "InitInfo"));

  PetscCall(Print("\nvortan compiled with...\n"));
  PetscCall(Print(" - %s\n", VORTAN_COMPILER));
  PetscCall(Print(" - %s\n", VORTAN_SYSTEM));
#ifdef NDEBUG
  // Reflects how this source file was compiled; files built with other flags may differ.
  PetscCall(Print(" - assert checks disabled (NDEBUG defined)\n"));
#else
  PetscCall(Print(" - assert checks enabled (NDEBUG undefined)\n"));
#endif
  int mpiv = 0, mpisv = 0;
  // Yields the version of the MPI standard that the library supports, not the release number of
  // the library itself.
  PetscCallMPI(MPI_Get_version(&mpiv, &mpisv));
  PetscCall(Print(" - parallel support with MPI %d.%d (by PETSc configuration)\n", mpiv, mpisv));
  PetscCall(Print(" - X11 support disabled\n"));
  PetscCall(Print(" - EXCH defined\n"));
  PetscCall(Print(" - floating point data/operations using double precision\n"));
  PetscCall(Print("   (see also data type sizes below)\n"));
  PetscCall(Print(" - dense boundary matrix for demagnetizing field\n"));

  PetscInt pmaj, pmin, psub, prel;
  PetscCall(PetscGetVersionNumber(&pmaj, &pmin, &psub, &prel));
  char sunv[64] = "";
  SUNDIALSGetVersion(sunv, sizeof sunv);
  PetscCall(Print("\nLinked libraries:\n"));
  PetscCall(Print(" - PETSc    (version %i.%i.%i): core library (parallel data structures, solvers)\n", (int)pmaj,
                  (int)pmin, (int)psub));
  // These numbers are macros from metis.h, so they give the version compiled against, while the
  // other libraries here are asked at run time.
  PetscCall(Print(" - METIS    (version %i.%i.%i): mesh partitioning\n", METIS_VER_MAJOR, METIS_VER_MINOR,
                  METIS_VER_SUBMINOR));
  PetscCall(Print("\n"));
  PetscCall(Print(" - SUNDIALS (version %s): time integration of LLG\n", sunv));
  // TAO ships inside PETSc and therefore reuses its numbers. The formatted text is a temporary
  // that lives until this Print call ends, so its pointer must not be kept.
  PetscCall(Print(" - TAO      (version %s): energy minimization\n",
                  FormatC("%i.%i.%i, part of PETSc", (int)pmaj, (int)pmin, (int)psub).c_str()));
  PetscCall(Print(" - libpng   (version %s): png graphics output\n", png_get_libpng_ver(nullptr)));
  PetscCall(Print(" - zlib     (version %s): compression of output files\n", zlibVersion()));

  PetscCall(Print("\ndata type sizes (bytes):\nint         %i\nPetscInt    %i\ndouble      %i\nPetscReal   %i\n"
                  "size_t      %i\nD_EPS       %g\n",
                  (int)sizeof(int), (int)sizeof(PetscInt), (int)sizeof(double), (int)sizeof(PetscReal),
                  (int)sizeof(size_t), D_EPS));

  // Both options are only tested for presence to report them; nothing is switched on here.
  PetscBool profile, info;
  PetscCall(OptHas("-profile", &profile));
  PetscCall(OptHas("-info", &info));
  PetscCall(Print("\nvortan running with...\n"));
  PetscCall(Print(" - profiling %s\n", profile ? "enabled" : "disabled"));
  PetscCall(Print(" - PetscInfo (debugging,profiling output) %s\n", info ? "enabled" : "disabled"));
  PetscCall(Print("\n"));

  PetscMPIInt size, rank;
  PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  PetscCall(PrintSeparator());
  PetscCall(Print("vortan running on %i processor%s\n\n", size, size > 1 ? "s" : ""));

  char host[256];
  PetscCall(PetscGetHostName(host, sizeof host));
  // Rank and host differ between processes, so this line goes through SyncPrint, and every process
  // must reach the flush after it.
  PetscCall(SyncPrint("Hello world from processor %i on host %s!\n", rank, host));
  PetscCall(SyncFlush());
  PetscCall(Print("\n"));

  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
