// Applied-field tables: the time table (time in ns, value, slope; looked up
// piecewise linearly), the step table (step number, scale; looked up piecewise
// constantly) and a plain two-column reader. Process 0 reads the file; the
// finished table, or the failure, is sent to every process. Both tables are
// closed by sentinel rows at -1e300 and +1e300.
#include <cmath>
#include <climits>
#include <cstring>
#include <vector>

#include "field/field.h"
#include "util/util.h"

namespace {
const PetscReal kSentinel = 1e300;
// largest count whose table (3 doubles per row, two sentinels) MPI can send in one piece
const int kMaxRows = INT_MAX / 3 - 2;

int Rank()
{
  PetscMPIInt r;
  MPI_Comm_rank(PETSC_COMM_WORLD, &r);
  return r;
}

// A failure found on process 0 (code != 0) becomes the same error on every process.
PetscErrorCode ShareFailure(PetscErrorCode code, const std::string &msg)
{
  PetscFunctionBeginUser;
  int c = (int)code;
  PetscCallMPI(MPI_Bcast(&c, 1, MPI_INT, 0, PETSC_COMM_WORLD));
  if (c) {
    char buf[512] = {0};
    if (Rank() == 0) strncpy(buf, msg.c_str(), sizeof buf - 1);
    PetscCallMPI(MPI_Bcast(buf, sizeof buf, MPI_CHAR, 0, PETSC_COMM_WORLD));
    SETERRQ(PETSC_COMM_WORLD, (PetscErrorCode)c, "%s", buf);
  }
  PetscFunctionReturn(0);
}

// One number: read, finite, and inside the sentinels.
bool ReadReal(FILE *fp, PetscReal *x)
{
  double v;
  if (fscanf(fp, "%lf", &v) != 1) return false;
  if (!std::isfinite(v) || std::fabs(v) >= kSentinel) return false;
  *x = v;
  return true;
}

void SkipLine(FILE *fp)
{
  int c;
  while ((c = getc(fp)) != EOF && c != '\n') {
  }
}

// The row count: "%i" (so 0x and 0 prefixes select hex and octal), not
// negative, and small enough for the table.
bool ReadCount(FILE *fp, int *n)
{
  int v;
  if (fscanf(fp, "%i", &v) != 1) {
    *n = -1;
    return false;
  }
  *n = v;
  return v >= 0 && v <= kMaxRows;
}

// Rows 1..N of (abscissa, col-th number) into xy; on failure *msg names the item.
// The abscissa's message differs between the two tables.
bool ReadRows(FILE *fp, const char *name, int n, PetscInt col, const char *absmsg, std::vector<PetscReal> *xy,
              std::string *msg)
{
  for (int r = 1; r <= n; r++) {
    PetscReal x, y = 0;
    if (!ReadReal(fp, &x)) {
      *msg = FormatC(absmsg, r, 1, name);
      return false;
    }
    for (PetscInt h = 1; h <= col - 1; h++)
      if (!ReadReal(fp, &y)) {
        *msg = FormatC("xydata in corrupt in row %i col %i of %s\n", r, (int)h, name);
        return false;
      }
    SkipLine(fp);
    xy->push_back(x);
    xy->push_back(y);
  }
  return true;
}

// Reads count and rows on process 0 and gives every process the (x, y) pairs.
PetscErrorCode ReadTable(FILE *fp, const char *name, PetscInt col, const char *absmsg, std::vector<PetscReal> *xy)
{
  PetscFunctionBeginUser;
  PetscErrorCode fail = 0;
  std::string msg;
  int n = 0;
  if (Rank() == 0) {
    if (!ReadCount(fp, &n)) {
      fail = PETSC_ERR_FILE_UNEXPECTED;
      msg = FormatC("Data in %s corrupt: %i!\n", name, n);
    } else {
      PetscCall(Print("Reading column %i, %i lines\n", (int)col, n));
      if (!ReadRows(fp, name, n, col, absmsg, xy, &msg)) fail = PETSC_ERR_FILE_UNEXPECTED;
    }
  }
  PetscCall(ShareFailure(fail, msg));
  PetscCallMPI(MPI_Bcast(&n, 1, MPI_INT, 0, PETSC_COMM_WORLD));
  xy->resize(2 * (size_t)n);
  if (n > 0) PetscCallMPI(MPI_Bcast(xy->data(), 2 * n, MPIU_REAL, 0, PETSC_COMM_WORLD));
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode readht(FILE *fp, const char *name, PetscReal **table, PetscInt col)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "util/ipol", "readht"));
  PetscCheck(col >= 2, PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT, "col=%i < 2!\n", (int)col);
  std::vector<PetscReal> xy;
  PetscCall(ReadTable(fp, name, col, "xydata corrupt in row %i col %i of %s\n", &xy));
  const PetscInt n = (PetscInt)(xy.size() / 2);

  // rows of (time, value, slope); row 0 and row N+1 are the sentinels
  PetscReal *t;
  PetscCall(PetscMalloc1(3 * (size_t)(n + 2), &t));
  t[0] = -kSentinel;
  t[1] = 0.0;
  for (PetscInt r = 1; r <= n; r++) {
    t[3 * r] = xy[2 * (r - 1)];
    t[3 * r + 1] = xy[2 * (r - 1) + 1];
  }
  t[3 * (n + 1)] = kSentinel;
  t[3 * (n + 1) + 1] = 0.0;
  t[3 * (n + 1) + 2] = 0.0;
  for (PetscInt r = 0; r <= n; r++) t[3 * r + 2] = (t[3 * (r + 1) + 1] - t[3 * r + 1]) / (t[3 * (r + 1)] - t[3 * r]);

  PetscCall(Print("%14s %14s %14s\n", "time", "ts1", "dts1/dt"));
  for (PetscInt r = 0; r <= n + 1; r++) PetscCall(Print("%14e %14e %14e\n", t[3 * r], t[3 * r + 1], t[3 * r + 2]));
  *table = t;
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscReal getscalf(const PetscReal *table, PetscReal x)
{
  // first row i with x <= time_{i+1}; the upper sentinel stops the search
  PetscInt i = 0;
  while (x > table[3 * (i + 1)] && table[3 * (i + 1)] < kSentinel) i++;
  return (x - table[3 * i]) * table[3 * i + 2] + table[3 * i + 1];
}

