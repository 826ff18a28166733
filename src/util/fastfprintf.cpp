// Per-process buffered text writer: every process formats its share of a
// block of lines into one buffer; process 0 writes its own text and then the
// texts of processes 1, 2, ... in rank order, so a file receives one write
// per process and block instead of one per line.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdint>

#include <zlib.h>

#include "util/util.h"

namespace {
const char *const kPath = "util/fastfprintf";
// MPI counts are ints: texts travel in pieces of at most this many bytes.
const size_t kChunk = (size_t)1 << 30;

// Writes n bytes to fp (a gzip handle when gz); false on a failed write.
bool WriteText(FILE *fp, const char *text, size_t n, PetscBool gz)
{
  if (gz) {
    gzFile gzf = (gzFile)(void *)fp;
    for (size_t off = 0; off < n; off += kChunk) {
      unsigned len = (unsigned)PetscMin(kChunk, n - off);
      if (gzwrite(gzf, text + off, len) != (int)len) return false;
    }
    return true;
  }
  // fwrite's buffer may not be null even for no bytes (an empty block)
  return (n == 0 || fwrite(text, 1, n, fp) == n) && fflush(fp) == 0;
}

PetscErrorCode SendText(MPI_Comm comm, PetscMPIInt tag, const char *text, size_t n)
{
  PetscFunctionBeginUser;
  uint64_t count = n;
  PetscCallMPI(MPI_Send(&count, 1, MPI_UINT64_T, 0, tag, comm));
  for (size_t off = 0; off < n; off += kChunk)
    PetscCallMPI(MPI_Send(text + off, (int)PetscMin(kChunk, n - off), MPI_CHAR, 0, tag, comm));
  PetscFunctionReturn(0);
}

// Receives the text of process `from` into *buf, grown to the announced size.
PetscErrorCode RecvText(MPI_Comm comm, PetscMPIInt tag, PetscMPIInt from, char **buf, size_t *cap, size_t *n)
{
  PetscFunctionBeginUser;
  uint64_t count;
  PetscCallMPI(MPI_Recv(&count, 1, MPI_UINT64_T, from, tag, comm, MPI_STATUS_IGNORE));
  if (count > *cap) {
    PetscCall(PetscFree(*buf));
    PetscCall(PetscMalloc1((size_t)count, buf));
    *cap = (size_t)count;
  }
  for (size_t off = 0; off < count; off += kChunk)
    PetscCallMPI(
        MPI_Recv(*buf + off, (int)PetscMin(kChunk, (size_t)count - off), MPI_CHAR, from, tag, comm, MPI_STATUS_IGNORE));
  *n = (size_t)count;
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode SynchronizedFastFPrintf(FILE *fp, size_t nchars, size_t nmax, const char *buf, PetscBool gz)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "SynchronizedFastFPrintf"));
  PetscCheck(nmax > 0, PETSC_COMM_SELF, PETSC_ERR_PLIB, "nmax>0");
  PetscCheck(nchars < nmax, PETSC_COMM_SELF, PETSC_ERR_PLIB, "nchars<nmax");

  // a private communicator and tag keep these messages apart from PETSc's
  MPI_Comm comm;
  PetscMPIInt tag, rank, size;
  PetscCall(PetscCommDuplicate(PETSC_COMM_WORLD, &comm, &tag));
  PetscCallMPI(MPI_Comm_rank(comm, &rank));
  PetscCallMPI(MPI_Comm_size(comm, &size));

  int ok = 1, err = 0;
  if (rank == 0) {
    PetscCheck(fp, PETSC_COMM_SELF, PETSC_ERR_ARG_NULL, "no file to write to");
    errno = 0;
    ok = WriteText(fp, buf, nchars, gz);
    err = errno;
    // a received text is held in a buffer sized from its announced length:
    // another process may well have more to say than process 0
    char *rbuf = nullptr;
    size_t rcap = 0, rn = 0;
    for (PetscMPIInt p = 1; p < size; p++) {
      PetscCall(RecvText(comm, tag, p, &rbuf, &rcap, &rn));
      if (ok) {
        errno = 0;
        ok = WriteText(fp, rbuf, rn, gz);
        err = errno;
      }
    }
    PetscCall(PetscFree(rbuf));
  } else {
    PetscCall(SendText(comm, tag, buf, nchars));
  }
  // all processes learn whether the file took the text, and why not
  char msg[512] = "";
  PetscCallMPI(MPI_Bcast(&ok, 1, MPI_INT, 0, comm));
  if (!ok) {
    if (rank == 0) snprintf(msg, sizeof msg, "%s", gz ? "Cannot write to compressed file\n" : FileWriteError(fp, err).c_str());
    PetscCallMPI(MPI_Bcast(msg, sizeof msg, MPI_CHAR, 0, comm));
  }
  PetscCall(PetscCommDestroy(&comm));
  PetscCheck(ok, PETSC_COMM_WORLD, PETSC_ERR_FILE_WRITE, "%s", msg);
  PetscCall(StepEndInfo(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode TextBufCreate(size_t nmax, TextBuf *b)
{
  PetscFunctionBeginUser;
  PetscCheck(nmax > 0, PETSC_COMM_SELF, PETSC_ERR_PLIB, "nmax>0");
  PetscCall(PetscMalloc1(nmax, &b->wbufs));
  b->nmax = nmax;
  b->wbufe = b->wbufs;
  *b->wbufe = '\0';
  PetscFunctionReturn(0);
}

PetscErrorCode TextBufPrintf(TextBuf *b, const char *fmt, ...)
{
  PetscFunctionBeginUser;
  size_t room = b->nmax - (size_t)(b->wbufe - b->wbufs);
  va_list ap;
  va_start(ap, fmt);
  int nchars = vsnprintf(b->wbufe, room, fmt, ap);
  va_end(ap);
  PetscCheck(nchars > 0, PETSC_COMM_SELF, PETSC_ERR_PLIB, "nchars>0");
  // vsnprintf cut the line short when it did not fit with its terminating zero
  PetscCheck((size_t)nchars < room, PETSC_COMM_SELF, PETSC_ERR_PLIB, "wbufe-wbufs < nmax");
  b->wbufe += nchars;
  PetscFunctionReturn(0);
}

PetscErrorCode TextBufWrite(TextBuf *b, FILE *fp)
{
  PetscFunctionBeginUser;
  PetscCall(SynchronizedFastFPrintf(fp, (size_t)(b->wbufe - b->wbufs), b->nmax, b->wbufs, PETSC_FALSE));
  b->wbufe = b->wbufs;
  *b->wbufe = '\0';
  PetscFunctionReturn(0);
}

PetscErrorCode TextBufDestroy(TextBuf *b)
{
  PetscFunctionBeginUser;
  PetscCall(PetscFree(b->wbufs));
  b->wbufe = nullptr;
  b->nmax = 0;
  PetscFunctionReturn(0);
}
