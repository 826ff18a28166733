// Mesh, restart and material readers, and the text-input helpers they share.
// The readers are collective: every process calls them, process 0 reads.
#include <gtest/gtest.h>

#include "testutil.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/io.h"
#include "util/util.h"

namespace {

// Errors expected by a test return quietly.
struct Quiet {
  Quiet() { PetscPushErrorHandler(PetscReturnErrorHandler, nullptr); }
  ~Quiet() { PetscPopErrorHandler(); }
};

// A folder made by process 0 and known to all.
const std::string &TmpDir()
{
  // The first call is collective because of the broadcast, so all processes must make it together;
  // later calls return the stored name.
  static std::string dir;
  if (dir.empty()) {
    char buf[256] = "/tmp/vortan_readers_XXXXXX";
    // An empty name tells all processes that the folder could not be made. The template left in
    // buf on the other processes is overwritten by the broadcast.
    if (Rank() == 0 && !mkdtemp(buf)) buf[0] = '\0';
    MPI_Bcast(buf, sizeof buf, MPI_CHAR, 0, PETSC_COMM_WORLD);
    dir = buf;
  }
  return dir;
}

// Writes text into the folder (on process 0) and returns the path.
std::string WriteTmp(const std::string &name, const std::string &text)
{
  std::string path = TmpDir() + "/" + name;
  if (Rank() == 0) {
    FILE *fp = fopen(path.c_str(), "w");
    // Writing by size, not as a C string, lets a NUL byte in the text reach the file.
    fwrite(text.data(), 1, text.size(), fp);
    fclose(fp);
  }
  // No process may return before the file is complete, as some tests open the path on every
  // process themselves.
  MPI_Barrier(PETSC_COMM_WORLD);
  return path;
}

// PetscFree accepts null and resets the pointer, so this also works where a reader allocated
// nothing, provided that g started out zeroed.
void FreeMesh(GridData *g)
{
  PetscFree(g->vertxyz);
  PetscFree(g->elevert);
  PetscFree(g->eleprop);
  PetscFree(g->proptab);
}

void SetName(GridData *g, const std::string &name)
{
  // Strictly less leaves room for the terminator. A failed ASSERT returns from this helper, not
  // from the test that called it, and the copy is then skipped.
  ASSERT_LT(name.size(), sizeof g->simname);
  strcpy(g->simname, name.c_str());
}

const std::string kData = VORTAN_TEST_DATA;
} // namespace

// ------------------------------------------------------------ text input

