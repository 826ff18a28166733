// Interpolation from the mesh to the shifted mesh and from a pixel grid to the
// mesh, and the area of the interface between two materials, on any number of
// processes.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boxmesh.h"
#include "testutil.h"

#include "util/util.h"

namespace {

using boxmesh::Mesh;

// A linear field per component.
void Linear(const double *x, double *f)
{
  const double G[3][3] = {{0.3, -0.2, 0.5}, {0.1, 0.7, -0.4}, {-0.6, 0.25, 0.15}}, b[3] = {0.05, -0.1, 0.2};
  for (int c = 0; c < 3; c++) f[c] = b[c] + G[c][0] * x[0] + G[c][1] * x[1] + G[c][2] * x[2];
}

// y = A v for the vector v that f fills from the global index of each local entry.
std::vector<double> Apply(Mat A, const std::function<double(PetscInt)> &f)
{
  Vec v;
  MatCreateVecs(A, &v, NULL);
  PetscInt lo, hi;
  VecGetOwnershipRange(v, &lo, &hi);
  for (PetscInt i = lo; i < hi; i++) VecSetValue(v, i, f(i), INSERT_VALUES);
  VecAssemblyBegin(v);
  VecAssemblyEnd(v);
  std::vector<double> out = MatApply(A, v);
  VecDestroy(&v);
  return out;
}

// The linear field at the vertices, as a vertex vector.
std::function<double(PetscInt)> LinearAtVertices(const Mesh &m)
{
  return [&m](PetscInt i) {
    double f[3];
    Linear(m.vxyz.data() + 3 * (i / 3), f);
    return f[i % 3];
  };
}

// Largest number of entries in a local row (over all processes).
PetscInt MaxRowLength(Mat A)
{
  PetscInt lo, hi, most = 0;
  MatGetOwnershipRange(A, &lo, &hi);
  for (PetscInt r = lo; r < hi; r++) {
    PetscInt n;
    MatGetRow(A, r, &n, NULL, NULL);
    most = PetscMax(most, n);
    MatRestoreRow(A, r, &n, NULL, NULL);
  }
  MPI_Allreduce(MPI_IN_PLACE, &most, 1, MPIU_INT, MPI_MAX, PETSC_COMM_WORLD);
  return most;
}

TEST(MeshToMesh, ReproducesLinearFieldAtShiftedVertices)
{
  Mesh m;
  boxmesh::Box(&m, 3, 2, 2, 1.5, 1.0, 1.0);
  m.Build();
  const double shift[3] = {0.03, -0.02, 0.045}, hi[3] = {1.5, 1.0, 1.0};
  const PetscInt pids[1] = {0};
  Mat A = nullptr;
  std::string out;
  ASSERT_EQ(QuietCall([&] { return CalAfe2fe(&m.g, shift, pids, &A); }, &out), 0);
  if (Rank() == 0) {
    EXPECT_NE(out.find("Calculating interpolation matrix fe->fe\n"), std::string::npos);
    EXPECT_NE(out.find("Shifting nodes by (0.03,-0.02,0.045)\n"), std::string::npos);
  }
  const std::vector<double> v = Apply(A, LinearAtVertices(m)), sums = MatRowSums(A);
  int moved = 0, kept = 0;
  for (PetscInt i = 0; i < m.g.ln_vert; i++) {
    const double *x = m.vxyz.data() + 3 * m.l2g[i];
    double p[3], f[3];
    bool in = true;
    for (int c = 0; c < 3; c++) {
      p[c] = x[c] + shift[c] * 1.000000000001 + 1e-12;
      in = in && p[c] > 0 && p[c] < hi[c];
    }
    // inside the body the shifted vertex lies in one of its elements; outside it keeps its value
    Linear(in ? p : x, f);
    (in ? moved : kept)++;
    for (int c = 0; c < 3; c++) {
      EXPECT_NEAR(v[3 * i + c], f[c], 1e-12) << "vertex " << m.l2g[i] << " c" << c;
      EXPECT_NEAR(sums[3 * i + c], 1.0, 1e-12);
    }
  }
  int both[2] = {moved, kept};
  MPI_Allreduce(MPI_IN_PLACE, both, 2, MPI_INT, MPI_SUM, PETSC_COMM_WORLD);
  EXPECT_GT(both[0], 10);
  EXPECT_GT(both[1], 10);
  MatDestroy(&A);
}

TEST(MeshToMesh, ZeroShiftOnDiagonalSplitCubes)
{
  // the tilt (1e-12 along (1,1,1)) runs along the diagonal edge that all six
  // elements of a cube share: a row takes the weights of several elements
  Mesh m;
  boxmesh::Box(&m, 2, 2, 2, 1, 1, 1);
  m.Build();
  const double shift[3] = {0, 0, 0};
  const PetscInt pids[1] = {0};
  Mat A = nullptr;
  ASSERT_EQ(QuietCall([&] { return CalAfe2fe(&m.g, shift, pids, &A); }), 0);
  EXPECT_GT(MaxRowLength(A), 4);
  const std::vector<double> v = Apply(A, LinearAtVertices(m)), sums = MatRowSums(A);
  for (PetscInt i = 0; i < m.g.ln_vert; i++) {
    double f[3];
    Linear(m.vxyz.data() + 3 * m.l2g[i], f);
    for (int c = 0; c < 3; c++) {
      EXPECT_NEAR(sums[3 * i + c], 1.0, 1e-12);
      EXPECT_NEAR(v[3 * i + c], f[c], 1e-11);
    }
  }
  MatDestroy(&A);
}

TEST(MeshToMesh, VerticesOfUnlistedMaterialsKeepTheirValues)
{
  // material 0 in x < 1, material 1 in x > 1; only material 1 is listed
  Mesh m;
  boxmesh::Box(&m, 2, 1, 1, 2, 1, 1);
  boxmesh::MaterialByCentre(&m, 2, [](const boxmesh::P3 &c) { return c[0] < 1 ? 0 : 1; });
  m.Build();
  const double shift[3] = {0.1, 0.05, 0.02};
  const PetscInt pids[2] = {1, -1};
  Mat A = nullptr;
  ASSERT_EQ(QuietCall([&] { return CalAfe2fe(&m.g, shift, pids, &A); }), 0);
  const std::vector<double> v = Apply(A, LinearAtVertices(m));
  for (PetscInt i = 0; i < m.g.ln_vert; i++) {
    const double *x = m.vxyz.data() + 3 * m.l2g[i];
    double p[3], f[3];
    for (int c = 0; c < 3; c++) p[c] = x[c] + shift[c] * 1.000000000001 + 1e-12;
    const bool takes = x[0] == 1.0 && p[1] < 1 && p[2] < 1; // moves into material 1
    Linear(takes ? p : x, f);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(v[3 * i + c], f[c], 1e-12) << "vertex " << m.l2g[i];
  }
  MatDestroy(&A);
}

// A bilinear function of the grid coordinates per component.
double Bilinear(double x, double y, int c) { return 0.2 + 0.1 * c + (0.5 - c) * x + (0.3 + c) * y - 0.7 * x * y; }

// The vertex materials of a mesh: material 1 for x > 0.6, else 0.
struct GridFixture {
  Mesh m;
  std::vector<PetscInt> vprop;
  GridFixture(int nx, int ny, double lx, double ly)
  {
    boxmesh::Box(&m, nx, ny, 1, lx, ly, 0.5);
    m.js = {1.0, 1.0};
    m.Build();
    for (PetscInt i = 0; i < m.g.ln_vert; i++) vprop.push_back(m.vxyz[3 * m.l2g[i]] > 0.6 ? 1 : 0);
    m.g.vertprop = vprop.data();
  }
  // A g for the grid values of g; every column lives on process 0
  std::vector<double> Apply(Mat A, const PetscInt *pix, const double *bbox, double (*g)(double, double, int))
  {
    return ::Apply(A, [&](PetscInt col) {
      const PetscInt point = col / 3, ix = point / pix[1], iy = point % pix[1];
      double pt[3];
      PixelPoint(bbox, pix, ix, iy, 0, pt);
      return g(pt[0], pt[1], (int)(col % 3));
    });
  }
};

TEST(GridToMesh, ReproducesBilinearFieldInsideTheGrid)
{
  GridFixture fx(3, 2, 1.5, 1.0);
  double bbox[6];
  PetscInt pix[3] = {7, 0, 0};
  const PetscInt any = -1;
  Mat A = nullptr;
  std::string out;
  ASSERT_EQ(QuietCall(
              [&] {
                PetscCall(bbox2(&fx.m.g, fx.m.vxyz.data(), 1, &any, bbox, pix));
                return CalAsq2fe(&fx.m.g, fx.m.vxyz.data(), bbox, pix, -1, &A);
              },
              &out),
            0);
  ASSERT_NE(pix[0], pix[1]);
  if (Rank() == 0) {
    EXPECT_NE(out.find("Checking for missing nodes\n"), std::string::npos);
    EXPECT_NE(out.find("<0>Added 0 nodes\n"), std::string::npos);
    EXPECT_EQ(out.find("Warning"), std::string::npos);
  }
  const std::vector<double> v = fx.Apply(A, pix, bbox, Bilinear), sums = MatRowSums(A);
  for (PetscInt i = 0; i < fx.m.g.ln_vert; i++) {
    const double *x = fx.m.vxyz.data() + 3 * fx.m.l2g[i];
    for (int c = 0; c < 3; c++) {
      EXPECT_NEAR(v[3 * i + c], Bilinear(x[0], x[1], c), 1e-12) << "vertex " << fx.m.l2g[i];
      EXPECT_NEAR(sums[3 * i + c], 1.0, 1e-12);
    }
  }
  MatDestroy(&A);
}

// Value g of grid point (ix, iy): tells every grid point apart.
double PointId(double x, double y, int c) { return 100 * std::round(x / 0.25) + std::round(y / 0.25) + 0.01 * c; }

TEST(GridToMesh, VerticesOnAndBeyondTheLastGridPoints)
{
  // grid points 0.5 apart cover the whole mesh (vertices on grid points, the
  // last ones on the last grid points); 0.25 apart only its corner
  // [0, 0.5]^2, so that the other vertices lie beyond the last row or column
  GridFixture fx(2, 2, 1.0, 1.0);
  struct {
    double hi;
    int beyond;
  } cases[] = {{1.5, 0}, {0.75, 10}};
  for (auto &c : cases) {
    const double bbox[6] = {0, 0, 0, c.hi, c.hi, 0.5};
    const PetscInt pix[3] = {3, 3, 1};
    const double step = c.hi / 3;
    Mat A = nullptr;
    std::string out;
    ASSERT_EQ(QuietCall([&] { return CalAsq2fe(&fx.m.g, fx.m.vxyz.data(), bbox, pix, -1, &A); }, &out), 0) << c.hi;
    if (Rank() == 0)
      EXPECT_EQ(out.find(FormatC("Warning: %i vertices beyond the last grid points take the values of the nearest "
                                 "ones\n",
                                 c.beyond)) != std::string::npos,
                c.beyond > 0)
          << out;
    const std::vector<double> v = fx.Apply(A, pix, bbox, PointId);
    for (PetscInt i = 0; i < fx.m.g.ln_vert; i++) {
      const double *x = fx.m.vxyz.data() + 3 * fx.m.l2g[i];
      // weight 1 at the vertex's own grid point, or the nearest one
      const double gx = std::min(x[0], 2 * step), gy = std::min(x[1], 2 * step);
      for (int k = 0; k < 3; k++) EXPECT_EQ(v[3 * i + k], PointId(gx, gy, k)) << x[0] << "," << x[1] << " hi " << c.hi;
    }
    MatDestroy(&A);
  }
}

TEST(GridToMesh, SelectorAndBadArguments)
{
  GridFixture fx(2, 1, 1.0, 1.0);
  const double bbox[6] = {-0.5, -0.5, 0, 1.5, 1.5, 0.5};
  const PetscInt pix[3] = {4, 4, 1};
  for (PetscInt sel : {-1, 0, 1}) {
    Mat A = nullptr;
    ASSERT_EQ(QuietCall([&] { return CalAsq2fe(&fx.m.g, fx.m.vxyz.data(), bbox, pix, sel, &A); }), 0);
    const std::vector<double> sums = MatRowSums(A);
    for (PetscInt i = 0; i < fx.m.g.ln_vert; i++)
      EXPECT_EQ(sums[3 * i], sel < 0 || fx.vprop[i] == sel ? 1.0 : 0.0) << "selector " << sel;
    MatDestroy(&A);
  }
  const PetscInt thin[3] = {1, 4, 1};
  const double flat[6] = {0, 0, 0, 0, 1, 0.5};
  struct {
    PetscInt sel;
    const PetscInt *pix;
    const double *bbox;
    const char *msg;
  } bad[] = {{2, pix, bbox, "Material 3 out of range (2 materials)!\n"},
             {-1, thin, bbox, "Pixel grid of 1 x 4 pixels out of range!\n"},
             {-1, pix, flat, "Empty box (0,0) (0,1) of the pixel grid!\n"}};
  for (auto &b : bad) {
    Mat A = nullptr;
    std::string msg;
    EXPECT_EQ(QuietCall([&] { return CalAsq2fe(&fx.m.g, fx.m.vxyz.data(), b.bbox, b.pix, b.sel, &A); }, nullptr, &msg),
              PETSC_ERR_ARG_OUTOFRANGE);
    EXPECT_EQ(msg, b.msg);
  }
}

// Cubes of edge 1 along an axis, material k for the k-th; the whole
// connectivity on every process, as during the set-up.
struct Cubes {
  Mesh m;
  std::vector<PetscInt> all;
  Cubes(int n, int axis)
  {
    const int nn[3] = {axis == 0 ? n : 1, axis == 1 ? n : 1, axis == 2 ? n : 1};
    const double lo = axis == 2 ? -1.0 : 0.0; // the interface of two cubes along z lies in z = 0
    boxmesh::Box(&m, nn[0], nn[1], nn[2], nn[0], nn[1], nn[2], {0, 0, lo});
    boxmesh::MaterialByCentre(&m, n, [&](const boxmesh::P3 &c) { return (PetscInt)std::floor(c[axis] - lo); });
    m.Build();
    for (auto &t : m.tets) all.insert(all.end(), t.begin(), t.end());
    m.g.elevertall = all.data();
  }
};

TEST(SharedArea, FaceBetweenTwoCubes)
{
  struct {
    int axis;
    double centroid[3], normal[3];
  } cases[] = {{2, {0.5, 0.5, 0}, {0, 0, 1}}, {0, {1, 0.5, 0.5}, {1, 0, 0}}, {1, {0.5, 1, 0.5}, {0, 1, 0}}};
  for (auto &c : cases) {
    Cubes cu(2, c.axis);
    for (auto pids : {std::make_pair(0, 1), std::make_pair(1, 0)}) {
      double area = -1, centroid[3], normal[3];
      std::string out;
      ASSERT_EQ(QuietCall([&] { return PidSharedArea(&cu.m.g, pids.first, pids.second, &area, centroid, normal); },
                          &out),
                0);
      if (Rank() == 0)
        EXPECT_NE(out.find(FormatC("Search shared area for pids %i, %i\n", pids.first + 1, pids.second + 1)),
                  std::string::npos);
      // two triangles; their normals point one way, whichever way each element lists them
      EXPECT_NEAR(area, 1.0, 1e-14) << "axis " << c.axis;
      for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(centroid[k], c.centroid[k], 1e-14) << "axis " << c.axis;
        EXPECT_NEAR(normal[k], c.normal[k], 1e-14) << "axis " << c.axis;
      }
    }
  }
}

