// Geometry, vector and progress helpers; the collective ones on any number of
// processes.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testutil.h"

#include "util/util.h"

namespace {

const double O[3] = {0, 0, 0}, X[3] = {1, 0, 0}, Y[3] = {0, 1, 0}, Z[3] = {0, 0, 1};



// Regular tetrahedron of edge 2 sqrt 2 (alternate corners of a cube), positively oriented.
const double R0[3] = {1, 1, 1}, R1[3] = {-1, 1, -1}, R2[3] = {1, -1, -1}, R3[3] = {-1, -1, 1};

TEST(Geometry, TetVolSign)
{
  struct {
    const double *a, *b, *c, *d;
    double want;
  } cases[] = {
      {O, X, Y, Z, 1.0 / 6}, {O, Y, X, Z, -1.0 / 6}, {X, O, Y, Z, -1.0 / 6}, {O, X, Y, X, 0.0},
      {R0, R1, R2, R3, 8.0 / 3},
  };
  for (auto &c : cases) EXPECT_NEAR(tetvol(c.a, c.b, c.c, c.d), c.want, 1e-15);
}

TEST(Geometry, TetGradIsMinusShapeGradient)
{
  double g[4][3];
  testing::internal::CaptureStdout();
  EXPECT_EQ(tetgrad(O, X, Y, Z, g), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const double want[4][3] = {{1, 1, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(g[i][j], want[i][j], 1e-14) << i << "," << j;

  // a general element: sum_i grad[i] (x . x_i) = -grad(x) = -identity, and the
  // rows sum to zero; an inverted element gives the same rows
  const double a[3] = {0.1, 0.2, -0.3}, b[3] = {2.0, 0.1, 0.4}, c[3] = {0.3, 1.7, 0.2}, d[3] = {0.5, 0.4, 2.2};
  for (int flip = 0; flip < 2; flip++) {
    const double *x[4] = {a, flip ? c : b, flip ? b : c, d};
    testing::internal::CaptureStdout();
    tetgrad(x[0], x[1], x[2], x[3], g);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) {
        double s = 0;
        for (int i = 0; i < 4; i++) s += g[i][j] * x[i][k];
        EXPECT_NEAR(s, j == k ? -1.0 : 0.0, 1e-13);
      }
  }
}

TEST(Geometry, TetGradReportsFlatElement)
{
  // four points in one plane: V = 0, the rows are inf or NaN, and each
  // coordinate's check line is printed
  double g[4][3];
  const double w[3] = {1, 1, 0};
  testing::internal::CaptureStdout();
  EXPECT_EQ(tetgrad(O, X, Y, w, g), 0);
  std::string out = testing::internal::GetCapturedStdout();
  size_t lines = 0;
  for (size_t p = out.find("etaj: "); p != std::string::npos; p = out.find("etaj: ", p + 1)) lines++;
  EXPECT_EQ(lines, 3u) << out;
  EXPECT_NE(out.find(" sum= "), std::string::npos);
}

TEST(Geometry, TetQual)
{
  const double flat[3] = {0.5, 0.5, 1e-6};
  struct {
    const double *a, *b, *c, *d;
    double want, tol;
  } cases[] = {
      {R0, R1, R2, R3, 1.0, 1e-14},
      {R0, R2, R1, R3, -1.0, 1e-14},
      // mean edge (3 + 3 sqrt 2)/6: (1/6) / (L^3 sqrt(2)/12)
      {O, X, Y, Z, (1.0 / 6) / (std::pow((3 + 3 * std::sqrt(2.0)) / 6, 3.0) * std::sqrt(2.0) / 12), 1e-14},
      {O, X, Y, flat, 0.0, 1e-5},
  };
  for (auto &c : cases) EXPECT_NEAR(tetqual(c.a, c.b, c.c, c.d), c.want, c.tol);
  EXPECT_NEAR(tetqual(O, X, Y, Z), 0.80404, 1e-5);
}

TEST(Geometry, TriArea)
{
  const double b2[3] = {2, 0, 0}, c3[3] = {0, 0, 3};
  struct {
    const double *a, *b, *c;
    double area, n[3];
  } cases[] = {
      {O, X, Y, 0.5, {0, 0, 1}}, {O, Y, X, 0.5, {0, 0, -1}}, {X, Y, Z, std::sqrt(3.0) / 2, {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)}},
      {O, b2, c3, 3.0, {0, -1, 0}}, {O, X, b2, 0.0, {0, 0, 0}},
  };
  for (auto &c : cases) {
    double n[3] = {9, 9, 9};
    EXPECT_NEAR(triarea(c.a, c.b, c.c, n), c.area, 1e-15);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(n[k], c.n[k], 1e-15);
    EXPECT_NEAR(triarea(c.a, c.b, c.c, nullptr), c.area, 1e-15);
  }
}

TEST(Geometry, SharedVertices)
{
  struct {
    PetscInt e1[4], e2[4];
    int n;
    PetscInt sorted[4], ordered[4];
  } cases[] = {
      {{7, 3, 5, 1}, {1, 5, 3, 7}, 4, {1, 3, 5, 7}, {7, 3, 5, 1}},
      {{9, 4, 2, 6}, {6, 2, 8, 4}, 3, {2, 4, 6}, {4, 2, 6}},
      {{9, 4, 2, 6}, {0, 2, 8, 9}, 2, {2, 9}, {9, 2}},
      {{9, 4, 2, 6}, {0, 1, 8, 6}, 1, {6}, {6}},
      {{9, 4, 2, 6}, {0, 1, 8, 3}, 0, {}, {}},
      // an element with a repeated id (a broken mesh) never fills more than four slots
      {{1, 1, 2, 3}, {1, 2, 3, 4}, 3, {1, 2, 3}, {1, 2, 3}},
      {{1, 1, 1, 1}, {1, 1, 1, 1}, 1, {1}, {1}},
  };
  for (auto &c : cases) {
    PetscInt buf[6] = {-1, -1, -1, -1, -1, -1};
    ASSERT_EQ(tetnb(c.e1, c.e2, buf + 1), c.n);
    EXPECT_EQ(tetnb(c.e1, c.e2, nullptr), c.n);
    for (int k = 0; k < c.n; k++) EXPECT_EQ(buf[1 + k], c.sorted[k]);
    EXPECT_EQ(buf[0], -1);
    EXPECT_EQ(buf[5], -1);
    PetscInt buf2[6] = {-1, -1, -1, -1, -1, -1};
    ASSERT_EQ(TetSharedVertices(c.e1, c.e2, buf2 + 1), c.n);
    for (int k = 0; k < c.n; k++) EXPECT_EQ(buf2[1 + k], c.ordered[k]);
    EXPECT_EQ(buf2[0], -1);
    EXPECT_EQ(buf2[5], -1);
  }
}

TEST(Geometry, DistPointLine)
{
  const double p1[3] = {0, 3, 4}, p2[3] = {5, 0, 0}, a[3] = {1, 0, 0}, d[3] = {2, 0, 0}, dd[3] = {1, 1, 0};
  const double p3[3] = {0, 1, 7};
  struct {
    const double *p, *a, *d;
    double want;
  } cases[] = {
      {p1, a, d, 5.0}, {p2, a, d, 0.0}, {a, a, d, 0.0}, {p1, O, X, 5.0}, {Y, O, dd, std::sqrt(0.5)}, {p3, O, dd, std::sqrt(0.5 + 49)},
  };
  for (auto &c : cases) {
    double dist = -1;
    EXPECT_EQ(DistPointLine(c.p, c.a, c.d, &dist), 0);
    EXPECT_NEAR(dist, c.want, 1e-14);
  }
}

TEST(Geometry, DistInt)
{
  const int want10[10] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2};
  for (int i = 0; i < 10; i++) EXPECT_EQ(distint(10, 3, i), want10[i]) << i;
  const int want9[9] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  for (int i = 0; i < 9; i++) EXPECT_EQ(distint(9, 3, i), want9[i]) << i;
  EXPECT_EQ(distint(2, 4, 1), 1);
  EXPECT_EQ(distint(4, 4, 3), 3);
  // every part gets a contiguous block of n/p or n/p+1 items
  for (int n = 1; n < 40; n++)
    for (int p = 1; p < 7; p++) {
      std::vector<int> cnt(p > n ? n : p, 0);
      int last = 0;
      for (int i = 0; i < n; i++) {
        int k = distint(n, p, i);
        ASSERT_TRUE(k == last || k == last + 1) << n << " " << p << " " << i;
        ASSERT_LT(k, (int)cnt.size());
        cnt[k]++;
        last = k;
      }
      for (size_t k = 0; k < cnt.size(); k++)
        EXPECT_EQ(cnt[k], n / (int)cnt.size() + ((int)k < n % (int)cnt.size() ? 1 : 0)) << n << " " << p;
    }
}

TEST(Progress, PrintsInSteps)
{
  struct {
    PetscInt i, n, steps;
    const char *want;
  } cases[] = {
      {0, 100, 10, ""},          {11, 100, 10, "11%..."}, {22, 100, 10, "22%..."},     {99, 100, 10, "99%..."},
      {10, 100, 10, ""},         {12, 100, 10, ""},       {100, 100, 10, "100%...done\n"}, {1, 1, 10, "100%...done\n"},
      {4, 10, 10, "40%..."},     {5, 10, 10, ""},         {7, 3, 10, "100%...done\n"},
      // the percentage of a large loop stays right beyond the 32-bit range of i*100
      {1500000000, 2000000000, 10, ""},
      {1800000009, 2000000000, 10, "90%..."}, {1400000007, 2000000000, 10, "70%..."},
  };
  for (auto &c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(ProgressBar(c.i, c.n, c.steps), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, Rank() == 0 ? c.want : "") << c.i << " of " << c.n;
  }
  // a whole loop of 100 prints 11, 22, ..., 99 and the final line
  testing::internal::CaptureStdout();
  for (PetscInt i = 0; i < 100; i++) ProgressBar(i, 100, 10);
  ProgressBar(1, 1, 10);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, Rank() == 0 ? "11%...22%...33%...44%...55%...66%...77%...88%...99%...100%...done\n" : "");
}

