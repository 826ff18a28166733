// Demagnetising field: solid angles, double-layer weights, the boundary matrix
// and the field of uniformly magnetised bodies against analytic answers.
// Meshes are built by hand (boxmesh.h) and distributed over the processes as
// the set-up stages distribute them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "boxmesh.h"
#include "field/field.h"
#include "util/util.h"

namespace {
using namespace boxmesh;
constexpr double kPi = 3.141592653589793;

// Signed solid angle of triangle a, b, c seen from p (Van Oosterom and
// Strackee 1983), positive when the normal (b-a)x(c-a) points away from p.
double OmegaRef(const P3 &p, const P3 &a, const P3 &b, const P3 &c)
{
  const P3 ra = Sub(a, p), rb = Sub(b, p), rc = Sub(c, p);
  const double la = Len(ra), lb = Len(rb), lc = Len(rc);
  const double num = Dot(ra, Cross(rb, rc));
  const double den = la * lb * lc + Dot(ra, rb) * lc + Dot(ra, rc) * lb + Dot(rb, rc) * la;
  return 2.0 * std::atan2(num, den);
}

// Double-layer weights by quadrature: w_k(x) = -1/(4 pi) int phi_k(y) n.(y-x)/|y-x|^3 dS,
// on n*n sub-triangles with the 7-point rule of degree 5.
std::array<double, 3> BeleQuad(const P3 &x, const P3 &y1, const P3 &y2, const P3 &y3, int n = 48)
{
  static const double a1 = 0.0597158717, b1 = 0.4701420641, a2 = 0.7974269853, b2 = 0.1012865073;
  static const double bary[7][3] = {{1 / 3.0, 1 / 3.0, 1 / 3.0}, {a1, b1, b1}, {b1, a1, b1}, {b1, b1, a1},
                                    {a2, b2, b2},                {b2, a2, b2}, {b2, b2, a2}};
  static const double wt[7] = {0.225, 0.1323941527, 0.1323941527, 0.1323941527,
                               0.1259391805, 0.1259391805, 0.1259391805};
  P3 nrm = Cross(Sub(y2, y1), Sub(y3, y1));
  const double area = 0.5 * Len(nrm);
  for (double &c : nrm) c /= 2 * area;
  std::array<double, 3> w{0, 0, 0};
  const double h = 1.0 / n;
  // sub-triangles in reference coordinates (s, t): lower and upper halves of each cell
  for (int i = 0; i < n; i++)
    for (int j = 0; i + j < n; j++)
      for (int up = 0; up < (i + j < n - 1 ? 2 : 1); up++) {
        double st[3][2];
        if (!up) {
          double v[3][2] = {{i * h, j * h}, {(i + 1) * h, j * h}, {i * h, (j + 1) * h}};
          std::copy(&v[0][0], &v[0][0] + 6, &st[0][0]);
        } else {
          double v[3][2] = {{(i + 1) * h, j * h}, {(i + 1) * h, (j + 1) * h}, {i * h, (j + 1) * h}};
          std::copy(&v[0][0], &v[0][0] + 6, &st[0][0]);
        }
        for (int q = 0; q < 7; q++) {
          const double s = bary[q][0] * st[0][0] + bary[q][1] * st[1][0] + bary[q][2] * st[2][0];
          const double t = bary[q][0] * st[0][1] + bary[q][1] * st[1][1] + bary[q][2] * st[2][1];
          const double phi[3] = {1 - s - t, s, t};
          P3 y;
          for (int k = 0; k < 3; k++) y[k] = phi[0] * y1[k] + phi[1] * y2[k] + phi[2] * y3[k];
          const P3 d = Sub(y, x);
          const double r = Len(d);
          const double f = -Dot(nrm, d) / (r * r * r) / (4 * kPi) * wt[q] * area * h * h;
          for (int k = 0; k < 3; k++) w[k] += phi[k] * f;
        }
      }
  return w;
}

// Demagnetising factor of a rectangular prism with half sides a, b, c along
// the axis of c (Aharoni, J. Appl. Phys. 83 (1998) 3432).
double Aharoni(double a, double b, double c)
{
  const double r = std::sqrt(a * a + b * b + c * c), ab = std::sqrt(a * a + b * b), bc = std::sqrt(b * b + c * c),
               ac = std::sqrt(a * a + c * c);
  const double s = (b * b - c * c) / (2 * b * c) * std::log((r - a) / (r + a)) +
                   (a * a - c * c) / (2 * a * c) * std::log((r - b) / (r + b)) +
                   b / (2 * c) * std::log((ab + a) / (ab - a)) + a / (2 * c) * std::log((ab + b) / (ab - b)) +
                   c / (2 * a) * std::log((bc - b) / (bc + b)) + c / (2 * b) * std::log((ac - a) / (ac + a)) +
                   2 * std::atan(a * b / (c * r)) + (a * a * a + b * b * b - 2 * c * c * c) / (3 * a * b * c) +
                   (a * a + b * b - 2 * c * c) / (3 * a * b * c) * r + c / (a * b) * (ac + bc) -
                   (ab * ab * ab + bc * bc * bc + ac * ac * ac) / (3 * a * b * c);
  return s / kPi;
}

// The full matrix on every process.
std::vector<double> Dense(Mat B)
{
  PetscInt n, r0, r1;
  MatGetSize(B, &n, NULL);
  MatGetOwnershipRange(B, &r0, &r1);
  std::vector<double> a((size_t)n * n, 0.0);
  std::vector<PetscInt> cols(n);
  for (PetscInt j = 0; j < n; j++) cols[j] = j;
  for (PetscInt i = r0; i < r1; i++) MatGetValues(B, 1, &i, n, cols.data(), &a[(size_t)i * n]);
  MPI_Allreduce(MPI_IN_PLACE, a.data(), (int)a.size(), MPI_DOUBLE, MPI_SUM, PETSC_COMM_WORLD);
  return a;
}

// Volume-weighted mean of the field over all vertices, and the energy density.
struct DemagResult {
  P3 h;
  double edem;
};

DemagResult RunDemag(Mesh *m)
{
  VecDestroy(&m->g.VHdemag);
  EXPECT_EQ(Hdemag_Init(&m->g), 0);
  Vec H, mom;
  VecDuplicate(m->g.M, &H);
  VecSet(H, 0.0);
  EXPECT_EQ(Hdemag(&m->g, H), 0);
  VecDuplicate(m->g.M, &mom);
  VecPointwiseMult(mom, m->g.VMs3, m->g.M);
  PetscReal E = 0;
  EXPECT_EQ(Hdemag_Energy(&m->g, mom, &E), 0);
  DemagResult r{{0, 0, 0}, E / m->g.totvol};
  // H equals VHdemag (added to zero)
  PetscReal diff = -1;
  VecAXPY(H, -1.0, m->g.VHdemag);
  VecNorm(H, NORM_INFINITY, &diff);
  EXPECT_EQ(diff, 0.0);
  const PetscScalar *h, *vv;
  VecGetArrayRead(m->g.VHdemag, &h);
  VecGetArrayRead(m->g.vertvol, &vv);
  for (PetscInt v = 0; v < m->g.ln_vert; v++)
    for (int c = 0; c < 3; c++) r.h[c] += vv[v] * h[3 * v + c];
  VecRestoreArrayRead(m->g.VHdemag, &h);
  VecRestoreArrayRead(m->g.vertvol, &vv);
  MPI_Allreduce(MPI_IN_PLACE, r.h.data(), 3, MPI_DOUBLE, MPI_SUM, PETSC_COMM_WORLD);
  double vol = 0;
  for (double v : m->vertvol) vol += v;
  for (double &c : r.h) c /= vol;
  VecDestroy(&H);
  VecDestroy(&mom);
  return r;
}
} // namespace