PetscErrorCode read_hstep_file(FILE *fp, const char *name, PetscReal **table, PetscInt col)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "field/hstep_file", "read_hstep_file"));
  PetscCheck(col >= 2, PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT, "col=%i < 2!\n", (int)col);
  std::vector<PetscReal> xy;
  PetscCall(ReadTable(fp, name, col, "xydata in corrupt in row %i col %i of %s\n", &xy));
  const PetscInt n = (PetscInt)(xy.size() / 2);

  // rows of (step, scale); row 0 and row N+1 are the sentinels
  PetscReal *t;
  PetscCall(PetscMalloc1(2 * (size_t)(n + 2), &t));
  t[0] = -kSentinel;
  t[1] = 0.0;
  for (PetscInt i = 0; i < 2 * n; i++) t[2 + i] = xy[i];
  t[2 * (n + 1)] = kSentinel;
  t[2 * (n + 1) + 1] = 0.0;

  PetscCall(Print("%14s %14s\n", "step", "scale"));
  for (PetscInt r = 0; r <= n + 1; r++) PetscCall(Print("%14e %14e\n", t[2 * r], t[2 * r + 1]));
  *table = t;
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscReal get_scalf_hstep(const PetscReal *table, PetscReal x)
{
  // the scale of the last row whose step number is below x (row 0: 0)
  PetscInt i = 0;
  while (x > table[2 * (i + 1)] && table[2 * (i + 1)] < kSentinel) i++;
  return table[2 * i + 1];
}

PetscErrorCode readxy(FILE *fp, const char *name, PetscInt colx, PetscInt coly, PetscInt *n, PetscReal **xy)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "util/ipol", "readxy"));
  PetscCheck(colx >= 1, PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT, "colx=%i < 1!\n", (int)colx);
  PetscCheck(coly >= 1, PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT, "coly=%i < 1!\n", (int)coly);
  PetscErrorCode fail = 0;
  std::string msg;
  int cnt = 0;
  std::vector<PetscReal> rows;
  if (Rank() == 0) {
    if (!ReadCount(fp, &cnt)) {
      fail = PETSC_ERR_FILE_UNEXPECTED;
      msg = FormatC("Data in %s corrupt: %i!\n", name, cnt);
    } else {
      PetscCall(Print("Reading columns %i, %i, and %i lines\n", (int)colx, (int)coly, cnt));
      const PetscInt last = PetscMax(colx, coly);
      for (int l = 0; l < cnt; l++) {
        PetscReal x = -kSentinel, y = -kSentinel;
        for (PetscInt a = 1; a <= last; a++) {
          PetscReal v;
          const bool ok = ReadReal(fp, &v);
          if (ok && a == colx) x = v;
          if (ok && a == coly) y = v;
          if (x != -kSentinel && y != -kSentinel) break;
        }
        SkipLine(fp);
        // a row that lacks a value keeps the unset marker
        rows.push_back(x != -kSentinel && y != -kSentinel ? x : -kSentinel);
        rows.push_back(x != -kSentinel && y != -kSentinel ? y : -kSentinel);
      }
    }
  }
  PetscCall(ShareFailure(fail, msg));
  PetscCallMPI(MPI_Bcast(&cnt, 1, MPI_INT, 0, PETSC_COMM_WORLD));
  PetscReal *a;
  PetscCall(PetscMalloc1(2 * (size_t)cnt + 1, &a));
  if (Rank() == 0)
    for (size_t i = 0; i < rows.size(); i++) a[i] = rows[i];
  if (cnt > 0) PetscCallMPI(MPI_Bcast(a, 2 * cnt, MPIU_REAL, 0, PETSC_COMM_WORLD));
  *n = cnt;
  *xy = a;
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