// The unit tetrahedron scaled by s and shifted by dx, as four vertices of its own.
void PushTet(std::vector<PetscReal> *xyz, std::vector<PetscInt> *ev, double s, double dx)
{
  const PetscInt base = (PetscInt)(xyz->size() / 3);
  const double *v[4] = {O, X, Y, Z};
  for (auto p : v)
    for (int k = 0; k < 3; k++) xyz->push_back(s * p[k] + (k == 0 ? dx : 0));
  for (int k = 0; k < 4; k++) ev->push_back(base + k);
}

TEST(Collective, EdgeStat)
{
  const double r2 = std::sqrt(2.0);
  // the unit tetrahedron on process 0, nothing elsewhere
  {
    std::vector<PetscReal> xyz;
    std::vector<PetscInt> ev;
    if (Rank() == 0) PushTet(&xyz, &ev, 1.0, 0.0);
    PetscReal mn, mx, sum;
    ASSERT_EQ(edgestat((PetscInt)ev.size() / 4, ev.data(), xyz.data(), &mn, &mx, &sum), 0);
    EXPECT_NEAR(mn, 1.0, 1e-15);
    EXPECT_NEAR(mx, r2, 1e-15);
    EXPECT_NEAR(sum, 3 + 3 * r2, 1e-14);
  }
  // process r holds one element scaled by r+1 and one by 0.5: the statistics
  // are global
  {
    std::vector<PetscReal> xyz;
    std::vector<PetscInt> ev;
    PushTet(&xyz, &ev, Rank() + 1.0, 0.0);
    PushTet(&xyz, &ev, 0.5, 10.0);
    PetscReal mn, mx, sum;
    ASSERT_EQ(edgestat(2, ev.data(), xyz.data(), &mn, &mx, &sum), 0);
    const int p = Size();
    EXPECT_NEAR(mn, 0.5, 1e-15);
    EXPECT_NEAR(mx, p * r2, 1e-14);
    EXPECT_NEAR(sum, (p * (p + 1) / 2.0 + 0.5 * p) * (3 + 3 * r2), 1e-12);
  }
}

