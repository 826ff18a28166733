// Printing: every text is formatted by C's vsnprintf, so numbers read as the
// C runtime prints them, then handed to PETSc's printers as "%s".
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "util/util.h"

namespace {
// The files that FileOpen opened on process 0: their names, and for a file
// created anew the temporary name it is written under until FileClose.
struct OpenFile {
  std::string name;
  std::string tmp;
};
std::map<FILE *, OpenFile> openfiles;

std::string NameOf(FILE *fp)
{
  auto it = openfiles.find(fp);
  return it == openfiles.end() ? std::string("(unnamed)") : it->second.name;
}
} // namespace

std::string FileWriteError(FILE *fp, int err)
{
  return FormatC("Cannot write to file %s: %s\n", NameOf(fp).c_str(), strerror(err));
}

void FilesAbandon()
{
  for (auto &f : openfiles) {
    fclose(f.first);
    if (!f.second.tmp.empty()) remove(f.second.tmp.c_str());
  }
  openfiles.clear();
}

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
  if (rank == 0 && fp) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = FormatCv(fmt, ap);
    va_end(ap);
    errno = 0;
    bool ok = fwrite(s.data(), 1, s.size(), fp) == s.size() && fflush(fp) == 0;
    PetscCheck(ok, PETSC_COMM_SELF, PETSC_ERR_FILE_WRITE, "%s", FileWriteError(fp, errno).c_str());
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

PetscErrorCode FileOpen(const char *name, const char *mode, FILE **fp)
{
  PetscFunctionBeginUser;
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  *fp = nullptr;
  int ok = 1;
  if (rank == 0) {
    // a file created anew is written under a temporary name in the same folder
    // and takes its own name only when complete (FileClose)
    OpenFile f{name, mode[0] == 'w' ? std::string(name) + kTmpSuffix : std::string()};
    // a name that could not be written in place (a folder, a read-only file) fails here, as it would in place
    struct stat st;
    bool blocked = !f.tmp.empty() && stat(name, &st) == 0 && (S_ISDIR(st.st_mode) || access(name, W_OK) != 0);
    *fp = blocked ? nullptr : fopen(f.tmp.empty() ? name : f.tmp.c_str(), mode);
    ok = *fp != nullptr;
    if (ok) openfiles[*fp] = f;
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
    OpenFile f{NameOf(*fp), std::string()};
    auto it = openfiles.find(*fp);
    if (it != openfiles.end()) {
      f = it->second;
      openfiles.erase(it);
    }
    errno = 0;
    int rc = fclose(*fp);
    *fp = nullptr;
    int err = errno;
    if (!f.tmp.empty()) {
      if (rc == 0) {
        rc = rename(f.tmp.c_str(), f.name.c_str());
        err = errno;
      }
      if (rc != 0) remove(f.tmp.c_str()); // never a partial file under either name
    }
    PetscCheck(rc == 0, PETSC_COMM_SELF, PETSC_ERR_FILE_WRITE, "Cannot write to file %s: %s\n", f.name.c_str(),
               strerror(err));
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
