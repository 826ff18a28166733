// Mesh graphs, faces and boundary, vertex materials and the initial
// magnetisation, on small meshes built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "init/init.h"
#include "testutil.h"
#include "util/util.h"

namespace {

// Flat arrays with the counts derived from their lengths, so appending four ids to ev adds an
// element without further bookkeeping. The graph builders and FacNB are never given mat, and some
// of the faulty meshes below leave it empty.
struct Mesh {
  std::vector<PetscReal> xyz; // 3 per vertex
  std::vector<PetscInt> ev;   // 4 per element
  std::vector<PetscInt> mat;  // 0-based material per element
  PetscInt nv() const { return (PetscInt)xyz.size() / 3; }
  PetscInt ne() const { return (PetscInt)ev.size() / 4; }
};

Mesh UnitTet() { return {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2, 3}, {0}}; }

// The element of UnitTet with vertices 1 and 2 exchanged, which turns its signed volume negative.
// The face tests expect the same result from both.
Mesh SwappedTet() { return {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 2, 1, 3}, {0}}; }

// (0,1,2,3) + (1,2,3,4): a convex double pyramid over the face (1,2,3)
Mesh TwoTets() { return {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1}, {0, 1, 2, 3, 1, 2, 3, 4}, {0, 0}}; }

// the unit tetrahedron split 1:4 at its centroid, which is vertex 0
Mesh CentroidSplit()
{
  Mesh m{{0.25, 0.25, 0.25, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {}, {}};
  // Each row is one face of the outer tetrahedron, whose corners have ids 1 to 4, and is joined to
  // the centroid to give an element. The rows are in ascending order, so the signed volumes of the
  // four elements alternate: the mesh mixes both orientations.
  const int c[4][3] = {{1, 2, 3}, {1, 2, 4}, {1, 3, 4}, {2, 3, 4}};
  for (auto &f : c) {
    m.ev.insert(m.ev.end(), {0, f[0], f[1], f[2]});
    m.mat.push_back(0);
  }
  return m;
}

// nx*ny*nz cubes of 6 tetrahedra each along the cube diagonal (conforming)
Mesh Box(int nx, int ny, int nz, double h = 1.0)
{
  Mesh m;
  // Vertex ids run fastest in x, then y, then z. In Box(2, 2, 2) the centre (1, 1, 1) gets (1 * 3
  // + 1) * 3 + 1 = 13, the id that the boundary test looks up.
  auto vid = [&](int i, int j, int k) { return (PetscInt)((k * (ny + 1) + j) * (nx + 1) + i); };
  for (int k = 0; k <= nz; k++)
    for (int j = 0; j <= ny; j++)
      for (int i = 0; i <= nx; i++) m.xyz.insert(m.xyz.end(), {h * i, h * j, h * k});
  int perm[3] = {0, 1, 2};
  for (int k = 0; k < nz; k++)
    for (int j = 0; j < ny; j++)
      for (int i = 0; i < nx; i++) {
        // next_permutation reaches all 3! = 6 axis orders only when it starts from the sorted one.
        std::sort(perm, perm + 3);
        do {
          // Each axis order is a walk from the lowest to the highest corner of the cube, one edge
          // at a time, and the four corners visited form the element. In Box(1, 1, 1) the order y,
          // x, z visits ids 0, 2, 3, 7. All cubes use the same diagonal direction, so neighbouring
          // cubes split their common side alike and the mesh conforms.
          int c[3] = {i, j, k};
          m.ev.push_back(vid(c[0], c[1], c[2]));
          for (int a : perm) {
            c[a]++;
            m.ev.push_back(vid(c[0], c[1], c[2]));
          }
          m.mat.push_back(0);
        } while (std::next_permutation(perm, perm + 3));
      }
  return m;
}

// the unit cube as 5 tetrahedra: a central one on the corners of even parity
// and one at each odd corner (corner id = x + 2y + 4z)
Mesh Cube5()
{
  Mesh m;
  // The bits of v are the coordinates: bit 0 is x, bit 1 is y and bit 2 is z, so corner 6 lies at
  // (0, 1, 1).
  for (int v = 0; v < 8; v++) m.xyz.insert(m.xyz.end(), {(double)(v & 1), (double)((v >> 1) & 1), (double)(v >> 2)});
  // Corners 0, 3, 5 and 6 have an even number of set bits. The other four elements start with an
  // odd corner followed by its three neighbours along cube edges, for example 1 with 0, 3 and 5.
  // The central element has no face on the surface; the corner elements supply 4 * 3 = 12 boundary
  // triangles.
  m.ev = {0, 3, 5, 6, 1, 0, 3, 5, 2, 0, 3, 6, 4, 0, 5, 6, 7, 3, 5, 6};
  m.mat.assign(5, 0);
  return m;
}

// Compressed rows: the entries of row i are adj[xadj[i]] up to, but not including, adj[xadj[i +
// 1]]. row() keeps the stored order, so comparing it with a vector checks the order as well as the
// contents.
struct Graph {
  std::vector<PetscInt> xadj, adj;
  std::vector<PetscInt> row(PetscInt i) const { return {adj.begin() + xadj[i], adj.begin() + xadj[i + 1]}; }
};

using Builder = PetscErrorCode (*)(PetscInt, PetscInt, const PetscInt *, PetscInt **, PetscInt **);

// Runs one builder and copies its two arrays into g before freeing them with PetscFree. nrows must
// fit the builder: the number of vertices for Mesh2VertEle and Mesh2Nodal, the number of elements
// for the two dual graphs. When the builder fails, PetscCall returns its code before g is touched.
PetscErrorCode Build(Builder b, const Mesh &m, Graph *g, PetscInt nrows)
{
  PetscFunctionBeginUser;
  PetscInt *xadj, *adj;
  PetscCall(b(m.ne(), m.nv(), m.ev.data(), &xadj, &adj));
  g->xadj.assign(xadj, xadj + nrows + 1);
  g->adj.assign(adj, adj + xadj[nrows]);
  PetscCall(PetscFree(xadj));
  PetscCall(PetscFree(adj));
  PetscFunctionReturn(0);
}

using Face = std::array<PetscInt, 3>;

// Faces of the mesh with the number of elements that hold each (brute force).
std::map<Face, int> FaceCount(const Mesh &m)
{
  std::map<Face, int> fc;
  for (PetscInt e = 0; e < m.ne(); e++) {
    for (int skip = 0; skip < 4; skip++) {
      Face f;
      int n = 0;
      for (int k = 0; k < 4; k++)
        if (k != skip) f[n++] = m.ev[4 * e + k];
      // Sorting makes the key independent of the order in which an element lists the face, so both
      // elements at an interior face raise the same counter. In a conforming mesh a count of 1
      // marks a boundary face and 2 an interior one.
      std::sort(f.begin(), f.end());
      fc[f]++;
    }
  }
  return fc;
}


// ------------------------------------------------------------------ graphs

TEST(MeshGraph, SingleTetrahedron)
{
  Mesh m = UnitTet();
  Graph ve, nod, dual;
  ASSERT_EQ(Build(Mesh2VertEle, m, &ve, 4), 0);
  ASSERT_EQ(Build(Mesh2Nodal, m, &nod, 4), 0);
  ASSERT_EQ(Build(Mesh2Dual, m, &dual, 1), 0);
  for (PetscInt v = 0; v < 4; v++) {
    EXPECT_EQ(ve.row(v), std::vector<PetscInt>{0});
    std::vector<PetscInt> others;
    for (PetscInt w = 0; w < 4; w++)
      if (w != v) others.push_back(w);
    EXPECT_EQ(nod.row(v), others) << "vertex " << v;
  }
  // A single row whose start and end are both 0: the only element has no neighbour.
  EXPECT_EQ(dual.xadj, (std::vector<PetscInt>{0, 0}));
}

TEST(MeshGraph, TwoTetrahedraRowsInOrderOfDiscovery)
{
  Mesh m = TwoTets();
  Graph ve, nod, dual, d2;
  ASSERT_EQ(Build(Mesh2VertEle, m, &ve, 5), 0);
  ASSERT_EQ(Build(Mesh2Nodal, m, &nod, 5), 0);
  ASSERT_EQ(Build(Mesh2Dual, m, &dual, 2), 0);
  ASSERT_EQ(Build(Mesh2Dual2, m, &d2, 2), 0);
  EXPECT_EQ(ve.row(0), std::vector<PetscInt>{0});
  EXPECT_EQ(ve.row(2), (std::vector<PetscInt>{0, 1}));
  EXPECT_EQ(ve.row(4), std::vector<PetscInt>{1});
  EXPECT_EQ(nod.row(0), (std::vector<PetscInt>{1, 2, 3}));
  // Element 0 gives vertex 1 the neighbours 0, 2, 3, and element 1 adds only 4, because 2 and 3
  // are already there. In this mesh the order of discovery is also the ascending one.
  EXPECT_EQ(nod.row(1), (std::vector<PetscInt>{0, 2, 3, 4}));
  EXPECT_EQ(nod.row(3), (std::vector<PetscInt>{0, 1, 2, 4}));
  EXPECT_EQ(nod.row(4), (std::vector<PetscInt>{1, 2, 3}));
  EXPECT_EQ(dual.row(0), std::vector<PetscInt>{1});
  EXPECT_EQ(dual.row(1), std::vector<PetscInt>{0});
  // The two elements have three vertices in common, yet each may appear only once in the other's
  // row.
  EXPECT_EQ(d2.row(0), std::vector<PetscInt>{1});
}

// On conforming meshes the graphs agree with brute-force definitions: the
// nodal graph pairs the vertices sharing an element, the dual graph the
// elements sharing a face, and the vertex-sharing graph the elements sharing a vertex.
TEST(MeshGraph, AgreesWithBruteForceOnConformingMeshes)
{
  const Mesh meshes[] = {CentroidSplit(), Cube5(), Box(1, 1, 1), Box(2, 2, 2), Box(3, 1, 2)};
  for (const Mesh &m : meshes) {
    Graph nod, dual, d2;
    ASSERT_EQ(Build(Mesh2Nodal, m, &nod, m.nv()), 0);
    ASSERT_EQ(Build(Mesh2Dual, m, &dual, m.ne()), 0);
    ASSERT_EQ(Build(Mesh2Dual2, m, &d2, m.ne()), 0);
    // Reference for the nodal graph: each ordered pair of different corners of an element is
    // entered, and the sets absorb pairs that several elements repeat.
    std::vector<std::set<PetscInt>> vv(m.nv());
    for (PetscInt e = 0; e < m.ne(); e++)
      for (int j = 0; j < 4; j++)
        for (int k = 0; k < 4; k++)
          if (j != k) vv[m.ev[4 * e + j]].insert(m.ev[4 * e + k]);
    for (PetscInt v = 0; v < m.nv(); v++) {
      std::vector<PetscInt> r = nod.row(v);
      EXPECT_EQ(std::set<PetscInt>(r.begin(), r.end()), vv[v]);
      // The set comparison above would hide a neighbour stored twice; comparing the lengths
      // exposes it.
      EXPECT_EQ(r.size(), vv[v].size()) << "repeated entry in row " << v;
    }
    std::map<Face, int> fc = FaceCount(m);
    for (PetscInt e = 0; e < m.ne(); e++) {
      std::set<PetscInt> face_nb, vert_nb;
      const PetscInt *a = &m.ev[4 * e];
      for (PetscInt f = 0; f < m.ne(); f++) {
        if (f == e) continue;
        int shared = 0;
        // Counts the corners of e found in f. The ids within an element are distinct, so 3 means a
        // common face, while 1 or 2 means only a vertex or an edge, which counts for the
        // vertex-sharing graph but not for the dual graph.
        for (int j = 0; j < 4; j++) shared += (int)std::count(&m.ev[4 * f], &m.ev[4 * f] + 4, a[j]);
        if (shared == 3) face_nb.insert(f);
        if (shared > 0) vert_nb.insert(f);
      }
      std::vector<PetscInt> r = dual.row(e), r2 = d2.row(e);
      EXPECT_EQ(std::set<PetscInt>(r.begin(), r.end()), face_nb) << "element " << e;
      EXPECT_EQ(std::set<PetscInt>(r2.begin(), r2.end()), vert_nb) << "element " << e;
      EXPECT_EQ(r2.size(), vert_nb.size());
      // as many neighbours as faces that are not on the boundary
      int inner = 0;
      for (int skip = 0; skip < 4; skip++) {
        Face f;
        int n = 0;
        for (int k = 0; k < 4; k++)
          if (k != skip) f[n++] = a[k];
        std::sort(f.begin(), f.end());
        // A face held by two elements contributes one neighbour. The row length of the dual graph
        // must equal this sum, which also rules out repeated entries there.
        inner += fc[f] == 2;
      }
      EXPECT_EQ((int)r.size(), inner);
    }
  }
}

// Faulty meshes end with error 78 instead of overflowing the graph rows.
TEST(MeshGraph, MeshDataErrors)
{
  Mesh dup = UnitTet();
  // The same four vertices in another order, so the two elements share all four faces rather than
  // one.
  dup.ev.insert(dup.ev.end(), {3, 1, 2, 0});
  // three elements on the face (0,1,2)
  Mesh nonmanifold{{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 1, 1, 1}, {0, 1, 2, 3, 0, 1, 2, 4, 0, 1, 2, 5}, {}};
  Mesh badid = UnitTet();
  // The mesh has four vertices, so valid ids end at 3.
  badid.ev[2] = 7;
  Mesh repeated = UnitTet();
  repeated.ev[2] = 0;
  // a fan of elements around vertex 0: 3333 elements give it 9999 neighbours
  Mesh fan;
  // Ids 0 to 10000. The coordinates can stay zero because the builders receive only the element
  // list. Vertex 10000 belongs to no element at first; it is kept for the step beyond the limit.
  fan.xyz.assign(3 * 10001, 0.0);
  for (PetscInt k = 0; k < 3333; k++) fan.ev.insert(fan.ev.end(), {0, 3 * k + 1, 3 * k + 2, 3 * k + 3});

  struct {
    const char *what;
    const Mesh *m;
    Builder b;
    PetscInt rows;
  } cases[] = {
      {"duplicate element", &dup, Mesh2Dual, 2},     {"face of three elements", &nonmanifold, Mesh2Dual, 3},
      {"vertex id out of range", &badid, Mesh2VertEle, 4}, {"repeated vertex", &repeated, Mesh2Nodal, 4},
  };
  for (auto &c : cases) {
    Graph g;
    EXPECT_EQ(Quietly([&] { return Build(c.b, *c.m, &g, c.rows); }), PETSC_ERR_MEMC) << c.what;
  }
  Graph g;
  ASSERT_EQ(Build(Mesh2Nodal, fan, &g, fan.nv()), 0) << "9999 neighbours are allowed";
  EXPECT_EQ(g.row(0).size(), 9999u);
  // Vertices 1 and 2 are already neighbours of vertex 0, so this element adds exactly one, id
  // 10000, and takes the row from the permitted 9999 to 10000.
  fan.ev.insert(fan.ev.end(), {0, 10000, 1, 2}); // a 10000th neighbour
  EXPECT_EQ(Quietly([&] { return Build(Mesh2Nodal, fan, &g, fan.nv()); }), PETSC_ERR_MEMC);
}

// ------------------------------------------------------------------ faces and boundary

struct Boundary {
  // Copy of what FacNB reports. g2b maps a mesh vertex to its boundary index, or to -2 when the
  // vertex is interior; it stays empty if FacNB leaves no map.
  PetscInt n_bnd_fac = 0, n_vert_bnd = 0;
  std::vector<Face> faces;
  std::vector<PetscInt> g2b;
};

// Runs FacNB on a zeroed GridData that borrows the coordinates and elements of m. Those stay owned
// by the mesh, so only the two arrays FacNB produces are freed here, after their contents have
// been copied into b.
PetscErrorCode RunFacNB(const Mesh &m, Boundary *b)
{
  PetscFunctionBeginUser;
  GridData gd{};
  gd.n_vert = gd.ln_vert = m.nv();
  gd.n_ele = gd.ln_ele = m.ne();
  // GridData holds plain pointers while m is const, so this works only as long as FacNB just reads
  // the coordinates and elements.
  gd.vertxyz = const_cast<PetscReal *>(m.xyz.data());
  gd.elevert = const_cast<PetscInt *>(m.ev.data());
  PetscCall(FacNB(&gd));
  b->n_bnd_fac = gd.n_bnd_fac;
  b->n_vert_bnd = gd.n_vert_bnd;
  for (PetscInt f = 0; f < gd.n_bnd_fac; f++)
    b->faces.push_back({gd.bndfacvert[3 * f], gd.bndfacvert[3 * f + 1], gd.bndfacvert[3 * f + 2]});
  if (gd.vertbndg2bnd) b->g2b.assign(gd.vertbndg2bnd, gd.vertbndg2bnd + m.nv());
  EXPECT_EQ(gd.ln_bnd_fac, gd.n_bnd_fac);
  PetscCall(PetscFree(gd.bndfacvert));
  PetscCall(PetscFree(gd.vertbndg2bnd));
  PetscFunctionReturn(0);
}

TEST(FacNB, UnitTetrahedronFacesInOrderAndOutward)
{
  if (Rank() != 0) GTEST_SKIP() << "the serial set-up runs on process 0";
  // Taken as sorted triples, the faces come in the order 012, 013, 023, 123; the last two ids are
  // exchanged where the normal would otherwise point inwards. For {0, 2, 1} the edges (0, 1, 0)
  // and (1, 0, 0) have the cross product (0, 0, -1), which points away from vertex 3.
  const std::vector<Face> want = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  for (const Mesh &m : {UnitTet(), SwappedTet()}) {
    Boundary b;
    ASSERT_EQ(RunFacNB(m, &b), 0);
    EXPECT_EQ(b.n_bnd_fac, 4);
    EXPECT_EQ(b.faces, want);
    EXPECT_EQ(b.n_vert_bnd, 4);
    EXPECT_EQ(b.g2b, (std::vector<PetscInt>{0, 1, 2, 3}));
  }
}

TEST(FacNB, InteriorVerticesAndFaces)
{
  if (Rank() != 0) GTEST_SKIP() << "the serial set-up runs on process 0";
  Boundary two, split, box;
  ASSERT_EQ(RunFacNB(TwoTets(), &two), 0);
  // Two elements have 2 * 4 = 8 faces, and the common one drops out of both: 8 - 2 = 6.
  EXPECT_EQ(two.n_bnd_fac, 6);
  EXPECT_EQ(two.n_vert_bnd, 5);
  for (const Face &f : two.faces) {
    Face s = f;
    std::sort(s.begin(), s.end());
    EXPECT_NE(s, (Face{1, 2, 3})) << "the shared face is interior";
  }
  ASSERT_EQ(RunFacNB(CentroidSplit(), &split), 0);
  EXPECT_EQ(split.n_bnd_fac, 4);
  // The centroid is vertex 0 and interior, hence -2; boundary numbering starts at 0 with vertex 1.
  EXPECT_EQ(split.g2b, (std::vector<PetscInt>{-2, 0, 1, 2, 3}));
  Boundary cube5;
  ASSERT_EQ(RunFacNB(Cube5(), &cube5), 0);
  EXPECT_EQ(cube5.n_bnd_fac, 12);
  EXPECT_EQ(cube5.n_vert_bnd, 8);
  ASSERT_EQ(RunFacNB(Box(2, 2, 2), &box), 0);
  EXPECT_EQ(box.n_vert_bnd, 26);
  EXPECT_EQ(box.g2b[13], -2) << "centre of the 2x2x2 box";
  // Of the vertices 0 to 13 only the centre, 13, is interior. Thirteen boundary vertices come
  // before vertex 14, which therefore gets index 13.
  EXPECT_EQ(box.g2b[14], 13) << "boundary indices follow vertex ids";
}

// For closed single bodies: F = 2 Vb - 4, the boundary faces are exactly the
// faces of one element, each with its smallest id first and its normal
// pointing away from the centre of the (convex) body.
TEST(FacNB, ClosedConvexBodies)
{
  if (Rank() != 0) GTEST_SKIP() << "the serial set-up runs on process 0";
  const Mesh meshes[] = {UnitTet(), SwappedTet(), TwoTets(), CentroidSplit(), Cube5(),
                         Box(1, 1, 1), Box(2, 2, 2), Box(3, 1, 2, 0.5)};
  for (const Mesh &m : meshes) {
    Boundary b;
    ASSERT_EQ(RunFacNB(m, &b), 0);
    // Follows from Euler's formula V - E + F = 2 with 3 F = 2 E for a closed surface of triangles.
    // Cube5 has 8 boundary vertices and thus 2 * 8 - 4 = 12 faces.
    EXPECT_EQ(b.n_bnd_fac, 2 * b.n_vert_bnd - 4);
    std::set<Face> want, have;
    for (auto &fc : FaceCount(m))
      if (fc.second == 1) want.insert(fc.first);
    // The mean of all vertices lies inside a convex body, so the vector from it to the middle of a
    // boundary face has a positive product with an outward normal.
    double c[3] = {0, 0, 0};
    for (PetscInt v = 0; v < m.nv(); v++)
      for (int k = 0; k < 3; k++) c[k] += m.xyz[3 * v + k] / m.nv();
    std::set<PetscInt> bverts;
    for (const Face &f : b.faces) {
      EXPECT_LT(f[0], f[1]);
      EXPECT_LT(f[0], f[2]);
      Face s = f;
      std::sort(s.begin(), s.end());
      have.insert(s);
      const PetscReal *p0 = &m.xyz[3 * f[0]], *p1 = &m.xyz[3 * f[1]], *p2 = &m.xyz[3 * f[2]];
      double n[3];
      triarea(p0, p1, p2, n);
      double out = 0;
      for (int k = 0; k < 3; k++) out += n[k] * ((p0[k] + p1[k] + p2[k]) / 3 - c[k]);
      EXPECT_GT(out, 0) << "face " << f[0] << " " << f[1] << " " << f[2];
      bverts.insert(f.begin(), f.end());
    }
    EXPECT_EQ(have, want);
    EXPECT_EQ((size_t)b.n_vert_bnd, bverts.size());
    PetscInt next = 0;
    // next advances only at boundary vertices and v rises, so the expected indices are 0, 1, 2,
    // ... in the order of the vertex ids.
    for (PetscInt v = 0; v < m.nv(); v++) EXPECT_EQ(b.g2b[v], bverts.count(v) ? next++ : -2);
  }
}

// The size of the dense boundary matrix in MB is computed in truncating integer
// steps, ((n / 1024) * n) / 1024 * 8 + 1: 1000 boundary vertices give 1 MB.
TEST(FacNB, BoundaryMatrixSizeLine)
{
  if (Rank() != 0) GTEST_SKIP() << "the serial set-up runs on process 0";
  // Box(19, 24, 1) has 20 * 25 * 2 = 1000 vertices, and 1000 / 1024 truncates to 0, which leaves
  // the final + 1. Box(31, 31, 1) has 32 * 32 * 2 = 2048: 2048 / 1024 = 2, 2 * 2048 / 1024 = 4,
  // and 4 * 8 + 1 = 33.
  struct {
    int nx, ny;
    const char *line;
  } cases[] = {
      {19, 24, "Boundary matrix: 1000 vertices, 1e+06 matrix elements, 1 MB \n"}, // a slab: every vertex on the boundary
      {31, 31, "Boundary matrix: 2048 vertices, 4.1943e+06 matrix elements, 33 MB \n"},
  };
  for (auto &c : cases) {
    Boundary b;
    testing::internal::CaptureStdout();
    PetscErrorCode rc = RunFacNB(Box(c.nx, c.ny, 1), &b);
    // The capture ends before the return code is checked, since a failing ASSERT_EQ leaves the
    // test at once and would otherwise leave stdout redirected.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    EXPECT_NE(out.find(c.line), std::string::npos) << out.substr(0, 2000);
  }
}

TEST(FacNB, EmptyMeshHasNoFaces)
{
  if (Rank() != 0) GTEST_SKIP() << "the serial set-up runs on process 0";
  Boundary b;
  ASSERT_EQ(RunFacNB(Mesh{}, &b), 0);
  EXPECT_EQ(b.n_bnd_fac, 0);
  EXPECT_EQ(b.n_vert_bnd, 0);
}

TEST(FacNB, NonManifoldMeshIsAnError)
{
  if (Rank() != 0) GTEST_SKIP() << "the serial set-up runs on process 0";
  Mesh m{{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 1, 1, 1}, {0, 1, 2, 3, 0, 1, 2, 4, 0, 1, 2, 5}, {}};
  Boundary b;
  EXPECT_EQ(Quietly([&] { return RunFacNB(m, &b); }), PETSC_ERR_MEMC);
}

// ------------------------------------------------------------------ vertex materials

TEST(VertProp, LargestJsWinsFirstElementOnTies)
{
  if (Rank() != 0) GTEST_SKIP() << "the serial set-up runs on process 0";
  struct {
    // mat0 and mat1 are the materials of elements 0 and 1, whereas js0 and js1 belong to materials
    // 0 and 1. Vertices 1, 2, 3 lie in both elements and show which one wins; 0 and 4 take the
    // material of their only element, and vertex 5, without an element, is expected to get 0.
    PetscInt mat0, mat1;
    PetscReal js0, js1;
    std::vector<PetscInt> want;
  } cases[] = {
      {0, 1, 1.0, 1.5, {0, 1, 1, 1, 1, 0}}, // material 1 has the larger Js
      {1, 0, 1.0, 1.5, {1, 1, 1, 1, 0, 0}}, // the same with the elements swapped
      {1, 0, 1.0, 1.0, {1, 1, 1, 1, 0, 0}}, // equal Js: the lower-numbered element
      {0, 1, 2.0, 1.0, {0, 0, 0, 0, 1, 0}},
  };
  Mesh m = TwoTets();
  m.xyz.insert(m.xyz.end(), {5, 5, 5}); // vertex 5: no element
  for (auto &c : cases) {
    std::vector<PetscReal> prop(2 * NP, 0.0);
    prop[PROP_JS] = c.js0;
    prop[NP + PROP_JS] = c.js1;
    std::vector<PetscInt> eleprop = {c.mat0, c.mat1};
    GridData gd{};
    gd.n_vert = m.nv();
    gd.n_ele = m.ne();
    gd.elevert = m.ev.data();
    gd.eleprop = eleprop.data();
    gd.n_prop = 2;
    gd.proptab = prop.data();
    ASSERT_EQ(VertProp(&gd), 0);
    EXPECT_EQ(std::vector<PetscInt>(gd.vertprop, gd.vertprop + m.nv()), c.want);
    // VertProp sets up a new array on each call, and the caller releases it.
    PetscFree(gd.vertprop);
  }
}

// ------------------------------------------------------------------ initial magnetisation

// Points at which the patterns are evaluated, grouped into elements of four
// (their shape does not matter here), all of material `mat` unless given per element.
struct MagFixture {
  Mesh m;
  std::vector<PetscReal> prop;
  // Points into m and prop of the same object. A copy of the fixture would refer to the arrays of
  // the original and destroy M twice, and resizing the vectors after construction would leave
  // these pointers dangling.
  GridData gd{};

  MagFixture(const std::vector<std::array<double, 2>> &pts, int n_prop = 1, std::vector<PetscInt> mats = {})
  {
    for (auto &p : pts) m.xyz.insert(m.xyz.end(), {p[0], p[1], 0.0});
    while (m.nv() % 4) m.xyz.insert(m.xyz.end(), {0.0, 0.0, 0.0});
    for (PetscInt v = 0; v < m.nv(); v += 4) {
      m.ev.insert(m.ev.end(), {v, v + 1, v + 2, v + 3});
      // A given mats needs one entry for each group of four points, counted after padding. No
      // vertex is shared between elements, so every vertex belongs to exactly one material.
      m.mat.push_back(mats.empty() ? 0 : mats[v / 4]);
    }
    prop.assign(NP * n_prop, 0.0);
    for (int p = 0; p < n_prop; p++) prop[NP * p + PROP_JS] = 1.0;
    const bool root = Rank() == 0;
    gd.n_vert = m.nv();
    gd.n_ele = m.ne();
    gd.ln_vert = root ? m.nv() : 0; // process 0 holds every vertex
    gd.ln_ele = root ? m.ne() : 0;
    gd.vertxyz = m.xyz.data();
    gd.elevert = m.ev.data();
    gd.eleprop = m.mat.data();
    gd.n_prop = n_prop;
    gd.proptab = prop.data();
    gd.inp = 1;
    snprintf(gd.simname, sizeof gd.simname, "magtest");
  }
  // M is still null if nothing created it, which VecDestroy accepts.
  ~MagFixture() { VecDestroy(&gd.M); }

  // For tests that call MagSet directly. The MagInit tests do not use it and read the M that
  // MagInit leaves in gd.
  PetscErrorCode CreateM()
  {
    PetscFunctionBeginUser;
    PetscCall(VecCreate(PETSC_COMM_WORLD, &gd.M));
    PetscCall(VecSetSizes(gd.M, 3 * gd.ln_vert, PETSC_DECIDE));
    PetscCall(VecSetBlockSize(gd.M, 3));
    PetscCall(VecSetFromOptions(gd.M));
    PetscCall(VecSet(gd.M, 0.0));
    PetscFunctionReturn(0);
  }

  // M of every vertex, on process 0 (empty elsewhere)
  std::vector<std::array<double, 3>> Values()
  {
    std::vector<std::array<double, 3>> out;
    const PetscScalar *a;
    VecGetArrayRead(gd.M, &a);
    for (PetscInt v = 0; v < gd.ln_vert; v++) out.push_back({a[3 * v], a[3 * v + 1], a[3 * v + 2]});
    VecRestoreArrayRead(gd.M, &a);
    return out;
  }
};

// An empty list passes, as on processes other than 0. A failing ASSERT_TRUE ends only this
// function, not the calling test.
void ExpectUnit(const std::vector<std::array<double, 3>> &vals, const char *what)
{
  for (auto &v : vals) {
    ASSERT_TRUE(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2])) << what;
    EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 1.0, 1e-14) << what;
  }
}