TEST(ReadOneLine, LinesCommentsAndLimits)
{
  // The two lengths sit on either side of the limit of a 256-byte buffer: 254 characters, the
  // newline and the terminator fill it exactly, while 255 characters leave no room for the
  // newline.
  std::string l254(254, 'a'), l255(255, 'b');
  std::string text = "\n   \n# only a comment\n1 2 3 # soft\n\t\r\n" + l254 + "\n" + l255 + "\nx y\r\nlast";
  std::string path = WriteTmp("lines.txt", text);
  FILE *fp = fopen(path.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  char buf[256], *comment = nullptr;
  bool toolong = true;
  // The empty line, the line of blanks and the line with just a comment are passed over, so the
  // first call returns the fourth line. The text is cut at '#', keeping the blank before it, and
  // comment points behind the '#'.
  EXPECT_EQ(read_one_line(fp, buf, sizeof buf, &comment, &toolong), 1);
  EXPECT_STREQ(buf, "1 2 3 ");
  ASSERT_NE(comment, nullptr);
  EXPECT_STREQ(comment, " soft");
  EXPECT_FALSE(toolong);
  EXPECT_EQ(read_one_line(fp, buf, sizeof buf, &comment), 1); // blank line with CR skipped
  EXPECT_EQ(std::string(buf), l254);
  EXPECT_EQ(comment, nullptr);
  // A return of -1 stands for both a line that is too long and the end of the file; toolong tells
  // them apart. Here the buffer holds the 255 characters that fitted, and the last call below
  // gives -1 with toolong false.
  EXPECT_EQ(read_one_line(fp, buf, sizeof buf, &comment, &toolong), -1);
  EXPECT_TRUE(toolong);
  EXPECT_EQ(std::string(buf), l255);
  // the rest of the long line ("\n") is a blank line, then the CRLF line
  EXPECT_EQ(read_one_line(fp, buf, sizeof buf, &comment, &toolong), 1);
  EXPECT_STREQ(buf, "x y");
  // A last line without a newline still counts as a line.
  EXPECT_EQ(read_one_line(fp, buf, sizeof buf, &comment, &toolong), 1);
  EXPECT_STREQ(buf, "last");
  EXPECT_EQ(read_one_line(fp, buf, sizeof buf, &comment, &toolong), -1);
  EXPECT_FALSE(toolong);
  EXPECT_STREQ(buf, "");
  fclose(fp);
}

TEST(TextInput, WholeTokenConversions)
{
  // The prefix sets the base, as in C: "010" is octal 8 and "0x10" is 16, while "08" fails because
  // 8 is no octal digit. 2147483647 is the largest 32-bit value and passes; one more fails.
  struct IntCase {
    const char *tok;
    bool ok;
    PetscInt val;
  } ints[] = {{"12", true, 12},  {"-3", true, -3},        {"010", true, 8},      {"0x10", true, 16},
              {"08", false, 0},  {"1st", false, 0},       {"2147483648", false, 0}, {"1.0", false, 0},
              {"", false, 0},    {"2147483647", true, 2147483647}};
  for (const IntCase &c : ints) {
    PetscInt v = -99;
    EXPECT_EQ(TokenToInt(c.tok, &v), c.ok) << c.tok;
    if (c.ok) EXPECT_EQ(v, c.val) << c.tok;
  }
  // The C library would read "inf" and "nan" as numbers and stop partway through "info" or "1st";
  // all of these must be refused here, as must "1e999", which overflows a double. The material
  // file depends on this to tell words from angles.
  struct RealCase {
    const char *tok;
    bool ok;
    double val;
  } reals[] = {{"1e5", true, 1e5},  {"-0.5", true, -0.5}, {"0x10", true, 16.0}, {"inf", false, 0},
               {"Inf", false, 0},   {"nan", false, 0},    {"info", false, 0},   {"nanocrystalline", false, 0},
               {"1st", false, 0},   {"1e999", false, 0},  {"", false, 0},       {"3.", true, 3.0}};
  for (const RealCase &c : reals) {
    PetscReal v = -99;
    EXPECT_EQ(TokenToReal(c.tok, &v), c.ok) << c.tok;
    if (c.ok) EXPECT_DOUBLE_EQ(v, c.val) << c.tok;
  }
  // The carriage return separates tokens like a blank, so the last token is "c" without it.
  std::vector<std::string> t = Tokens(" a\tbb  c\r");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[2], "c");
}

