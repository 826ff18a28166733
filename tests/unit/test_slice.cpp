// Slice frames, barycentric coordinates, pixel grids and the interpolation
// from the mesh to a slice's pixel grid, on any number of processes.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boxmesh.h"
#include "testutil.h"

#include "io/io.h"
#include "png/png.h"
#include "util/util.h"

namespace {

using boxmesh::Mesh;

void ExpectAxes(const double *axes, const std::vector<double> &want, const char *what)
{
  for (int i = 0; i < 9; i++) EXPECT_NEAR(axes[i], want[i], 1e-12) << what << " entry " << i;
}

TEST(SliceFrame, AxesOfNormals)
{
  const double s2 = std::sqrt(2.0), s6 = std::sqrt(6.0), t = TiltShift(0.0);
  struct {
    const char *what;
    double n[3];
    std::vector<double> axes;
  } cases[] = {
      {"z normal: identity", {0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"y normal: first axis from e_x x n", {0, 2, 0}, {0, 0, 1, 1, 0, 0, 0, 1, 0}},
      {"tilted zero normal", {t, t, t}, {0, -1 / s2, 1 / s2, 2 / s6, -1 / s6, -1 / s6, 1 / std::sqrt(3.0),
                                         1 / std::sqrt(3.0), 1 / std::sqrt(3.0)}},
  };
  const double p[3] = {0, 0, 0};
  for (auto &c : cases) {
    double axes[9];
    ASSERT_EQ(QuietCall([&] { return AxesRotation(p, c.n, axes, 0, 0, nullptr, nullptr); }), 0) << c.what;
    ExpectAxes(axes, c.axes, c.what);
  }
}

TEST(SliceFrame, RoundTripAndOrthonormal)
{
  const double n[3] = {0.3, -0.7, 0.4}, p[3] = {1.5, -2, 0.25};
  const double pts[6] = {0.1, 0.2, 0.3, -4, 5, 7.5};
  double axes[9], loc[6], back[6];
  ASSERT_EQ(QuietCall([&] { return AxesRotation(p, n, axes, 0, 2, pts, loc); }), 0);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(Vec3Dot(axes + 3 * i, axes + 3 * j), i == j ? 1.0 : 0.0, 1e-14);
  double c[3];
  Vec3Cross(axes, axes + 3, c);
  EXPECT_NEAR(Vec3Dot(c, axes + 6), 1.0, 1e-14); // right-handed
  const double nn = std::sqrt(Vec3Dot(n, n));
  for (int i = 0; i < 3; i++) EXPECT_NEAR(axes[6 + i], n[i] / nn, 1e-15);
  // local z is the distance from the plane through p
  double d[3];
  Vec3Sub(pts + 3, p, d);
  EXPECT_NEAR(loc[5], Vec3Dot(d, n) / nn, 1e-13);
  // a null normal keeps the frame; the inverse gives the points back
  ASSERT_EQ(QuietCall([&] { return AxesRotation(p, nullptr, axes, 1, 2, loc, back); }), 0);
  for (int i = 0; i < 6; i++) EXPECT_NEAR(back[i], pts[i], 1e-13);
}

TEST(SliceFrame, NormalWithoutDirectionIsAnError)
{
  const double p[3] = {0, 0, 0};
  const double zero[3] = {0, 0, 0}, tiny[3] = {1e-13, 0, 0}, nan[3] = {NAN, 0, 1}, shortn[3] = {5e-10, 0, 0};
  for (const double *n : {zero, tiny, nan, shortn}) {
    double axes[9];
    EXPECT_EQ(QuietCall([&] { return AxesRotation(p, n, axes, 0, 0, nullptr, nullptr); }), PETSC_ERR_ARG_OUTOFRANGE)
        << n[0] << "," << n[1] << "," << n[2];
  }
}

TEST(Barycent, InsideTest)
{
  const double q0[3] = {1, 0, 0}, q1[3] = {0, 1, 0}, q2[3] = {0, 0, 1}, q3[3] = {0, 0, 0};
  struct {
    double x[3];
    bool inside;
  } cases[] = {
      {{0.1, 0.2, 0.3}, true},
      {{1.0 / 3, 1.0 / 3, 1.0 / 3}, false}, // on the face q0 q1 q2, opposite q3
      {{0.2, 0.3, 0.0}, true},              // on the face q0 q1 q3
      {{0.0, 0.3, 0.2}, true},              // on the face q1 q2 q3
      {{0.3, 0.0, 0.2}, true},              // on the face q0 q2 q3
      {{0.0, 0.0, 0.0}, true},              // the vertex q3
      {{-0.01, 0.2, 0.2}, false},
      {{0.5, 0.5, 0.5}, false},
      {{NAN, 0.1, 0.1}, false},
  };
  for (auto &c : cases) {
    double l[3];
    PetscBool inside, flat;
    ASSERT_EQ(barycent(c.x, q0, q1, q2, q3, l, &inside, &flat), 0);
    EXPECT_EQ((bool)inside, c.inside) << c.x[0] << "," << c.x[1] << "," << c.x[2];
    EXPECT_FALSE(flat);
    if (std::isfinite(c.x[0]))
      for (int i = 0; i < 3; i++) EXPECT_NEAR(l[i], c.x[i], 1e-15); // this element's coordinates are x itself
  }
}

TEST(Barycent, FlatElementNeverContainsAPoint)
{
  // all four vertices in z = 0; the point lies in the flat element's plane
  const double q0[3] = {1, 0, 0}, q1[3] = {0, 1, 0}, q2[3] = {1, 1, 0}, q3[3] = {0, 0, 0}, x[3] = {0.3, 0.3, 0};
  double l[3] = {7, 7, 7};
  PetscBool inside = PETSC_TRUE, flat = PETSC_FALSE;
  ASSERT_EQ(barycent(x, q0, q1, q2, q3, l, &inside, &flat), 0);
  EXPECT_FALSE(inside);
  EXPECT_TRUE(flat);
  for (double v : l) EXPECT_EQ(v, 0.0);
}

TEST(PixelGrid, Counts)
{
  struct {
    double lx, ly, lz;
    PetscInt res;
    PetscInt pix[3];
  } cases[] = {
      {1, 1, 1, 50, {50, 50, 50}},
      {10, 5, 1, 50, {51, 26, 7}}, // the longer side rounds to res + 1
      {1, 2, 1, 3, {3, 3, 3}},
  };
  for (auto &c : cases) {
    Mesh m;
    boxmesh::Box(&m, 2, 1, 1, c.lx, c.ly, c.lz);
    m.Build();
    double bbox[6];
    PetscInt pix[3] = {c.res, 0, 0};
    const PetscInt any = -1;
    ASSERT_EQ(QuietCall([&] { return bbox2(&m.g, m.vxyz.data(), 1, &any, bbox, pix); }), 0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(pix[i], c.pix[i]) << c.lx << "x" << c.ly << " res " << c.res;
    // one pixel of margin on every side, shifted by a tenth of a pixel
    const double mm = std::max(c.lx, c.ly) / (c.res - 2);
    EXPECT_NEAR(bbox[0], -0.9 * mm, 1e-12);
    EXPECT_NEAR(bbox[4], c.ly + 1.1 * mm, 1e-12);
  }
}

TEST(PixelGrid, ResolutionOutOfRange)
{
  Mesh m;
  boxmesh::Box(&m, 1, 1, 1, 1, 1, 1);
  m.Build();
  for (PetscInt res : {-5, 0, 2, PIX_RES_MAX + 1}) {
    double bbox[6];
    PetscInt pix[3] = {res, 0, 0};
    const PetscInt any = -1;
    std::string out;
    EXPECT_EQ(QuietCall([&] { return bbox2(&m.g, m.vxyz.data(), 1, &any, bbox, pix); }, &out), PETSC_ERR_ARG_OUTOFRANGE)
        << res;
    EXPECT_EQ(out.find("Searching bbox"), std::string::npos) << "nothing computed for res " << res;
  }
}

// Linear field f(x) = G x + b per component, at vertex coordinates.
void Linear(const double *x, double *f)
{
  const double G[3][3] = {{0.3, -0.2, 0.5}, {0.1, 0.7, -0.4}, {-0.6, 0.25, 0.15}}, b[3] = {0.05, -0.1, 0.2};
  for (int c = 0; c < 3; c++) f[c] = b[c] + G[c][0] * x[0] + G[c][1] * x[1] + G[c][2] * x[2];
}

void SetLinearM(Mesh *m)
{
  PetscScalar *a;
  VecGetArray(m->g.M, &a);
  for (PetscInt v = 0; v < m->g.ln_vert; v++) Linear(m->vxyz.data() + 3 * m->l2g[v], a + 3 * v);
  VecRestoreArray(m->g.M, &a);
}

bool InBox(const double *x, const double *lo, const double *hi, double margin)
{
  for (int i = 0; i < 3; i++)
    if (!(x[i] > lo[i] + margin && x[i] < hi[i] - margin)) return false;
  return true;
}

TEST(Interpolation, TiltedSliceReproducesLinearField)
{
  Mesh m;
  boxmesh::Box(&m, 3, 2, 2, 1.5, 1.0, 1.0);
  m.Build();
  SetLinearM(&m);
  double n[3] = {0.3, 0.5, 1.0}, p[3] = {0.7, 0.45, 0.5};
  for (int i = 0; i < 3; i++) {
    n[i] = TiltShift(n[i]);
    p[i] = TiltShift(p[i]);
  }
  std::vector<double> rot(m.vxyz.size());
  double axes[9], bbox[6];
  PetscInt pix[3] = {17, 0, 0};
  const PetscInt any = -1;
  Mat A = nullptr;
  ASSERT_EQ(QuietCall([&] {
              PetscCall(AxesRotation(p, n, axes, 0, m.g.n_vert, m.vxyz.data(), rot.data()));
              PetscCall(bbox2(&m.g, rot.data(), 1, &any, bbox, pix));
              bbox[2] = 0;
              bbox[5] = 1e-12;
              return CalAfe2sq(&m.g, rot.data(), bbox, pix, -1, &A);
            }),
            0);
  ASSERT_NE(A, nullptr);
  ASSERT_NE(pix[0], pix[1]); // a non-square grid tells the row order apart
  const std::vector<double> v = MatApply(A, m.g.M), sums = MatRowSums(A);
  if (Rank() == 0) {
    ASSERT_EQ((PetscInt)v.size(), 3 * pix[0] * pix[1]);
    const double lo[3] = {0, 0, 0}, hi[3] = {1.5, 1, 1};
    int inside = 0;
    for (PetscInt ix = 0; ix < pix[0]; ix++)
      for (PetscInt iy = 0; iy < pix[1]; iy++) {
        double loc[3], w[3], f[3];
        PixelPoint(bbox, pix, ix, iy, 5e-13, loc);
        QuietCall([&] { return AxesRotation(p, nullptr, axes, 1, 1, loc, w); });
        const PetscInt r = PixelRow(pix, ix, iy);
        if (InBox(w, lo, hi, 1e-9)) {
          inside++;
          Linear(w, f);
          for (int c = 0; c < 3; c++) EXPECT_NEAR(v[r + c], f[c], 1e-12) << ix << "," << iy << " c" << c;
          EXPECT_NEAR(sums[r], 1.0, 1e-12);
        } else if (!InBox(w, lo, hi, -1e-9)) {
          for (int c = 0; c < 3; c++) EXPECT_EQ(sums[r + c], 0.0) << "outside " << ix << "," << iy;
        }
      }
    EXPECT_GT(inside, 50);
  }
  MatDestroy(&A);
}

TEST(Interpolation, SamplesOnSharedVerticesAndEdges)
{
  // sample points on the vertices, edges and faces of a diagonal-split cube
  // mesh: a row takes the weights of up to 24 elements and more columns than
  // preallocated, and is brought back to sum 1
  Mesh m;
  boxmesh::Box(&m, 2, 2, 2, 1, 1, 1);
  m.Build();
  SetLinearM(&m);
  const double bbox[6] = {0, 0, 0.5, 1, 1, 0.5};
  const PetscInt pix[3] = {4, 4, 1};
  Mat A = nullptr;
  std::string out;
  ASSERT_EQ(QuietCall([&] { return CalAfe2sq(&m.g, m.vxyz.data(), bbox, pix, -1, &A); }, &out), 0);
  ASSERT_NE(A, nullptr);
  if (Rank() == 0) EXPECT_NE(out.find("need to rescale matrix"), std::string::npos);
  const std::vector<double> v = MatApply(A, m.g.M), sums = MatRowSums(A);
  if (Rank() == 0)
    for (PetscInt ix = 1; ix < 4; ix++) // the interior points (those of the mesh's faces may fall either side)
      for (PetscInt iy = 1; iy < 4; iy++) {
        double x[3], f[3];
        PixelPoint(bbox, pix, ix, iy, 0.5, x);
        Linear(x, f);
        const PetscInt r = PixelRow(pix, ix, iy);
        for (int c = 0; c < 3; c++) {
          EXPECT_NEAR(sums[r + c], 1.0, 1e-12) << ix << "," << iy;
          EXPECT_NEAR(v[r + c], f[c], 1e-12) << ix << "," << iy;
        }
      }
  MatDestroy(&A);
}

TEST(Interpolation, MaterialSelector)
{
  // material 0 in x < 1, material 1 in x > 1
  Mesh m;
  boxmesh::Box(&m, 2, 1, 1, 2, 1, 1);
  for (size_t e = 0; e < m.tets.size(); e++) m.mat[e] = m.xyz[m.tets[e][0]][0] < 0.5 ? 0 : 1;
  m.js = {1.0, 1.0};
  m.Build();
  const double bbox[6] = {0, 0, 0.4, 2, 1, 0.4};
  const PetscInt pix[3] = {8, 4, 1};
  struct {
    PetscInt selector;
    double left, right; // row sums of a pixel in material 0 and in material 1
  } cases[] = {{-1, 1, 1}, {0, 1, 0}, {1, 0, 1}, {-2, 0, 1}, {-3, 1, 0}};
  for (auto &c : cases) {
    Mat A = nullptr;
    ASSERT_EQ(QuietCall([&] { return CalAfe2sq(&m.g, m.vxyz.data(), bbox, pix, c.selector, &A); }), 0);
    ASSERT_NE(A, nullptr);
    const std::vector<double> sums = MatRowSums(A);
    if (Rank() == 0) {
      EXPECT_NEAR(sums[PixelRow(pix, 1, 1)], c.left, 1e-12) << "selector " << c.selector;
      EXPECT_NEAR(sums[PixelRow(pix, 6, 2)], c.right, 1e-12) << "selector " << c.selector;
    }
    MatDestroy(&A);
  }
}

TEST(Interpolation, PlaneOutsideTheMesh)
{
  Mesh m;
  boxmesh::Box(&m, 1, 1, 1, 1, 1, 1);
  m.Build();
  const double bbox[6] = {0, 0, 2, 1, 1, 2};
  const PetscInt pix[3] = {4, 4, 1};
  Mat A = nullptr;
  std::string out;
  ASSERT_EQ(QuietCall([&] { return CalAfe2sq(&m.g, m.vxyz.data(), bbox, pix, -1, &A); }, &out), 0);
  EXPECT_EQ(A, nullptr);
  if (Rank() == 0) EXPECT_NE(out.find("Slice plane outside the FE mesh.\n"), std::string::npos);
}

TEST(SliceColour, Levels)
{
  struct {
    double m[3];
    int comp;
    unsigned char rgb[3];
  } cases[] = {
      {{1, 0, 0}, 0, {254, 0, 0}},
      {{1 - 1e-16, 0, 0}, 0, {254, 0, 0}}, // an interpolated 1 keeps its colour
      {{1, 0, 0}, 1, {0, 254, 0}},
      {{0, 0, -1}, 2, {0, 0, 254}},
      {{0.5, 0.1, 0}, 0, {127, 127, 0}},
      {{-0.25, 0.5, 0}, 0, {0, 190, 63}},
      {{2, 0, 0}, 0, {254, 0, 0}}, // clamped
      {{1e-7, 0, 0}, 0, {255, 255, 255}}, // no material here: white, which the file makes transparent
      {{NAN, 0, 0}, 0, {255, 255, 255}},
  };
  for (auto &c : cases) {
    unsigned char rgb[3];
    SliceColour(c.m, c.comp, rgb);
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(rgb[i], c.rgb[i]) << c.m[0] << "," << c.m[1] << "," << c.m[2] << " comp " << c.comp;
  }
}

// Two elements on either side of the face x = 0, each on its own process
// when there are several, and neither has the face opposite its vertex q3,
// so both hold the points of a line in that face: each point is entered once.
TEST(SamplingLine, PointOnAFaceBetweenProcessesCountsOnce)
{
  Mesh m;
  m.xyz = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0.2, 0.2}, {1, 0.2, 0.2}};
  m.tets = {{3, 0, 1, 2}, {4, 0, 1, 2}};
  m.mat = {0, 0};
  m.js = {1.0};
  m.Build();
  m.SetM({1, 0, 0});
  m.g.edge_len_max = 2.0;
  m.g.inp = 1;
  char dir[256] = "/tmp/vortan_unit_XXXXXX";
  if (Rank() == 0 && !mkdtemp(dir)) dir[0] = '\0';
  MPI_Bcast(dir, sizeof dir, MPI_CHAR, 0, PETSC_COMM_WORLD);
  snprintf(m.g.simname, sizeof m.g.simname, "%s/line", dir);
  // the line x = 0, y = 0.25 after the tilt of point and direction
  PetscOptionsSetValue(NULL, "-line_p", "-1e-12,0.25,-1");
  PetscOptionsSetValue(NULL, "-line_v", "-1e-12,0,1");
  ASSERT_EQ(QuietCall([&] {
              PetscCall(WriteDatInit(&m.g));
              return WriteDat(&m.g);
            }),
            0);
  PetscOptionsClearValue(NULL, "-line_p");
  PetscOptionsClearValue(NULL, "-line_v");
  // the line off again for the output sets of other tests
  ASSERT_EQ(QuietCall([&] { return WriteDatInit(&m.g); }), 0);
  if (Rank() == 0) {
    std::ifstream f(std::string(m.g.simname) + ".0001.d");
    std::string line;
    int ones = 0;
    while (std::getline(f, line)) {
      if (line[0] == '#') continue;
      std::istringstream in(line);
      int k;
      double v[3];
      in >> k >> v[0] >> v[1] >> v[2];
      EXPECT_TRUE(v[0] == 0.0 || v[0] == 1.0) << line;
      ones += v[0] == 1.0;
    }
    EXPECT_GT(ones, 3);
  }
  if (Rank() == 0) std::filesystem::remove_all(dir);
}

} // namespace
