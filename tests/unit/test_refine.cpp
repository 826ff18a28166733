// Element and vertex filters and the uniform 1:8 refinement, on meshes held
// by process 0 as the serial set-up holds them; the other processes take part
// in the collective steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "init/init.h"
#include "testutil.h"
#include "util/util.h"

namespace {

using P3 = std::array<double, 3>;

// A mesh in a GridData as the set-up holds it: everything on process 0, the
// arrays in the system's allocator (the steps replace them).
struct SerialMesh {
  // Value-initialised, so pointers that the constructor does not set, such as bndfacvert, are null
  // and can be freed even if no step filled them.
  GridData gd{};

  // To be called on every process with the same lists. All processes allocate and fill the arrays,
  // but the counts are zero away from process 0. m holds one vector per vertex; if left out, M is
  // +z everywhere.
  SerialMesh(const std::vector<P3> &xyz, const std::vector<std::array<PetscInt, 4>> &tets,
             const std::vector<P3> &m = {})
  {
    const bool root = Rank() == 0;
    gd.n_vert = root ? (PetscInt)xyz.size() : 0;
    gd.n_ele = root ? (PetscInt)tets.size() : 0;
    gd.ln_vert = gd.n_vert;
    gd.ln_ele = gd.n_ele;
    PetscMalloc1(3 * xyz.size(), &gd.vertxyz);
    PetscMalloc1(4 * tets.size(), &gd.elevert);
    PetscMalloc1(tets.size(), &gd.eleprop);
    for (size_t v = 0; v < xyz.size(); v++)
      for (int c = 0; c < 3; c++) gd.vertxyz[3 * v + c] = xyz[v][c];
    for (size_t e = 0; e < tets.size(); e++) {
      for (int k = 0; k < 4; k++) gd.elevert[4 * e + k] = tets[e][k];
      gd.eleprop[e] = (PetscInt)e % 2; // a visible pattern of materials
    }
    // Needs ln_vert set first. Processes other than 0 get a part of length zero, so the loop below
    // does nothing there.
    VertexVecCreate(gd.ln_vert, &gd.M);
    PetscScalar *a;
    VecGetArray(gd.M, &a);
    for (PetscInt v = 0; v < gd.ln_vert; v++)
      for (int c = 0; c < 3; c++) a[3 * v + c] = m.empty() ? (c == 2) : m[v][c];
    VecRestoreArray(gd.M, &a);
  }
  // Frees the arrays that gd points to now, which may not be the ones allocated above. VecDestroy
  // is collective, so all processes must leave the scope of a mesh, by an early return or
  // otherwise.
  ~SerialMesh()
  {
    PetscFree(gd.vertxyz);
    PetscFree(gd.elevert);
    PetscFree(gd.eleprop);
    VecDestroy(&gd.M);
    PetscFree(gd.bndfacvert);
    PetscFree(gd.vertbndg2bnd);
  }

  std::array<PetscInt, 4> Ele(PetscInt e) const
  {
    return {gd.elevert[4 * e], gd.elevert[4 * e + 1], gd.elevert[4 * e + 2], gd.elevert[4 * e + 3]};
  }
  P3 X(PetscInt v) const { return {gd.vertxyz[3 * v], gd.vertxyz[3 * v + 1], gd.vertxyz[3 * v + 2]}; }
  // Returns a copy, so the values stay usable after the Vec is replaced; empty on processes
  // without vertices.
  std::vector<P3> MValues() const
  {
    std::vector<P3> out;
    const PetscScalar *a;
    VecGetArrayRead(gd.M, &a);
    for (PetscInt v = 0; v < gd.ln_vert; v++) out.push_back({a[3 * v], a[3 * v + 1], a[3 * v + 2]});
    VecRestoreArrayRead(gd.M, &a);
    return out;
  }
};

// Runs RegularRefinement with -refine n and returns what process 0 printed.
std::string Refine(SerialMesh *s, const char *n, PetscErrorCode *rc)
{
  // Collective, so all processes call it together. The option is cleared afterwards so that it
  // cannot reach a later test, and the result is passed on unchecked: callers test rc before they
  // read the mesh.
  PetscOptionsSetValue(NULL, "-refine", n);
  testing::internal::CaptureStdout();
  *rc = RegularRefinement(&s->gd);
  std::string out = testing::internal::GetCapturedStdout();
  PetscOptionsClearValue(NULL, "-refine");
  return out;
}

// The sign depends on the order of the vertices, so callers take the absolute value before they
// add or compare.
double Vol(const SerialMesh &s, PetscInt e)
{
  const auto t = s.Ele(e);
  const P3 a = s.X(t[0]), b = s.X(t[1]), c = s.X(t[2]), d = s.X(t[3]);
  return tetvol(a.data(), b.data(), c.data(), d.data());
}

P3 Mid(const P3 &a, const P3 &b) { return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}; }