TEST(TextInput, WholeLines)
{
  std::string longline(10000, '7');
  // The NUL is added as a string of length one, because a literal holding it would end there when
  // converted to std::string.
  std::string text = "a b\r\n" + longline + "\n1 2" + std::string(1, '\0') + "3\nlast";
  std::string path = WriteTmp("whole.txt", text);
  FILE *fp = fopen(path.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  std::string line;
  ASSERT_TRUE(ReadLine(fp, &line));
  EXPECT_EQ(line, "a b");
  ASSERT_TRUE(ReadLine(fp, &line));
  EXPECT_EQ(line, longline); // never split
  ASSERT_TRUE(ReadLine(fp, &line));
  std::vector<std::string> t = Tokens(line);
  // The NUL does not separate tokens, so "2", NUL and "3" stay together. A raw NUL would make
  // c_str() end after "2", which converts; the refusal below therefore needs the byte to have been
  // replaced on the way.
  ASSERT_EQ(t.size(), 2u);
  PetscInt v;
  EXPECT_FALSE(TokenToInt(t[1].c_str(), &v)); // a NUL byte spoils its token
  ASSERT_TRUE(ReadLine(fp, &line));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(ReadLine(fp, &line));
  fclose(fp);
}

// ------------------------------------------------------------ mesh readers

TEST(MeshReaders, SameCubeInBothFormats)
{
  for (const char *mesh : {"cube6", "cube2m"}) {
    SCOPED_TRACE(mesh);
    GridData a{}, b{};
    std::string base = kData + "/" + mesh;
    SetName(&a, base);
    SetName(&b, base);
    // The null vector and column 0 ask for the mesh alone. ReadINP takes a path, while ReadPatran
    // gets its input name through the structure.
    ASSERT_EQ(ReadINP(&a, (base + ".inp").c_str(), nullptr, 0), 0);
    ASSERT_EQ(ReadPatran(&b), 0);
    // The whole mesh lies on process 0 after reading, so its local counts equal the global ones
    // and those of the other processes are 0.
    if (Rank() == 0) {
      EXPECT_GT(a.n_vert, 0);
      EXPECT_EQ(a.n_vert, b.n_vert);
      EXPECT_EQ(a.ln_vert, a.n_vert);
      EXPECT_EQ(b.ln_vert, b.n_vert);
      EXPECT_EQ(a.n_ele, b.n_ele);
      EXPECT_EQ(a.ln_ele, a.n_ele);
      EXPECT_EQ(b.ln_ele, b.n_ele);
      EXPECT_EQ(a.n_prop, b.n_prop);
      // Coordinates are compared exactly: both formats must yield the same doubles, in the same
      // vertex order.
      for (PetscInt i = 0; i < ND * a.n_vert; i++) EXPECT_EQ(a.vertxyz[i], b.vertxyz[i]) << i;
      for (PetscInt i = 0; i < NV * a.n_ele; i++) EXPECT_EQ(a.elevert[i], b.elevert[i]) << i;
      for (PetscInt i = 0; i < a.n_ele; i++) EXPECT_EQ(a.eleprop[i], b.eleprop[i]) << i;
    } else {
      EXPECT_EQ(a.ln_vert, 0);
      EXPECT_EQ(a.ln_ele, 0);
      EXPECT_EQ(b.ln_vert, 0);
      EXPECT_EQ(b.ln_ele, 0);
    }
    FreeMesh(&a);
    FreeMesh(&b);
  }
}

TEST(MeshReaders, TwoCubesHaveTwoMaterials)
{
  GridData g{};
  std::string base = kData + "/cube2m";
  ASSERT_EQ(ReadINP(&g, (base + ".inp").c_str(), nullptr, 0), 0);
  if (Rank() == 0) {
    EXPECT_EQ(g.n_vert, 12);
    EXPECT_EQ(g.n_ele, 12);
    EXPECT_EQ(g.n_prop, 2);
    for (PetscInt e = 0; e < g.n_ele; e++) {
      // The mean x of the corners tells on which side of x = 1 a cell lies. Material indices are
      // stored from 0, so cells beyond 1 have index 1.
      double cx = 0;
      for (int k = 0; k < NV; k++) cx += g.vertxyz[ND * g.elevert[NV * e + k]] / NV;
      EXPECT_EQ(g.eleprop[e], cx > 1 ? 1 : 0) << e;
    }
  }
  FreeMesh(&g);
}

// Lines out of id order are stored at their ids; material ids 1 and 3 give three materials.
TEST(MeshReaders, IdsNotLinePositions)
{
  std::string path = WriteTmp("order.inp", "5 2 0 0 0\n"
                                           "3 0 1 0\n1 0 0 0\n5 1 1 1\n2 1 0 0\n4 0 0 1\n"
                                           "2 3 tet 2 3 4 5\n1 1 tet 1 2 3 4\n");
  GridData g{};
  ASSERT_EQ(ReadINP(&g, path.c_str(), nullptr, 0), 0);
  if (Rank() == 0) {
    ASSERT_EQ(g.n_vert, 5);
    const double want[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
    for (int i = 0; i < 15; i++) EXPECT_EQ(g.vertxyz[i], want[i]) << i;
    // Ids count from 1 in the file and from 0 in memory. The cell line that comes first has id 2
    // and material 3, so its vertices 2 3 4 5 land in entries 4 to 7 as 1 2 3 4 and its material
    // in eleprop[1] as 2.
    const PetscInt ev[] = {0, 1, 2, 3, 1, 2, 3, 4};
    for (int i = 0; i < 8; i++) EXPECT_EQ(g.elevert[i], ev[i]) << i;
    EXPECT_EQ(g.eleprop[0], 0);
    EXPECT_EQ(g.eleprop[1], 2);
    EXPECT_EQ(g.n_prop, 3);
  }
  FreeMesh(&g);
}

// ------------------------------------------------------------ restart read

namespace {
// An irregular tetrahedron, so that rounding to 6 digits changes the coordinates.
const double kXyz[4][3] = {{0, 0, 0}, {1.23456789, 0, 0}, {0, 2.3456789, 0}, {0, 0, 3.456789012}};
// A read takes three neighbouring columns, so the last possible start is 13; 14 would need a
// column 16.
const int kCols = 15;

// Id and column can both be read off the value: 203 is id 2, column 3. A mix-up of rows or columns
// thus shows in the number.
double DataValue(int id, int col) { return 100.0 * id + col; }

// A result set of the tetrahedron: coordinates with digits significant digits,
// cells given or none, kCols node-data columns with lines in reverse id order.
std::string ResultSet(int digits, bool cells, int ndata = kCols, int count = kCols)
{
  // ndata goes into the header and count into the data block. They agree by default and are
  // separate arguments so that a test can make them differ.
  std::string s = FormatC("4 %d %d 0 0\n", cells ? 1 : 0, ndata);
  for (int i = 0; i < 4; i++)
    s += FormatC("%d %.*g %.*g %.*g\n", i + 1, digits, kXyz[i][0], digits, kXyz[i][1], digits, kXyz[i][2]);
  if (cells) s += "1 1 tet 1 2 3 4\n";
  // The data block opens with the number of columns and a 1 for each, followed by a label line for
  // each column.
  s += FormatC("%d", count);
  for (int k = 0; k < count; k++) s += " 1";
  s += "\n";
  for (int k = 1; k <= count; k++) s += FormatC("c%d, none\n", k);
  // The reversed order makes a reader that goes by line position fail. The truncated-data case
  // also relies on id 1 coming last.
  for (int id = 4; id >= 1; id--) {
    s += FormatC("%d", id);
    for (int k = 1; k <= count; k++) s += FormatC(" %g", DataValue(id, k));
    s += "\n";
  }
  return s;
}

// The mesh as read by a fresh run.
void FreshTet(GridData *g)
{
  // 17 significant digits bring a double back unchanged, so the stored coordinates equal kXyz
  // exactly, unlike those of a six-digit result set.
  std::string s = "4 1 0 0 0\n";
  for (int i = 0; i < 4; i++) s += FormatC("%d %.17g %.17g %.17g\n", i + 1, kXyz[i][0], kXyz[i][1], kXyz[i][2]);
  s += "1 1 tet 1 2 3 4\n";
  std::string path = WriteTmp("fresh.inp", s);
  ASSERT_EQ(ReadINP(g, path.c_str(), nullptr, 0), 0);
}

// A vector for the vertices of g, sized on every process.
Vec VertexVec(const GridData *g)
{
  // VecCreateMPI needs the same global size on all processes, so the count of process 0 is used.
  // The caller destroys the vector.
  PetscInt n = g->n_vert;
  MPI_Bcast(&n, 1, MPIU_INT, 0, PETSC_COMM_WORLD);
  Vec v;
  VecCreateMPI(PETSC_COMM_WORLD, PETSC_DECIDE, ND * n, &v);
  // The data values are all positive, so an entry that was not written stays recognisable.
  VecSet(v, -1.0);
  return v;
}
} // namespace

TEST(RestartRead, ColumnsLandInTheVector)
{
  GridData g{};
  FreshTet(&g);
  for (int col : {1, 7, 13}) {
    SCOPED_TRACE(col);
    // A result set without cells is accepted as well, although the stored mesh has one.
    for (bool cells : {true, false}) {
      Vec v = VertexVec(&g);
      std::string path = WriteTmp("set.inp", ResultSet(6, cells));
      // The structure already holds a mesh, so the file is checked against it instead of replacing
      // it. The file has 1.23457 where 1.23456789 is stored, and this rounding must pass.
      ASSERT_EQ(ReadINP(&g, path.c_str(), v, col), 0);
      PetscInt lo, hi;
      const PetscScalar *a;
      VecGetOwnershipRange(v, &lo, &hi);
      VecGetArrayRead(v, &a);
      // Three entries belong to one vertex. For col 1, entry 7 is vertex id 7 / 3 + 1 = 3 and
      // column 1 + 7 % 3 = 2, hence 302. The array starts at the first local entry, so lo is
      // subtracted.
      for (PetscInt i = lo; i < hi; i++) EXPECT_EQ(a[i - lo], DataValue((int)(i / 3) + 1, col + (int)(i % 3))) << i;
      VecRestoreArrayRead(v, &a);
      VecDestroy(&v);
    }
  }
  if (Rank() == 0) { // the mesh is unchanged by a check read
    EXPECT_EQ(g.n_vert, 4);
    // Entry 3 is the x of the second vertex, which must keep its full digits and not take on the
    // rounded 1.23457.
    EXPECT_EQ(g.vertxyz[3], kXyz[1][0]);
  }
  FreeMesh(&g);
}

TEST(RestartRead, NoVectorOrColumnZeroReadsTheMeshOnly)
{
  GridData g{};
  FreshTet(&g);
  Vec v = VertexVec(&g);
  std::string path = WriteTmp("set.inp", ResultSet(6, true));
  EXPECT_EQ(ReadINP(&g, path.c_str(), v, 0), 0);
  EXPECT_EQ(ReadINP(&g, path.c_str(), nullptr, 1), 0);
  PetscReal mn;
  VecMin(v, nullptr, &mn);
  // Reading columns 1 to 3 would have left 101 as the smallest value.
  EXPECT_EQ(mn, -1.0);
  VecDestroy(&v);
  FreeMesh(&g);
}

TEST(RestartRead, MismatchesFail)
{
  struct Case {
    const char *what;
    std::string text;
    int col;
    PetscErrorCode code;
  };
  const std::string good = ResultSet(6, true);
  // Changes the first match in the good text. A pattern that is not found is reported, since the
  // case would otherwise run on the unchanged text.
  auto replace = [&](const std::string &from, const std::string &to) {
    std::string s = good;
    size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    return p == std::string::npos ? s : s.replace(p, from.size(), to);
  };
  // Code 0 marks deviations that must be accepted: 1e-13 against a stored 0, and a NaN in column 2
  // when columns 3 to 5 are read. The short-line cases put a newline after 202, so the remaining
  // values stand on a line of their own and must not be taken as a continuation. The truncated
  // text stops just before the data line of id 1.
  std::vector<Case> cases = {
      {"moved vertex", replace("2 1.23457 0 0", "2 1.2349 0 0"), 1, PETSC_ERR_FILE_UNEXPECTED},
      {"stored 0, file 0.5", replace("2 1.23457 0 0", "2 1.23457 0.5 0"), 1, PETSC_ERR_FILE_UNEXPECTED},
      {"stored 1.23, file 0", replace("2 1.23457 0 0", "2 0 0 0"), 1, PETSC_ERR_FILE_UNEXPECTED},
      {"stored 0, file 1e-13", replace("2 1.23457 0 0", "2 1.23457 1e-13 0"), 1, 0},
      {"other vertex count", "3" + good.substr(1), 1, PETSC_ERR_FILE_UNEXPECTED},
      {"other cell count", replace("4 1 15", "4 2 15"), 1, PETSC_ERR_FILE_UNEXPECTED},
      {"other cell vertex", replace("1 1 tet 1 2 3 4", "1 1 tet 1 2 4 3"), 1, PETSC_ERR_FILE_UNEXPECTED},
      {"other cell material", replace("1 1 tet 1 2 3 4", "1 2 tet 1 2 3 4"), 1, PETSC_ERR_FILE_UNEXPECTED},
      {"column 14 of 15", good, 14, PETSC_ERR_FILE_UNEXPECTED},
      {"count differs from header", ResultSet(6, true, 15, 14), 1, PETSC_ERR_FILE_UNEXPECTED},
      {"data id out of range", replace("\n4 401", "\n5 401"), 1, PETSC_ERR_FILE_UNEXPECTED},
      {"data id repeated", replace("\n3 301", "\n4 301"), 1, PETSC_ERR_FILE_UNEXPECTED},
      {"short data line", replace("\n2 201 202 203 204", "\n2 201 202\n"), 1, PETSC_ERR_FILE_UNEXPECTED},
      {"value missing before column", replace("\n2 201 202 203 204", "\n2 201 202\n"), 5,
       PETSC_ERR_FILE_UNEXPECTED},
      {"NaN in a column read", replace("\n2 201 202", "\n2 201 nan"), 1, PETSC_ERR_FILE_UNEXPECTED},
      {"NaN in a column skipped", replace("\n2 201 202", "\n2 201 nan"), 3, 0},
      {"truncated data", good.substr(0, good.rfind("\n1 ") + 1), 1, PETSC_ERR_FILE_UNEXPECTED},
  };
  GridData g{};
  // One mesh serves all cases, so a failed read must leave it unchanged or the cases after it
  // would be compared with the wrong mesh.
  FreshTet(&g);
  Quiet q;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Vec v = VertexVec(&g);
    std::string path = WriteTmp("bad.inp", c.text);
    EXPECT_EQ(ReadINP(&g, path.c_str(), v, c.col), c.code);
    VecDestroy(&v);
  }
  FreeMesh(&g);
}

// ------------------------------------------------------------ material file

namespace {
// Dividing by this is multiplying by MU0: a K1 of 1e5 is expected as about 0.12566.
const double kEscale = 1.0 / MU0;

struct Record {
  double theta, phi, K1, K2, Js, A, alpha, cubic, mu, a;
  double ax[3][3]; // axis1, axis2, axis3
};

// Rows of the z-x-z Euler rotation: Rz(psi) Rx(theta) Rz(phi) as passive rotations.
void EulerRows(double theta, double phi, double psi, double rows[3][3])
{
  // The positive sine stands above the diagonal, because the axes turn and not the vector. With
  // theta and phi 0 and psi 0.5, the first row is (cos 0.5, sin 0.5, 0).
  auto rz = [](double t, double m[3][3]) {
    double c = std::cos(t), s = std::sin(t);
    double r[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    memcpy(m, r, sizeof r);
  };
  double a[3][3], b[3][3], c[3][3], ab[3][3];
  rz(psi, a);
  double ct = std::cos(theta), st = std::sin(theta);
  double rx[3][3] = {{1, 0, 0}, {0, ct, st}, {0, -st, ct}};
  memcpy(b, rx, sizeof rx);
  rz(phi, c);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      ab[i][j] = 0;
      for (int k = 0; k < 3; k++) ab[i][j] += a[i][k] * b[k][j];
    }
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      rows[i][j] = 0;
      for (int k = 0; k < 3; k++) rows[i][j] += ab[i][k] * c[k][j];
    }
}

Record Uniaxial(double theta, double phi, double K1, double Js, double A, double alpha, double mu = 0, double a = 0)
{
  // 1e-18 is the square of the default size 1e-9, so an A of 1e-11 becomes about 12.566. Axes 2
  // and 3 stay zero, as does the cubic flag.
  Record r{theta, phi, K1 / kEscale, 0, Js, A / (kEscale * 1e-18), alpha, 0, mu, a, {}};
  r.ax[0][0] = std::sin(theta) * std::cos(phi);
  r.ax[0][1] = std::sin(theta) * std::sin(phi);
  r.ax[0][2] = std::cos(theta);
  return r;
}

Record Cubic(double theta, double phi, double psi, double K1, double Js, double A, double alpha)
{
  Record r{theta, phi, K1 / kEscale, 0, Js, A / (kEscale * 1e-18), alpha, 1, 0, 0, {}};
  // The third row is (sin theta sin phi, -sin theta cos phi, cos theta), which differs from the
  // uniaxial axis for the same two angles, so the two helpers cannot share their axes.
  EulerRows(theta, phi, psi, r.ax);
  return r;
}

void ExpectRecord(const PetscReal *p, const Record &r)
{
  // The 1 in the bound keeps it usable for expected zeros; for large values the bound is relative.
  auto near = [](double have, double want) { return std::fabs(have - want) <= 1e-12 * (1 + std::fabs(want)); };
  // The order is that of the stored record, where alpha stands between axis 1 and axis 2.
  const double want[NP] = {r.theta,    r.phi,      r.K1,       r.K2,       r.Js,  r.A,        r.ax[0][0],
                           r.ax[0][1], r.ax[0][2], r.alpha,    r.ax[1][0], r.ax[1][1], r.ax[1][2], r.ax[2][0],
                           r.ax[2][1], r.ax[2][2], r.cubic,    r.mu,       r.a};
  for (int i = 0; i < NP; i++) EXPECT_TRUE(near(p[i], want[i])) << "entry " << i << ": have " << p[i] << " want " << want[i];
}
} // namespace

