// Text input: the comment-aware line reader of the parameter files, and the
// checked line, token and number readers of the mesh and table files.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util/util.h"

// Blank and comment-only lines are skipped, and their comments are not reported. *comment points
// into buf, so it holds only until buf is reused. *toolong is cleared first, which lets the caller
// tell the two meanings of -1 apart.
int read_one_line(FILE *fp, char *buf, int size, char **comment, bool *toolong)
{
  if (toolong) *toolong = false;
  for (;;) {
    if (size < 2 || !fgets(buf, size, fp)) {
      if (size > 0) buf[0] = '\0';
      return -1;
    }
    size_t len = strlen(buf);
    // A full buffer without a newline is either the last line of a file that just fits or a line
    // that is too long; peeking at one character decides. With size = 8 a line may have 7
    // characters including its newline. After a refusal the file position is still inside that
    // line.
    if (len == (size_t)size - 1 && buf[len - 1] != '\n') {
      int c = getc(fp);
      if (c != EOF) {
        ungetc(c, fp);
        if (toolong) *toolong = true;
        return -1; // the line does not fit; the buffer keeps what was read
      }
    }
    if (len >= 2 && buf[len - 2] == '\r' && buf[len - 1] == '\n') buf[len - 2] = '\0';
    else if (len >= 1 && buf[len - 1] == '\n') buf[len - 1] = '\0';

    char *hash = strchr(buf, '#');
    if (hash) *hash = '\0';
    for (const char *p = buf; *p; p++) {
      // The cast matters because isspace is undefined for negative values, which a plain char can
      // hold for bytes above 127.
      if (!isspace((unsigned char)*p)) {
        if (comment) *comment = hash ? hash + 1 : nullptr;
        return 1;
      }
    }
  }
}