TEST(MagSet, PatternsAtChosenVertices)
{
  const double r2 = 1 / std::sqrt(2.0), r3 = 1 / std::sqrt(3.0);
  // Length of (0.1, -0.9, 0.1), the direction expected for mode 9 exactly at x = t; 6 below t the
  // expected vector is +z and 6 above it is -z.
  const double n9 = std::sqrt(0.01 + 0.81 + 0.01);
  struct {
    PetscInt mode;
    // The meaning depends on the mode: an angle in radians for 6, an angle in degrees for 11, and
    // a radius for 7. With mode 7 and t = 10, the point (3, 4) has r = 5; the expected in-plane
    // part is 0.8 along (y, -x) / r = (0.8, -0.6), giving (0.64, -0.48), and z is -0.6. A negative
    // t reverses only the in-plane part, a negative mode the whole vector.
    double t, x, y;
    std::array<double, 3> want;
  } cases[] = {
      {1, 0, 5, 5, {1, 0, 0}},          {-1, 0, 5, 5, {-1, 0, 0}},
      {2, 0, 5, 5, {0, 1, 0}},          {3, 0, 5, 5, {0, 0, 1}},
      {-3, 0, 5, 5, {0, 0, -1}},        {4, 0, 5, 5, {r3, r3, r3}},
      {-4, 0, 5, 5, {-r3, -r3, -r3}},   {5, 0, 0, 0, {0, 0, 1}},
      {5, 0, 1, 0, {r2, 0, r2}},        {5, 2, 2, 3, {0, r2, r2}},
      {6, PETSC_PI / 2, 7, 7, {1, 0, 0}}, {-6, 0, 7, 7, {0, 0, -1}},
      {7, 10, 0, 0, {0, 0, -1}},        {7, 10, 3, 4, {0.64, -0.48, -0.6}},
      {-7, 10, 3, 4, {-0.64, 0.48, 0.6}}, {7, 10, 30, 40, {0.8, -0.6, 0}},
      {7, -10, 3, 4, {-0.64, 0.48, -0.6}}, {9, 100, 94, 0, {0, 0, 1}},
      {9, 100, 106, 0, {0, 0, -1}},     {9, 100, 100, 0, {0.1 / n9, -0.9 / n9, 0.1 / n9}},
      {-9, 100, 94, 0, {0, 0, -1}},     {11, 90, 1, 1, {0, 1, 0}},
      {11, 180, 1, 1, {-1, 0, 0}},      {-11, 0, 1, 1, {-1, 0, 0}},
      {12, 100, 94, 0, {1, 0, 0}},      {12, 100, 106, 0, {-1, 0, 0}},
      {12, 100, 100, 0, {0, 1, 0}},     {-12, 100, 100, 0, {0, -1, 0}},
      {13, 10, -30, 40, {1, 0, 0}},     {13, 10, 30, 40, {-1, 0, 0}},
      {13, 10, 3, 4, {0.64, -0.48, -0.6}}, {-13, 10, -30, 40, {-1, 0, 0}},
  };
  for (auto &c : cases) {
    MagFixture fx({{c.x, c.y}});
    ASSERT_EQ(fx.CreateM(), 0);
    ASSERT_EQ(MagSet(-1, c.mode, c.t, &fx.gd), 0);
    // Called with -1 and these modes, MagSet must not build the vertex materials.
    EXPECT_EQ(fx.gd.vertprop, nullptr);
    auto vals = fx.Values();
    // The vector calls are collective, so every process has to get this far; only process 0 has
    // values to compare.
    if (Rank() != 0) continue;
    for (int k = 0; k < 3; k++)
      EXPECT_NEAR(vals[0][k], c.want[k], 1e-7) << "mode " << c.mode << " t " << c.t << " at " << c.x << "," << c.y;
    ExpectUnit(vals, "pattern");
  }
}