TEST(SharedArea, NoSharedFaceAndNullOutputs)
{
  Cubes cu(3, 0);
  double area = -1, centroid[3] = {7, 7, 7}, normal[3] = {7, 7, 7};
  ASSERT_EQ(QuietCall([&] { return PidSharedArea(&cu.m.g, 0, 2, &area, centroid, normal); }), 0);
  EXPECT_EQ(area, 0.0);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(centroid[k], 0.0);
    EXPECT_EQ(normal[k], 0.0);
  }
  ASSERT_EQ(QuietCall([&] { return PidSharedArea(&cu.m.g, 2, 1, &area, nullptr, nullptr); }), 0);
  EXPECT_NEAR(area, 1.0, 1e-14);
  // a negative pid2 other than -1 and -2 shares nothing
  ASSERT_EQ(QuietCall([&] { return PidSharedArea(&cu.m.g, 0, -3, &area, nullptr, nullptr); }), 0);
  EXPECT_EQ(area, 0.0);
}

TEST(SharedArea, BadArguments)
{
  Cubes cu(2, 0);
  struct {
    PetscInt pid1, pid2;
    const char *msg;
  } cases[] = {{1, 1, "Pids have to be different to calculate shared area (2==2)!\n"},
               {2, 0, "pid1 too large (3>2)!\n"},
               {0, 5, "pid2 too large (6>2)!\n"},
               {-1, -3, "pids too small (0,-2)<1!\n"},
               {-1, 1, "pid1 too small (0<1)!\n"},
               {0, -1, "Program branch for pid2==-1 not implemented!\n"},
               {1, -2, "Program branch for pid2==-2 not implemented!\n"}};
  for (auto &c : cases) {
    double area = -1;
    std::string out, msg;
    EXPECT_EQ(QuietCall([&] { return PidSharedArea(&cu.m.g, c.pid1, c.pid2, &area, nullptr, nullptr); }, &out, &msg),
              PETSC_ERR_ARG_INCOMP);
    EXPECT_EQ(msg, c.msg);
    EXPECT_EQ(out.find("Search shared area"), std::string::npos) << "nothing computed";
    EXPECT_EQ(area, -1);
  }
}

TEST(SharedArea, ConnectivityFreedAfterTheSetUp)
{
  // with one process the elements held are the whole mesh
  Cubes cu(2, 2);
  cu.m.g.elevertall = nullptr;
  double area = -1;
  std::string msg;
  const PetscErrorCode rc =
    QuietCall([&] { return PidSharedArea(&cu.m.g, 0, 1, &area, nullptr, nullptr); }, nullptr, &msg);
  if (Size() == 1) {
    EXPECT_EQ(rc, 0);
    EXPECT_NEAR(area, 1.0, 1e-14);
  } else {
    EXPECT_EQ(rc, PETSC_ERR_ORDER);
    EXPECT_EQ(msg, "PidSharedArea needs the connectivity of the whole mesh, which the set-up frees at its end!\n");
  }
}

} // namespace