TEST(MaterialFile, RecordsOfUniaxialAndCubicLines)
{
  // The eighth token decides the kind. A finite number, even 0, is psi and makes the record cubic;
  // what follows it is ignored. Anything else, such as "Inf" or "1st", is a word: the record stays
  // uniaxial, and mu and a may follow. A Js of zero or below is stored as 0 and sets alpha to 999,
  // whatever the line says.
  struct Case {
    const char *line;
    Record rec;
  } cases[] = {
      {"0 0 1e5 0 1 1e-11 0.1", Uniaxial(0, 0, 1e5, 1, 1e-11, 0.1)},
      {"0 0 1e5 0 1 1e-11 0.1 0.5", Cubic(0, 0, 0.5, 1e5, 1, 1e-11, 0.1)},
      {"0 0 1e5 0 1 1e-11 0.1 word 2 0.3", Uniaxial(0, 0, 1e5, 1, 1e-11, 0.1, 2, 0.3)},
      {"0 0 1e5 0 1 1e-11 0.1 0.5 2", Cubic(0, 0, 0.5, 1e5, 1, 1e-11, 0.1)},
      {"0 0 1e5 0 1 1e-11 0.1 0", Cubic(0, 0, 0, 1e5, 1, 1e-11, 0.1)},
      {"0.3 0.7 -2e4 0 0.8 2e-11 0.02 1.1", Cubic(0.3, 0.7, 1.1, -2e4, 0.8, 2e-11, 0.02)},
      {"1.0 0.3 1e5 0 1 1e-11 0.1 info", Uniaxial(1.0, 0.3, 1e5, 1, 1e-11, 0.1)},
      {"1.0 0.3 1e5 0 1 1e-11 0.1 Inf", Uniaxial(1.0, 0.3, 1e5, 1, 1e-11, 0.1)},
      {"1.0 0.3 1e5 0 1 1e-11 0.1 nanocrystalline", Uniaxial(1.0, 0.3, 1e5, 1, 1e-11, 0.1)},
      {"1.0 0.3 1e5 0 1 1e-11 0.1 1st 2 0.3", Uniaxial(1.0, 0.3, 1e5, 1, 1e-11, 0.1, 2, 0.3)},
      {"0 0 1e5 0 -0.5 1e-11 0.1", Uniaxial(0, 0, 1e5, 0, 1e-11, 999)},
      {"0 0 1e5 0 0 1e-11 0.1 soft 1 0", Uniaxial(0, 0, 1e5, 0, 1e-11, 999, 1, 0)},
      {"0 0 1e5 0 1 1e-11 0.1  # comment\r", Uniaxial(0, 0, 1e5, 1, 1e-11, 0.1)},
  };
  const int n = (int)(sizeof cases / sizeof cases[0]);
  std::string text = "# theta phi K1 K2 Js A alpha\n\n";
  for (const Case &c : cases) text += std::string(c.line) + "\n   \n# between\n";
  // Reading ends after n_prop records, so this line would show up in no record.
  text += "9 9 9 9 9 9 9 lines after the last material are ignored\n";
  std::string base = TmpDir() + "/mat";
  WriteTmp("mat.krn", text);

  GridData g{};
  SetName(&g, base);
  g.n_prop = Rank() == 0 ? n : 0; // known on process 0 only, as after the mesh reader
  ASSERT_EQ(ReadKrn(&g), 0);
  // The reader passes the count on to all processes, while the table stays on process 0.
  EXPECT_EQ(g.n_prop, n);
  EXPECT_EQ(g.hscale, 1.0);
  EXPECT_NEAR(g.escale, 795774.69, 0.01);
  EXPECT_NEAR(g.tscale, 5.6857e-12, 1e-15);
  EXPECT_EQ(g.size, 1e-9);
  if (Rank() == 0) {
    ASSERT_NE(g.proptab, nullptr);
    for (int i = 0; i < n; i++) {
      SCOPED_TRACE(cases[i].line);
      ExpectRecord(g.proptab + NP * i, cases[i].rec);
    }
  } else {
    EXPECT_EQ(g.proptab, nullptr);
  }
  FreeMesh(&g);
}