TEST(MagSet, EasyAxisOfTheVertexMaterial)
{
  // Two elements of four points: vertices 0 to 3 carry material 0 and vertices 4 to 7 material 1.
  // Mode -10 is expected to give the reversed axis of each.
  MagFixture fx({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}}, 2, {0, 1});
  fx.prop[PROP_AXIS1 + 2] = 1.0;                                 // material 0: z
  fx.prop[NP + PROP_AXIS1] = 0.6, fx.prop[NP + PROP_AXIS1 + 1] = 0.8; // material 1: (0.6, 0.8, 0)
  ASSERT_EQ(fx.CreateM(), 0);
  ASSERT_EQ(MagSet(-1, -10, 0, &fx.gd), 0);
  auto vals = fx.Values();
  if (Rank() != 0) return;
  EXPECT_NEAR(vals[0][2], -1, 1e-15);
  EXPECT_NEAR(vals[5][0], -0.6, 1e-15);
  EXPECT_NEAR(vals[5][1], -0.8, 1e-15);
}

// Vortex cores: near the core edge rounding pushes p*p past 1; no NaN may result.
TEST(MagSet, VortexNeverGivesNaN)
{
  std::vector<std::array<double, 2>> pts;
  for (double t : {10.0, 0.3, 1e-9, 1e200}) {
    double r = t; // r steps down from |t| one rounding unit at a time
    // 200 neighbouring doubles from |t| downwards, starting exactly on the core edge. For 1e200
    // the square of r overflows to infinity, which the pattern must survive too.
    for (int k = 0; k < 200; k++, r = std::nextafter(r, 0.0)) pts.push_back({r, 0.0});
  }
  for (PetscInt mode : {7, -7, 13}) {
    // Each t meets all 800 points, not just its own 200, so points far inside and far outside the
    // core are covered, and t = 0 adds a core without extent.
    for (double t : {10.0, 0.3, 1e-9, 1e200, 0.0}) {
      MagFixture fx(pts);
      ASSERT_EQ(fx.CreateM(), 0);
      ASSERT_EQ(MagSet(-1, mode, t, &fx.gd), 0);
      ExpectUnit(fx.Values(), "vortex");
    }
  }
}

