// AVS UCD writers, the buffered per-process writer and the output-set counter,
// on a hand-built run record distributed over the processes of the test.
#include <gtest/gtest.h>

#include "testutil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "io/io.h"
#include "util/util.h"

namespace {

// A temporary folder made by process 0, known to all.
std::string TempDir()
{
  // mkdtemp replaces the six X characters in place, so the buffer has to be writable.
  char name[256] = "/tmp/vortan_unit_XXXXXX";
  // If the folder cannot be made, process 0 sends an empty string, so the processes still agree on
  // the outcome.
  if (Rank() == 0 && !mkdtemp(name)) name[0] = '\0';
  // The broadcast makes this function collective: the whole communicator has to call it, in the
  // same order as its other collective calls.
  MPI_Bcast(name, sizeof name, MPI_CHAR, 0, PETSC_COMM_WORLD);
  return name;
}

// A file that cannot be opened gives an empty string, so a writer that made no file shows up as a
// text mismatch.
std::string ReadFile(const std::string &name)
{
  std::ifstream f(name);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Number of the n items of a block distribution that process r holds.
int Owned(int n, int r)
{
  // Asks distint about the items one by one instead of repeating its formula, so the expectations
  // follow whatever block rule distint applies.
  int k = 0;
  for (int i = 0; i < n; i++) k += distint(n, Size(), i) == r;
  return k;
}

// Values of the hand-built fields at component c of global vertex g.
double Mval(int g, int c) { return c == 0 ? 0.6 : c == 1 ? -0.8 * (g % 2) : 0.8 * ((g + 1) % 2); }
// With Xonly this fixes the Hani columns, which are the scaled difference of the two. At g = 4, c
// = 1 the fields are 2 and -0.5, and with hscale 2 the file shows 2 * 2.5 = 5.
double Xani(int g, int c) { return 0.25 * g + c; }
double Xonly(int g, int c) { return 0.125 * g - c; }
double Ext(int g, int c) { return c == 2 ? 0.5 : 1e-3 * g; }

// A unit cube of six tetrahedra around its diagonal 0-7, two materials (the
// second, non-magnetic, holds the last element). Vertices are owned in blocks;
// all elements sit on the last process, so the others hold vertices but no
// element and process 0 has the smallest blocks.
struct Cube {
  // Zero-initialised so that a vector Build does not create stays a null handle, which the
  // destructor can still pass to VecDestroy.
  GridData g{};
  std::string dir;
  // These containers own the memory behind the raw pointers in g, so they must not grow once Build
  // has taken their addresses.
  std::vector<PetscReal> xyz, prop;
  std::vector<PetscInt> l2g, vprop, elevert, eleprop, elel2g;
  static constexpr int kTets[6][4] = {{0, 1, 3, 7}, {0, 3, 2, 7}, {0, 2, 6, 7},
                                      {0, 6, 4, 7}, {0, 4, 5, 7}, {0, 5, 1, 7}};

  // Collective, and meant for one call per Cube because it appends to the containers. A false flag
  // leaves the matching field vectors null; the result file is then expected to show zeros in
  // their columns.
  PetscErrorCode Build(bool withdemag, bool withexch)
  {
    PetscFunctionBeginUser;
    const int rank = Rank(), size = Size();
    g.n_vert = 8;
    g.n_ele = 6;
    g.hscale = 2.0;
    g.inp = 1;
    for (int v = 0; v < 8; v++) {
      // The bits of v pick the corner: v = 5 is binary 101 and lies at (0.5, 0, -2.25). Below v =
      // 4 the z product is a negative zero, which %g prints as -0; MeshText formats the same
      // stored value, so both sides agree.
      xyz.push_back(0.5 * (v & 1));
      xyz.push_back(1.5 * ((v >> 1) & 1));
      xyz.push_back(-2.25 * ((v >> 2) & 1));
    }
    g.vertxyz = xyz.data();
    int lo = 0;
    // The blocks follow rank order, so the sum over the lower ranks is the global id of the first
    // local vertex.
    for (int r = 0; r < rank; r++) lo += Owned(8, r);
    g.ln_vert = Owned(8, rank);
    for (int v = 0; v < g.ln_vert; v++) {
      l2g.push_back(lo + v);
      vprop.push_back((lo + v) == 6 ? 1 : 0);
    }
    g.vertl2g = l2g.data();
    g.vertprop = vprop.data();
    g.ln_ele = rank == size - 1 ? 6 : 0;
    for (int e = 0; e < g.ln_ele; e++) {
      for (int k = 0; k < 4; k++) elevert.push_back(kTets[e][k]);
      eleprop.push_back(e == 5 ? 1 : 0);
      elel2g.push_back(e);
    }
    g.elevert = elevert.data();
    g.eleprop = eleprop.data();
    g.elel2g = elel2g.data();
    g.n_prop = 2;
    // One row of NP values per material. Entries not set below stay zero, so the second material
    // has polar angle 0 and its axis is (0, 0, 1).
    prop.assign(2 * NP, 0.0);
    prop[PROP_THETA] = M_PI / 2;
    prop[PROP_PHI] = M_PI / 2;
    prop[PROP_K1] = 0.1;
    prop[PROP_K2] = -0.02;
    prop[PROP_JS] = 1.0;
    prop[PROP_A] = 3e-5;
    prop[NP + PROP_JS] = 0.0;
    g.proptab = prop.data();
    dir = TempDir();
    std::snprintf(g.simname, sizeof g.simname, "%s/cube", dir.c_str());

    // Three values per vertex, 24 in total; the local sizes follow the vertex blocks, so local
    // entry 3 * i + c belongs to global vertex l2g[i].
    PetscCall(VecCreateMPI(PETSC_COMM_WORLD, 3 * g.ln_vert, 24, &g.M));
    PetscCall(VecSetBlockSize(g.M, 3));
    PetscCall(VecDuplicate(g.M, &g.VHext));
    PetscCall(Fill(g.M, Mval));
    PetscCall(Fill(g.VHext, Ext));
    if (withexch) {
      PetscCall(VecDuplicate(g.M, &g.VHexchani));
      PetscCall(VecDuplicate(g.M, &g.VHexchonly));
      PetscCall(Fill(g.VHexchani, Xani));
      PetscCall(Fill(g.VHexchonly, Xonly));
    }
    if (withdemag) {
      PetscCall(VecDuplicate(g.M, &g.VHdemag));
      PetscCall(Fill(g.VHdemag, Ext));
    }
    PetscCall(VecCreateMPI(PETSC_COMM_WORLD, g.ln_vert, 8, &g.vertvol));
    PetscCall(VecCreateMPI(PETSC_COMM_WORLD, g.ln_ele, 6, &g.elevol));
    PetscScalar *a;
    PetscCall(VecGetArray(g.vertvol, &a));
    // Made-up volumes that tell the vertex apart instead of matching the geometry: global vertex 6
    // gets 0.07.
    for (int v = 0; v < g.ln_vert; v++) a[v] = 0.01 * (lo + v + 1);
    PetscCall(VecRestoreArray(g.vertvol, &a));
    PetscCall(VecGetArray(g.elevol, &a));
    for (int e = 0; e < g.ln_ele; e++) a[e] = 1.0 / 6.0 + e;
    PetscCall(VecRestoreArray(g.elevol, &a));
    PetscFunctionReturn(0);
  }

  // Needs l2g and ln_vert, and a vector with the layout of M.
  PetscErrorCode Fill(Vec v, double (*f)(int, int))
  {
    PetscFunctionBeginUser;
    PetscScalar *a;
    PetscCall(VecGetArray(v, &a));
    for (int i = 0; i < g.ln_vert; i++)
      for (int c = 0; c < 3; c++) a[3 * i + c] = f(l2g[i], c);
    PetscCall(VecRestoreArray(v, &a));
    PetscFunctionReturn(0);
  }

  // VecDestroy and the barrier are collective, so a Cube has to go out of scope on all processes.
  // The barrier keeps the folder until the last one has arrived.
  ~Cube()
  {
    Vec *vs[] = {&g.M, &g.VHext, &g.VHexchani, &g.VHexchonly, &g.VHdemag, &g.vertvol, &g.elevol};
    for (Vec *v : vs) VecDestroy(v);
    MPI_Barrier(PETSC_COMM_WORLD);
    if (Rank() == 0 && !dir.empty()) std::filesystem::remove_all(dir);
  }

  // The mesh part both files share.
  std::string MeshText(int nnode, int ncell) const
  {
    // Ids are counted from 1 in the file and from 0 in memory, so vertices, elements and materials
    // are shifted by one here.
    std::string s = FormatC("8 6 %d %d 0\n", nnode, ncell);
    for (int v = 0; v < 8; v++) s += FormatC("%d %g %g %g\n", v + 1, xyz[3 * v], xyz[3 * v + 1], xyz[3 * v + 2]);
    for (int e = 0; e < 6; e++)
      s += FormatC("%d %d tet %d %d %d %d\n", e + 1, e == 5 ? 2 : 1, kTets[e][0] + 1, kTets[e][1] + 1, kTets[e][2] + 1,
               kTets[e][3] + 1);
    return s;
  }
};

// The line ahead of the labels: the number of columns, then the size 1 for each, as in "4 1 1 1 1"
// for n = 4.
std::string Sizes(int n)
{
  std::string s = FormatC("%d", n);
  for (int i = 0; i < n; i++) s += " 1";
  return s + "\n";
}

TEST(SynchronizedFastFPrintf, WritesEveryProcessInRankOrder)
{
  // higher ranks write more than process 0 holds
  std::string dir = TempDir();
  std::string name = dir + "/blocks.txt";
  FILE *fp;
  ASSERT_EQ(FileOpen(name.c_str(), "w", &fp), 0);
  const int rank = Rank();
  TextBuf b;
  const int nlines = 1000 * (rank + 1);
  // Sixteen characters per line are ample for two short numbers; the extra one is for the
  // terminating zero.
  ASSERT_EQ(TextBufCreate(nlines * 16 + 1, &b), 0);
  for (int i = 0; i < nlines; i++) ASSERT_EQ(TextBufPrintf(&b, "%d %d\n", rank, i), 0);
  ASSERT_EQ(TextBufWrite(&b, fp), 0);
  // an empty block contributes nothing
  ASSERT_EQ(TextBufWrite(&b, fp), 0);
  ASSERT_EQ(TextBufDestroy(&b), 0);
  ASSERT_EQ(FileClose(&fp), 0);
  if (rank == 0) {
    std::string want;
    for (int r = 0; r < Size(); r++)
      for (int i = 0; i < 1000 * (r + 1); i++) want += FormatC("%d %d\n", r, i);
    EXPECT_EQ(ReadFile(name), want);
    std::filesystem::remove_all(dir);
  }
}

TEST(TextBuf, LineThatDoesNotFitIsAnError)
{
  TextBuf b;
  // Eight bytes hold seven characters and the terminating zero, so the first print fits exactly
  // and one more character does not.
  ASSERT_EQ(TextBufCreate(8, &b), 0);
  EXPECT_EQ(TextBufPrintf(&b, "%s", "1234567"), 0);
  PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
  EXPECT_EQ(TextBufPrintf(&b, "%s", "x"), PETSC_ERR_PLIB);
  TextBuf none;
  EXPECT_EQ(TextBufCreate(0, &none), PETSC_ERR_PLIB);
  PetscPopErrorHandler();
  // The refused print must leave the earlier text and its terminator as they were.
  EXPECT_EQ(std::string(b.wbufs), "1234567");
  ASSERT_EQ(TextBufDestroy(&b), 0);
}

TEST(AVSBufSize, FromTheLargestBlockOfThisProcessWithoutOverflow)
{
  // The third case needs 3000000 * 758 = 2274000000 characters, more than a 32-bit signed integer
  // holds. In the fourth, process 0 needs 4000000 * 64 while its own block asks for just 758.
  struct {
    PetscInt n_vert, ln_vert, ln_ele;
    size_t linemax;
  } cases[] = {
      {10, 10, 0, 308},               // vertices but no element
      {10, 2, 40, 758},               // more elements than vertices
      {3000000, 3000000, 100, 758},   // beyond 2^31 characters
      {4000000, 1, 1, 758},           // process 0 also writes every coordinate line
  };
  for (auto &c : cases) {
    GridData g{};
    g.n_vert = c.n_vert;
    g.ln_vert = c.ln_vert;
    g.ln_ele = c.ln_ele;
    // The cast comes before the product, so the expected value itself is computed in size_t.
    size_t want = (size_t)std::max(c.ln_vert, c.ln_ele) * c.linemax;
    if (Rank() == 0) want = std::max(want, (size_t)c.n_vert * 64);
    EXPECT_EQ(AVSBufSize(&g, c.linemax), want + 1) << c.n_vert << " " << c.ln_vert << " " << c.ln_ele;
  }
}

TEST(WriteAVS, ResultFileWithEveryColumn)
{
  struct {
    bool demag, exch;
  } cases[] = {{false, true}, {true, false}};
  for (auto &c : cases) {
    Cube cube;
    ASSERT_EQ(cube.Build(c.demag, c.exch), 0);
    cube.g.inp = 37;
    ASSERT_EQ(WriteAVS(&cube.g), 0);
    // The other processes skip the comparison but still reach the destructor of cube, which is
    // collective.
    if (Rank() != 0) continue;
    const char *labels[] = {"M_x",    "M_y",     "M_z",     "Hdemag_x", "Hdemag_y", "Hdemag_z", "Hani_x", "Hani_y",
                            "Hani_z", "Hexch_x", "Hexch_y", "Hexch_z",  "Hext_x",   "Hext_y",   "Hext_z"};
    std::string want = cube.MeshText(15, 0) + Sizes(15);
    for (auto l : labels) want += FormatC("%s, none\n", l);
    // Equals the hscale set in Build. The field columns are multiplied by it, the magnetization
    // columns are not.
    const double h = 2.0;
    for (int v = 0; v < 8; v++) {
      want += FormatC("%d", v + 1);
      for (int k = 0; k < 3; k++) want += FormatC(" %g", Mval(v, k));
      for (int k = 0; k < 3; k++) want += FormatC(" %g", c.demag ? h * Ext(v, k) : 0.0);
      for (int k = 0; k < 3; k++) want += FormatC(" %g", c.exch ? h * (Xani(v, k) - Xonly(v, k)) : 0.0);
      for (int k = 0; k < 3; k++) want += FormatC(" %g", c.exch ? h * Xonly(v, k) : 0.0);
      for (int k = 0; k < 3; k++) want += FormatC(" %g", h * Ext(v, k));
      want += "\n";
    }
    EXPECT_EQ(ReadFile(std::string(cube.g.simname) + ".0037.inp"), want) << "demag " << c.demag << " exch " << c.exch;
  }
}

TEST(WriteFEMAVS, MeshFileWithVolumesMaterialsAndProcesses)
{
  Cube cube;
  ASSERT_EQ(cube.Build(false, false), 0);
  ASSERT_EQ(WriteFEMAVS(&cube.g), 0);
  if (Rank() != 0) return;
  std::string want = cube.MeshText(4, 11) + Sizes(4);
  for (auto l : {"id", "vert_vol", "vert_pid", "proc"}) want += FormatC("%s, none\n", l);
  const int size = Size();
  int v = 0;
  // v runs on across the blocks, so r is the owner of vertex v and goes into the last column.
  for (int r = 0; r < size; r++)
    for (int i = 0; i < Owned(8, r); i++, v++)
      want += FormatC("%d %d %g %d %d\n", v + 1, v + 1, 0.01 * (v + 1), v == 6 ? 1 : 0, r);
  want += Sizes(11);
  for (auto l : {"id", "proc", "vol", "prop", "a_x", "a_y", "a_z", "K1", "K2", "Js", "A"}) want += FormatC("%s, none\n", l);
  for (int e = 0; e < 6; e++) {
    // The axis is computed from the same angles because cos(pi/2) is a tiny non-zero number in
    // floating point, and %g would not print it as 0.
    if (e < 5)
      want += FormatC("%d %d %d %g 1 %g %g %g %g %g %g %g\n", e + 1, e + 1, size - 1, 1.0 / 6.0 + e,
                  std::sin(M_PI / 2) * std::cos(M_PI / 2), 1.0, std::cos(M_PI / 2), 0.1, -0.02, 1.0, 3e-5);
    else
      want += FormatC("%d %d %d %g 2 0 0 1 0 0 0 0\n", e + 1, e + 1, size - 1, 1.0 / 6.0 + e);
  }
  EXPECT_EQ(ReadFile(std::string(cube.g.simname) + ".0001.femsh.inp"), want);
}

TEST(WriteSet, OutputSetCounter)
{
  Cube cube;
  ASSERT_EQ(cube.Build(false, true), 0);
  const std::string base = cube.g.simname;
  // Process 0 looks and its answer is broadcast, so that all processes judge the same file system
  // view. The call is collective and must not be made on one rank alone.
  auto exists = [&](const char *suffix) {
    int ok = access((base + suffix).c_str(), F_OK) == 0;
    MPI_Bcast(&ok, 1, MPI_INT, 0, PETSC_COMM_WORLD);
    return ok != 0;
  };
  // a due set is written and marked; without a new request nothing more is written
  cube.g.inp = 3;
  ASSERT_EQ(WriteSet(&cube.g), 0);
  // A positive inp is the number of a due set. After writing it becomes the negated next number,
  // here 3 to -4, and a negative value means that nothing is due.
  EXPECT_EQ(cube.g.inp, -4);
  EXPECT_TRUE(exists(".0003.inp"));
  ASSERT_EQ(WriteSet(&cube.g), 0);
  EXPECT_EQ(cube.g.inp, -4);
  EXPECT_FALSE(exists(".0004.inp"));
  // a checkpoint between a request and the write leaves the pending number
  cube.g.inp = PetscAbsInt(cube.g.inp);
  PetscInt saved = cube.g.inp;
  cube.g.inp = 9999;
  ASSERT_EQ(WriteSet(&cube.g), 0);
  // The 9999 call has changed inp too, so the pending number 4 is put back by hand before the next
  // write.
  cube.g.inp = saved;
  EXPECT_TRUE(exists(".9999.inp"));
  ASSERT_EQ(WriteSet(&cube.g), 0);
  EXPECT_TRUE(exists(".0004.inp"));
  EXPECT_EQ(cube.g.inp, -5);
  // the last number has five digits; above it nothing is written
  cube.g.inp = 10000;
  ASSERT_EQ(WriteSet(&cube.g), 0);
  EXPECT_TRUE(exists(".10000.inp"));
  EXPECT_EQ(cube.g.inp, -10001);
  cube.g.inp = PetscAbsInt(cube.g.inp);
  ASSERT_EQ(WriteSet(&cube.g), 0);
  // Above the last number the counter is not even marked: it stays positive.
  EXPECT_EQ(cube.g.inp, 10001);
  EXPECT_FALSE(exists(".10001.inp"));
}

TEST(WriteSet, FailingWriterLeavesTheSetDue)
{
  Cube cube;
  ASSERT_EQ(cube.Build(false, false), 0);
  // The folder in cube.dir is untouched by this, so the destructor still removes it.
  std::snprintf(cube.g.simname, sizeof cube.g.simname, "/nonexistent-folder/cube");
  cube.g.inp = 2;
  PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
  PetscErrorCode rc = WriteSet(&cube.g);
  // The handler is popped before the checks, so later tests run with the usual one again.
  PetscPopErrorHandler();
  EXPECT_EQ(rc, PETSC_ERR_FILE_OPEN);
  // inp keeps its sign and number, so a later call would try set 2 again.
  EXPECT_EQ(cube.g.inp, 2);
}

} // namespace
