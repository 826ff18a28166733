// Printing: every text is formatted by C's vsnprintf, so numbers read as the
// C runtime prints them, then handed to PETSc's printers as "%s".
#include <cstdarg>
#include <cerrno>
#include <cstring>

#include "util/util.h"

// The text is formatted into a stack buffer first, and only a longer one is formatted again into a
// string of the exact size. ap may be used up on return, so callers do nothing with it but va_end.
std::string FormatCv(const char *fmt, va_list ap)
{
  va_list aq;
  // vsnprintf leaves its argument list unusable, so the first pass works on a copy and ap stays
  // intact for a second pass.
  va_copy(aq, ap);
  char small[512];
  int n = vsnprintf(small, sizeof small, fmt, aq);
  va_end(aq);
  if (n < 0) return std::string();
  if ((size_t)n < sizeof small) return std::string(small, (size_t)n);
  // vsnprintf also writes a terminating zero, hence the extra character that resize drops again. A
  // text of 511 characters still fits small; one of 512 takes this path with a string of 513.
  std::string out((size_t)n + 1, '\0');
  vsnprintf(&out[0], out.size(), fmt, ap);
  out.resize((size_t)n);
  return out;
}

std::string FormatC(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  std::string s = FormatCv(fmt, ap);
  va_end(ap);
  return s;
}

PetscErrorCode Print(const char *fmt, ...)
{
  PetscFunctionBeginUser;
  va_list ap;
  va_start(ap, fmt);
  std::string s = FormatCv(fmt, ap);
  va_end(ap);
  // The finished text goes through "%s" because it may contain percent signs: ProgressBar's
  // "%i%%..." is "11%..." by now and must not be read as a format again.
  PetscCall(PetscPrintf(PETSC_COMM_WORLD, "%s", s.c_str()));
  PetscFunctionReturn(0);
}

PetscErrorCode SyncPrint(const char *fmt, ...)
{
  PetscFunctionBeginUser;
  va_list ap;
  va_start(ap, fmt);
  std::string s = FormatCv(fmt, ap);
  va_end(ap);
  // Text from processes other than 0 is held back until SyncFlush, which every process has to
  // call.
  PetscCall(PetscSynchronizedPrintf(PETSC_COMM_WORLD, "%s", s.c_str()));
  PetscFunctionReturn(0);
}

PetscErrorCode SyncFlush()
{
  PetscFunctionBeginUser;
  PetscCall(PetscSynchronizedFlush(PETSC_COMM_WORLD, PETSC_STDOUT));
  PetscFunctionReturn(0);
}

PetscErrorCode FilePrint(FILE *fp, const char *fmt, ...)
{
  PetscFunctionBeginUser;
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  // Only process 0 holds a file from FileOpen; elsewhere, or with a null fp, the call does
  // nothing, so callers need no rank test.
  if (rank == 0 && fp) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = FormatCv(fmt, ap);
    va_end(ap);
    // Flushing at once makes a failed write, such as on a full disk, show up in this call and not
    // in a later one. The failure is known to process 0 alone, hence PETSC_COMM_SELF.
    PetscCheck(fwrite(s.data(), 1, s.size(), fp) == s.size() && fflush(fp) == 0, PETSC_COMM_SELF,
               PETSC_ERR_FILE_WRITE, "Cannot write to file: %s", strerror(errno));
  }
  PetscFunctionReturn(0);
}

PetscErrorCode Info(const char *fmt, ...)
{
  PetscFunctionBeginUser;
  if (PetscLogPrintInfo) { // format only when -info is on
    va_list ap;
    va_start(ap, fmt);
    std::string s = FormatCv(fmt, ap);
    va_end(ap);
    PetscCall(PetscInfo(NULL, "%s", s.c_str()));
  }
  PetscFunctionReturn(0);
}

// Collective: the broadcast below has to be reached by every process of PETSC_COMM_WORLD.
PetscErrorCode FileOpen(const char *name, const char *mode, FILE **fp)
{
  PetscFunctionBeginUser;
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  *fp = nullptr;
  int ok = 1;
  if (rank == 0) {
    *fp = fopen(name, mode);
    ok = *fp != nullptr;
  }
  // every process learns the outcome, so that all fail together
  PetscCallMPI(MPI_Bcast(&ok, 1, MPI_INT, 0, PETSC_COMM_WORLD));
  PetscCheck(ok, PETSC_COMM_WORLD, PETSC_ERR_FILE_OPEN, "Cannot open %s\n", name);
  PetscFunctionReturn(0);
}

PetscErrorCode FileClose(FILE **fp)
{
  PetscFunctionBeginUser;
  if (*fp) {
    // The stream is gone after fclose whatever it returns, so the pointer is cleared before the
    // result is checked; a second FileClose then does nothing.
    int rc = fclose(*fp);
    *fp = nullptr;
    PetscCheck(rc == 0, PETSC_COMM_SELF, PETSC_ERR_FILE_WRITE, "Cannot close file: %s", strerror(errno));
  }
  PetscFunctionReturn(0);
}

PetscErrorCode FileName(std::string *out, const char *fmt, ...)
{
  PetscFunctionBeginUser;
  va_list ap;
  va_start(ap, fmt);
  *out = FormatCv(fmt, ap);
  va_end(ap);
  // 255 characters pass and 256 are refused. The empty case also catches a formatting failure, for
  // which FormatCv returns an empty string. *out is already overwritten when the check fails.
  PetscCheck(!out->empty() && out->size() <= 255, PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT,
             "File name too long (more than 255 characters) or empty: %.40s...\n", out->c_str());
  PetscFunctionReturn(0);
}

PetscErrorCode PrintSeparator()
{
  PetscFunctionBeginUser;
  PetscCall(Print("%s\n", std::string(74, '-').c_str()));
  PetscFunctionReturn(0);
}