TEST(MagSet, RandomDirectionsAreUnitVariedAndReproducible)
{
  // All points coincide, so differences between the vectors can come only from the random sequence
  // and not from the position.
  std::vector<std::array<double, 2>> pts(40, {0.0, 0.0});
  MagFixture a(pts), b(pts);
  ASSERT_EQ(a.CreateM(), 0);
  ASSERT_EQ(b.CreateM(), 0);
  ASSERT_EQ(MagSet(-1, 8, 0, &a.gd), 0);
  ASSERT_EQ(MagSet(-1, 8, 0, &b.gd), 0);
  auto va = a.Values(), vb = b.Values();
  ExpectUnit(va, "random");
  EXPECT_EQ(va, vb) << "each call starts the same sequence";
  if (Rank() != 0) return;
  std::set<std::array<double, 3>> distinct(va.begin(), va.end());
  EXPECT_GT(distinct.size(), 30u);
}

// One mode per material through -init_mag, the count checks, and the modes
// that fail.
TEST(MagInit, PerMaterialModesAndErrors)
{
  const std::vector<std::array<double, 2>> pts = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1},
                                                  {2, 1}, {3, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}};
  // With three materials a list needs three entries, while a single value applies to all of them.
  // In "1,2,15,1" the wrong count is reported rather than the illegal mode 15, which fixes the
  // order of the two checks.
  struct {
    const char *init_mag, *vortanm;
    PetscErrorCode rc;
    std::array<double, 3> first, second, third; // M of elements 0, 1, 2
  } cases[] = {
      {nullptr, nullptr, 0, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}},
      {"1,2,3", nullptr, 0, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"11,-11,6", "90,0,3.14159265358979323846", 0, {0, 1, 0}, {-1, 0, 0}, {0, 0, -1}},
      {"-2", "0", 0, {0, -1, 0}, {0, -1, 0}, {0, -1, 0}},
      {"1,2", nullptr, PETSC_ERR_ARG_INCOMP, {}, {}, {}},
      {"1,2,3,1", nullptr, PETSC_ERR_ARG_INCOMP, {}, {}, {}},
      {"1,2,3", "1,2", PETSC_ERR_ARG_INCOMP, {}, {}, {}},
      {"1,2,3", "1,2,3,4", PETSC_ERR_ARG_INCOMP, {}, {}, {}},
      {"14", nullptr, PETSC_ERR_ARG_CORRUPT, {}, {}, {}},
      {"1,-14,1", nullptr, PETSC_ERR_ARG_CORRUPT, {}, {}, {}},
      {"15", nullptr, PETSC_ERR_ARG_OUTOFRANGE, {}, {}, {}},
      {"1,15,1", nullptr, PETSC_ERR_ARG_OUTOFRANGE, {}, {}, {}},
      {"1,2,15,1", nullptr, PETSC_ERR_ARG_INCOMP, {}, {}, {}},
  };
  for (auto &c : cases) {
    MagFixture fx(pts, 3, {0, 1, 2});
    if (c.init_mag) PetscOptionsSetValue(NULL, "-init_mag", c.init_mag);
    if (c.vortanm) PetscOptionsSetValue(NULL, "-init_vortanm", c.vortanm);
    PetscErrorCode rc = Quietly([&] { return MagInit(&fx.gd); });
    // The options database is global and a case with a null entry sets nothing, so a value left
    // behind would leak into the next case.
    PetscOptionsClearValue(NULL, "-init_mag");
    PetscOptionsClearValue(NULL, "-init_vortanm");
    EXPECT_EQ(rc, c.rc) << (c.init_mag ? c.init_mag : "(none)");
    if (rc || Rank() != 0) continue;
    auto vals = fx.Values();
    ExpectUnit(vals, c.init_mag ? c.init_mag : "(none)");
    for (int k = 0; k < 3; k++) {
      // Vertices 1, 5 and 10 lie in elements 0, 1 and 2, and so carry materials 0, 1 and 2.
      EXPECT_NEAR(vals[1][k], c.first[k], 1e-12) << c.init_mag;
      EXPECT_NEAR(vals[5][k], c.second[k], 1e-12) << c.init_mag;
      EXPECT_NEAR(vals[10][k], c.third[k], 1e-12) << c.init_mag;
    }
  }
}

// An illegal mode for a material that no vertex carries is no error.
TEST(MagInit, IllegalModeOfAnUnusedMaterial)
{
  // Three materials are declared but the two elements use only 0 and 1, so the third mode, 15, is
  // never applied to a vertex.
  MagFixture fx({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}}, 3, {0, 1});
  PetscOptionsSetValue(NULL, "-init_mag", "2,1,15");
  PetscErrorCode rc = MagInit(&fx.gd);
  PetscOptionsClearValue(NULL, "-init_mag");
  ASSERT_EQ(rc, 0);
  if (Rank() != 0) return;
  auto vals = fx.Values();
  EXPECT_EQ(vals[0], (std::array<double, 3>{0, 1, 0}));
  EXPECT_EQ(vals[4], (std::array<double, 3>{1, 0, 0}));
}

} // namespace