// Volume 1/6. Its edge midpoints have coordinates 0 or 0.5, exact in binary, which allows
// EXPECT_EQ on points.
const std::vector<P3> kUnitTet = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

TEST(RegularRefinement, OneTetrahedronOneStep)
{
  SerialMesh s(kUnitTet, {{{0, 1, 2, 3}}});
  PetscErrorCode rc;
  const std::string out = Refine(&s, "1", &rc);
  ASSERT_EQ(rc, 0);
  // Returning is possible here because the collective refinement is over; what follows reads local
  // data.
  if (Rank() != 0) {
    EXPECT_EQ(s.gd.ln_vert, 0);
    EXPECT_EQ(s.MValues().size(), 0u);
    return;
  }
  for (const char *line : {"Requested number of refinement steps: 1\n", "Starting refinement step: 1\n",
                           "Number of edges: 6\n", "Generating a FE mesh with 10 nodes and 8 elements.\n",
                           "Updating M\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_EQ(s.gd.n_vert, 10);
  EXPECT_EQ(s.gd.ln_vert, 10);
  EXPECT_EQ(s.gd.n_ele, 8);
  EXPECT_EQ(s.gd.ln_ele, 8);
  // midpoints of (0,1), (0,2), (0,3), (1,2), (1,3), (2,3) in this order get 4..9
  const int ends[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  // Old vertices keep their ids 0..3 and the new ones are appended, 4 + 6 = 10 in all.
  for (int k = 0; k < 6; k++) EXPECT_EQ(s.X(4 + k), Mid(kUnitTet[ends[k][0]], kUnitTet[ends[k][1]])) << k;
  // The first four children are the corners, each keeping its old vertex in the old position, as 1
  // in {4, 1, 7, 8}. The other four fill the octahedron left in the middle and all share its
  // diagonal 5-8. Another diagonal would change these lists.
  const std::vector<std::array<PetscInt, 4>> children = {{0, 4, 5, 6}, {4, 1, 7, 8}, {5, 7, 2, 9}, {6, 8, 9, 3},
                                                         {4, 5, 6, 8}, {4, 7, 5, 8}, {5, 8, 7, 9}, {5, 6, 8, 9}};
  for (PetscInt c = 0; c < 8; c++) {
    EXPECT_EQ(s.Ele(c), children[c]) << "child " << c;
    EXPECT_EQ(s.gd.eleprop[c], 0);
    // Each child has an eighth of the parent's volume: 1/6 / 8 = 1/48.
    EXPECT_NEAR(std::fabs(Vol(s, c)), 1.0 / 48, 1e-15) << "child " << c;
  }
  for (const P3 &m : s.MValues()) EXPECT_EQ(m, (P3{0, 0, 1}));
}

TEST(RegularRefinement, TwoStepsAndTwoTetrahedraSharingAFace)
{
  {
    SerialMesh s(kUnitTet, {{{0, 1, 2, 3}}});
    PetscErrorCode rc;
    const std::string out = Refine(&s, "2", &rc);
    ASSERT_EQ(rc, 0);
    // A block instead of an early return, since the other processes are still needed for the
    // collective steps on the second mesh.
    if (Rank() == 0) {
      EXPECT_EQ(s.gd.n_vert, 35);
      EXPECT_EQ(s.gd.n_ele, 64);
      // The second step starts from 10 vertices and 25 edges, hence 10 + 25 = 35 vertices and 8 x
      // 8 = 64 elements.
      EXPECT_NE(out.find("Number of edges: 25\nGenerating a FE mesh with 35 nodes and 64 elements.\n"), std::string::npos);
      double v = 0;
      for (PetscInt e = 0; e < 64; e++) v += std::fabs(Vol(s, e));
      EXPECT_NEAR(v, 1.0 / 6, 1e-15);
    }
  }
  // (0,1,2,3) + (1,2,3,4): the shared face's edges get one midpoint each,
  // children of element 1 are 8..15 and keep its material
  SerialMesh s({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}}, {{{0, 1, 2, 3}}, {{1, 2, 3, 4}}});
  PetscErrorCode rc;
  const std::string out = Refine(&s, "1", &rc);
  ASSERT_EQ(rc, 0);
  if (Rank() != 0) return;
  // Two tetrahedra have 6 + 6 edges, of which the shared face's 3 count once: 9 edges, 5 + 9 = 14
  // vertices.
  EXPECT_NE(out.find("Number of edges: 9\nGenerating a FE mesh with 14 nodes and 16 elements.\n"), std::string::npos);
  EXPECT_EQ(s.gd.n_vert, 14);
  EXPECT_EQ(s.gd.n_ele, 16);
  // A midpoint made twice for a shared edge would have equal coordinates, and the set would end up
  // with fewer than 14 points.
  std::set<P3> pts;
  for (PetscInt v = 0; v < 14; v++) pts.insert(s.X(v));
  EXPECT_EQ(pts.size(), 14u) << "no point twice";
  // new ids start at 5; the loop over the second element's edges (1,2), (1,3),
  // (1,4), (2,3), (2,4), (3,4) meets the shared 8, 9, 10 again and numbers 11, 12, 13
  EXPECT_EQ(s.X(10), (P3{0, 0.5, 0.5}));
  EXPECT_EQ(s.X(11), (P3{1, 0.5, 0.5}));
  EXPECT_EQ(s.X(13), (P3{0.5, 0.5, 1}));
  // Child 0 of element 1, pattern {0, 4, 5, 6}: corner 0 is vertex 1, and 4, 5, 6 stand for the
  // midpoints of (1,2), (1,3), (1,4), which are 8, 9, 11.
  EXPECT_EQ(s.Ele(8), (std::array<PetscInt, 4>{1, 8, 9, 11}));
  EXPECT_EQ(s.Ele(13), (std::array<PetscInt, 4>{8, 10, 9, 12}));
  EXPECT_EQ(s.Ele(15), (std::array<PetscInt, 4>{9, 11, 12, 13}));
  // e / 8 is the parent's index, which here equals its material because the constructor assigns e
  // % 2.
  for (PetscInt e = 0; e < 16; e++) EXPECT_EQ(s.gd.eleprop[e], e / 8);
}

TEST(RegularRefinement, MidpointMagnetisationIsTheNormalisedMean)
{
  // M at the two ends of each of the six edges of one tetrahedron
  const double r2 = 1 / std::sqrt(2.0);
  SerialMesh s(kUnitTet, {{{0, 1, 2, 3}}}, {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, -1}});
  PetscErrorCode rc;
  Refine(&s, "1", &rc);
  ASSERT_EQ(rc, 0);
  if (Rank() != 0) return;
  const auto m = s.MValues();
  ASSERT_EQ(m.size(), 10u);
  // Vertices 0..3 keep their given unit vectors; 4..9 follow in edge order.
  const std::vector<P3> want = {{1, 0, 0},        {0, 1, 0}, {-1, 0, 0},      {0, 0, -1},
                                {r2, r2, 0},      // (0,1)
                                {0, 0, 1},        // (0,2): opposite directions give no direction, then +z
                                {r2, 0, -r2},     // (0,3)
                                {-r2, r2, 0},     // (1,2)
                                {0, r2, -r2},     // (1,3)
                                {-r2, 0, -r2}};   // (2,3)
  for (size_t v = 0; v < 10; v++)
    for (int c = 0; c < 3; c++) EXPECT_NEAR(m[v][c], want[v][c], 1e-15) << "vertex " << v;
}

TEST(RegularRefinement, AbsentZeroAndTooLarge)
{
  SerialMesh s(kUnitTet, {{{0, 1, 2, 3}}});
  // Captured by hand because Refine always sets the option, and this case needs it absent.
  testing::internal::CaptureStdout();
  PetscErrorCode rc = RegularRefinement(&s.gd);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0);
  if (Rank() == 0) {
    EXPECT_NE(out.find("Option -refine not found, using default value: 0\nRequested number of refinement steps: 0\n"),
              std::string::npos);
    EXPECT_EQ(s.gd.n_ele, 1);
  }
  out = Refine(&s, "0", &rc);
  ASSERT_EQ(rc, 0);
  // 8^9 elements fit into the element arrays (4 ids each), 8^10 do not; nothing changes
  for (const char *n : {"10", "1000", "-1"}) {
    // 8^10 elements need 4 x 8^10 = 2^32 ids, beyond the largest 32-bit integer 2^31 - 1, while
    // 8^9 need 2^29. The limit thus comes from the id count, not the element count. A negative
    // number of steps is refused with the same code.
    PetscOptionsSetValue(NULL, "-refine", n);
    rc = Quietly([&] { return RegularRefinement(&s.gd); });
    PetscOptionsClearValue(NULL, "-refine");
    EXPECT_EQ(rc, PETSC_ERR_ARG_OUTOFRANGE) << n;
  }
  // The refusal has to come before any array is replaced, so the mesh is still the single
  // tetrahedron.
  if (Rank() == 0) {
    EXPECT_EQ(s.gd.n_ele, 1);
    EXPECT_EQ(s.gd.n_vert, 4);
  }
}

