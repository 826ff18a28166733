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

// The row count, alone on the first line with content: a whole integer in the
// "%i" form (0x and 0 prefixes select hex and octal) from 0 to kMaxRows. A
// table without its count line fails here instead of reading as another table.
PetscErrorCode ReadCountLine(TextReader *r, int *n)
{
  PetscFunctionBeginUser;
  do PetscCall(TextNext(r, "row count"));
  while (r->tok.empty());
  PetscInt v = -1;
  bool ok = r->tok.size() == 1 && TokenToInt(r->tok[0].c_str(), &v) && v >= 0 && v <= kMaxRows;
  PetscCheck(ok, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt: line %ld must hold the row count alone, a whole number from 0 to %d, not \"%.40s\"!\n",
             r->name, r->line, kMaxRows, r->text.c_str());
  *n = (int)v;
  PetscFunctionReturn(0);
}

// Rows 1..n of (abscissa, col-th number) into xy. Each row is one line whose
// first col tokens are whole finite numbers inside the sentinels; the rest of
// the line is skipped. The abscissa's message differs between the two tables.
PetscErrorCode ReadRows(TextReader *r, int n, PetscInt col, const char *absmsg, std::vector<PetscReal> *xy)
{
  PetscFunctionBeginUser;
  for (int row = 1; row <= n; row++) {
    bool more, toolong = false;
    do {
      more = ReadLine(r->fp, &r->text, &toolong, r->maxlen);
      r->line++;
      r->tok = Tokens(r->text);
    } while (more && r->tok.empty());
    if (!more) r->text = "end of file";
    PetscCheck(!toolong, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
               "Data in %s corrupt! Line %ld is longer than %zu characters.\n", r->name, r->line, r->maxlen);
    PetscReal x = 0, y = 0;
    for (PetscInt h = 0; h < col; h++) {
      PetscReal v = 0;
      bool ok = more && (size_t)h < r->tok.size() && TokenToReal(r->tok[h].c_str(), &v) && std::fabs(v) < kSentinel;
      std::string msg = h == 0 ? FormatC(absmsg, row, 1, r->name)
                               : FormatC("xydata in corrupt in row %i col %i of %s\n", row, (int)h, r->name);
      msg.pop_back(); // the line follows
      PetscCheck(ok, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED, "%s (line %ld: \"%.40s\")\n", msg.c_str(), r->line,
                 r->text.c_str());
      if (h == 0) x = v;
      else y = v;
    }
    xy->push_back(x);
    xy->push_back(y);
  }
  PetscFunctionReturn(0);
}

PetscErrorCode ReadTableRoot(FILE *fp, const char *name, PetscInt col, const char *absmsg, int *n,
                             std::vector<PetscReal> *xy)
{
  PetscFunctionBeginUser;
  TextReader r;
  r.fp = fp;
  r.name = name;
  PetscCall(ReadCountLine(&r, n));
  PetscCall(Print("Reading column %i, %i lines\n", (int)col, *n));
  PetscCall(ReadRows(&r, *n, col, absmsg, xy));
  PetscFunctionReturn(0);
}

// Reads count and rows on process 0 and gives every process the (x, y) pairs.
PetscErrorCode ReadTable(FILE *fp, const char *name, PetscInt col, const char *absmsg, std::vector<PetscReal> *xy)
{
  PetscFunctionBeginUser;
  int n = 0;
  PetscCall(ShareRootStatus(Rank() == 0 ? ReadTableRoot(fp, name, col, absmsg, &n, xy) : 0));
  PetscCallMPI(MPI_Bcast(&n, 1, MPI_INT, 0, PETSC_COMM_WORLD));
  xy->resize(2 * (size_t)n);
  if (n > 0) PetscCallMPI(MPI_Bcast(xy->data(), 2 * n, MPIU_REAL, 0, PETSC_COMM_WORLD));
  PetscFunctionReturn(0);
}

// readxy on process 0: the count line as the tables have it, then rows in
// which a value that cannot be read leaves the row unset (-1e300).
PetscErrorCode ReadXYRoot(FILE *fp, const char *name, PetscInt colx, PetscInt coly, int *cnt,
                          std::vector<PetscReal> *rows)
{
  PetscFunctionBeginUser;
  TextReader r;
  r.fp = fp;
  r.name = name;
  PetscCall(ReadCountLine(&r, cnt));
  PetscCall(Print("Reading columns %i, %i, and %i lines\n", (int)colx, (int)coly, *cnt));
  const PetscInt last = PetscMax(colx, coly);
  for (int l = 0; l < *cnt; l++) {
    PetscReal x = -kSentinel, y = -kSentinel;
    for (PetscInt a = 1; a <= last; a++) {
      PetscReal v;
      const bool ok = ReadReal(fp, &v);
      if (ok && a == colx) x = v;
      if (ok && a == coly) y = v;
      if (x != -kSentinel && y != -kSentinel) break;
    }
    SkipLine(fp);
    rows->push_back(x != -kSentinel && y != -kSentinel ? x : -kSentinel);
    rows->push_back(x != -kSentinel && y != -kSentinel ? y : -kSentinel);
  }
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
  int cnt = 0;
  std::vector<PetscReal> rows;
  PetscCall(ShareRootStatus(Rank() == 0 ? ReadXYRoot(fp, name, colx, coly, &cnt, &rows) : 0));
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