TEST(Collective, BoundingBox)
{
  // process r holds an element of material 0 (unit tetrahedron shifted by r in
  // x) and one of material 2 (scaled by 3, shifted by -5); material 1 is empty
  const int p = Size();
  std::vector<PetscReal> xyz;
  std::vector<PetscInt> ev;
  PushTet(&xyz, &ev, 1.0, Rank());
  PushTet(&xyz, &ev, 3.0, -5.0);
  const PetscInt prop[2] = {0, 2};
  struct {
    std::vector<PetscInt> pids;
    double box[6];
  } cases[] = {
      {{-1}, {-5, 0, 0, (double)p, 3, 3}},
      {{0}, {0, 0, 0, (double)p, 1, 1}},
      {{2}, {-5, 0, 0, -2, 3, 3}},
      {{1, 2}, {-5, 0, 0, -2, 3, 3}},
      {{0, 2, 0}, {-5, 0, 0, (double)p, 3, 3}},
  };
  for (auto &c : cases) {
    PetscReal box[6];
    ASSERT_EQ(calcbbox(2, ev.data(), prop, xyz.data(), (PetscInt)c.pids.size(), c.pids.data(), box), 0);
    for (int k = 0; k < 6; k++) EXPECT_EQ(box[k], c.box[k]) << k;
  }
  // with only negative ids the element materials are not needed
  {
    PetscReal box[6];
    const PetscInt any = -1;
    ASSERT_EQ(calcbbox(2, ev.data(), nullptr, xyz.data(), 1, &any, box), 0);
    EXPECT_EQ(box[0], -5);
    EXPECT_EQ(box[3], p);
  }
}

