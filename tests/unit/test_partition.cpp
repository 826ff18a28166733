// Record regrouping, adjacency matrix and bandwidth report; renumbering,
// partitioning and distribution of the set-up data; volumes and the mesh report.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "boxmesh.h"
#include "init/init.h"
#include "util/util.h"

namespace {

using boxmesh::Rank;
using boxmesh::Size;

// Allocates with PetscMalloc1 because the arrays end up in PetscFree, either here or in the
// destructor of Record, and because ascat takes the address of such a pointer. A new[] or vector
// buffer could not be handed over in its place.
template <class T> T *Copy(const std::vector<T> &v)
{
  T *p;
  PetscMalloc1(v.size(), &p);
  std::copy(v.begin(), v.end(), p);
  return p;
}

// ------------------------------------------------------------------ ascat

TEST(Ascat, GroupsRecordsStablyByPart)
{
  if (Rank() != 0) GTEST_SKIP() << "regrouping without transfer runs on process 0";
  struct {
    // Each record of s_item values has one entry in target. In the second case the targets {2,0,2}
    // put record 4 5 6 first as the one item of part 0, part 1 stays empty, and the two records of
    // part 2 follow in input order.
    std::vector<PetscInt> data, target;
    PetscInt s_item, parts;
    std::vector<PetscInt> want;
  } cases[] = {
      {{10, 11, 12, 13}, {1, 0, 1, 0}, 1, 2, {11, 13, 10, 12}},                   // a b c d -> b d a c
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {2, 0, 2}, 3, 3, {4, 5, 6, 1, 2, 3, 7, 8, 9}}, // records stay whole
      {{2, 0, 1, 0, 2, 1}, {2, 0, 1, 0, 2, 1}, 1, 3, {0, 0, 1, 1, 2, 2}},          // its own targets: a sort
  };
  for (auto &c : cases) {
    PetscInt *data = Copy(c.data);
    PetscInt *target = Copy(c.target);
    // The start value 99 differs from the expected 0, so the check shows that ascat writes the
    // count even when nothing is transferred.
    PetscInt n = 99;
    ASSERT_EQ(ascat(&data, (PetscInt)c.target.size(), c.s_item, target, c.parts, 0, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(std::vector<PetscInt>(data, data + c.data.size()), c.want);
    PetscFree(data);
    PetscFree(target);
  }
  // One array serves as data and as target here. Valid parts are 0 to 2, so the value 3 is the
  // first one out of range and must be reported as an error; the count pointer may be null in this
  // mode.
  PetscInt *data = Copy(std::vector<PetscInt>{0, 3});
  EXPECT_EQ(Quietly([&] { return ascat(&data, 2, 1, data, 3, 0, nullptr); }), PETSC_ERR_PLIB); // target 3 of 3 parts
  PetscFree(data);
}

// Process 0 starts with all 7 records and the others with none, yet each process has to call ascat
// because the transfer is collective. With 3 processes the targets run 1 0 2 1 0 2 1, so process 1
// ends up with the serial numbers 0, 3 and 6.
TEST(Ascat, DistributesFromProcessZero)
{
  // records (target, serial number); the targets cycle backwards over the processes
  const PetscInt n = Rank() == 0 ? 7 : 0;
  std::vector<PetscInt> rec, target;
  for (PetscInt i = 0; i < n; i++) {
    target.push_back((7 - i) % Size());
    rec.push_back(target.back());
    rec.push_back(i);
  }
  // ascat gets the address of data since the records a process holds afterwards can differ in
  // number from those it passed in. The start value -1 for got cannot be mistaken for a real
  // count.
  PetscInt *data = Copy(rec), *tgt = Copy(target), got = -1;
  ASSERT_EQ(ascat(&data, n, 2, tgt, Size(), 1, &got), 0);
  // The expectation is rebuilt from the target formula on each process, because rec is filled on
  // process 0 alone.
  std::vector<PetscInt> want; // own records in input order
  for (PetscInt i = 0; i < 7; i++)
    if ((7 - i) % Size() == Rank()) {
      want.push_back(Rank());
      want.push_back(i);
    }
  EXPECT_EQ(got, (PetscInt)want.size() / 2);
  EXPECT_EQ(std::vector<PetscInt>(data, data + 2 * got), want);
  PetscFree(data);
  PetscFree(tgt);
}

// ------------------------------------------------------------------ adjacency matrix and bandwidth

TEST(Adjacency, CountsSharedElements)
{
  // Two tetrahedra, 0 1 2 3 and 1 2 3 4, share the face 1 2 3. An entry of the matrix is the
  // number of elements that contain both vertices: 2 within the shared face, 1 elsewhere, and 0
  // for the vertices 0 and 4, which never meet.
  const PetscInt ev[8] = {0, 1, 2, 3, 1, 2, 3, 4};
  Mat A;
  testing::internal::CaptureStdout();
  ASSERT_EQ(matcreateseqadj(5, 2, ev, &A), 0);
  testing::internal::GetCapturedStdout();
  for (PetscInt r = 0; r < 5; r++)
    for (PetscInt c = 0; c < 5; c++) {
      PetscScalar v;
      MatGetValue(A, r, c, &v);
      const bool inner_r = r >= 1 && r <= 3, inner_c = c >= 1 && c <= 3;
      double want = inner_r && inner_c ? 2 : 1;
      if ((r == 0 && c == 4) || (r == 4 && c == 0)) want = 0;
      EXPECT_EQ(v, want) << r << "," << c;
    }
  // The values alone would not reveal a stored zero or a wasted allocation, so the storage
  // counters are checked too. The pair (0,4) stands for two entries, (0,4) and (4,0), hence 23.
  MatInfo info;
  MatGetInfo(A, MAT_LOCAL, &info);
  EXPECT_EQ(info.nz_used, 23);   // 25 minus the pair (0,4)
  EXPECT_EQ(info.mallocs, 0);    // preallocated exactly
  EXPECT_EQ(info.nz_unneeded, 0);
  MatDestroy(&A);
}

// Googletest allows one stdout capture at a time, so this helper must not be called while another
// capture is open.
std::string MatViewStruct(Mat A)
{
  testing::internal::CaptureStdout();
  EXPECT_EQ(matviewstruct(PETSC_COMM_SELF, A), 0);
  return testing::internal::GetCapturedStdout();
}

TEST(Adjacency, BandwidthReport)
{
  // Tridiagonal matrix: row 0 spans columns 0 to 1, a width of 2, while rows 1 to 3 span three
  // columns. The report names the first of the tied rows and counts rows from 0.
  Mat T;
  MatCreateSeqAIJ(PETSC_COMM_SELF, 5, 5, 3, nullptr, &T);
  for (PetscInt i = 0; i < 5; i++)
    for (PetscInt j = PetscMax(0, i - 1); j <= PetscMin(4, i + 1); j++) MatSetValue(T, i, j, 1.0, INSERT_VALUES);
  MatAssemblyBegin(T, MAT_FINAL_ASSEMBLY);
  MatAssemblyEnd(T, MAT_FINAL_ASSEMBLY);
  EXPECT_NE(MatViewStruct(T).find("max. bandwidth: 3 in row 1 (of 5)\n"), std::string::npos);
  MatDestroy(&T);

  // one far entry below the diagonal counts through the symmetric structure
  MatCreateSeqAIJ(PETSC_COMM_SELF, 6, 6, 2, nullptr, &T);
  for (PetscInt i = 0; i < 6; i++) MatSetValue(T, i, i, 1.0, INSERT_VALUES);
  // Row 4 now spans columns 1 to 4, a width of 4. Row 1 has just its diagonal stored, but gains
  // column 4 through the transposed entry, and as the first row of that width it is the one
  // reported.
  MatSetValue(T, 4, 1, 1.0, INSERT_VALUES);
  MatAssemblyBegin(T, MAT_FINAL_ASSEMBLY);
  MatAssemblyEnd(T, MAT_FINAL_ASSEMBLY);
  EXPECT_NE(MatViewStruct(T).find("max. bandwidth: 4 in row 1 (of 6)\n"), std::string::npos);
  MatDestroy(&T);

  // A 2 x 3 matrix without entries still has to be assembled before it can be viewed. The call
  // must succeed and print the notice in place of a bandwidth.
  MatCreateSeqAIJ(PETSC_COMM_SELF, 2, 3, 1, nullptr, &T);
  MatAssemblyBegin(T, MAT_FINAL_ASSEMBLY);
  MatAssemblyEnd(T, MAT_FINAL_ASSEMBLY);
  std::string out = MatViewStruct(T);
  EXPECT_NE(out.find("Matrix not square, cannot calculate bandwidth.\n"), std::string::npos);
  EXPECT_EQ(out.find("max. bandwidth"), std::string::npos);
  MatDestroy(&T);
}

// ------------------------------------------------------------------ meshes

struct Mesh {
  // Three coordinates per vertex in xyz, four zero-based vertex ids per element in ev, and one
  // zero-based property id per element in prop.
  std::vector<PetscReal> xyz;
  std::vector<PetscInt> ev, prop;
};

// nx x ny x nz unit cubes, each split into 6 tetrahedra along its main diagonal.
Mesh Box(int nx, int ny, int nz)
{
  Mesh m;
  // Vertex ids run fastest in x, then y, then z. In a 1 x 1 x 1 box the corner (1,1,1) gets
  // (1*2+1)*2+1 = 7.
  auto vid = [&](int i, int j, int k) { return (k * (ny + 1) + j) * (nx + 1) + i; };
  for (int k = 0; k <= nz; k++)
    for (int j = 0; j <= ny; j++)
      for (int i = 0; i <= nx; i++) m.xyz.insert(m.xyz.end(), {(double)i, (double)j, (double)k});
  int perm[3] = {0, 1, 2};
  for (int k = 0; k < nz; k++)
    for (int j = 0; j < ny; j++)
      for (int i = 0; i < nx; i++) {
        // next_permutation visits all 3! = 6 axis orders when it starts from the sorted one.
        std::sort(perm, perm + 3);
        do {
          // Each tetrahedron is a walk from the lowest to the highest corner of the cube, one axis
          // step at a time in the order given by perm. In a single cube the order x, y, z gives
          // the ids 0 1 3 7. Odd permutations give the opposite orientation, so half of the
          // elements are listed inverted. Neighbouring cubes cut their common face along the same
          // diagonal, which keeps the mesh conforming.
          int c[3] = {i, j, k};
          m.ev.push_back(vid(c[0], c[1], c[2]));
          for (int a : perm) {
            c[a]++;
            m.ev.push_back(vid(c[0], c[1], c[2]));
          }
          m.prop.push_back(0);
        } while (std::next_permutation(perm, perm + 3));
      }
  return m;
}

// The same mesh with its vertices numbered in a scrambled order.
Mesh Scramble(const Mesh &m)
{
  const PetscInt n = m.xyz.size() / 3;
  std::vector<PetscInt> newid(n);
  // The map is one-to-one as long as 7 and n have no common factor. For n = 36, vertex 0 becomes
  // 3, vertex 1 becomes 10 and vertex 5 wraps round to 38 - 36 = 2. A box whose vertex count is a
  // multiple of 7 would give several vertices the same id.
  for (PetscInt v = 0; v < n; v++) newid[v] = (v * 7 + 3) % n; // n not a multiple of 7
  Mesh s = m;
  // Coordinates move to the new ids and the connectivity is rewritten to match, so the body in
  // space, the element order and the properties stay as they were.
  for (PetscInt v = 0; v < n; v++)
    for (int k = 0; k < 3; k++) s.xyz[3 * newid[v] + k] = m.xyz[3 * v + k];
  for (auto &id : s.ev) id = newid[id];
  return s;
}

// Largest row bandwidth of the vertex adjacency of a connectivity.
PetscInt Bandwidth(const std::vector<PetscInt> &ev, PetscInt n)
{
  // The start values lie outside the id range, so the first element that holds a vertex replaces
  // both. A vertex in no element gives -1 - n + 1 = -n, which cannot win against the starting
  // width 0.
  std::vector<PetscInt> lo(n, n), hi(n, -1);
  for (size_t e = 0; e < ev.size() / 4; e++)
    for (int j = 0; j < 4; j++)
      for (int k = 0; k < 4; k++) {
        lo[ev[4 * e + j]] = std::min(lo[ev[4 * e + j]], ev[4 * e + k]);
        hi[ev[4 * e + j]] = std::max(hi[ev[4 * e + j]], ev[4 * e + k]);
      }
  PetscInt bw = 0;
  // The width includes both ends: a single element 0 1 2 3 gives 3 - 0 + 1 = 4, the same count
  // that matviewstruct prints.
  for (PetscInt v = 0; v < n; v++) bw = std::max(bw, hi[v] - lo[v] + 1);
  return bw;
}

// The run record of process 0 holding a whole mesh before its distribution;
// M holds each vertex's coordinates, so that it can be followed.
struct Record {
  GridData g{};
  // Creates a vector on PETSC_COMM_WORLD, so each process has to construct the record, also those
  // that hold nothing. Away from process 0 the sizes are zero and the array pointers stay null.
  explicit Record(const Mesh &m, int nprop = 1)
  {
    const bool root = Rank() == 0;
    g.n_vert = root ? m.xyz.size() / 3 : 0;
    g.n_ele = root ? m.ev.size() / 4 : 0;
    g.ln_vert = g.n_vert;
    g.ln_ele = g.n_ele;
    g.n_prop = nprop;
    g.hscale = 1.0;
    if (root) {
      g.vertxyz = Copy(m.xyz);
      g.elevert = Copy(m.ev);
      g.eleprop = Copy(m.prop);
    }
    // The table has NP values per property. All are zero except PROP_JS, which is 1 for each
    // material.
    std::vector<PetscReal> tab(NP * nprop, 0.0);
    for (int p = 0; p < nprop; p++) tab[NP * p + PROP_JS] = 1.0;
    g.proptab = root ? Copy(tab) : nullptr;
    VecCreate(PETSC_COMM_WORLD, &g.M);
    // The local sizes fix the layout: process 0 owns all 3 * n_vert entries and the others own
    // none, as for a mesh that has been read but not yet distributed.
    VecSetSizes(g.M, 3 * g.ln_vert, PETSC_DECIDE);
    VecSetBlockSize(g.M, 3);
    VecSetFromOptions(g.M);
    if (root) {
      PetscScalar *a;
      VecGetArray(g.M, &a);
      std::copy(m.xyz.begin(), m.xyz.end(), a);
      VecRestoreArray(g.M, &a);
    }
  }
  // Arrays that were not filled are null, which PetscFree and VecDestroy accept, so the record may
  // be dropped at any stage. VecDestroy is collective, hence the record must go out of scope on
  // each process, also after an early return or a skip.
  ~Record()
  {
    int size = Size();
    for (PetscInt **p : {&g.vertl2g, &g.vertnewproc, &g.vertprop, &g.eleprop, &g.elel2g, &g.elenewproc,
                         &g.vertxadj, &g.vertadjncy, &g.elexadj, &g.eleadjncy, &g.vertbndg2bnd, &g.bndfacvert})
      PetscFree(*p);
    // On one process elevertall and elevert are the same array, which the release of elevert
    // covers. With several processes they are separate allocations.
    if (size > 1) PetscFree(g.elevertall);
    PetscFree(g.elevert);
    PetscFree(g.vertxyz);
    PetscFree(g.proptab);
    for (Vec *v : {&g.M, &g.elevol, &g.vertvol, &g.VMs3}) VecDestroy(v);
  }
  std::vector<PetscInt> Elevert() const { return std::vector<PetscInt>(g.elevert, g.elevert + 4 * g.ln_ele); }
  std::vector<PetscReal> Marray() const
  {
    const PetscScalar *a;
    PetscInt n;
    VecGetLocalSize(g.M, &n);
    VecGetArrayRead(g.M, &a);
    std::vector<PetscReal> out(a, a + n);
    VecRestoreArrayRead(g.M, &a);
    return out;
  }
};

// Options set for one scope.
struct Options {
  // The names are kept so that the destructor can remove the options from PETSc's global database.
  // Otherwise they would reach later tests, and those that expect the defaults would fail. The
  // object has to outlive the Reorder call that reads the options.
  std::vector<std::string> names;
  Options(std::initializer_list<std::pair<const char *, const char *>> opts)
  {
    for (auto &o : opts) {
      PetscOptionsSetValue(NULL, o.first, o.second);
      names.push_back(o.first);
    }
  }
  ~Options()
  {
    for (auto &n : names) PetscOptionsClearValue(NULL, n.c_str());
  }
};

// Reorder is run on each process with its output held back. The text is handed out even when the
// call fails, so a test can examine both.
PetscErrorCode RunReorder(Record *r, std::string *out = nullptr)
{
  testing::internal::CaptureStdout();
  PetscErrorCode rc = Reorder(&r->g);
  std::string s = testing::internal::GetCapturedStdout();
  if (out) *out = s;
  return rc;
}

// Sorted list of the coordinate quadruples of the elements: the body independent of numbering.
std::vector<std::vector<PetscReal>> Body(const PetscReal *xyz, const PetscInt *ev, PetscInt n_ele)
{
  std::vector<std::vector<PetscReal>> out;
  for (PetscInt e = 0; e < n_ele; e++) {
    std::vector<PetscReal> t;
    // The vertices are replaced by their positions in the order in which the element lists them. A
    // change of orientation or of vertex order inside an element therefore still counts as a
    // difference, while the final sort removes the order of the elements.
    for (int k = 0; k < 4; k++) t.insert(t.end(), xyz + 3 * ev[4 * e + k], xyz + 3 * ev[4 * e + k] + 3);
    out.push_back(t);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Checks the state after a renumbering: identity maps, sorted targets, M on its vertices.
void ExpectRenumbered(const Record &r)
{
  // The assertions in this function leave just the function, not the test that called it, so the
  // caller goes on after a failure here.
  for (PetscInt i = 0; i < r.g.n_vert; i++) ASSERT_EQ(r.g.vertl2g[i], i);
  for (PetscInt i = 0; i < r.g.n_ele; i++) ASSERT_EQ(r.g.elel2g[i], i);
  EXPECT_TRUE(std::is_sorted(r.g.vertnewproc, r.g.vertnewproc + r.g.n_vert));
  EXPECT_TRUE(std::is_sorted(r.g.elenewproc, r.g.elenewproc + r.g.n_ele));
  // M was filled with the coordinates, so it equals vertxyz exactly if both were permuted in the
  // same way. Values are moved, not computed, so no tolerance is needed.
  EXPECT_EQ(r.Marray(), std::vector<PetscReal>(r.g.vertxyz, r.g.vertxyz + 3 * r.g.n_vert));
}

TEST(Reorder, ReverseCuthillMcKeeNarrowsTheBand)
{
  const Mesh strip = Scramble(Box(8, 1, 1));
  Record r(strip);
  std::string out;
  ASSERT_EQ(RunReorder(&r, &out), 0);
  // The mesh is still on process 0, so the others have nothing to check. They leave after the
  // collective call, not before it.
  if (Rank() != 0) return;
  const PetscInt n = r.g.n_vert;
  // The bandwidth is computed here from the connectivity, independently of matviewstruct, and then
  // compared with the figures in the printed report.
  const PetscInt before = Bandwidth(strip.ev, n), after = Bandwidth(r.Elevert(), n);
  EXPECT_LT(after, before / 2);
  EXPECT_LE(after, 16); // a strip of cubes: about two cross-sections of 4 vertices each
  // the report shows both bandwidths (three reports: trivial, rcm, no METIS)
  const std::string want_before = FormatC("max. bandwidth: %i in row", (int)before);
  const std::string want_after = FormatC("max. bandwidth: %i in row", (int)after);
  EXPECT_NE(out.find("Adjacency matrix after partitioning:\n"), std::string::npos);
  EXPECT_NE(out.find(want_before), std::string::npos) << out;
  EXPECT_NE(out.find(want_after), std::string::npos) << out;
  EXPECT_NE(out.find("Option -optimizebw not found, using default value 1 (enabled)!\n"), std::string::npos);
  EXPECT_NE(out.find("Option -metispartition not found, using default value 0\n"), std::string::npos);
  EXPECT_NE(out.find("METIS not used for mesh partitioning.\n"), std::string::npos);
  EXPECT_NE(out.find("mesh partitioning:\n"), std::string::npos);
  ExpectRenumbered(r);
  // the same body: elements keep their order and their vertices' positions
  for (PetscInt e = 0; e < r.g.n_ele; e++)
    for (int k = 0; k < 4; k++)
      for (int c = 0; c < 3; c++)
        ASSERT_EQ(r.g.vertxyz[3 * r.g.elevert[4 * e + k] + c], strip.xyz[3 * strip.ev[4 * e + k] + c]);
}

TEST(Reorder, DisabledKeepsTheOrderAsRead)
{
  const Mesh strip = Scramble(Box(5, 1, 1));
  Options o{{"-optimizebw", "0"}, {"-metispartition", "0"}};
  Record r(strip);
  std::string out;
  ASSERT_EQ(RunReorder(&r, &out), 0);
  if (Rank() != 0) return;
  EXPECT_NE(out.find("Matrix bandwidth optimization not performed.\n"), std::string::npos);
  EXPECT_NE(out.find("METIS not used for mesh partitioning.\n"), std::string::npos);
  EXPECT_EQ(r.Elevert(), strip.ev);
  EXPECT_EQ(std::vector<PetscReal>(r.g.vertxyz, r.g.vertxyz + strip.xyz.size()), strip.xyz);
  ExpectRenumbered(r);
}

TEST(Reorder, NegativeValuesAreErrors)
{
  // Each option is tried on its own with a fresh record, and the error code is expected on each
  // process, not just on the one that holds the mesh.
  for (const char *opt : {"-optimizebw", "-metispartition"}) {
    Options o{{opt, "-1"}};
    Record r(Box(2, 1, 1));
    testing::internal::CaptureStdout();
    PetscErrorCode rc = Quietly([&] { return Reorder(&r.g); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, PETSC_ERR_ARG_OUTOFRANGE) << opt;
  }
}

TEST(Reorder, MetisGroupsByPart)
{
  // -metispartition 4: four parts, then remapped onto the processes (all to 0 on one)
  const Mesh box = Scramble(Box(4, 2, 2));
  Options o{{"-metispartition", "4"}};
  Record r(box);
  std::string out;
  ASSERT_EQ(RunReorder(&r, &out), 0);
  if (Rank() != 0) return;
  EXPECT_NE(out.find("Meshpartitioning using METIS for 4 processors\n"), std::string::npos);
  // Parts are numbered from 0, so a line for number 3 shows that the fourth part is in the report.
  EXPECT_NE(out.find("proc.  3: "), std::string::npos);
  if (Size() < 4) EXPECT_NE(out.find(FormatC("Remapping 4 partitions onto %i processors.\n", Size())), std::string::npos);
  ExpectRenumbered(r);
  // The grouping changes the element order too, so the elements cannot be compared one by one as
  // in the bandwidth test. Body compares them regardless of numbering.
  EXPECT_EQ(Body(r.g.vertxyz, r.g.elevert, r.g.n_ele), Body(box.xyz.data(), box.ev.data(), r.g.n_ele));
  // every process receives a contiguous block of vertices and of elements
  EXPECT_EQ(r.g.vertnewproc[r.g.n_vert - 1], Size() - 1);
}

TEST(Reorder, MetisPartitionPendingPermutation)
{
  Record r(Box(4, 2, 1)); // collective
  if (Rank() != 0) GTEST_SKIP() << "METIS runs on process 0";
  // MetisPartition is called directly here, so the caller provides the two permutations and the
  // two target arrays that it fills. The destructor of Record frees them.
  PetscMalloc1(r.g.n_vert, &r.g.vertl2g);
  PetscMalloc1(r.g.n_ele, &r.g.elel2g);
  PetscMalloc1(r.g.n_vert, &r.g.vertnewproc);
  PetscMalloc1(r.g.n_ele, &r.g.elenewproc);
  testing::internal::CaptureStdout();
  ASSERT_EQ(MetisPartition(&r.g, 3), 0);
  testing::internal::GetCapturedStdout();
  // part 0's items in ascending id, then part 1's, ...
  for (auto [perm, part, n] : {std::make_tuple(r.g.vertl2g, r.g.vertnewproc, r.g.n_vert),
                               std::make_tuple(r.g.elel2g, r.g.elenewproc, r.g.n_ele)}) {
    // Sorting a permutation must give 0 to n-1; a lost or repeated id would show up here.
    std::vector<PetscInt> sorted(perm, perm + n);
    std::sort(sorted.begin(), sorted.end());
    std::vector<PetscInt> ids(n);
    std::iota(ids.begin(), ids.end(), 0);
    EXPECT_EQ(sorted, ids);
    // The permutation is not yet applied: perm[k] is the old id of the item that goes to position
    // k, and part is still indexed by old ids. With the parts {1,0,1,0} the expected permutation
    // is {1,3,0,2}, by part first and by id within a part.
    for (PetscInt k = 1; k < n; k++) {
      ASSERT_LT(part[perm[k]], 3);
      ASSERT_TRUE(part[perm[k - 1]] < part[perm[k]] || (part[perm[k - 1]] == part[perm[k]] && perm[k - 1] < perm[k]))
        << k;
    }
  }
}

// ------------------------------------------------------------------ distribution

TEST(MoveData, EveryProcessGetsItsShare)
{
  const Mesh box = Scramble(Box(3, 2, 2));
  Record r(box);
  // The sizes come from the box because the record holds zero sizes away from process 0 until the
  // data are moved.
  const PetscInt nv = box.xyz.size() / 3, ne = box.ev.size() / 4;
  ASSERT_EQ(RunReorder(&r), 0);
  // stand-ins for the boundary and the vertex materials, each telling its id
  const PetscInt nfac = 10;
  // Each value identifies its origin: face f holds 100+3f to 102+3f, and every third vertex v has
  // the boundary number v/3 while the others have -2. An entry delivered to the wrong place is
  // thus recognisable.
  std::vector<PetscInt> faces(3 * nfac), bnd(nv), vprop(nv);
  std::iota(faces.begin(), faces.end(), 100);
  for (PetscInt v = 0; v < nv; v++) bnd[v] = v % 3 ? -2 : v / 3;
  for (PetscInt v = 0; v < nv; v++) vprop[v] = v % 5;
  // The reference is taken after Reorder, since that numbering is the one distributed, and before
  // DataMoveData, which replaces the arrays. The broadcast gives it to each process for its own
  // checks.
  std::vector<PetscInt> evall;
  std::vector<PetscReal> xyzall;
  if (Rank() == 0) {
    r.g.n_bnd_fac = r.g.ln_bnd_fac = nfac;
    r.g.n_vert_bnd = 7;
    r.g.bndfacvert = Copy(faces);
    r.g.vertbndg2bnd = Copy(bnd);
    r.g.vertprop = Copy(vprop);
    evall = r.Elevert();
    xyzall.assign(r.g.vertxyz, r.g.vertxyz + 3 * nv);
  } else {
    evall.resize(4 * ne);
    xyzall.resize(3 * nv);
  }
  MPI_Bcast(evall.data(), 4 * ne, MPIU_INT, 0, PETSC_COMM_WORLD);
  MPI_Bcast(xyzall.data(), 3 * nv, MPIU_REAL, 0, PETSC_COMM_WORLD);
  testing::internal::CaptureStdout();
  ASSERT_EQ(DataMoveData(&r.g), 0);
  std::string out = testing::internal::GetCapturedStdout();

  // what every process holds whole
  ASSERT_EQ(r.g.n_vert, nv);
  ASSERT_EQ(r.g.n_ele, ne);
  EXPECT_EQ(r.g.n_bnd_fac, nfac);
  EXPECT_EQ(r.g.n_vert_bnd, 7);
  EXPECT_EQ(std::vector<PetscInt>(r.g.elevertall, r.g.elevertall + 4 * ne), evall);
  EXPECT_EQ(std::vector<PetscReal>(r.g.vertxyz, r.g.vertxyz + 3 * nv), xyzall);
  EXPECT_EQ(std::vector<PetscInt>(r.g.vertbndg2bnd, r.g.vertbndg2bnd + nv), bnd);
  EXPECT_EQ(r.g.proptab[PROP_JS], 1.0);
  // On one process no second copy is made. The destructor of Record relies on this identity when
  // it frees just one of the two.
  if (Size() == 1) EXPECT_EQ(r.g.elevertall, r.g.elevert);
  // the nodal graph row of each vertex: every vertex sharing an element, once
  for (PetscInt v = 0; v < nv; v++) {
    // The row is compared with a brute-force search over all elements. Duplicates are removed from
    // want but not from row, so a neighbour stored twice fails the test; the order within a row is
    // left open.
    std::vector<PetscInt> row(r.g.vertadjncy + r.g.vertxadj[v], r.g.vertadjncy + r.g.vertxadj[v + 1]), want;
    for (PetscInt e = 0; e < ne; e++)
      if (std::count(&evall[4 * e], &evall[4 * e] + 4, v))
        for (int k = 0; k < 4; k++)
          if (evall[4 * e + k] != v) want.push_back(evall[4 * e + k]);
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    std::sort(row.begin(), row.end());
    ASSERT_EQ(row, want) << v;
  }
  // The 3 x 2 x 2 box has 72 elements with 4 * 72 = 288 faces. Its surface has 2 * (6 + 6 + 4) =
  // 32 squares, or 64 triangles, which have no neighbour. That leaves 224 entries, two for each of
  // the 112 inner faces.
  EXPECT_EQ(r.g.elexadj[ne], 4 * ne - 64); // every face but the 64 boundary triangles, seen from both sides

  // each vertex and element is held exactly once, in contiguous blocks
  PetscInt sums[3] = {r.g.ln_vert, r.g.ln_ele, r.g.ln_bnd_fac}, tot[3];
  MPI_Allreduce(sums, tot, 3, MPIU_INT, MPI_SUM, PETSC_COMM_WORLD);
  EXPECT_EQ(tot[0], nv);
  EXPECT_EQ(tot[1], ne);
  EXPECT_EQ(tot[2], nfac);
  // Each process marks the vertices it holds, and the sum over the processes must be 1 for each
  // vertex: 0 would mean a lost vertex, 2 one held twice.
  std::vector<PetscInt> held(nv, 0), heldall(nv);
  for (PetscInt i = 0; i < r.g.ln_vert; i++) held[r.g.vertl2g[i]]++;
  MPI_Allreduce(held.data(), heldall.data(), nv, MPIU_INT, MPI_SUM, PETSC_COMM_WORLD);
  EXPECT_EQ(heldall, std::vector<PetscInt>(nv, 1));
  PetscInt lo, hi;
  // The ownership range counts vector entries, three per vertex, so lo / 3 is the global id of the
  // first local vertex. Local vertex i must then be global vertex lo / 3 + i, which ties vertl2g
  // to the layout of M.
  VecGetOwnershipRange(r.g.M, &lo, &hi);
  ASSERT_EQ(hi - lo, 3 * r.g.ln_vert);
  const std::vector<PetscReal> m = r.Marray();
  for (PetscInt i = 0; i < r.g.ln_vert; i++) {
    ASSERT_EQ(r.g.vertl2g[i], lo / 3 + i);
    for (int c = 0; c < 3; c++) ASSERT_EQ(m[3 * i + c], xyzall[3 * r.g.vertl2g[i] + c]); // M followed its vertex
    ASSERT_EQ(r.g.vertprop[i], vprop[r.g.vertl2g[i]]);
  }
  for (PetscInt e = 0; e < r.g.ln_ele; e++)
    for (int k = 0; k < 4; k++) ASSERT_EQ(r.g.elevert[4 * e + k], evall[4 * r.g.elel2g[e] + k]);
  // The faces are dealt out in rank order, so the number held by the lower ranks gives the
  // position of the first local face. With 4 faces on process 0, process 1 starts at face 4 and
  // the value 112. MPI_Exscan leaves the result on process 0 undefined, hence the explicit 0.
  PetscInt first = 0;
  MPI_Exscan(&r.g.ln_bnd_fac, &first, 1, MPIU_INT, MPI_SUM, PETSC_COMM_WORLD);
  if (Rank() == 0) first = 0;
  for (PetscInt f = 0; f < 3 * r.g.ln_bnd_fac; f++) ASSERT_EQ(r.g.bndfacvert[f], faces[3 * first + f]);
  if (Size() > 1) {
    EXPECT_EQ(r.g.vertnewproc, nullptr);
    if (Rank() == 0) EXPECT_NE(out.find("Total number of boundary faces: 10\n"), std::string::npos);
  }
}

// ------------------------------------------------------------------ volumes and the mesh report

// A folder for report files, the same on every process; removed with its contents afterwards.
struct TempDir {
  std::string path;
  TempDir()
  {
    // mkdtemp replaces the X's in place, and process 0 alone calls it, so that one folder is made.
    // On failure the name becomes empty, which also keeps the destructor from removing anything.
    char name[256] = "/tmp/vortan_unit_XXXXXX";
    if (Rank() == 0 && !mkdtemp(name)) name[0] = '\0';
    MPI_Bcast(name, sizeof name, MPI_CHAR, 0, PETSC_COMM_WORLD);
    path = name;
  }
  ~TempDir()
  {
    // Process 0 waits until no process still needs the folder. This makes the destructor
    // collective. The tests declare the folder before their records, so it is destroyed after
    // them.
    MPI_Barrier(PETSC_COMM_WORLD);
    // With an error code, remove_all reports a failure without throwing, which matters in a
    // destructor.
    std::error_code ec;
    if (Rank() == 0 && !path.empty()) std::filesystem::remove_all(path, ec);
  }
  operator std::string() const { return path; }
};

// The record of a distributed mesh as EleVertVol finds it: process 0 holds
// every element, the vertices are spread over the processes in blocks.
struct Distributed : Record {
  // The base record is built from an empty mesh, so its vector has size zero and its table is a
  // placeholder. The body then replaces them with the distributed layout.
  Distributed(const Mesh &m, const std::vector<double> &js, const std::string &simname) : Record(Mesh{}, js.size())
  {
    const PetscInt nv = m.xyz.size() / 3, ne = m.ev.size() / 4;
    g.n_vert = nv;
    g.n_ele = ne;
    g.ln_ele = Rank() == 0 ? ne : 0;
    // The remainder goes to the lowest ranks: 8 vertices on 3 processes give 3, 3 and 2. The sum
    // is n_vert, as the global size passed to VecSetSizes below requires.
    g.ln_vert = nv / Size() + (Rank() < nv % Size() ? 1 : 0);
    PetscFree(g.vertxyz);
    PetscFree(g.proptab);
    // Unlike in the base record, each process gets the whole coordinate and property tables, while
    // connectivity and element properties stay on process 0.
    g.vertxyz = Copy(m.xyz);
    std::vector<PetscReal> tab(NP * js.size(), 0.0);
    for (size_t p = 0; p < js.size(); p++) tab[NP * p + PROP_JS] = js[p];
    g.proptab = Copy(tab);
    if (Rank() == 0) {
      g.elevert = Copy(m.ev);
      g.eleprop = Copy(m.prop);
      std::vector<PetscInt> id(ne);
      std::iota(id.begin(), id.end(), 0);
      g.elel2g = Copy(id);
    }
    VecDestroy(&g.M);
    VecCreate(PETSC_COMM_WORLD, &g.M);
    VecSetSizes(g.M, 3 * g.ln_vert, 3 * nv);
    VecSetBlockSize(g.M, 3);
    VecSetFromOptions(g.M);
    snprintf(g.simname, sizeof g.simname, "%s", simname.c_str());
    g.inp = 1;
  }
  PetscErrorCode Run(std::string *out = nullptr)
  {
    testing::internal::CaptureStdout();
    PetscErrorCode rc = Quietly([&] { return EleVertVol(&g); });
    std::string s = testing::internal::GetCapturedStdout();
    if (out) *out = s;
    return rc;
  }
  std::vector<PetscReal> Gather(Vec v)
  {
    Vec all;
    VecScatter sc;
    // Gives each process the full vector in global order. The scatter is collective, so Gather has
    // to be called on all processes, even where the values are not used.
    VecScatterCreateToAll(v, &sc, &all);
    VecScatterBegin(sc, v, all, INSERT_VALUES, SCATTER_FORWARD);
    VecScatterEnd(sc, v, all, INSERT_VALUES, SCATTER_FORWARD);
    const PetscScalar *a;
    PetscInt n;
    VecGetSize(all, &n);
    VecGetArrayRead(all, &a);
    std::vector<PetscReal> out(a, a + n);
    VecRestoreArrayRead(all, &a);
    VecScatterDestroy(&sc);
    VecDestroy(&all);
    return out;
  }
};

Mesh UnitTet(bool mirror)
{
  Mesh m;
  m.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Exchanging the second and third vertex reverses the orientation, so the signed volume changes
  // from 1/6 to -1/6.
  m.ev = mirror ? std::vector<PetscInt>{0, 2, 1, 3} : std::vector<PetscInt>{0, 1, 2, 3};
  m.prop = {0};
  return m;
}

TEST(Volumes, UnitTetrahedronAndItsMirror)
{
  const TempDir tmp;
  const std::string dir = tmp;
  for (bool mirror : {false, true}) {
    Distributed d(UnitTet(mirror), {1.0}, dir + "/tet");
    // With several processes elevertall must be an allocation of its own, because the destructor
    // of Record then frees it separately from elevert.
    d.g.elevertall = Size() == 1 ? d.g.elevert : Copy(UnitTet(mirror).ev); // as the distribution leaves it
    ASSERT_EQ(d.Run(), 0);
    // The reversed element 0 2 1 3 is turned by exchanging its first two ids, giving 2 0 1 3. The
    // change must reach elevertall on each process as well as elevert on process 0, or the two
    // would disagree.
    EXPECT_EQ(std::vector<PetscInt>(d.g.elevertall, d.g.elevertall + 4),
              mirror ? (std::vector<PetscInt>{2, 0, 1, 3}) : (std::vector<PetscInt>{0, 1, 2, 3}));
    EXPECT_EQ(d.Gather(d.g.elevol), std::vector<PetscReal>{1.0 / 6});
    // Each vertex receives a quarter of the element volume, (1/6)/4 = 1/24. VMs3 holds that share
    // times Js, here 1, in each of its three components per vertex.
    for (double v : d.Gather(d.g.vertvol)) EXPECT_DOUBLE_EQ(v, 1.0 / 24);
    for (double v : d.Gather(d.g.VMs3)) EXPECT_DOUBLE_EQ(v, 1.0 / 24);
    EXPECT_DOUBLE_EQ(d.g.totvol, 1.0 / 6);
    EXPECT_DOUBLE_EQ(d.g.edge_len_max, std::sqrt(2.0));
    if (Rank() == 0) {
      const PetscInt *e = d.g.elevert;
      EXPECT_GT(tetvol(d.g.vertxyz + 3 * e[0], d.g.vertxyz + 3 * e[1], d.g.vertxyz + 3 * e[2], d.g.vertxyz + 3 * e[3]), 0);
      // the mirror is stored with its first two ids exchanged
      EXPECT_EQ(d.Elevert(), mirror ? (std::vector<PetscInt>{2, 0, 1, 3}) : (std::vector<PetscInt>{0, 1, 2, 3}));
    }
  }
}

// A unit cube as 5 tetrahedra (one central), some listed inverted.
Mesh FiveTetCube()
{
  Mesh m;
  for (int k = 0; k < 2; k++)
    for (int j = 0; j < 2; j++)
      for (int i = 0; i < 2; i++) m.xyz.insert(m.xyz.end(), {(double)i, (double)j, (double)k});
  // Four elements cut off the corners 0, 3, 5 and 6 with a volume of 1/6 each. The last one,
  // between 1, 2, 4 and 7, has 1/3, so the sum is 4/6 + 1/3 = 1.
  m.ev = {0, 1, 2, 4, 3, 1, 2, 7, 5, 1, 4, 7, 6, 2, 7, 4, 1, 2, 4, 7};
  m.prop = {0, 0, 0, 0, 0};
  return m;
}

TEST(Volumes, CubesOfAnyTetrahedralisation)
{
  const TempDir tmp;
  const std::string dir = tmp;
  Mesh six = Box(2, 1, 1);
  for (size_t p = 0; p < six.prop.size(); p++) six.prop[p] = p % 2; // two materials
  for (PetscReal &x : six.xyz) x *= 0.5;                             // a box 1 x 0.5 x 0.5
  struct {
    Mesh m;
    std::vector<double> js;
    // The moment is the sum of Js times volume. The scaled box has a volume of 0.25 in 12 equal
    // elements, half of them with Js = 2, so magvol is 0.125 and the moment 2 * 0.125 = 0.25.
    double vol, magvol, moment;
  } cases[] = {
      {FiveTetCube(), {1.5}, 1.0, 1.0, 1.5},
      {six, {2.0, 0.0}, 0.25, 0.125, 0.25}, // Js = 0 counts in the volumes, not in VMs3 or totvol
  };
  for (auto &c : cases) {
    // elevertall stays null in this record, so EleVertVol also has to work without the global
    // connectivity.
    Distributed d(c.m, c.js, dir + "/cube");
    ASSERT_EQ(d.Run(), 0);
    auto sum = [](const std::vector<PetscReal> &v) { return std::accumulate(v.begin(), v.end(), 0.0); };
    EXPECT_NEAR(sum(d.Gather(d.g.elevol)), c.vol, 1e-14);
    EXPECT_NEAR(sum(d.Gather(d.g.vertvol)), c.vol, 1e-14);
    // VMs3 repeats each weight for the three components of its vertex, so its entries add up to
    // three times the moment.
    EXPECT_NEAR(sum(d.Gather(d.g.VMs3)), 3 * c.moment, 1e-14);
    EXPECT_NEAR(d.g.totvol, c.magvol, 1e-14);
    // This loop runs on each process because Gather is collective; the orientation check below
    // needs the elements and runs on process 0 alone.
    for (double v : d.Gather(d.g.elevol)) EXPECT_GT(v, 0);
    if (Rank() == 0)
      for (PetscInt e = 0; e < d.g.n_ele; e++) {
        const PetscInt *ev = d.g.elevert + 4 * e;
        const PetscReal *x = d.g.vertxyz;
        EXPECT_GT(tetvol(x + 3 * ev[0], x + 3 * ev[1], x + 3 * ev[2], x + 3 * ev[3]), 0) << e;
      }
  }
}

// Moment weights below 1e-12 (Js * volume / 4) are left out of VMs3, while the
// element still counts in the volumes and in the magnetic volume.
TEST(Volumes, TinyMomentWeightsAreLeftOut)
{
  const TempDir tmp;
  const std::string dir = tmp;
  struct {
    double scale, js;
    bool added;
  } cases[] = {
      {1e-4, 1.0, false},  // volume 1.7e-13: w = 4.2e-14
      {1.0, 1e-12, false}, // w = 4.2e-14
      {1.0, 1e-10, true},  // w = 4.2e-12
  };
  for (auto &c : cases) {
    Mesh m = UnitTet(false);
    // Lengths shrink by the factor, the volume by its cube: 1e-4 gives 1e-12 / 6, or about
    // 1.7e-13.
    for (PetscReal &x : m.xyz) x *= c.scale;
    Distributed d(m, {c.js}, dir + "/tiny");
    std::string out;
    ASSERT_EQ(d.Run(&out), 0);
    const double vol = c.scale * c.scale * c.scale / 6;
    // The tolerance is relative to the volume. The fixed 1e-14 of the previous test would be too
    // coarse for a volume of 1.7e-13.
    EXPECT_NEAR(d.g.totvol, vol, vol * 1e-12);
    for (double v : d.Gather(d.g.vertvol)) EXPECT_NEAR(v, vol / 4, vol * 1e-12);
    // A weight below the limit leaves exactly zero, not a small remainder, so the comparison has
    // no tolerance.
    for (double v : d.Gather(d.g.VMs3)) EXPECT_EQ(v, c.added ? vol / 4 * c.js : 0.0) << c.scale << " " << c.js;
    // The warning must appear exactly when the weight was left out, so both directions are checked
    // in one comparison.
    if (Rank() == 0)
      EXPECT_EQ(out.find("Warning: 1 elements with Js > 0 add nothing to the moment weights") != std::string::npos,
                !c.added);
  }
}

TEST(Volumes, ZeroVolumeIsAnError)
{
  const TempDir tmp;
  const std::string dir = tmp;
  Mesh flat = FiveTetCube();
  // The vertices 0, 1, 3 and 2 all lie in the plane z = 0, so the volume is zero and no exchange
  // of ids can make it positive.
  flat.ev.insert(flat.ev.end(), {0, 1, 3, 2}); // the bottom face as a flat element, number 6
  flat.prop.push_back(0);
  // The record is built for any number of processes because its constructor and destructor are
  // collective; just the call to Run depends on the size.
  Distributed d(flat, {1.0}, dir + "/flat");
  // only process 0 holds the element; its error ends the run
  if (Size() == 1) {
    EXPECT_EQ(d.Run(), PETSC_ERR_FILE_UNEXPECTED);
  }
  // All volumes are positive here, but Js = 0 throughout leaves no magnetic volume. This error is
  // expected on each process, so it is tested at any process count.
  Mesh cube = FiveTetCube();
  Distributed nomag(cube, {0.0}, dir + "/nomag");
  EXPECT_EQ(nomag.Run(), PETSC_ERR_ARG_OUTOFRANGE);
}

TEST(Volumes, MeshReportByHand)
{
  // two tetrahedra sharing a face: the unit one (Js 1.5) and a regular one of edge sqrt 2 (Js 0)
  Mesh m;
  m.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
  m.ev = {0, 1, 2, 3, 1, 3, 2, 4};
  m.prop = {0, 1};
  const TempDir tmp;
  const std::string dir = tmp;
  Distributed d(m, {1.5, 0.0}, dir + "/pair");
  // The boundary counts are set by hand, as this record has no boundary data: all 5 vertices lie
  // on the surface, and 4 + 4 faces less the shared one on both sides make 6.
  d.g.n_vert_bnd = 5;
  d.g.n_bnd_fac = 6;
  // The number goes into the file name with four digits, giving pair.0007.felog.
  d.g.inp = 7;
  std::string out;
  ASSERT_EQ(d.Run(&out), 0);
  if (Rank() != 0) return;
  EXPECT_NE(out.find("Opening file " + dir + "/pair.0007.felog\n"), std::string::npos);
  std::ifstream f(dir + "/pair.0007.felog");
  std::stringstream ss;
  ss << f.rdbuf();
  // The volumes are 1/6 and 1/3. Vertices 1 to 3 get 1/24 + 1/12 = 0.125, and the first of them is
  // named as id_max. Edges are averaged per element, so shared ones count twice: (3 * 1 + 9 *
  // 1.41421) / 12 = 1.31066. Element and vertex ids count from 0, property ids in the table from
  // 1. The average magnetization refers to the magnetic volume, giving 1.5 and not 1.5 * (1/6) /
  // 0.5 = 0.5.
  const std::string want = "simname: " + dir + "/pair\n" +
                           "n_vert:           5\n"
                           "n_ele:            2\n"
                           "n_vert_bnd:       5\n"
                           "n_bnd_fac:        6\n"
                           "n_prop:           2\n"
                           "\nbounding box: (0,0,0) (1,1,1)\n"
                           "\nelevol:\n  id_min: 0\n  id_max: 1\n  Vmax:   0.333333\n  Vmin:   0.166667\n"
                           "  ratio:  2\n  Vavg:   0.25\n  Vtot:   0.5\n"
                           "\nvertvol:\n  id_min: 0\n  id_max: 1\n  Vmax:   0.125\n  Vmin:   0.0416667\n"
                           "  ratio:  3\n  Vavg:   0.1\n  Vtot:   0.5\n"
                           "\nedge_len_min: 1\nedge_len_max: 1.41421\nedge_len_avg: 1.31066\n"
                           "\nelequal:\n  min:    0.804041\n  max:    1\n  avg:    0.90202\n"
                           "\nvolume by property id\n\n  pid | vol\n-----------\n"
                           "    1   0.166667\n    2   0.333333\n-----------\n  sum = 0.5\n"
                           "\naverage magnetization: 1.5 T\n";
  EXPECT_EQ(ss.str(), want);
  // Just the element with Js > 0 counts in totvol, although the report lists a total volume of
  // 0.5.
  EXPECT_DOUBLE_EQ(d.g.totvol, 1.0 / 6);
}

} // namespace