// ------------------------------------------------------------------ geometry

TEST(SolidAngle, AgainstClosedFormTable)
{
  struct Case {
    P3 p, a, b, c;
    double want; // < 0: take the closed form
  } cases[] = {
    {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, kPi / 2},       // cube corner: 4 pi / 8
    {{0, 0, 0}, {2, 0, 0}, {0, 0, 3}, {0, 5, 0}, kPi / 2},       // either orientation, any lengths
    {{0.5, 0.5, 0.5}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, kPi / 3}, // half a face seen from the cube centre
    {{0.2, 0.3, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.0},       // in the plane, inside the triangle
    {{3, 4, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.0},           // in the plane, outside
    {{0.3, 0.2, 0.7}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, -1},
    {{-1, 2, -0.4}, {0, 0, 0}, {1, 0.2, 0}, {0.1, 1, 0.3}, -1},
    {{5, 5, 5}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, -1},
  };
  for (const auto &c : cases) {
    double om = -7;
    ASSERT_EQ(SolidAngle(c.p.data(), c.a.data(), c.b.data(), c.c.data(), &om), 0);
    const double want = c.want >= 0 ? c.want : std::fabs(OmegaRef(c.p, c.a, c.b, c.c));
    EXPECT_NEAR(om, want, 1e-12) << "p = " << c.p[0] << " " << c.p[1] << " " << c.p[2];
  }
}

TEST(SolidAngle, PointFromPlaneIsTwiceAreaTimesDistance)
{
  const P3 a{0, 0, 0}, b{2, 0, 0}, c{0, 3, 0}; // area 3, normal +z
  const double table[][2] = {{0.5, 3.0}, {-2.0, -12.0}, {0.0, 0.0}};
  for (const auto &row : table) {
    const P3 p{0.7, -4, row[0]};
    double d = 99;
    ASSERT_EQ(PointFromPlane(p.data(), a.data(), b.data(), c.data(), &d), 0);
    EXPECT_DOUBLE_EQ(d, row[1]);
  }
}

TEST(Bele, WeightsAgainstQuadratureAndSolidAngle)
{
  const P3 y1{0, 0, 0}, y2{1, 0, 0}, y3{0.3, 0.9, 0.1};
  const P3 pts[] = {{0.4, 0.3, 0.8}, {0.4, 0.3, -0.5}, {-0.6, 1.2, 0.4}, {2, -1, -1.5}, {0.5, 0.5, 0.25}};
  for (const auto &x : pts) {
    double w[3];
    ASSERT_EQ(Bele(x.data(), y1.data(), y2.data(), y3.data(), w), 0);
    const auto q = BeleQuad(x, y1, y2, y3);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(w[k], q[k], 1e-6) << "x = " << x[0] << " " << x[1] << " " << x[2];
    EXPECT_NEAR(w[0] + w[1] + w[2], -OmegaRef(x, y1, y2, y3) / (4 * kPi), 1e-12);
  }
}

TEST(Bele, PointInPlaneGivesZero)
{
  const P3 y1{0, 0, 0}, y2{1, 0, 0}, y3{0, 1, 0};
  const P3 pts[] = {{0.2, 0.2, 0}, {2, 3, 0}, {-1, 0, 0}, {0, 0, 0}, {0.1, 0.1, 1e-14}};
  for (const auto &x : pts) {
    double w[3] = {1, 1, 1};
    ASSERT_EQ(Bele(x.data(), y1.data(), y2.data(), y3.data(), w), 0);
    EXPECT_EQ(w[0], 0.0);
    EXPECT_EQ(w[1], 0.0);
    EXPECT_EQ(w[2], 0.0);
  }
}

// ------------------------------------------------------------------ boundary matrix

TEST(BMatrix, SingleTetrahedronAgainstIndependentWeights)
{
  Mesh m;
  m.xyz = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  m.tets = {{0, 1, 2, 3}};
  m.mat = {0};
  m.js = {1.0};
  m.Build();
  ASSERT_EQ(m.g.n_vert_bnd, 4);
  Mat B = nullptr;
  ASSERT_EQ(BMatrix(&m.g, &B), 0);
  const auto b = Dense(B);
  MatDestroy(&B);

  // B = -(W + diag(omega/(4 pi) - 1)), W from the one face without the row's vertex
  std::vector<double> want(16, 0.0);
  for (int i = 0; i < 4; i++) {
    const int v = i; // boundary index = vertex id here
    ASSERT_EQ(m.g2b[v], i);
    const P3 &x = m.xyz[v];
    for (const auto &f : m.faces) {
      if (f[0] == v || f[1] == v || f[2] == v) continue;
      const auto w = BeleQuad(x, m.xyz[f[0]], m.xyz[f[1]], m.xyz[f[2]]);
      for (int k = 0; k < 3; k++) want[4 * i + m.g2b[f[k]]] -= w[k];
      const double om = std::fabs(OmegaRef(x, m.xyz[f[0]], m.xyz[f[1]], m.xyz[f[2]]));
      want[4 * i + i] -= om / (4 * kPi) - 1.0; // the tetrahedron's corner angle equals the face's
    }
  }
  for (int k = 0; k < 16; k++) EXPECT_NEAR(b[k], want[k], 1e-6) << "entry " << k;
  // frozen values: origin row, and a row of another corner
  EXPECT_NEAR(b[0], 0.875, 1e-12);
  for (int j = 1; j < 4; j++) EXPECT_NEAR(b[j], 1.0 / 24, 1e-12);
  EXPECT_NEAR(b[5], 0.972956638008, 1e-11);
  EXPECT_NEAR(b[4], 0.010405719985, 1e-11);
  EXPECT_NEAR(b[6], 0.008318821004, 1e-11);
  EXPECT_NEAR(b[7], 0.008318821004, 1e-11);
}

TEST(BMatrix, BoxRowsSumToOneAndDiagonalFollowsTheSolidAngle)
{
  Mesh m;
  Box(&m, 3, 2, 2, 1.5, 1.0, 0.8);
  m.Build();
  const PetscInt nb = m.g.n_vert_bnd;
  ASSERT_EQ(nb, 4 * 3 * 3 - 2 * 1 * 1 + 0); // (4*3*3 vertices) - (2*1*1 interior)
  Mat B = nullptr;
  ASSERT_EQ(BMatrix(&m.g, &B), 0);
  const auto b = Dense(B);
  MatDestroy(&B);
  // diagonal by position: 0.5 on a face, 0.75 on an edge, 0.875 at a corner
  const P3 hi{1.5, 1.0, 0.8};
  for (PetscInt v = 0; v < m.g.n_vert; v++) {
    const PetscInt i = m.g2b[v];
    if (i < 0) continue;
    int onsides = 0;
    for (int c = 0; c < 3; c++) onsides += (m.xyz[v][c] == 0.0 || m.xyz[v][c] == hi[c]);
    const double diag[] = {0, 0.5, 0.75, 0.875};
    EXPECT_NEAR(b[(size_t)i * nb + i], diag[onsides], 1e-12) << "vertex " << v;
    double sum = 0;
    for (PetscInt j = 0; j < nb; j++) sum += b[(size_t)i * nb + j];
    EXPECT_NEAR(sum, 1.0, 1e-12) << "row " << i;
  }
}

// The product with the boundary matrix kept in single precision: the stored
// floats times x summed in double, and the same bits for a column whichever
// block of rows (eight at a time or one) it is computed in.
TEST(SingleGemvRows, DoubleSumsOfTheStoredFloatsForEverySize)
{
  for (PetscInt n : {1, 7, 8, 9, 31, 1000}) {
    const PetscInt m = 19; // 8 + 8 rows in the wide form, 3 in the plain one
    std::vector<float> A((size_t)(n * m));
    std::vector<double> x((size_t)n), y((size_t)m), y1(1);
    for (size_t k = 0; k < A.size(); k++) A[k] = (float)std::sin(0.37 * (double)k + 0.1) / 3.0f;
    for (PetscInt j = 0; j < n; j++) x[(size_t)j] = std::cos(1.3 * (double)j) * (1.0 + 1e-9 * (double)j);
    std::vector<const float *> rows((size_t)m);
    for (PetscInt i = 0; i < m; i++) rows[(size_t)i] = A.data() + i * n;
    SingleGemvRows(n, m, rows.data(), x.data(), y.data());
    for (PetscInt i = 0; i < m; i++) {
      long double ref = 0.0L, mag = 0.0L;
      for (PetscInt j = 0; j < n; j++) {
        const long double t = (long double)A[(size_t)(i * n + j)] * (long double)x[(size_t)j];
        ref += t;
        mag += std::fabs(t);
      }
      EXPECT_NEAR(y[(size_t)i], (double)ref, 1e-15 * (double)mag + 1e-300) << "n=" << n << " i=" << i;
      SingleGemvRows(n, 1, rows.data() + i, x.data(), y1.data());
      EXPECT_EQ(y[(size_t)i], y1[0]) << "n=" << n << " i=" << i;
    }
  }
}

// The packed single-precision rows leave out the exact zeros of each face's
// plane and reproduce the product of the whole matrix; a box has six planes,
// and every row of a vertex inside a face leaves its face's columns out.
TEST(BSingle, BoxProductWithoutTheZerosOfFlatFaces)
{
  Mesh m;
  Box(&m, 4, 3, 2, 2.0, 1.5, 1.0);
  m.Build();
  const PetscInt nb = m.g.n_vert_bnd;
  Mat B = nullptr;
  ASSERT_EQ(BMatrix(&m.g, &B), 0);
  const auto b = Dense(B);
  PetscInt r0, r1;
  MatGetOwnershipRange(B, &r0, &r1);
  MatDestroy(&B);
  const PetscInt lrows = r1 - r0;
  std::vector<PetscScalar> bt((size_t)(lrows * nb + 1));
  for (PetscInt k = 0; k < lrows; k++)
    for (PetscInt j = 0; j < nb; j++) bt[(size_t)(k * nb + j)] = b[(size_t)((r0 + k) * nb + j)];
  BSingleStats st;
  ASSERT_EQ(BSingleInit(&m.g, bt.data(), nb, lrows, r0, &st), 0);
  EXPECT_EQ(st.planes, 6);
  EXPECT_LT(st.bytes, 4.0 * (double)(lrows * nb));
  std::vector<PetscScalar> x((size_t)nb), y((size_t)lrows + 1);
  for (PetscInt j = 0; j < nb; j++) x[(size_t)j] = std::sin(0.7 * (double)j) + 0.5;
  ASSERT_EQ(BSingleMult(x.data(), y.data()), 0);
  for (PetscInt k = 0; k < lrows; k++) {
    double ref = 0.0, mag = 0.0;
    for (PetscInt j = 0; j < nb; j++) {
      ref += b[(size_t)((r0 + k) * nb + j)] * x[(size_t)j];
      mag += std::fabs(b[(size_t)((r0 + k) * nb + j)] * x[(size_t)j]);
    }
    EXPECT_NEAR(y[(size_t)k], ref, 1e-7 * mag) << "row " << r0 + k;
  }
  // rows of vertices inside a face skip; on one process all of them do
  PetscInt skip = st.skiprows, inside = 0;
  MPI_Allreduce(MPI_IN_PLACE, &skip, 1, MPIU_INT, MPI_SUM, PETSC_COMM_WORLD);
  const P3 hi{2.0, 1.5, 1.0};
  for (PetscInt v = 0; v < m.g.n_vert; v++) {
    if (m.g2b[v] < 0) continue;
    int onsides = 0;
    for (int c = 0; c < 3; c++) onsides += (m.xyz[v][c] == 0.0 || m.xyz[v][c] == hi[c]);
    inside += onsides == 1;
  }
  EXPECT_EQ(skip, inside);
  BSingleDestroy();
}

TEST(VertBSA, InteriorFaceEdgeCorner)
{
  Mesh m;
  Box(&m, 2, 2, 2, 1, 1, 1);
  m.Build();
  Vec bsa;
  VecCreateMPI(PETSC_COMM_WORLD, m.g.ln_vert, m.g.n_vert, &bsa);
  VecSet(bsa, 0.0);
  ASSERT_EQ(VertBSA(&m.g, bsa), 0);
  PetscInt v0;
  VecGetOwnershipRange(bsa, &v0, NULL);
  const PetscScalar *a;
  VecGetArrayRead(bsa, &a);
  for (PetscInt k = 0; k < m.g.ln_vert; k++) {
    const P3 &p = m.xyz[v0 + k];
    int onsides = 0;
    for (int c = 0; c < 3; c++) onsides += (p[c] == 0.0 || p[c] == 1.0);
    const double want[] = {4 * kPi, 2 * kPi, kPi, kPi / 2};
    EXPECT_NEAR(a[k], want[onsides], 1e-12) << "vertex " << v0 + k;
  }
  VecRestoreArrayRead(bsa, &a);
  VecDestroy(&bsa);
}

// ------------------------------------------------------------------ demagnetising field

TEST(Hdemag, CubeAgainstReferenceAndFactorOneThird)
{
  // 4^3 and 7^3 cells: reference values of an independent implementation;
  // the error against the cube's 1/3 falls as the mesh is refined
  struct Case {
    int n;
    double h, e;
  } cases[] = {{4, -0.31106, 0.15553}, {7, -0.32475, 0.16237}};
  double lasterr = 1;
  for (const auto &c : cases) {
    Mesh m;
    Box(&m, c.n, c.n, c.n, 1, 1, 1);
    m.Build();
    const auto r = RunDemag(&m);
    EXPECT_NEAR(r.h[2], c.h, 1e-3) << "n = " << c.n;
    EXPECT_NEAR(r.h[0], 0.0, 1e-4);
    EXPECT_NEAR(r.h[1], 0.0, 1e-4);
    EXPECT_NEAR(r.edem, c.e, 5e-4);
    EXPECT_NEAR(r.edem, -0.5 * r.h[2], 1e-9); // uniform M along z, Js = 1
    const double err = std::fabs(r.h[2] + 1.0 / 3);
    EXPECT_LT(err, lasterr);
    lasterr = err;
  }
}

TEST(Hdemag, SphereHasFieldMinusOneThirdAndConverges)
{
  // the error against -Js/3 and Js^2/6 falls with the mesh
  const int sizes[] = {4, 7};
  double lasterr = 1;
  for (int n : sizes) {
    Mesh m;
    Ball(&m, n, 1.0);
    m.Build();
    m.SetM({0.6, 0, 0.8});
    const auto r = RunDemag(&m);
    const double want[3] = {-0.6 / 3, 0, -0.8 / 3};
    for (int c = 0; c < 3; c++) EXPECT_NEAR(r.h[c], want[c], 0.02 / 3) << "n = " << n << " c = " << c;
    EXPECT_NEAR(r.edem, 1.0 / 6, 0.02 / 6) << "n = " << n;
    const double err = std::fabs(r.edem - 1.0 / 6);
    EXPECT_LT(err, lasterr);
    lasterr = err;
  }
}

TEST(Hdemag, FlatPrismsAlongTheirThinAxisAgainstAharoni)
{
  // the factor approaches 1 as the film gets thinner
  struct Case {
    int nx, nz;
    double lx, lz;
  } cases[] = {{8, 2, 4, 1}, {12, 1, 6, 0.25}};
  for (const auto &c : cases) {
    Mesh m;
    Box(&m, c.nx, c.nx, c.nz, c.lx, c.lx, c.lz);
    m.js = {0.5};
    m.Build();
    const auto r = RunDemag(&m);
    const double nz = Aharoni(c.lx / 2, c.lx / 2, c.lz / 2);
    EXPECT_NEAR(r.h[2] / -0.5, nz, 0.05 * nz) << "lx = " << c.lx;
    EXPECT_NEAR(r.edem / (0.5 * 0.5 / 2), nz, 0.05 * nz) << "lx = " << c.lx;
  }
}

TEST(Hdemag, FieldIsLinearInMAndJs)
{
  Mesh a, b;
  Box(&a, 3, 3, 3, 1, 1, 1);
  a.js = {1.0};
  a.Build();
  a.SetM({0, 0, -1});
  const auto ra = RunDemag(&a);
  Box(&b, 3, 3, 3, 1, 1, 1);
  b.js = {2.0};
  b.Build();
  const auto rb = RunDemag(&b);
  EXPECT_NEAR(rb.h[2], -2.0 * ra.h[2], 1e-5);
  EXPECT_NEAR(rb.edem, 4.0 * ra.edem, 1e-5);
}

TEST(Hdemag, NonMagneticRegionHasNoSource)
{
  // right half Js = 0: M there does not change the field
  Mesh m;
  Box(&m, 4, 2, 2, 2, 1, 1);
  m.js = {1.0, 0.0};
  for (size_t e = 0; e < m.tets.size(); e++) {
    double cx = 0;
    for (int k = 0; k < 4; k++) cx += m.xyz[m.tets[e][k]][0] / 4;
    m.mat[e] = cx > 1.0 ? 1 : 0;
  }
  m.Build();
  const auto r1 = RunDemag(&m);
  Vec h1;
  VecDuplicate(m.g.VHdemag, &h1);
  VecCopy(m.g.VHdemag, h1);
  // turn M in vertices strictly inside the non-magnetic half
  PetscInt v0, v1;
  VecGetOwnershipRange(m.g.M, &v0, &v1);
  PetscScalar *a;
  VecGetArray(m.g.M, &a);
  for (PetscInt i = v0 / 3; i < v1 / 3; i++)
    if (m.xyz[i][0] > 1.2) a[3 * (i - v0 / 3)] = 1, a[3 * (i - v0 / 3) + 2] = 0;
  VecRestoreArray(m.g.M, &a);
  const auto r2 = RunDemag(&m);
  PetscReal d;
  VecAXPY(h1, -1.0, m.g.VHdemag);
  VecNorm(h1, NORM_INFINITY, &d);
  EXPECT_LT(d, 1e-6);
  EXPECT_NEAR(r1.edem, r2.edem, 1e-7);
  VecDestroy(&h1);
}

TEST(Hdemag, OffLeavesFieldNullAndEnergyZero)
{
  Mesh m;
  Box(&m, 1, 1, 1, 1, 1, 1);
  m.Build();
  PetscOptionsSetValue(NULL, "-demag", "0");
  ASSERT_EQ(Hdemag_Init(&m.g), 0);
  PetscOptionsClearValue(NULL, "-demag");
  EXPECT_EQ(m.g.VHdemag, nullptr);
  Vec H;
  VecDuplicate(m.g.M, &H);
  VecSet(H, 2.5);
  ASSERT_EQ(Hdemag(&m.g, H), 0);
  PetscReal mn, mx;
  VecMin(H, NULL, &mn);
  VecMax(H, NULL, &mx);
  EXPECT_EQ(mn, 2.5);
  EXPECT_EQ(mx, 2.5);
  PetscReal E = 7;
  ASSERT_EQ(Hdemag_Energy(&m.g, m.g.M, &E), 0);
  EXPECT_EQ(E, 0.0);
  VecDestroy(&H);
}

TEST(Hdemag, FieldIsMinusTheEnergyGradient)
{
  // E(M) is quadratic, so the central difference along d is exact up to the
  // solver tolerance; it matches -VMs3.*H.d as far as the operator is symmetric
  // (the finite-element part is, the boundary part up to discretisation error)
  Mesh m;
  Box(&m, 4, 3, 3, 1.2, 1, 1);
  m.Build();
  ASSERT_EQ(Hdemag_Init(&m.g), 0);
  Vec H, mom, M0, d, grad;
  VecDuplicate(m.g.M, &H);
  VecDuplicate(m.g.M, &mom);
  VecDuplicate(m.g.M, &M0);
  VecDuplicate(m.g.M, &d);
  VecDuplicate(m.g.M, &grad);
  // a non-uniform M and direction, the same on any number of processes
  PetscInt v0, v1;
  VecGetOwnershipRange(m.g.M, &v0, &v1);
  PetscScalar *a, *b;
  VecGetArray(M0, &a);
  VecGetArray(d, &b);
  for (PetscInt i = v0; i < v1; i++) {
    const P3 &p = m.xyz[i / 3];
    const int c = (int)(i % 3);
    a[i - v0] = c == 0 ? std::sin(2 * p[1]) : c == 1 ? std::cos(3 * p[2]) : 0.5 + p[0];
    b[i - v0] = c == 0 ? p[2] * p[2] : c == 1 ? -p[0] : std::sin(4 * p[1] * p[0]);
  }
  VecRestoreArray(M0, &a);
  VecRestoreArray(d, &b);

  auto energy = [&](double s) {
    VecWAXPY(m.g.M, s, d, M0);
    VecSet(H, 0.0);
    EXPECT_EQ(Hdemag(&m.g, H), 0);
    VecPointwiseMult(mom, m.g.VMs3, m.g.M);
    PetscReal E;
    EXPECT_EQ(Hdemag_Energy(&m.g, mom, &E), 0);
    return E;
  };
  const double ep = energy(0.5), em = energy(-0.5);
  energy(0.0);
  VecPointwiseMult(grad, m.g.VMs3, m.g.VHdemag);
  PetscReal gd;
  VecDot(grad, d, &gd);
  gd = -gd;
  EXPECT_NEAR(ep - em, gd, 0.015 * std::fabs(gd));
  VecDestroy(&H);
  VecDestroy(&mom);
  VecDestroy(&M0);
  VecDestroy(&d);
  VecDestroy(&grad);
}

namespace {
const char *const kSolverKeys[] = {"-hdemag_u1_ksp_type", "-hdemag_u1_pc_type", "-hdemag_u1_pc_factor_shift_type",
                                   "-hdemag_u1_sub_pc_type", "-hdemag_u1_sub_pc_factor_shift_type",
                                   "-hdemag_u2_ksp_type", "-hdemag_u2_pc_type", "-hdemag_u2_pc_factor_shift_type",
                                   "-hdemag_u2_sub_pc_type", "-hdemag_u2_sub_pc_factor_shift_type",
                                   "-hdemag_u1_ksp_rtol", "-hdemag_u2_ksp_rtol", "-hdemag_u1_ksp_max_it",
                                   "-hdemag_u2_ksp_max_it", "-ksp_type", "-hdemag_u1_pc_factor_shift_positive_definite",
                                   "-hdemag_u1_sub_pc_factor_shift_positive_definite"};

void ClearSolverKeys()
{
  for (const char *k : kSolverKeys) PetscOptionsClearValue(NULL, k);
}

std::string OptionValue(const char *key)
{
  char buf[64] = "";
  PetscBool set = PETSC_FALSE;
  PetscOptionsGetString(NULL, NULL, key, buf, sizeof buf, &set);
  return set ? buf : "(unset)";
}

std::string KspType(KSP ksp)
{
  KSPType t;
  KSPGetType(ksp, &t);
  return t;
}

std::string PcType(KSP ksp)
{
  PC pc;
  PCType t;
  KSPGetPC(ksp, &pc);
  PCGetType(pc, &t);
  return t;
}
} // namespace

TEST(Hdemag, SolverDefaultsAndTolerances)
{
  Mesh m;
  Box(&m, 2, 2, 2, 1, 1, 1);
  m.Build();
  const bool one = Size() == 1;
  struct Case {
    std::vector<std::pair<const char *, const char *>> opts;
    const char *ksp1, *ksp2, *pc;
    double rtol1, rtol2;
    bool defaults; // the defaults were written into the database
  } cases[] = {
    {{}, "cg", "cg", one ? "icc" : "bjacobi", 1e-5, 1e-8, true},
    {{{"-hdemag_u1_ksp_rtol", "1e-7"}}, "cg", "cg", one ? "icc" : "bjacobi", 1e-7, 1e-10, true},
    {{{"-hdemag_u2_ksp_rtol", "1e-6"}, {"-hdemag_u1_ksp_type", "gmres"}}, "gmres", "cg", one ? "icc" : "bjacobi",
     1e-5, 1e-6, true},
    // the deprecated unprefixed keys: read by both solvers, no defaults written, prefixed keys win
    {{{"-ksp_type", "gmres"}, {"-hdemag_u2_ksp_type", "bcgs"}, {"-pc_type", "jacobi"}}, "gmres", "bcgs", "jacobi",
     1e-5, 1e-8, false},
  };
  for (const auto &c : cases) {
    ClearSolverKeys();
    PetscOptionsClearValue(NULL, "-pc_type");
    for (const auto &kv : c.opts) PetscOptionsSetValue(NULL, kv.first, kv.second);
    VecDestroy(&m.g.VHdemag);
    ASSERT_EQ(Hdemag_Init(&m.g), 0);
    EXPECT_EQ(KspType(ksp_Au1), c.ksp1);
    EXPECT_EQ(KspType(ksp_Au2), c.ksp2);
    EXPECT_EQ(PcType(ksp_Au1), c.pc);
    EXPECT_EQ(PcType(ksp_Au2), c.pc);
    PetscReal r1, r2;
    KSPGetTolerances(ksp_Au1, &r1, NULL, NULL, NULL);
    KSPGetTolerances(ksp_Au2, &r2, NULL, NULL, NULL);
    EXPECT_DOUBLE_EQ(r1, c.rtol1);
    EXPECT_DOUBLE_EQ(r2, c.rtol2);
    PetscBool has;
    PetscOptionsHasName(NULL, NULL, one ? "-hdemag_u2_pc_factor_shift_type" : "-hdemag_u2_sub_pc_type", &has);
    EXPECT_EQ((bool)has, c.defaults);
    PetscOptionsClearValue(NULL, "-pc_type");
  }
  ClearSolverKeys();
}

TEST(Hdemag, OldShiftKeyIsCarriedOver)
{
  Mesh m;
  Box(&m, 1, 1, 1, 1, 1, 1);
  m.Build();
  const char *old[] = {"-hdemag_u1_pc_factor_shift_positive_definite",
                       "-hdemag_u1_sub_pc_factor_shift_positive_definite"};
  const char *now[] = {"-hdemag_u1_pc_factor_shift_type", "-hdemag_u1_sub_pc_factor_shift_type"};
  const char *table[][2] = {{"0", "none"}, {"1", "positive_definite"}};
  for (const auto &row : table) {
    ClearSolverKeys();
    for (int k = 0; k < 2; k++) PetscOptionsSetValue(NULL, old[k], row[0]);
    VecDestroy(&m.g.VHdemag);
    ASSERT_EQ(Hdemag_Init(&m.g), 0);
    for (int k = 0; k < 2; k++) {
      EXPECT_EQ(OptionValue(now[k]), row[1]);
      EXPECT_EQ(OptionValue(old[k]), "(unset)");
    }
  }
  ClearSolverKeys();
}

TEST(Hdemag, FirstSolveFailureIsError82SecondOnlyWarns)
{
  Mesh m;
  Box(&m, 3, 3, 3, 1, 1, 1);
  m.Build();
  struct Case {
    const char *key;
    PetscErrorCode want;
  } cases[] = {{"-hdemag_u1_ksp_max_it", PETSC_ERR_CONV_FAILED}, {"-hdemag_u2_ksp_max_it", 0}};
  for (const auto &c : cases) {
    ClearSolverKeys();
    PetscOptionsSetValue(NULL, "-hdemag_u1_ksp_rtol", "1e-12");
    PetscOptionsSetValue(NULL, "-hdemag_u2_ksp_rtol", "1e-12"); // else u2 takes u1's iteration limit
    PetscOptionsSetValue(NULL, c.key, "1");
    VecDestroy(&m.g.VHdemag);
    ASSERT_EQ(Hdemag_Init(&m.g), 0);
    Vec H;
    VecDuplicate(m.g.M, &H);
    PetscPushErrorHandler(PetscReturnErrorHandler, NULL); // no traceback on the console
    EXPECT_EQ(Hdemag(&m.g, H), c.want) << c.key;
    PetscPopErrorHandler();
    VecDestroy(&H);
  }
  ClearSolverKeys();
}

TEST(Hdemag, UnchangedMagnetisationSkipsTheSecondProblem)
{
  Mesh m;
  Box(&m, 3, 3, 3, 1, 1, 1);
  m.Build();
  ClearSolverKeys();
  ASSERT_EQ(Hdemag_Init(&m.g), 0);
  Vec H, first;
  VecDuplicate(m.g.M, &H);
  VecSet(H, 0.0);
  ASSERT_EQ(Hdemag(&m.g, H), 0);
  PetscInt its1, its2;
  KSPGetIterationNumber(ksp_Au2, &its2);
  EXPECT_GT(its2, 0);
  VecDuplicate(H, &first);
  VecCopy(H, first);
  // the previous u1 meets the tolerance at once: the field of the last evaluation is added again
  ASSERT_EQ(Hdemag(&m.g, H), 0);
  KSPGetIterationNumber(ksp_Au1, &its1);
  EXPECT_EQ(its1, 0);
  VecAXPY(H, -2.0, first);
  PetscReal d;
  VecNorm(H, NORM_INFINITY, &d);
  EXPECT_EQ(d, 0.0);
  VecDestroy(&H);
  VecDestroy(&first);
  ClearSolverKeys();
}

TEST(Hdemag, FloatingConstantOfU1IsShiftedOnlyBeyondAMillion)
{
  // the first entry of u1 decides: |s| = 1e6 exactly stays, above it u1 is
  // shifted back, which leaves the field as it was
  Mesh m;
  Box(&m, 3, 3, 3, 1, 1, 1);
  m.Build();
  ClearSolverKeys();
  ASSERT_EQ(Hdemag_Init(&m.g), 0);
  Vec H, first, u1;
  VecDuplicate(m.g.M, &H);
  VecSet(H, 0.0);
  ASSERT_EQ(Hdemag(&m.g, H), 0);
  VecDuplicate(H, &first);
  VecCopy(m.g.VHdemag, first);
  ASSERT_EQ(KSPGetSolution(ksp_Au1, &u1), 0); // the solver keeps u1 as its solution vector
  ASSERT_NE(u1, nullptr);
  PetscInt lo, hi;
  VecGetOwnershipRange(u1, &lo, &hi);
  const PetscInt zero = 0;
  struct Case {
    double entry0;    // first entry of u1 before the evaluation
    const char *line; // null: no shift
  } cases[] = {{-1e6, nullptr}, {1e6, nullptr}, {-2.5e6, "u1 shifted by 2.5e+06\n"}, {3e6, "u1 shifted by -3e+06\n"}};
  for (const auto &c : cases) {
    // all of u1 moved by a constant, its first entry then set exactly
    PetscScalar u0 = 0;
    if (lo == 0 && hi > 0) VecGetValues(u1, 1, &zero, &u0);
    MPI_Allreduce(MPI_IN_PLACE, &u0, 1, MPIU_SCALAR, MPI_SUM, PETSC_COMM_WORLD);
    VecShift(u1, c.entry0 - u0);
    if (lo == 0 && hi > 0) VecSetValue(u1, 0, c.entry0, INSERT_VALUES);
    VecAssemblyBegin(u1);
    VecAssemblyEnd(u1);
    VecSet(H, 0.0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Hdemag(&m.g, H), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    if (Rank() == 0) {
      if (c.line) EXPECT_NE(out.find(c.line), std::string::npos) << out;
      else EXPECT_EQ(out.find("u1 shifted"), std::string::npos) << out;
    }
    // the constant of u1 does not change the field
    VecAXPY(H, -1.0, first);
    PetscReal d, h;
    VecNorm(H, NORM_INFINITY, &d);
    VecNorm(first, NORM_INFINITY, &h);
    EXPECT_LT(d, 1e-3 * h) << c.entry0;
  }
  VecDestroy(&H);
  VecDestroy(&first);
  ClearSolverKeys();
}