TEST(Collective, BoundingBoxWithoutWidthIsAnError)
{
  std::vector<PetscReal> xyz;
  std::vector<PetscInt> ev;
  PushTet(&xyz, &ev, 1.0, Rank());
  // the last element lies flat in z = 0 (only on the last process)
  const double flat[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  for (auto &v : flat)
    for (int k = 0; k < 3; k++) xyz.push_back(v[k]);
  for (int k = 0; k < 4; k++) ev.push_back(4 + k);
  const PetscInt prop[2] = {0, Rank() == Size() - 1 ? 3 : 0};
  const PetscInt none = 1, flatid = 3, empty = 0;
  PetscReal box[6];
  PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
  EXPECT_EQ(calcbbox(2, ev.data(), prop, xyz.data(), 1, &none, box), PETSC_ERR_ARG_OUTOFRANGE);
  EXPECT_EQ(calcbbox(2, ev.data(), prop, xyz.data(), 1, &flatid, box), PETSC_ERR_ARG_OUTOFRANGE);
  EXPECT_EQ(calcbbox(0, ev.data(), prop, xyz.data(), 1, &empty, box), PETSC_ERR_ARG_OUTOFRANGE);
  EXPECT_EQ(calcbbox(2, ev.data(), prop, xyz.data(), 0, &empty, box), PETSC_ERR_ARG_OUTOFRANGE);
  PetscPopErrorHandler();
}

// A distributed field of nglob vertices (block size 3) whose vertex g holds fn(g).
Vec MakeField(PetscInt nglob, void (*fn)(PetscInt, PetscReal *))
{
  const PetscInt nloc = nglob / Size() + (Rank() < nglob % Size() ? 1 : 0);
  Vec v;
  VecCreate(PETSC_COMM_WORLD, &v);
  VecSetSizes(v, 3 * nloc, 3 * nglob);
  VecSetBlockSize(v, 3);
  VecSetFromOptions(v);
  PetscInt lo, hi;
  VecGetOwnershipRange(v, &lo, &hi);
  PetscScalar *a;
  VecGetArray(v, &a);
  for (PetscInt g = lo / 3; g < hi / 3; g++) fn(g, a + 3 * g - lo);
  VecRestoreArray(v, &a);
  return v;
}

// Lengths 0.9 and 1.2 in turn, in changing directions; vertex 4 is zero.
void Field(PetscInt g, PetscReal *x)
{
  const double l = g % 2 ? 1.2 : 0.9;
  const double d[3] = {std::cos(0.3 * g), std::sin(0.3 * g) * std::cos(0.7 * g), std::sin(0.3 * g) * std::sin(0.7 * g)};
  for (int k = 0; k < 3; k++) x[k] = g == 4 ? 0.0 : l * d[k];
}

TEST(Collective, RenormVec)
{
  // vertex counts that leave some processes with none
  for (PetscInt nglob : {2, 5, 7}) {
    struct {
      PetscReal norm, tol, dev;
      bool scaled;
    } cases[] = {
        // a zero vertex (nglob > 4) makes the deviation from 1 equal to 1
        {1.0, 0.1, nglob > 4 ? 1.0 : 0.2, true},
        {1.0, 0.0, nglob > 4 ? 1.0 : 0.2, true},
        {1.0, nglob > 4 ? 1.0 : 0.2, nglob > 4 ? 1.0 : 0.2, false}, // the test is strict
        {1.0, 1.5, nglob > 4 ? 1.0 : 0.2, false},
        {0.0, 1e300, 1.2, false},
        {2.0, 0.5, nglob > 4 ? 2.0 : 1.1, true},
    };
    for (auto &c : cases) {
      Vec v = MakeField(nglob, Field);
      PetscReal dev = -1;
      ASSERT_EQ(RenormVec(v, c.norm, c.tol, 3, &dev), 0);
      EXPECT_NEAR(dev, c.dev, 1e-14) << nglob << " " << c.norm << " " << c.tol;
      PetscInt lo, hi;
      VecGetOwnershipRange(v, &lo, &hi);
      const PetscScalar *a;
      VecGetArrayRead(v, &a);
      for (PetscInt g = lo / 3; g < hi / 3; g++) {
        PetscReal orig[3];
        Field(g, orig);
        const PetscReal *x = a + 3 * g - lo;
        for (int k = 0; k < 3; k++) {
          double want = orig[k];
          if (c.scaled) want = g == 4 ? (k == 2 ? 1.0 : 0.0) : orig[k] * c.norm / (g % 2 ? 1.2 : 0.9);
          EXPECT_NEAR(x[k], want, 1e-14) << "vertex " << g;
        }
      }
      VecRestoreArrayRead(v, &a);
      VecDestroy(&v);
    }
  }
}

TEST(Collective, RenormVecChecksTheLayout)
{
  Vec v = MakeField(3, Field);
  PetscReal dev;
  PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
  for (PetscInt dim : {0, 1, 2, 4}) EXPECT_NE(RenormVec(v, 1.0, 0.0, dim, &dev), 0) << dim;
  PetscPopErrorHandler();
  VecDestroy(&v);
}


// ---------------------------------------------------------------- spherical angles

Vec SeqVec(const std::vector<double> &v)
{
  Vec x;
  VecCreateSeq(PETSC_COMM_SELF, (PetscInt)v.size(), &x);
  for (size_t i = 0; i < v.size(); i++) VecSetValue(x, (PetscInt)i, v[i], INSERT_VALUES);
  VecAssemblyBegin(x);
  VecAssemblyEnd(x);
  return x;
}

std::vector<double> Values(Vec x)
{
  PetscInt n;
  const PetscScalar *a;
  VecGetLocalSize(x, &n);
  VecGetArrayRead(x, &a);
  std::vector<double> v(a, a + n);
  VecRestoreArrayRead(x, &a);
  return v;
}

// The poles, the axes, an arbitrary direction and vectors longer than 1 (a
// tilted M, with |z| > 1 too) come back as their direction.
TEST(SphericalAngles, RoundTripGivesTheDirection)
{
  const std::vector<double> c = {0, 0, 1, 0, 0, -1, 1, 0, 0, -1, 0, 0, 0, -1, 0, 0.36, -0.48, 0.8,
                                 0.3, 0.2, 1.15, -0.6, 0.9, -1.2, 0, 0, 0};
  Vec C = SeqVec(c), S = SeqVec(std::vector<double>(c.size() / 3 * 2)), back;
  VecDuplicate(C, &back);
  ASSERT_EQ(Cart2Sphere(C, S), 0);
  ASSERT_EQ(Sphere2Cart(S, back), 0);
  const std::vector<double> s = Values(S), b = Values(back);
  for (size_t i = 0; i < c.size() / 3; i++) {
    const double *m = &c[3 * i];
    double len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    EXPECT_TRUE(std::isfinite(s[2 * i]) && std::isfinite(s[2 * i + 1])) << "vertex " << i;
    EXPECT_GE(s[2 * i], 0.0);
    EXPECT_LE(s[2 * i], M_PI);
    if (len == 0.0) {
      len = 1.0; // no direction: along z
      EXPECT_NEAR(b[3 * i + 2], 1.0, 1e-15);
      continue;
    }
    for (int k = 0; k < 3; k++) EXPECT_NEAR(b[3 * i + k], m[k] / len, 1e-15) << "vertex " << i << " comp " << k;
  }
  VecDestroy(&C);
  VecDestroy(&S);
  VecDestroy(&back);
}

// The angle gradient is the chain rule of g . m(theta, phi): central differences agree.
TEST(SphericalAngles, GradientIsTheChainRule)
{
  const std::vector<double> s = {0.3, 1.1, 2.5, -2.0, 1.5707963, 0.0, 1e-3, 0.7};
  const std::vector<double> g = {0.7, -1.3, 2.1, -0.4, 0.9, 0.25, 1.0, 2.0, -3.0, -0.5, 0.3, 1.7};
  Vec S = SeqVec(s), GC = SeqVec(g), GS = SeqVec(std::vector<double>(s.size())), C = SeqVec(g);
  ASSERT_EQ(Cart2SphereDiff(GC, S, GS), 0);
  const std::vector<double> gs = Values(GS);
  const double h = 1e-6;
  for (size_t j = 0; j < s.size(); j++) {
    double e[2];
    for (int sign = 0; sign < 2; sign++) {
      std::vector<double> sp = s;
      sp[j] += sign ? -h : h;
      Vec Sp = SeqVec(sp);
      Sphere2Cart(Sp, C);
      const std::vector<double> c = Values(C);
      e[sign] = 0;
      for (size_t k = 0; k < g.size(); k++) e[sign] += g[k] * c[k];
      VecDestroy(&Sp);
    }
    EXPECT_NEAR(gs[j], (e[0] - e[1]) / (2 * h), 1e-8) << "angle " << j;
  }
  VecDestroy(&S);
  VecDestroy(&GC);
  VecDestroy(&GS);
  VecDestroy(&C);
}

// Lengths that do not fit the layouts are errors, not reads past the end.
TEST(SphericalAngles, LayoutMismatchIsAnError)
{
  Vec C = SeqVec({0, 0, 1, 0}), S = SeqVec({0, 0}), C3 = SeqVec({0, 0, 1, 0, 0, 1}), S3 = SeqVec({0, 0, 0});
  PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
  EXPECT_NE(Cart2Sphere(C, S), 0);
  EXPECT_NE(Sphere2Cart(S3, C3), 0);
  EXPECT_NE(Cart2SphereDiff(C3, S, S3), 0);
  PetscPopErrorHandler();
  VecDestroy(&C);
  VecDestroy(&S);
  VecDestroy(&C3);
  VecDestroy(&S3);
}

} // namespace