TEST(MaterialFile, SizeScalesOnlyTheExchangeConstant)
{
  WriteTmp("size.krn", "0.4 0.2 1e5 3e3 1 1e-11 0.1\n");
  GridData a{}, b{};
  SetName(&a, TmpDir() + "/size");
  SetName(&b, TmpDir() + "/size");
  a.n_prop = b.n_prop = Rank() == 0 ? 1 : 0;
  ASSERT_EQ(ReadKrn(&a), 0);
  PetscOptionsSetValue(NULL, "-size", "2e-9");
  // The result is kept until the option is cleared, because a failing ASSERT returns at once and
  // would leave -size set for the tests that follow.
  PetscErrorCode ierr = ReadKrn(&b);
  PetscOptionsClearValue(NULL, "-size");
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(b.size, 2e-9);
  if (Rank() == 0)
    for (int i = 0; i < NP; i++) EXPECT_DOUBLE_EQ(b.proptab[i], i == PROP_A ? a.proptab[i] / 4 : a.proptab[i]) << i;
  FreeMesh(&a);
  FreeMesh(&b);
}

TEST(MaterialFile, BadFilesFail)
{
  // A malformed file and an inconsistent material give different codes. The "w" fills the eighth
  // place, so that the next number is mu: with Js > 0 a mu of 1 is refused, with Js 0 a mu of 2
  // is, and Js 0 with mu 1 passes. The overlong line starts with seven valid values and must fail
  // all the same.
  struct Case {
    const char *what;
    std::string text;
    int n_prop;
    PetscErrorCode code;
  } cases[] = {
      {"six values", "0 0 1e5 0 1 1e-11\n", 1, PETSC_ERR_FILE_UNEXPECTED},
      {"a word among the seven", "0 0 1e5 zero 1 1e-11 0.1\n", 1, PETSC_ERR_FILE_UNEXPECTED},
      {"non-finite value", "0 0 1e5 0 nan 1e-11 0.1\n", 1, PETSC_ERR_FILE_UNEXPECTED},
      {"infinite value", "0 0 inf 0 1 1e-11 0.1\n", 1, PETSC_ERR_FILE_UNEXPECTED},
      {"fewer lines than materials", "0 0 1e5 0 1 1e-11 0.1\n# no second\n", 2, PETSC_ERR_FILE_UNEXPECTED},
      {"line too long", "0 0 1e5 0 1 1e-11 0.1 " + std::string(300, 'x') + "\n0 0 0 0 1 1e-11 0.1\n", 2,
       PETSC_ERR_FILE_UNEXPECTED},
      {"Js > 0 with mu 1", "0 0 1e5 0 1 1e-11 0.1 w 1 0\n", 1, PETSC_ERR_ARG_INCOMP},
      {"Js 0 with mu 2", "0 0 1e5 0 0 1e-11 0.1 w 2 0\n", 1, PETSC_ERR_ARG_INCOMP},
      {"mu < 0", "0 0 1e5 0 1 1e-11 0.1 w -1 0\n", 1, PETSC_ERR_ARG_INCOMP},
      {"Js 0 with mu 1", "0 0 1e5 0 0 1e-11 0.1 w 1 0\n", 1, 0},
  };
  Quiet q;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteTmp("bad.krn", c.text);
    GridData g{};
    SetName(&g, TmpDir() + "/bad");
    g.n_prop = Rank() == 0 ? c.n_prop : 0;
    EXPECT_EQ(ReadKrn(&g), c.code);
    // Freeing after a failed read works whether or not the table had been allocated, since g
    // started out zeroed.
    FreeMesh(&g);
  }
  GridData g{};
  SetName(&g, TmpDir() + "/missing");
  EXPECT_EQ(ReadKrn(&g), PETSC_ERR_FILE_OPEN);
}