bool ReadLine(FILE *fp, std::string *line, bool *toolong, size_t max)
{
  line->clear();
  if (toolong) *toolong = false;
  int c = getc_unlocked(fp);
  if (c == EOF) return false;
  // a line longer than max stops the read there: no input can make it take more memory
  for (; c != EOF && c != '\n'; c = getc_unlocked(fp)) {
    if (line->size() >= max) {
      if (toolong) *toolong = true;
      return true;
    }
    // a NUL byte is kept as a visible character, so that it spoils its token
    line->push_back(c == '\0' ? '?' : (char)c);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

std::vector<std::string> Tokens(const std::string &line)
{
  std::vector<std::string> tok;
  size_t i = 0, n = line.size();
  while (i < n) {
    while (i < n && isspace((unsigned char)line[i])) i++;
    size_t j = i;
    while (j < n && !isspace((unsigned char)line[j])) j++;
    // White space at the end of the line leaves j == i, and the test keeps that from adding an
    // empty token: "  a  bc " gives "a" and "bc".
    if (j > i) tok.emplace_back(line, i, j - i);
    i = j;
  }
  return tok;
}

bool TokenToInt(const char *tok, PetscInt *val)
{
  if (!tok || !*tok) return false;
  char *end;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  long v = strtol(tok, &end, 0); // base 0, as C's "%i": 010 is octal, 0x10 hexadecimal
  // end has to reach the end of the token, so "12x" fails, and so does "08", where octal reading
  // stops at the 8. long can be wider than PetscInt, hence the explicit range test. *val is
  // untouched on failure.
  if (*end != '\0' || errno == ERANGE || v < PETSC_MIN_INT || v > PETSC_MAX_INT) return false;
  *val = (PetscInt)v;
  return true;
}

bool TokenToReal(const char *tok, PetscReal *val)
{
  if (!tok || !*tok) return false;
  char *end;
  double v = strtod(tok, &end);
  // The finite test rejects "inf" and "nan" as well as overflow: "1e999" converts to infinity.
  if (*end != '\0' || !std::isfinite(v)) return false;
  *val = (PetscReal)v;
  return true;
}

PetscErrorCode TextNext(TextReader *r, const char *what)
{
  PetscFunctionBeginUser;
  bool toolong;
  bool ok = ReadLine(r->fp, &r->text, &toolong, r->maxlen);
  r->line++;
  PetscCheck(ok, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt! Unexpected end of file at line %ld (%s expected).\n", r->name, r->line, what);
  PetscCheck(!toolong, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt! Line %ld (%s) is longer than %zu characters.\n", r->name, r->line, what, r->maxlen);
  r->tok = Tokens(r->text);
  PetscFunctionReturn(0);
}

PetscErrorCode TextCount(const TextReader *r, size_t n, bool exact, const char *what)
{
  PetscFunctionBeginUser;
  PetscCheck(exact ? r->tok.size() == n : r->tok.size() >= n, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt! Line %ld (%s) holds %zu values, but needs %s%zu.\n", r->name, r->line, what,
             r->tok.size(), exact ? "" : "at least ", n);
  PetscFunctionReturn(0);
}

namespace {
// Token i of the line converted by conv; kind names what it has to be.
template <typename T>
PetscErrorCode TextToken(const TextReader *r, size_t i, const char *what, bool (*conv)(const char *, T *),
                         const char *kind, T *val)
{
  PetscFunctionBeginUser;
  // The index is tested first because the conversion below accesses tok[i] directly.
  PetscCheck(i < r->tok.size(), PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt! Line %ld: %s missing.\n", r->name, r->line, what);
  PetscCheck(conv(r->tok[i].c_str(), val), PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt! Line %ld: %s \"%.40s\" is not %s.\n", r->name, r->line, what, r->tok[i].c_str(),
             kind);
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode TextInt(const TextReader *r, size_t i, const char *what, PetscInt *val)
{
  PetscFunctionBeginUser;
  PetscCall(TextToken(r, i, what, TokenToInt, "an integer", val));
  PetscFunctionReturn(0);
}

PetscErrorCode TextReal(const TextReader *r, size_t i, const char *what, PetscReal *val)
{
  PetscFunctionBeginUser;
  PetscCall(TextToken(r, i, what, TokenToReal, "a finite number", val));
  PetscFunctionReturn(0);
}

PetscErrorCode ShareRootStatus(PetscErrorCode ierr)
{
  PetscFunctionBeginUser;
  PetscMPIInt rank;
  int code = (int)ierr;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  PetscCallMPI(MPI_Bcast(&code, 1, MPI_INT, 0, PETSC_COMM_WORLD));
  // the other processes end with process 0's message, so that each names the cause
  char msg[1024] = "";
  if (code) {
    char *specific = nullptr;
    if (rank == 0 && !PetscErrorMessage(ierr, nullptr, &specific) && specific) strncpy(msg, specific, sizeof msg - 1);
    PetscCallMPI(MPI_Bcast(msg, sizeof msg, MPI_CHAR, 0, PETSC_COMM_WORLD));
  }
  if (rank == 0) PetscCall(ierr); // continues the traceback of the failure
  PetscCheck(code == 0, PETSC_COMM_SELF, (PetscErrorCode)code, "%s",
             msg[0] ? msg : FormatC("Failed on process 0 (error %d)\n", code).c_str());
  PetscFunctionReturn(0);
}

// read runs on process 0 alone, so it must not make calls that wait for other processes. What it
// reads stays there until the caller distributes it.
PetscErrorCode ReadFileOnRoot(const char *name, const std::function<PetscErrorCode(FILE *)> &read)
{
  PetscFunctionBeginUser;
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  FILE *fp;
  PetscCall(FileOpen(name, "r", &fp));
  PetscErrorCode ierr = 0;
  if (rank == 0) {
    // The error is kept and not returned at once: leaving here would skip FileClose and strand the
    // other processes in the broadcast of ShareRootStatus.
    ierr = read(fp);
    PetscErrorCode ierrc = FileClose(&fp);
    // An error from read takes precedence over one from closing the file.
    if (!ierr) ierr = ierrc;
  }
  PetscCall(ShareRootStatus(ierr));
  PetscFunctionReturn(0);
}