// Every process adds to every entry, two values each that round differently
// in another order: the owner's own values come first, then each other
// process's (summed in the order added) by rank.
TEST(Collective, OrderedAddSumsInRankOrder)
{
  const int n = Size(), me = Rank();
  auto val = [](int p, int k) { return k == 0 ? (p % 2 ? -1e16 : 1e16) + p : 0.1 * (p + 1); };
  auto want = [&](int owner) {
    double s = val(owner, 0) + val(owner, 1);
    for (int p = 0; p < n; p++)
      if (p != owner) s += val(p, 0) + val(p, 1);
    return s;
  };
  Vec x;
  Mat A;
  ASSERT_EQ(VecCreateMPI(PETSC_COMM_WORLD, 1, n, &x), 0);
  ASSERT_EQ(VecSet(x, 0.0), 0);
  ASSERT_EQ(MatCreateAIJ(PETSC_COMM_WORLD, 1, 1, n, n, 2, NULL, 2, NULL, &A), 0);
  OrderedAdd ox, oA;
  ASSERT_EQ(ox.Begin(x), 0);
  ASSERT_EQ(oA.Begin(A), 0);
  for (int o = 0; o < n; o++)
    for (int k = 0; k < 2; k++) {
      ASSERT_EQ(ox.Add(o, val(me, k)), 0);
      ASSERT_EQ(oA.Add(o, (o + 1) % n, val(me, k)), 0);
    }
  ASSERT_EQ(ox.End(), 0);
  ASSERT_EQ(oA.End(), 0);
  ASSERT_EQ(VecAssemblyBegin(x), 0);
  ASSERT_EQ(VecAssemblyEnd(x), 0);
  ASSERT_EQ(MatAssemblyBegin(A, MAT_FINAL_ASSEMBLY), 0);
  ASSERT_EQ(MatAssemblyEnd(A, MAT_FINAL_ASSEMBLY), 0);
  PetscScalar v, a;
  const PetscInt row = me, col = (me + 1) % n;
  ASSERT_EQ(VecGetValues(x, 1, &row, &v), 0);
  ASSERT_EQ(MatGetValues(A, 1, &row, 1, &col, &a), 0);
  EXPECT_EQ(v, want(me));
  EXPECT_EQ(a, want(me));
  // a row outside the vector is an error, not a lost value
  EXPECT_NE(Quietly([&] { return ox.Add(n, 1.0); }), 0);
  MatDestroy(&A);
  VecDestroy(&x);
}