// A box of 2 x 1 x 1 cubes (12 tetrahedra, of both orientations), refined
// twice: the volume is kept, no element is flat, the boundary faces are
// multiplied by 16 and still point out of the body, and M stays unit.
TEST(RegularRefinement, BoxKeepsItsShapeAndBoundary)
{
  std::vector<P3> xyz, m;
  for (int k = 0; k < 2; k++)
    for (int j = 0; j < 2; j++)
      for (int i = 0; i < 3; i++) {
        // The spacing makes a body of 1 x 0.25 x 0.5, volume 0.125.
        xyz.push_back({0.5 * i, 0.25 * j, 0.5 * k});
        // Each vector has length sqrt(1.25). The unit length checked at the end therefore also
        // requires the original vertices to be normalised, not just the midpoints.
        m.push_back({std::cos(i + 2.0 * j), std::sin(i + 2.0 * j), k - 0.5}); // not unit
      }
  // Must match the push order above, i fastest: vid(2, 1, 1) = 6 + 3 + 2 = 11, the last of the 12
  // vertices.
  auto vid = [](int i, int j, int k) { return (PetscInt)(6 * k + 3 * j + i); };
  std::vector<std::array<PetscInt, 4>> tets;
  for (int i = 0; i < 2; i++) {
    // next_permutation reaches all six orders only when it starts from the sorted one.
    int perm[3] = {0, 1, 2};
    do {
      // Each order of the axes is a walk from the cube's low corner to the opposite one, a step
      // along one axis at a time. For i = 0 and order 0, 1, 2 the tetrahedron is {0, 1, 4, 10}.
      // Odd orders give the other orientation, and both cubes are cut alike, so their common face
      // matches.
      int c[3] = {i, 0, 0};
      std::array<PetscInt, 4> t;
      t[0] = vid(c[0], c[1], c[2]);
      for (int a = 0; a < 3; a++) {
        c[perm[a]]++;
        t[a + 1] = vid(c[0], c[1], c[2]);
      }
      tets.push_back(t);
    } while (std::next_permutation(perm, perm + 3));
  }
  SerialMesh s(xyz, tets, m);
  ASSERT_EQ(FacNB(&s.gd), 0);
  // Saved now, because the second FacNB call replaces the count.
  const PetscInt faces0 = s.gd.n_bnd_fac;
  PetscErrorCode rc;
  Refine(&s, "2", &rc);
  ASSERT_EQ(rc, 0);
  // The boundary has to be found again for the refined mesh, and on all processes, so this stands
  // before the return.
  ASSERT_EQ(FacNB(&s.gd), 0);
  if (Rank() != 0) return;
  // Two joined cubes show 10 squares, each cut into 2 triangles.
  EXPECT_EQ(faces0, 20);
  EXPECT_EQ(s.gd.n_ele, 12 * 64);
  // Each step cuts a boundary triangle into 4, so two steps give 4 x 4 = 16.
  EXPECT_EQ(s.gd.n_bnd_fac, 16 * faces0);
  double vol = 0;
  for (PetscInt e = 0; e < s.gd.n_ele; e++) {
    const double v = std::fabs(Vol(s, e));
    // The children should have about 0.125 / 768 = 1.6e-4; the bound is near 2e-6, so it catches
    // flat elements without depending on rounding.
    EXPECT_GT(v, 1e-4 * (0.125 / 6)) << "element " << e;
    vol += v;
  }
  EXPECT_NEAR(vol, 0.125, 1e-14);
  const P3 centre = {0.5, 0.125, 0.25};
  for (PetscInt f = 0; f < s.gd.n_bnd_fac; f++) {
    const PetscInt *q = s.gd.bndfacvert + 3 * f;
    const P3 a = s.X(q[0]), b = s.X(q[1]), c = s.X(q[2]);
    double n[3], out = 0;
    triarea(a.data(), b.data(), c.data(), n);
    // The box is convex, so a normal points outwards exactly when its product with the vector from
    // the box centre to the face's centre is positive.
    for (int k = 0; k < 3; k++) out += n[k] * ((a[k] + b[k] + c[k]) / 3 - centre[k]);
    EXPECT_GT(out, 0) << "face " << f;
  }
  const auto mv = s.MValues();
  ASSERT_EQ(mv.size(), (size_t)s.gd.n_vert);
  for (const P3 &v : mv) EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 1.0, 1e-15);
}

// ------------------------------------------------------------------ filters

TEST(FilterElements, NegativeJsIsRemovedTheRestKeepOrder)
{
  const bool root = Rank() == 0;
  // materials 0 (Js = 1), 1 (Js = -1), 2 (Js = 0, kept: only a negative Js is removed)
  std::vector<PetscReal> prop(3 * NP, 0.0);
  // One row of NP values per material, so material 1 begins at prop[NP].
  prop[PROP_JS] = 1;
  prop[NP + PROP_JS] = -1;
  std::vector<PetscInt> mats = {0, 1, 2, 1, 0};
  // Other processes have allocated arrays but a count of zero, and still take part in the call.
  PetscInt n_ele = root ? 5 : 0, *ev, *ep;
  PetscMalloc1(20, &ev);
  PetscMalloc1(5, &ep);
  // Element e holds the ids 4e..4e+3, so the result shows which elements were copied: 0, 2 and 4
  // leave 0..3, 8..11 and 16..19.
  for (int k = 0; k < 20; k++) ev[k] = k;
  for (int e = 0; e < 5; e++) ep[e] = mats[e];
  testing::internal::CaptureStdout();
  // The arrays go in by address because the call may replace them; the test frees whatever ev and
  // ep point to afterwards.
  PetscErrorCode rc = FilterElements(&n_ele, &ev, &ep, prop.data());
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0);
  if (root) {
    EXPECT_NE(out.find("Removing elements: 2 out of 5\nAllocating new element arrays\nCopying element data\n"),
              std::string::npos);
    ASSERT_EQ(n_ele, 3);
    // Materials keep their numbers: 2 stays 2 although material 1 is no longer used.
    EXPECT_EQ(std::vector<PetscInt>(ep, ep + 3), (std::vector<PetscInt>{0, 2, 0}));
    EXPECT_EQ(std::vector<PetscInt>(ev, ev + 12), (std::vector<PetscInt>{0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19}));
  }
  PetscFree(ev);
  PetscFree(ep);
}

TEST(FilterNodes, FaultyElementsAreRejectedWhetherOrNotAVertexIsRemoved)
{
  // The repeated vertex appears both with nothing to remove and with an unused vertex, so the
  // check cannot depend on a removal. In the last case valid ids are 0..3.
  struct {
    std::vector<P3> xyz;
    std::array<PetscInt, 4> tet;
  } cases[] = {
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 1, 2}}, // every vertex used, one twice
      {kUnitTet, {0, 1, 2, 1}},                          // the same with vertex 3 unused
      {kUnitTet, {0, 1, 2, 4}},                          // a vertex id past the end
  };
  for (auto &c : cases) {
    SerialMesh s(c.xyz, {c.tet});
    Vec none = nullptr;
    PetscErrorCode rc = Quietly([&] {
      return FilterNodes(&s.gd.n_vert, &s.gd.n_ele, &s.gd.vertxyz, s.gd.elevert, &s.gd.M, &none, &none);
    });
    // Expected on all processes, although only process 0 holds the faulty element.
    EXPECT_EQ(rc, PETSC_ERR_FILE_UNEXPECTED);
  }
}

} // namespace
