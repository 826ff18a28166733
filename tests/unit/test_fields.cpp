// Field terms: exchange and uniaxial anisotropy, the applied fields and their
// tables, the total field, energies and gradient, checked against analytic
// energies on hand-built meshes (boxmesh.h) on any number of processes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "boxmesh.h"
#include "field/field.h"
#include "util/util.h"

namespace {
using namespace boxmesh;
constexpr double kPi = 3.141592653589793;
constexpr double kEscale = 1.0 / MU0; // hscale^2/MU0 with hscale 1 T
constexpr double kSize = 1e-9;        // metres per mesh unit
// One kA/m times mu0, in tesla, rounded to eight digits: 100 kA/m is 0.12566371. The amplitude
// checks hold to 1e-12, which works because the field code uses the same rounded factor.
constexpr double kKAm = 0.0012566371; // reduced amplitude (hscale 1 T) per kA/m

// Material in SI units; stored reduced as the material reader stores it.
// A cubic material has the axes of the z-x-z rotation by theta, phi, psi.
struct Material {
  double js = 1.0, K1 = 0.0, A = 0.0, theta = 0.0, phi = 0.0, alpha = 0.1, cubic = 0.0, K2 = 0.0, psi = 0.0;
};

// Options set for one test and removed afterwards.
struct Options {
  std::vector<std::string> names;
  // Records the name as well, so that the destructor can take it out again.
  void Set(const char *name, const char *value)
  {
    PetscOptionsSetValue(NULL, name, value);
    names.push_back(name);
  }
  ~Options()
  {
    // The option database is global to the process, so a name left behind would steer later tests.
    // The destructor also runs when a failed ASSERT leaves the test early.
    for (auto &n : names) PetscOptionsClearValue(NULL, n.c_str());
  }
};

// Runs f with PETSc's error output silenced; returns its code and message.
PetscErrorCode Quiet(const std::function<PetscErrorCode()> &f, std::string *msg = nullptr)
{
  // The pushed handler passes the error code up without printing. The pop has to follow whether or
  // not f failed, or later errors would go silent too.
  PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
  PetscErrorCode rc = f();
  PetscPopErrorHandler();
  if (msg) {
    const char *text;
    char *specific = nullptr;
    // The specific text belongs to PETSc, so it is copied into msg here. It is meaningful only
    // when rc is non-zero.
    PetscErrorMessage(rc, &text, &specific);
    *msg = specific ? specific : "";
  }
  return rc;
}

// A mesh with full material records, vertex materials, units and M.
struct Body : Mesh {
  std::vector<PetscInt> vprop;
  Vec H = nullptr, mom = nullptr;

  void Make(const std::vector<Material> &mats)
  {
    js.clear();
    for (const auto &m : mats) js.push_back(m.js);
    Build();
    for (size_t p = 0; p < mats.size(); p++) {
      PetscReal *r = &proptab[NP * p];
      r[PROP_K1] = mats[p].K1 / kEscale;
      r[PROP_A] = mats[p].A / (kEscale * kSize * kSize);
      r[PROP_AXIS1] = std::sin(mats[p].theta) * std::cos(mats[p].phi);
      r[PROP_AXIS1 + 1] = std::sin(mats[p].theta) * std::sin(mats[p].phi);
      r[PROP_AXIS1 + 2] = std::cos(mats[p].theta);
      r[PROP_ALPHA] = mats[p].js > 0 ? mats[p].alpha : 999.0;
      r[PROP_CUBIC] = mats[p].cubic;
      r[PROP_K2] = mats[p].K2 / kEscale;
      if (mats[p].cubic == 1.0) {
        const double ct = std::cos(mats[p].theta), st = std::sin(mats[p].theta), cf = std::cos(mats[p].phi),
                     sf = std::sin(mats[p].phi), cp = std::cos(mats[p].psi), sp = std::sin(mats[p].psi);
        const double ax[9] = {cp * cf - ct * sf * sp,  cp * sf + ct * cf * sp,  sp * st,
                              -sp * cf - ct * sf * cp, -sp * sf + ct * cf * cp, cp * st,
                              st * sf,                 -st * cf,                ct};
        for (int c = 0; c < 3; c++) {
          r[PROP_AXIS1 + c] = ax[c];
          r[PROP_AXIS2 + c] = ax[3 + c];
          r[PROP_AXIS3 + c] = ax[6 + c];
        }
      }
    }
    // material of a vertex: that of the last element holding it
    std::vector<PetscInt> vp(xyz.size(), 0);
    for (size_t e = 0; e < tets.size(); e++)
      for (int k = 0; k < 4; k++) vp[tets[e][k]] = mat[e];
    vprop.assign(vp.begin() + l2g.front(), vp.begin() + l2g.front() + g.ln_vert);
    g.vertprop = vprop.data();
    g.escale = kEscale;
    g.size = kSize;
    g.mode = 0;
    g.time = 0;
    VecDuplicate(g.M, &H);
    VecDuplicate(g.M, &mom);
  }

  // m(x) at every local vertex
  void SetM(const std::function<P3(const P3 &)> &f)
  {
    PetscScalar *a;
    VecGetArray(g.M, &a);
    for (PetscInt v = 0; v < g.ln_vert; v++) {
      // f gets the coordinates of the global vertex, so the state does not depend on how the mesh
      // is split over processes.
      const P3 m = f(xyz[l2g[v]]);
      for (int c = 0; c < 3; c++) a[3 * v + c] = m[c];
    }
    VecRestoreArray(g.M, &a);
  }

  // every term initialised for this body (the demagnetising field off)
  PetscErrorCode InitTerms()
  {
    PetscFunctionBeginUser;
    Options o;
    o.Set("-demag", "0");
    PetscCall(Htot_Init(&g));
    PetscCall(Hcubic_Init(&g));
    PetscCall(Hdemag_Init(&g));
    PetscCall(Helastic_Init(&g));
    PetscCall(Hexchani_Init(&g));
    PetscCall(Hexternal_Init(&g));
    PetscCall(Hext_ho_Init(&g));
    PetscFunctionReturn(0);
  }

  // fields and energy densities of the current M
  void Evaluate()
  {
    // A failing ASSERT leaves this helper but not the test that called it. It also requires the
    // helper to return void. Tests call this again after changing M, since fields and energies are
    // not refreshed by SetM.
    ASSERT_EQ(Htot(&g), 0);
    ASSERT_EQ(Htot_Energy(&g), 0);
  }

  ~Body()
  {
    // VecDestroy accepts a null vector, so bodies whose terms were off or never initialised pass
    // through here as well.
    VecDestroy(&H);
    VecDestroy(&mom);
    VecDestroy(&g.VHexchani);
    VecDestroy(&g.VHexchonly);
    VecDestroy(&g.VHext);
    VecDestroy(&g.VHtot);
  }
};

// Material of every element from the x of its centre.
void MaterialByX(Mesh *m, const std::function<PetscInt(double)> &f)
{
  // The centre of a tetrahedron lies strictly inside it, so a threshold placed on a cell face
  // never ties. Call this before Make, which reads mat.
  for (size_t e = 0; e < m->tets.size(); e++) {
    double cx = 0;
    for (int k = 0; k < 4; k++) cx += m->xyz[m->tets[e][k]][0] / 4;
    m->mat[e] = f(cx);
  }
}

// Unit vector with theta measured from +z and phi from +x, both in radians; Dir(0, phi) is +z for
// any phi.
P3 Dir(double theta, double phi)
{
  return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
}

double Deg(double d) { return d * kPi / 180.0; }

// Largest |entry| of v over all processes.
double MaxAbs(Vec v)
{
  // VecNorm is collective, so MaxAbs must be called on all processes, never inside a Rank() == 0
  // branch.
  PetscReal n;
  VecNorm(v, NORM_INFINITY, &n);
  return n;
}

// A text file written on process 0, opened for reading there (null elsewhere).
struct TextFile {
  std::string name;
  FILE *fp = nullptr;
  explicit TextFile(const std::string &text)
  {
    char buf[64] = {0};
    if (Rank() == 0) {
      snprintf(buf, sizeof buf, "/tmp/vortan_fields_XXXXXX");
      // mkstemp replaces the XXXXXX in buf, giving a name that does not clash with other test
      // runs. The text is written and closed first, then reopened so that reading starts at the
      // beginning.
      int fd = mkstemp(buf);
      FILE *w = fdopen(fd, "w");
      fputs(text.c_str(), w);
      fclose(w);
      fp = fopen(buf, "r");
    }
    // The other processes need the name too, since tests pass it as an option value or as an
    // argument for messages.
    MPI_Bcast(buf, sizeof buf, MPI_CHAR, 0, PETSC_COMM_WORLD);
    name = buf;
  }
  ~TextFile()
  {
    if (fp) fclose(fp);
    if (Rank() == 0) remove(name.c_str());
  }
};
} // namespace

// ------------------------------------------------------------------ exchange

TEST(Hexchani, UniformStateHasNoExchange)
{
  Body b;
  Box(&b, 3, 2, 2, 6, 4, 4);
  b.Make({{1.0, 0.0, 1e-11}});
  ASSERT_EQ(b.InitTerms(), 0);
  // An oblique direction makes all three components non-zero, so a term that failed to cancel in
  // one of them would show.
  b.SetM([](const P3 &) { return Dir(0.7, 0.4); });
  b.Evaluate();
  EXPECT_NEAR(b.g.Eexchonly, 0.0, 1e-12);
  EXPECT_NEAR(b.g.Eexchani, 0.0, 1e-12);
  EXPECT_LT(MaxAbs(b.g.VHexchonly), 1e-10);
}

TEST(Hexchani, RotationInTheXYPlaneGivesAkSquared)
{
  // m = (cos kx, sin kx, 0) varies along x only; on these meshes its linear
  // interpolant is exact per cell, so the density is A (2 - 2 cos kh) / h^2,
  // which tends to A k^2 as h shrinks.
  const double A = 1e-11, L = 20.0, k = kPi / L; // half a turn over the box (mesh units)
  double lasterr = 1;
  for (int nx : {5, 10, 20}) {
    Body b;
    Box(&b, nx, 2, 1, L, 4, 2);
    b.Make({{1.0, 0.0, A}});
    ASSERT_EQ(b.InitTerms(), 0);
    b.SetM([k](const P3 &x) { return P3{std::cos(k * x[0]), std::sin(k * x[0]), 0.0}; });
    b.Evaluate();
    // Cell sizes are 4, 2 and 1 mesh units. k is per mesh unit and kSI per metre, to match A in
    // J/m.
    const double h = L / nx, kSI = k / kSize;
    // 2 - 2 cos kh is the squared difference of two unit vectors an angle kh apart; divided by h^2
    // in metres it is the squared gradient in one cell.
    const double want = A * (2 - 2 * std::cos(k * h)) / (h * kSize * h * kSize);
    const double have = b.g.Eexchonly * kEscale;
    EXPECT_NEAR(have, want, 1e-9 * want) << "nx = " << nx;
    EXPECT_NEAR(b.g.Eexchani * kEscale, want, 1e-9 * want); // no anisotropy
    // The relative gap to A k^2 is about (kh)^2 / 12, so halving h quarters it: roughly 0.033,
    // 0.0082 and 0.0021. The last of these is what the final bound of 0.003 allows for.
    const double err = std::fabs(have - A * kSI * kSI) / (A * kSI * kSI);
    EXPECT_LT(err, lasterr);
    lasterr = err;
  }
  EXPECT_LT(lasterr, 0.003);
}

TEST(Hexchani, NonMagneticLayerDecouplesExchange)
{
  // x in [0,1]: +z, layer [1,3] with Js = 0, x in [3,4]: -z
  Body b;
  Box(&b, 4, 1, 1, 4, 1, 1);
  MaterialByX(&b, [](double cx) -> PetscInt { return (cx > 1 && cx < 3) ? 1 : 0; });
  // The layer keeps a non-zero A, so the energy can vanish only because its Js is 0.
  b.Make({{1.0, 0.0, 1e-11}, {0.0, 0.0, 1e-11}});
  ASSERT_EQ(b.InitTerms(), 0);
  // The plane x = 2 gets -z, so the jump lies between x = 1 and x = 2, inside the layer. The
  // magnetic cells at both ends are uniform, and any coupling across the layer would give a
  // positive energy.
  b.SetM([](const P3 &x) { return P3{0, 0, x[0] < 2 ? 1.0 : -1.0}; });
  b.Evaluate();
  EXPECT_NEAR(b.g.Eexchonly, 0.0, 1e-12);
  // vertices of non-magnetic elements only (x = 2) have zero rows and field
  const PetscScalar *h;
  VecGetArrayRead(b.g.VHexchani, &h);
  for (PetscInt v = 0; v < b.g.ln_vert; v++)
    if (b.xyz[b.l2g[v]][0] == 2.0)
      for (int c = 0; c < 3; c++) EXPECT_EQ(h[3 * v + c], 0.0);
  VecRestoreArrayRead(b.g.VHexchani, &h);
}

// ------------------------------------------------------------------ uniaxial anisotropy

TEST(Hexchani, UniaxialEnergyIsK1SinSquaredAsTableOfAngles)
{
  const double K1 = 1e5;
  struct Case {
    // The third case has a negative constant, which turns the axis into a hard one and the
    // expected energies negative or zero.
    double axtheta, axphi, K1; // easy axis and constant
  } mats[] = {{0, 0, K1}, {0.3, 1.1, K1}, {kPi / 2, 0, -2e4}};
  for (const auto &c : mats) {
    Body b;
    Box(&b, 2, 2, 2, 3, 3, 3);
    b.Make({{1.0, c.K1, 1e-11, c.axtheta, c.axphi}});
    ASSERT_EQ(b.InitTerms(), 0);
    const P3 axis = Dir(c.axtheta, c.axphi);
    for (double t : {0.0, 30.0, 60.0, 90.0, 135.0, 180.0})
      for (double p : {0.0, 50.0}) {
        const P3 m = Dir(Deg(t), Deg(p));
        b.SetM([&m](const P3 &) { return m; });
        b.Evaluate();
        const double cosa = Dot(m, axis);
        // For the axis along z and theta = 60 degrees, cosa is 0.5 and the density is 0.75 K1, or
        // 7.5e4 J/m^3.
        const double want = c.K1 * (1 - cosa * cosa); // J/m^3
        // Eexchani holds exchange and anisotropy together, so the exchange part is subtracted. The
        // tolerance scales with K1 rather than want, because want is 0 when M lies on the axis.
        EXPECT_NEAR((b.g.Eexchani - b.g.Eexchonly) * kEscale, want, 1e-9 * K1) << "theta " << t << " phi " << p;
        EXPECT_NEAR(b.g.Eexchonly, 0.0, 1e-12);
        EXPECT_NEAR(b.g.Etot * kEscale, want, 1e-9 * K1); // nothing else is on
      }
  }
}

TEST(Hexchani, AnisotropyThresholdsCubicAndOffTable)
{
  // reduced K1 at the threshold enters (energy K1 V with M perpendicular), a
  // smaller one only switches the term on; a cubic material has no uniaxial part
  struct Case {
    double K1red, cubic, want;
  } cases[] = {{1e-12, 0, 1e-12}, {0.9e-12, 0, 0.0}, {1e-3, 1, 0.0}, {1e-3, 0, 1e-3}};
  for (const auto &c : cases) {
    Body b;
    Box(&b, 1, 1, 1, 2, 2, 2); // elements of volume 8/6, so |P| passes 1e-12 too
    b.Make({{1.0, 1.0, 0.0, 0, 0, 0.1, c.cubic}});
    // Has to come after Make, which writes the record, and before InitTerms, which builds the term
    // from it.
    b.proptab[PROP_K1] = c.K1red; // the reduced value itself, not rounded through J/m^3
    ASSERT_EQ(b.InitTerms(), 0);
    ASSERT_NE(b.g.VHexchani, nullptr);
    // M along x is perpendicular to the axis, which is z for theta = 0, so sin^2 is 1 and the
    // density equals the reduced K1.
    b.SetM([](const P3 &) { return P3{1, 0, 0}; });
    b.Evaluate();
    // With want = 0 the slack is just 1e-24, far below 0.9e-12, so a constant under the threshold
    // that still entered would be noticed.
    EXPECT_NEAR(b.g.Eexchani, c.want, 1e-6 * c.want + 1e-24) << "K1 " << c.K1red << " cubic " << c.cubic;
  }
}

TEST(Hexchani, OffWritesPreconZeroAndLeavesFieldsNull)
{
  for (double js : {1.0, 0.0}) { // no constants, or no magnetic material with them
    Options o;
    // Set to 1 first, so that reading back 0 proves the initialisation overwrote it. As the name
    // is recorded here, the overwritten value is cleared too.
    o.Set("-precon", "1");
    Body b;
    Box(&b, 1, 1, 1, 1, 1, 1);
    b.Make({{js, js > 0 ? 0.0 : 1e5, js > 0 ? 0.0 : 1e-11}});
    testing::internal::CaptureStdout();
    ASSERT_EQ(b.InitTerms(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Output is captured on all processes but checked on process 0, where the messages are
    // printed.
    if (Rank() == 0) {
      EXPECT_NE(out.find("Hexchani off\n"), std::string::npos);
      EXPECT_NE(out.find("Disabling preconditioning\n"), std::string::npos);
    }
    char val[16] = {0};
    PetscBool set;
    PetscOptionsGetString(NULL, NULL, "-precon", val, sizeof val, &set);
    EXPECT_STREQ(val, "0");
    EXPECT_EQ(b.g.VHexchani, nullptr);
    EXPECT_EQ(b.g.VHexchonly, nullptr);
    // The matrix is not a member of the body, so this also shows that none is left from a body of
    // an earlier test.
    EXPECT_EQ(Ad2E_dMidMk, nullptr);
    b.Evaluate();
    // every term off: no field, every density 0
    EXPECT_EQ(MaxAbs(b.g.VHtot), 0.0);
    // Exact comparison is intended: with no term on, nothing is added, so there is no rounding to
    // allow for.
    for (double e : {b.g.Eexchani, b.g.Eexchonly, b.g.Edem, b.g.Eext, b.g.Etot}) EXPECT_EQ(e, 0.0);
  }
}

TEST(Hexchani, MatrixIsPreallocatedExactlyAndSymmetricBeforeScaling)
{
  Body b;
  Box(&b, 3, 2, 2, 3, 2, 2);
  b.Make({{2.0, 1e5, 1e-11, 0.4, 0.2}});
  ASSERT_EQ(b.InitTerms(), 0);
  MatInfo info;
  MatGetInfo(Ad2E_dMidMk, MAT_GLOBAL_SUM, &info);
  // No mallocs means that no entry fell outside the preallocation; no unneeded entries means that
  // it was not too generous either.
  EXPECT_EQ(info.mallocs, 0.0);
  EXPECT_EQ(info.nz_unneeded, 0.0);
  // every pair of vertices sharing an element has a full 3x3 block
  EXPECT_EQ(info.nz_used, 9.0 * (b.g.n_vert + (double)b.adjncy.size()));
  // VMs3 .* A is symmetric (the energy is a quadratic form)
  Mat S;
  MatDuplicate(Ad2E_dMidMk, MAT_COPY_VALUES, &S);
  // Multiplies row i by entry i of VMs3. The rows of A carry different vertex weights, so A on its
  // own need not be symmetric.
  MatDiagonalScale(S, b.g.VMs3, NULL);
  Mat T;
  MatTranspose(S, MAT_INITIAL_MATRIX, &T);
  // T becomes the transpose minus S, which is zero for a symmetric S. The bound below is relative
  // to the norm of S, as rounding grows with the size of the entries.
  MatAXPY(T, -1.0, S, DIFFERENT_NONZERO_PATTERN);
  PetscReal asym = -1, size = -1;
  MatNorm(T, NORM_INFINITY, &asym);
  MatNorm(S, NORM_INFINITY, &size);
  EXPECT_LT(asym, 1e-13 * size);
  MatDestroy(&T);
  MatDestroy(&S);
}

// ------------------------------------------------------------------ applied field and totals

TEST(Hexternal, ZeemanEnergyIsMinusJsHCosTheta)
{
  struct Case {
    double js, h, theta; // T, kA/m, deg between field and M (M along z)
  } cases[] = {{1.0, 100, 0}, {1.0, 50, 60}, {1.5, 80, 180}, {0.7, 250, 90}, {1.2, -40, 30}};
  for (const auto &c : cases) {
    Options o;
    // 17 significant digits bring a double back unchanged from its text, so the option adds no
    // error to the comparison.
    o.Set("-hextini", FormatC("%.17g", c.h).c_str());
    o.Set("-htheta", FormatC("%.17g", Deg(c.theta)).c_str());
    o.Set("-hphi", "0.3");
    Body b;
    Box(&b, 2, 1, 1, 2, 1, 1);
    b.Make({{c.js}});
    ASSERT_EQ(b.InitTerms(), 0);
    // M is not set here; the energy uses the state along z that the body was built with.
    b.Evaluate();
    // For 1 T, 50 kA/m and 60 degrees this is -1 * 50000 * 0.5 = -2.5e4 J/m^3.
    const double want = -c.js * c.h * 1000 * std::cos(Deg(c.theta)); // J/m^3
    // The tolerance is relative to H because kKAm is rounded, which shifts the result by about
    // 3e-8 of its size. Using H instead of want keeps a usable bound at 90 degrees, where want is
    // practically 0.
    EXPECT_NEAR(b.g.Eext * kEscale, want, 1e-6 * std::fabs(c.h * 1000) + 1e-6) << c.h << " " << c.theta;
    EXPECT_NEAR(b.g.Etot, b.g.Eext, 1e-15);
    EXPECT_NEAR(Hexternal_hext(), c.h * kKAm, 1e-12);
    // the field is e_H * amplitude at every vertex, also in VHext
    const P3 e = Dir(Deg(c.theta), 0.3);
    const PetscScalar *h;
    VecGetArrayRead(b.g.VHext, &h);
    for (PetscInt i = 0; i < 3 * b.g.ln_vert; i++) EXPECT_NEAR(h[i], e[i % 3] * c.h * kKAm, 1e-12);
    VecRestoreArrayRead(b.g.VHext, &h);
  }
}

TEST(Htot, EnergyBookkeepingAndRepeatedEnergyCalls)
{
  Options o;
  o.Set("-hextini", "100");
  Body b;
  Box(&b, 4, 2, 2, 8, 4, 4);
  b.Make({{1.0, 1e5, 1e-11}});
  ASSERT_EQ(b.InitTerms(), 0);
  b.SetM([](const P3 &x) { return Dir(0.3 * x[0], 0.2 * x[1]); });
  b.Evaluate();
  const double etot = b.g.Etot, exa = b.g.Eexchani, exo = b.g.Eexchonly, eext = b.g.Eext;
  EXPECT_GT(exo, 0.0);
  EXPECT_GT(exa - exo, 0.0);
  EXPECT_NEAR(etot, exa + eext + b.g.Edem, 1e-14);
  // A second call without a new Htot must give the same numbers. If the energies were accumulated
  // instead of started afresh, they would double here.
  ASSERT_EQ(Htot_Energy(&b.g), 0);
  EXPECT_EQ(b.g.Etot, etot);
  EXPECT_EQ(b.g.Eexchonly, exo);
  // VHtot is the sum of the exchange-anisotropy and applied fields
  Vec d;
  VecDuplicate(b.g.M, &d);
  VecWAXPY(d, 1.0, b.g.VHexchani, b.g.VHext);
  VecAXPY(d, -1.0, b.g.VHtot);
  EXPECT_LT(MaxAbs(d), 1e-12);
  VecDestroy(&d);
}

TEST(Htot, GradientAgreesWithFiniteDifferencesAndIsZeroWhenLocked)
{
  // material 0 (alpha 998.9, not locked) at x < 2, material 1 (alpha 999, locked) beyond
  Options o;
  o.Set("-hextini", "300");
  o.Set("-htheta", "0.8");
  Body b;
  Box(&b, 3, 2, 2, 3, 2, 2);
  MaterialByX(&b, [](double cx) -> PetscInt { return cx > 2 ? 1 : 0; });
  // 998.9 sits just under the locking value of 999, so the two materials test the limit from both
  // sides.
  b.Make({{1.0, 3e5, 1e-11, 0.5, 0.5, 998.9}, {1.4, -1e5, 2e-11, 1.0, 0.0, 999.0}});
  ASSERT_EQ(b.InitTerms(), 0);
  // an irregular state, the same on every process count
  b.SetM([](const P3 &x) { return Dir(1.3 * x[0] + 0.4 * x[1] * x[1], 2.1 * x[2] - x[0]); });
  ASSERT_EQ(Htot_Gradient(&b.g), 0);
  Vec grad;
  VecDuplicate(b.g.M, &grad);
  // The gradient is returned in VHtot, which the Htot calls in energy() overwrite, so it has to be
  // copied first.
  VecCopy(b.g.VHtot, grad);

  auto energy = [&b]() {
    EXPECT_EQ(Htot(&b.g), 0);
    EXPECT_EQ(Htot_Energy(&b.g), 0);
    // The energies are densities; times the volume they give the total energy, which is what the
    // gradient differentiates.
    return b.g.Etot * b.g.totvol;
  };
  PetscInt lo, hi;
  VecGetOwnershipRange(b.g.M, &lo, &hi);
  // The energy is at most quadratic in M, so the central difference has no truncation error: for a
  // m^2 + b m it gives exactly 2 a m + b. Only rounding limits it, and a smaller step would make
  // that worse.
  const double eps = 1e-4;
  int locked = 0, free = 0;
  // All processes walk through all global entries together, because the assembly and the energies
  // inside the loop are collective.
  for (PetscInt i = 0; i < 3 * b.g.n_vert; i++) {
    PetscScalar m0 = 0;
    if (i >= lo && i < hi) VecGetValues(b.g.M, 1, &i, &m0);
    // One process owns entry i and the others contribute 0, so the sum hands its value to
    // everyone.
    MPI_Allreduce(MPI_IN_PLACE, &m0, 1, MPI_DOUBLE, MPI_SUM, PETSC_COMM_WORLD);
    auto setm = [&](double v) {
      if (i >= lo && i < hi) VecSetValue(b.g.M, i, v, INSERT_VALUES);
      // Needed on non-owners too: assembly is collective even where no value was set.
      VecAssemblyBegin(b.g.M);
      VecAssemblyEnd(b.g.M);
    };
    setm(m0 + eps);
    const double ep = energy();
    setm(m0 - eps);
    const double em = energy();
    // Puts back the stored value rather than subtracting eps, so no rounding builds up in M over
    // the loop.
    setm(m0);
    const double fd = (ep - em) / (2 * eps);
    PetscScalar g = 0;
    PetscInt vlock = 0;
    if (i >= lo && i < hi) {
      VecGetValues(grad, 1, &i, &g);
      // Taken from vprop and not from x, because vertices on the plane x = 2 may belong to either
      // material. (i - lo) / 3 turns the entry into a local vertex.
      vlock = b.vprop[(i - lo) / 3] == 1;
    }
    MPI_Allreduce(MPI_IN_PLACE, &g, 1, MPI_DOUBLE, MPI_SUM, PETSC_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &vlock, 1, MPIU_INT, MPI_SUM, PETSC_COMM_WORLD);
    if (vlock) {
      EXPECT_EQ(g, 0.0) << "entry " << i;
      locked++;
    } else {
      // The added 1e-3 leaves an absolute tolerance of 1e-9 for entries whose derivative is close
      // to 0.
      EXPECT_NEAR(g, fd, 1e-6 * (std::fabs(fd) + 1e-3)) << "entry " << i;
      free++;
    }
  }
  EXPECT_GT(locked, 0);
  EXPECT_GT(free, 0);
  VecDestroy(&grad);
}

TEST(Htot, GradientIsZeroAtVerticesOfNonMagneticMaterial)
{
  // vertices whose own material has Js = 0 (alpha 0.1: not locked by alpha)
  // are locked although their elements are magnetic
  Options o;
  o.Set("-hextini", "300");
  o.Set("-htheta", "0.8");
  Body b;
  Box(&b, 2, 1, 1, 2, 1, 1);
  b.Make({{1.0, 3e5, 1e-11, 0.5, 0.5}, {0.0}});
  // Make gave this material alpha 999 because its Js is 0. Lowering it leaves Js as the sole
  // reason for locking.
  b.proptab[NP * 1 + PROP_ALPHA] = 0.1;
  for (PetscInt v = 0; v < b.g.ln_vert; v++)
    if (b.xyz[b.l2g[v]][0] < 0.5) b.vprop[v] = 1;
  ASSERT_EQ(b.InitTerms(), 0);
  b.SetM([](const P3 &x) { return Dir(1.3 * x[0] + 0.4 * x[1], 2.1 * x[2] - x[0]); });
  ASSERT_EQ(Htot_Gradient(&b.g), 0);
  int locked = 0, free = 0;
  const PetscScalar *g;
  VecGetArrayRead(b.g.VHtot, &g);
  for (PetscInt v = 0; v < b.g.ln_vert; v++) {
    const double n = std::fabs(g[3 * v]) + std::fabs(g[3 * v + 1]) + std::fabs(g[3 * v + 2]);
    if (b.vprop[v] == 1) {
      EXPECT_EQ(n, 0.0) << "vertex " << b.l2g[v];
      locked++;
    } else {
      EXPECT_GT(n, 0.0) << "vertex " << b.l2g[v];
      free++;
    }
  }
  VecRestoreArrayRead(b.g.VHtot, &g);
  MPI_Allreduce(MPI_IN_PLACE, &locked, 1, MPI_INT, MPI_SUM, PETSC_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &free, 1, MPI_INT, MPI_SUM, PETSC_COMM_WORLD);
  // The mesh has 3 planes of 4 vertices: the plane x = 0 is locked, the other two are free.
  EXPECT_EQ(locked, 4);
  EXPECT_EQ(free, 8);
}

// ------------------------------------------------------------------ cubic and second-order anisotropy

namespace {
// Entry i of a distributed vector, on every process.
double GlobalEntry(Vec v, PetscInt i)
{
  PetscInt lo, hi;
  PetscScalar x = 0;
  VecGetOwnershipRange(v, &lo, &hi);
  if (i >= lo && i < hi) VecGetValues(v, 1, &i, &x);
  MPI_Allreduce(MPI_IN_PLACE, &x, 1, MPI_DOUBLE, MPI_SUM, PETSC_COMM_WORLD);
  return x;
}

void SetGlobalEntry(Vec v, PetscInt i, double x)
{
  PetscInt lo, hi;
  VecGetOwnershipRange(v, &lo, &hi);
  if (i >= lo && i < hi) VecSetValue(v, i, x, INSERT_VALUES);
  VecAssemblyBegin(v);
  VecAssemblyEnd(v);
}

// Field of the cubic term alone into b->H and its energy.
double CubicEnergy(Body *b)
{
  PetscReal E = -1;
  VecSet(b->H, 0.0);
  EXPECT_EQ(Hcubic(&b->g, b->H), 0);
  EXPECT_EQ(Hcubic_Energy(&b->g, nullptr, &E), 0);
  return E;
}

// Axis n (0, 1, 2) of a material record.
P3 Axis(const Body &b, int p, int n)
{
  const int at[3] = {PROP_AXIS1, PROP_AXIS2, PROP_AXIS3};
  const PetscReal *a = &b.proptab[NP * p + at[n]];
  return {a[0], a[1], a[2]};
}
} // namespace

TEST(Hcubic, FieldIsMinusTheGradientOfItsEnergy)
{
  // a turned cubic material with K1 and K2, a uniaxial one with K2 only, and a
  // cubic one with Js = 0 (no field, no energy)
  Body b;
  Box(&b, 3, 2, 2, 3, 2, 2);
  MaterialByX(&b, [](double cx) -> PetscInt { return cx < 1 ? 0 : cx < 2 ? 1 : 2; });
  b.Make({{1.2, 4.8e4, 0, 0.3, 0.7, 0.1, 1.0, -2e4, 1.1},
          {0.8, 0.0, 0, 0.4, 0.9, 0.1, 0.0, 3e4},
          {0.0, 5e4, 0, 0.0, 0.0, 0.1, 1.0, 1e4}});
  ASSERT_EQ(b.InitTerms(), 0);
  b.SetM([](const P3 &x) { return Dir(1.3 * x[0] + 0.4 * x[1] * x[1], 2.1 * x[2] - x[0]); });
  CubicEnergy(&b);
  Vec H0;
  VecDuplicate(b.H, &H0);
  VecCopy(b.H, H0);
  const double eps = 1e-5;
  int zero = 0;
  for (PetscInt i = 0; i < 3 * b.g.n_vert; i++) {
    const double m0 = GlobalEntry(b.g.M, i);
    SetGlobalEntry(b.g.M, i, m0 + eps);
    const double ep = CubicEnergy(&b);
    SetGlobalEntry(b.g.M, i, m0 - eps);
    const double em = CubicEnergy(&b);
    SetGlobalEntry(b.g.M, i, m0);
    const double fd = (ep - em) / (2 * eps), grad = -GlobalEntry(b.g.VMs3, i) * GlobalEntry(H0, i);
    EXPECT_NEAR(grad, fd, 1e-9 + 1e-6 * std::fabs(fd)) << "entry " << i;
    if (GlobalEntry(H0, i) == 0.0) zero++;
  }
  int locked = 0; // vertices of material 2
  for (PetscInt v = 0; v < b.g.ln_vert; v++) locked += b.vprop[v] == 2;
  MPI_Allreduce(MPI_IN_PLACE, &locked, 1, MPI_INT, MPI_SUM, PETSC_COMM_WORLD);
  EXPECT_GT(locked, 0);
  EXPECT_EQ(zero, 3 * locked);
  VecDestroy(&H0);
}

TEST(Hcubic, UniformStatesTable)
{
  // m given in the material's axes; energy density (J/m^3) and, for the cubic
  // states, the field -c m with c in units of K/Js
  const double K1 = 4.8e4, K2 = -3e4, js = 1.5, r2 = std::sqrt(0.5), r3 = std::sqrt(1.0 / 3.0);
  struct Case {
    double cubic;
    P3 m;
    double energy, c;
  } cases[] = {{1.0, {1, 0, 0}, 0.0, 0.0},
               {1.0, {0, -1, 0}, 0.0, 0.0},
               {1.0, {r2, 0, -r2}, K1 / 4, K1},
               {1.0, {r3, r3, r3}, K1 / 3 + K2 / 27, 2 * (2 * K1 / 3 + K2 / 9)},
               {1.0, {-r3, r3, r3}, K1 / 3 + K2 / 27, 2 * (2 * K1 / 3 + K2 / 9)},
               {0.0, {r2, 0, r2}, K2 / 4, 0.0}}; // uniaxial, 45 degrees from the axis: K2 sin^4
  for (const auto &c : cases) {
    Body b;
    Box(&b, 2, 1, 1, 2, 1, 1);
    b.Make({{js, K1, 0, 0.3, 0.7, 0.1, c.cubic, K2, 1.1}});
    if (c.cubic == 0.0) b.proptab[PROP_K1] = 0.0; // the term holds K2 only; K1 is the matrix term's
    ASSERT_EQ(b.InitTerms(), 0);
    P3 m{0, 0, 0}, ax[3] = {Axis(b, 0, 0), Axis(b, 0, 1), Axis(b, 0, 2)};
    if (c.cubic == 0.0) { // uniaxial: the easy axis and a direction normal to it
      const P3 n = Cross(ax[0], {0, 0, 1});
      const double ln = Len(n);
      for (int k = 0; k < 3; k++) m[k] = c.m[2] * ax[0][k] + c.m[0] * n[k] / ln;
    } else {
      for (int k = 0; k < 3; k++) m[k] = c.m[0] * ax[0][k] + c.m[1] * ax[1][k] + c.m[2] * ax[2][k];
    }
    b.SetM([&m](const P3 &) { return m; });
    const double E = CubicEnergy(&b);
    EXPECT_NEAR(E / b.g.totvol * kEscale, c.energy, 1e-9 * K1) << "m " << c.m[0] << " " << c.m[1] << " " << c.m[2];
    const PetscScalar *h;
    VecGetArrayRead(b.H, &h);
    for (PetscInt v = 0; v < b.g.ln_vert; v++)
      for (int k = 0; k < 3; k++) {
        // uniaxial: 4 k2 t (1 - t^2) along the axis, t = cos 45 degrees
        const double want = c.cubic == 1.0 ? -c.c / kEscale / js * m[k] : 4 * K2 / kEscale / js * r2 * 0.5 * ax[0][k];
        EXPECT_NEAR(h[3 * v + k], want, 1e-12);
      }
    VecRestoreArrayRead(b.H, &h);
  }
}

TEST(Hcubic, OnOffRuleTable)
{
  // K2 values reduced; m at 45 degrees from the z axis of the uniaxial material
  struct Case {
    std::vector<Material> mats;
    double K2red; // set on material 0
    bool on;
    double hmax; // largest field entry
  } cases[] = {
      {{{1.0, 1e5}}, 0.0, false, 0.0},                           // uniaxial without K2
      {{{1.0, 0.0, 0, 0, 0, 0.1, 1.0}}, 0.0, true, 0.0},         // cubic with K1 = K2 = 0: on, no field
      {{{1.0, 1e5}}, 1e-13, false, 0.0},                         // a K2 at rounding level alone
      {{{1.0, 1e5}, {1.0, 0.0, 0, 0, 0, 0.1, 1.0}}, 1e-13, true, // ... beside a cubic material
       4 * 1e-13 * std::sqrt(0.5) * 0.5},
  };
  for (const auto &c : cases) {
    Body b;
    Box(&b, 2, 1, 1, 2, 1, 1);
    MaterialByX(&b, [](double cx) -> PetscInt { return cx > 1 ? 1 : 0; });
    if (c.mats.size() == 1) b.mat.assign(b.tets.size(), 0);
    b.Make(c.mats);
    b.proptab[PROP_K2] = c.K2red;
    testing::internal::CaptureStdout();
    ASSERT_EQ(b.InitTerms(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    if (Rank() == 0) EXPECT_NE(out.find(c.on ? "Hcubic on\n" : "Hcubic off\n"), std::string::npos);
    b.SetM([](const P3 &) { return Dir(kPi / 4, 0.0); });
    const double E = CubicEnergy(&b);
    EXPECT_NEAR(MaxAbs(b.H), c.hmax, 1e-6 * c.hmax);
    if (!c.on) EXPECT_EQ(E, 0.0);
  }
}

// ------------------------------------------------------------------ magnetoelastic field

namespace {
// Field of the magnetoelastic term alone into b->H, from a property file of
// one row per material (vortan's reduced units, hscale 1 T).
PetscErrorCode ElasticField(Body *b, const std::string &rows)
{
  PetscFunctionBeginUser;
  TextFile f(rows);
  Options o;
  o.Set("-helastic_propfile", f.name.c_str());
  PetscCall(b->InitTerms());
  PetscCall(VecSet(b->H, 0.0));
  PetscCall(Helastic(&b->g, b->H));
  PetscFunctionReturn(0);
}
} // namespace

TEST(Helastic, TexturesAgainstHandFormulas)
{
  // H = -(1/Js) dE/dm of E = -1.5 l100 sigma sum_i (mc_i g_i)^2 - 3 l111 sigma
  // sum_{i<j} mc_i mc_j g_i g_j per stress, in A/m, worked out by hand per case
  const double js = 1.3, s = 1e8, l1 = 1e-5, l3 = 3e-5, q = MU0 / js;
  using F = std::function<P3(const P3 &)>;
  struct Case {
    int texture;
    double l100, l111, sx, sy, sz;
    bool alongz; // m = z, else a different m at every vertex
    F want;
    bool zonly; // only the z component is known by hand
  } cases[] = {
      // stress along the crystal axis z: lambda111 does not enter
      {1, l1, l3, 0, 0, s, false, [&](const P3 &m) { return P3{0, 0, 3 * l1 * s * m[2] * q}; }, false},
      // stress along x on m = z: nothing
      {1, l1, l3, s, 0, 0, true, [&](const P3 &) { return P3{0, 0, 0}; }, false},
      // z along [110]: mc = ((mz - mx), (mx + mz), sqrt2 my) / sqrt2, so
      // E = -0.75 l100 s (mx^2 + mz^2) - 0.75 l111 s (mz^2 - mx^2)
      {3, l1, l3, 0, 0, s, false,
       [&](const P3 &m) { return P3{1.5 * (l1 - l3) * s * m[0] * q, 0, 1.5 * (l1 + l3) * s * m[2] * q}; }, false},
      // lambda111 alone on m = z: E = -3 l111 s sum_{i<j} g_i^2 g_j^2, m.H = -2E/Js
      {1, 0, l3, 0, 0, s, true, [&](const P3 &) { return P3{0, 0, 0}; }, false},
      {2, 0, l3, 0, 0, s, true, [&](const P3 &) { return P3{0, 0, 0}; }, false},
      {3, 0, l3, 0, 0, s, true, [&](const P3 &) { return P3{0, 0, 1.5 * l3 * s * q}; }, false},
      {4, 0, l3, 0, 0, s, true, [&](const P3 &) { return P3{0, 0, 1.5 * l3 * s * q}; }, false},
      {5, 0, l3, 0, 0, s, true, [&](const P3 &) { return P3{0, 0, 4.0 / 3.0 * l3 * s * q}; }, true},
      {6, 0, l3, 0, 0, s, true, [&](const P3 &) { return P3{0, 0, 2 * l3 * s * q}; }, false},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // isotropic magnetostriction: E = -1.5 l s (m.e)^2 per stress whatever the crystal's orientation
  for (int t = 1; t <= 7; t++)
    all.push_back({t, l3, l3, s, -0.5 * s, 0.3 * s, false,
                   [&](const P3 &m) { return P3{3 * l3 * s * m[0] * q, -1.5 * l3 * s * m[1] * q, 0.9 * l3 * s * m[2] * q}; },
                   false});
  for (const auto &c : all) {
    Body b;
    Box(&b, 2, 2, 1, 2, 2, 1);
    b.Make({{js}});
    b.SetM([&c](const P3 &x) { return c.alongz ? P3{0, 0, 1} : Dir(1.3 * x[0] + 0.4 * x[1], 2.1 * x[2] - x[0]); });
    ASSERT_EQ(ElasticField(&b, FormatC("%d %g %g %g %g %g\n", c.texture, c.l100, c.l111, c.sx, c.sy, c.sz)), 0);
    const PetscScalar *h, *m;
    VecGetArrayRead(b.H, &h);
    VecGetArrayRead(b.g.M, &m);
    for (PetscInt v = 0; v < b.g.ln_vert; v++) {
      const P3 want = c.want({m[3 * v], m[3 * v + 1], m[3 * v + 2]});
      for (int k = c.zonly ? 2 : 0; k < 3; k++)
        EXPECT_NEAR(h[3 * v + k], want[k], 1e-15) << "texture " << c.texture << " vertex " << b.l2g[v] << " " << k;
    }
    VecRestoreArrayRead(b.g.M, &m);
    VecRestoreArrayRead(b.H, &h);
  }
}

TEST(Helastic, RandomGrainsDifferBetweenProcesses)
{
  // the first vertex of every process, the same m everywhere: with a seed given
  // (the same on every process) each process still draws its own orientations
  if (Size() < 2) GTEST_SKIP() << "needs several processes";
  for (const char *seed : {"", "5"}) {
    Options o;
    if (seed[0]) o.Set("-random_seed", seed);
    Body b;
    Box(&b, 2, 2, 2, 2, 2, 2);
    b.Make({{1.0}});
    b.SetM([](const P3 &) { return Dir(0.4, 1.2); });
    ASSERT_EQ(ElasticField(&b, "7 1e-5 -3e-5 2e7 -1e8 5e7\n"), 0);
    const PetscScalar *h;
    VecGetArrayRead(b.H, &h);
    std::vector<double> first(3 * Size(), 0.0);
    for (int k = 0; k < 3; k++) first[3 * Rank() + k] = b.g.ln_vert > 0 ? h[k] : 0.0;
    VecRestoreArrayRead(b.H, &h);
    MPI_Allreduce(MPI_IN_PLACE, first.data(), 3 * Size(), MPI_DOUBLE, MPI_SUM, PETSC_COMM_WORLD);
    for (int p = 1; p < Size(); p++)
      EXPECT_NE(first[3 * p], first[0]) << "process " << p << " seed '" << seed << "'";
  }
}

TEST(Helastic, NoFieldWithoutTextureOrMoment)
{
  // material 0 acts; material 1 has Js = 0 (its vertices would divide by 0),
  // material 2 the texture -2: both leave their vertices without field
  Body b;
  Box(&b, 3, 1, 1, 3, 1, 1);
  MaterialByX(&b, [](double cx) -> PetscInt { return cx < 1 ? 0 : cx < 2 ? 1 : 2; });
  b.Make({{1.0}, {0.0}, {1.0}});
  ASSERT_EQ(ElasticField(&b, "1 1e-5 0 0 0 1e8\n1 1e-5 0 0 0 1e8\n-2 1e-5 0 0 0 1e8\n"), 0);
  const PetscScalar *h;
  VecGetArrayRead(b.H, &h);
  int with = 0;
  for (PetscInt v = 0; v < b.g.ln_vert; v++) {
    const double want = b.vprop[v] == 0 ? 3e3 * MU0 : 0.0;
    EXPECT_NEAR(h[3 * v + 2], want, 1e-15) << "vertex " << b.l2g[v];
    with += b.vprop[v] == 0;
  }
  VecRestoreArrayRead(b.H, &h);
  MPI_Allreduce(MPI_IN_PLACE, &with, 1, MPI_INT, MPI_SUM, PETSC_COMM_WORLD);
  EXPECT_GT(with, 0);
  VecPointwiseMult(b.mom, b.g.VMs3, b.g.M);
  PetscReal E = 0;
  ASSERT_EQ(Helastic_Energy(&b.g, b.mom, &E), 0);
  EXPECT_TRUE(std::isfinite(E));
  EXPECT_LT(E, 0.0);
}

// ------------------------------------------------------------------ uniform field sequences

namespace {
// Amplitudes (kA/m) of the equilibria of a step series, until the series ends.
std::vector<double> StepSeries(Body *b, std::string *out)
{
  std::vector<double> amps;
  PetscReal amp = 0;
  testing::internal::CaptureStdout();
  // The limit keeps a series that never ends from hanging the test; the length check in
  // ExpectSeries then reports it.
  for (int n = 0; n < 1000; n++) {
    VecSet(b->H, 0.0);
    amp = 0;
    EXPECT_EQ(Hext_ho(&b->g, b->H, &amp), 0);
    amps.push_back(amp / kKAm);
    // Plays the part of the solver reporting an equilibrium. Hext_ho_hstep sets equil back to 0
    // when it makes a step, so a value still above 0 means that the series is over. Mode 99 is the
    // other way to end.
    b->g.equil = 1;
    EXPECT_EQ(Hext_ho_hstep(&b->g), 0);
    if (b->g.mode == 99 || b->g.equil > 0) break;
  }
  *out = testing::internal::GetCapturedStdout();
  return amps;
}

void ExpectSeries(const std::vector<double> &have, const std::vector<double> &want, const std::string &what)
{
  // Stops here on a length mismatch, as the loop indexes have with the size of want.
  ASSERT_EQ(have.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(have[i], want[i], 1e-9 * (1 + std::fabs(want[i]))) << what;
}
} // namespace

TEST(Hext_ho, ConstantStepsEndAtTheFinalFieldTable)
{
  struct Case {
    const char *ini, *step, *final; // kA/m; final null: absent
    // The row 0, 3, 10 expects 0, 3, 6, 9 and then 10. The row 50, -10, 60 starts past its final
    // field in the direction of the step, so 50 is its one equilibrium.
    double from, by, to;            // expected equilibria from..to by
  } cases[] = {
    {"0", "10", "30", 0, 10, 30},       {"0", "1", "10", 0, 1, 10},     {"0", "10", "150", 0, 10, 150},
    {"0", "0.1", "1", 0, 0.1, 1},       {"100", "-25", "-100", 100, -25, -100},
    {"0", "3", "10", 0, 3, 9},          {"20", "-7", "0", 20, -7, 6}, // then the final field itself
    {"0", "10", nullptr, 0, 10, 0},     {"50", "-10", "60", 50, -10, 50},
  };
  for (const auto &c : cases) {
    Options o;
    o.Set("-hextini", c.ini);
    o.Set("-hstep", c.step);
    if (c.final) o.Set("-hfinal", c.final);
    Body b;
    Box(&b, 1, 1, 1, 1, 1, 1);
    b.Make({{1.0}});
    ASSERT_EQ(b.InitTerms(), 0);
    std::string out;
    const auto amps = StepSeries(&b, &out);
    std::vector<double> want;
    // Rounded, not truncated: a quotient such as 1 / 0.1 may come out slightly below the whole
    // number and lose a step.
    const int n = (int)std::lround((c.to - c.from) / c.by);
    for (int k = 0; k <= n; k++) want.push_back(c.from + k * c.by);
    const double fin = c.final ? atof(c.final) : 0.0;
    // Multiplying by the step makes the test independent of direction. For 20, -7, 0 it is (0 - 6)
    // * -7 = 42, so 0 is appended; for 50, -10, 60 it is -100, so nothing is.
    if ((fin - want.back()) * c.by > 1e-9) want.push_back(fin); // a shortened last step
    const std::string what = std::string(c.ini) + "/" + c.step + "/" + (c.final ? c.final : "-");
    ExpectSeries(amps, want, what);
    EXPECT_EQ(b.g.mode, 99) << what;
    EXPECT_EQ(b.g.equil, 0) << what; // the step is still made
    if (Rank() == 0) {
      const std::string msg = FormatC("hextamp %g kA/m exceeds hextfinal %g kA/m\n", want.back(), fin);
      EXPECT_NE(out.find(msg), std::string::npos) << what << "\n" << out;
    }
  }
}

TEST(Hext_ho, StepTablesAndRepeatedScalesEndTheSeries)
{
  struct Case {
    const char *table, *ini;
    // The first value is the unscaled initial field, then one per table step. With scales 0.8 and
    // 0.6 the series is 100, 80, 60; the next lookup yields 0.6 again, which ends it. A lone scale
    // of 1.0 already repeats the initial field.
    std::vector<double> want;
  } cases[] = {
    {"3\n0 0.5\n1 0.0\n2 -0.5\n", "100", {100, 50, 0, -50}},
    {"2\n0 0.8\n1 0.6\n", "100", {100, 80, 60}},
    {"1\n0 1.0\n", "100", {100}},
    {"2\n1 0.5\n2 0.25\n", "100", {100, 0, 50, 25}}, // rows from 1: the first step goes to scale 0
    {"3\n0 0.7\n1 0.1\n2 0.3\n", "33.3", {33.3, 0.7 * 33.3, 0.1 * 33.3, 0.3 * 33.3}},
    {"2\n0 0.9\n1 1.3\n", "7.77", {7.77, 0.9 * 7.77, 1.3 * 7.77}},
  };
  for (const auto &c : cases) {
    TextFile f(c.table);
    Options o;
    o.Set("-hextini", c.ini);
    o.Set("-hext_ho_hstepfile", f.name.c_str());
    Body b;
    Box(&b, 1, 1, 1, 1, 1, 1);
    b.Make({{1.0}});
    ASSERT_EQ(b.InitTerms(), 0);
    std::string out;
    const auto amps = StepSeries(&b, &out);
    ExpectSeries(amps, c.want, c.table);
    EXPECT_NE(b.g.mode, 99); // no final-field test with a table
    EXPECT_EQ(b.g.equil, 1); // the repeated scale made no step
  }
}

TEST(Hext_ho, SweepReachesItsFieldInTimeAndEnds)
{
  Options o;
  o.Set("-hsweep", "1");
  o.Set("-hfinal", "10");
  o.Set("-hextini", "0");
  Body b;
  Box(&b, 1, 1, 1, 1, 1, 1);
  b.Make({{1.0}});
  b.g.mode = 3; // mode 3 may sweep
  // Set before InitTerms, because the sweep counts its time from the value found there.
  b.g.time = 2e-9 / b.g.tscale;
  ASSERT_EQ(b.InitTerms(), 0);
  PetscReal amp;
  auto at = [&](double tns) {
    // Converts nanoseconds to the reduced time of g; tscale is the length of one time unit in
    // seconds.
    b.g.time = tns * 1e-9 / b.g.tscale;
    VecSet(b.H, 0.0);
    amp = 0;
    EXPECT_EQ(Hext_ho(&b.g, b.H, &amp), 0);
    return amp / kKAm;
  };
  EXPECT_NEAR(at(7.0), 5.0, 1e-9); // 5 ns after the initial time
  EXPECT_EQ(b.g.mode, 3);
  // 11 kA/m is already past the final 10, yet this evaluation still updates it. The end test looks
  // at the amplitude of the previous evaluation, so mode 99 appears at the next call, with 11
  // kept.
  EXPECT_NEAR(at(13.0), 11.0, 1e-9);
  testing::internal::CaptureStdout();
  EXPECT_NEAR(at(14.0), 11.0, 1e-9); // no longer updated
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(b.g.mode, 99);
  if (Rank() == 0) EXPECT_NE(out.find("hextamp 11 kA/m > hextfinal 10 kA/m\n"), std::string::npos) << out;
  EXPECT_NEAR(MaxAbs(b.H), 11.0 * kKAm, 1e-12);
}

TEST(Hext_ho, SweepWithoutRoomToTheFinalFieldEndsAtOnce)
{
  struct Case {
    const char *sweep, *ini, *final, *msg;
  } cases[] = {{"1", "5", "0", "hextamp 5 kA/m > hextfinal 0 kA/m\n"},
               {"1", "5", "5", "hextamp 5 kA/m > hextfinal 5 kA/m\n"},
               {"-2", "5", "5", "hextamp 5 kA/m < hextfinal 5 kA/m\n"},
               {"-2", "-5", "20", "hextamp -5 kA/m < hextfinal 20 kA/m\n"}};
  for (const auto &c : cases) {
    Options o;
    o.Set("-hsweep", c.sweep);
    o.Set("-hextini", c.ini);
    o.Set("-hfinal", c.final);
    Body b;
    Box(&b, 1, 1, 1, 1, 1, 1);
    b.Make({{1.0}});
    ASSERT_EQ(b.InitTerms(), 0);
    // Mode is reset and time moved on before each round. A sweep that still ran would give 6 kA/m
    // after 1 ns in the first case, whereas the amplitude has to stay at its initial value.
    for (int n = 0; n < 2; n++) { // the request repeats at every evaluation
      b.g.mode = 0;
      b.g.time = (n + 1) * 1e-9 / b.g.tscale;
      PetscReal amp = 0;
      testing::internal::CaptureStdout();
      ASSERT_EQ(Hext_ho(&b.g, b.H, &amp), 0);
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(b.g.mode, 99) << c.msg;
      EXPECT_NEAR(amp / kKAm, atof(c.ini), 1e-9) << c.msg;
      if (Rank() == 0) EXPECT_NE(out.find(c.msg), std::string::npos) << out;
    }
  }
}

TEST(Hext_ho, TimeTableScalesTheInitialField)
{
  TextFile f("2\n0 0\n1 1\n");
  Options o;
  o.Set("-hextini", "100");
  o.Set("-hext_ho_htfile", f.name.c_str());
  Body b;
  Box(&b, 1, 1, 1, 1, 1, 1);
  b.Make({{1.0}});
  ASSERT_EQ(b.InitTerms(), 0);
  // The scale is interpolated in time and multiplied by 100 kA/m: 0.5 ns gives 50. Times outside
  // the table take the end values, and the unordered times show that a lookup does not depend on
  // earlier ones.
  const double table[][2] = {{0.5, 50}, {-3, 0}, {7, 100}, {0.25, 25}};
  for (const auto &r : table) {
    b.g.time = r[0] * 1e-9 / b.g.tscale;
    PetscReal amp = 0;
    VecSet(b.H, 0.0);
    ASSERT_EQ(Hext_ho(&b.g, b.H, &amp), 0);
    EXPECT_NEAR(amp / kKAm, r[1], 1e-6) << "t = " << r[0];
    EXPECT_NEAR(MaxAbs(b.H), std::fabs(r[1]) * kKAm, 1e-9);
  }
}

TEST(Hext_ho, SweepEndTestSeesTheTimeTableAndTheSweepOverwritesIt)
{
  // table value = t in ns; the sweep runs from 10 kA/m at 1 kA/(m ns) towards 20
  TextFile f("2\n0 0\n100 100\n");
  Options o;
  o.Set("-hextini", "10");
  o.Set("-hsweep", "1");
  o.Set("-hfinal", "20");
  o.Set("-hext_ho_htfile", f.name.c_str());
  Body b;
  Box(&b, 1, 1, 1, 1, 1, 1);
  b.Make({{1.0}});
  ASSERT_EQ(b.InitTerms(), 0);
  struct Row {
    double tns, amp; // kA/m after the evaluation
    // The table is a scale on 10 kA/m, so at 0.5 and 1.5 ns it gives 5 and 15. Both are under 20,
    // and the sweep replaces them with 10.5 and 11.5. At 5 ns it gives 50, which trips the end
    // test, so the sweep stops and the 50 remains.
    int mode;
  } rows[] = {{0.5, 10.5, 0}, {1.5, 11.5, 0}, {5.0, 50.0, 99}};
  for (const auto &r : rows) {
    b.g.time = r.tns * 1e-9 / b.g.tscale;
    PetscReal amp = 0;
    VecSet(b.H, 0.0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Hext_ho(&b.g, b.H, &amp), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NEAR(amp / kKAm, r.amp, 1e-9) << "t = " << r.tns;
    EXPECT_EQ(b.g.mode, r.mode) << "t = " << r.tns;
    if (Rank() == 0 && r.mode == 99) EXPECT_NE(out.find("hextamp 50 kA/m > hextfinal 20 kA/m\n"), std::string::npos) << out;
  }
}

TEST(Hext_ho, ErrorsAndOffCase)
{
  struct Case {
    const char *step, *sweep;
    PetscInt mode;
    PetscErrorCode rc;
    const char *msg;
  } cases[] = {{"1", "1", 0, PETSC_ERR_ARG_INCOMP, "hstep and hsweep != 0.0\n"},
               {"0", "1", 1, PETSC_ERR_ARG_INCOMP, "mode == 1 and hsweep != 0.0\n"},
               {"0", "1", 3, 0, ""}};
  for (const auto &c : cases) {
    Options o;
    o.Set("-hstep", c.step);
    o.Set("-hsweep", c.sweep);
    Body b;
    Box(&b, 1, 1, 1, 1, 1, 1);
    b.Make({{1.0}});
    b.g.mode = c.mode;
    std::string msg;
    // Calls the one initialisation directly, so that its own code and message are seen.
    EXPECT_EQ(Quiet([&b]() { return Hext_ho_Init(&b.g); }, &msg), c.rc);
    if (c.rc) EXPECT_EQ(msg, c.msg);
  }
  // all three zero: off, amplitude 0, no step; MpHext still along +z
  Body b;
  Box(&b, 1, 1, 1, 1, 1, 1);
  b.Make({{1.0}});
  testing::internal::CaptureStdout();
  ASSERT_EQ(b.InitTerms(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  if (Rank() == 0) {
    EXPECT_NE(out.find("Hext_ho off\n"), std::string::npos);
    EXPECT_EQ(out.find("-hfinal"), std::string::npos);
  }
  // An impossible start value: finding it unchanged shows that the amplitude was not written at
  // all.
  PetscReal amp = -1;
  VecSet(b.H, 0.0);
  ASSERT_EQ(Hext_ho(&b.g, b.H, &amp), 0);
  EXPECT_EQ(amp, -1); // untouched while off
  EXPECT_EQ(MaxAbs(b.H), 0.0);
  // A step would have set equil to 0, so the 1 that remains proves none was made.
  b.g.equil = 1;
  ASSERT_EQ(Hext_ho_hstep(&b.g), 0);
  EXPECT_EQ(b.g.equil, 1);
  PetscReal j = 0;
  ASSERT_EQ(MpHext(b.g.M, &j), 0);
  EXPECT_NEAR(j, 1.0, 1e-12);
}

TEST(Hext_ho, MpHextIsTheJsWeightedAverageAlongTheField)
{
  Options o;
  // Differs from a right angle by about 3e-8. The sine is then 1 to within 1e-15, so the 1e-12
  // tolerances still hold for a field taken as +x.
  o.Set("-htheta", "1.5707963");
  o.Set("-hphi", "0");
  o.Set("-hextini", "1");
  Body b;
  Box(&b, 2, 1, 1, 2, 1, 1);
  MaterialByX(&b, [](double cx) -> PetscInt { return cx > 1 ? 1 : 0; });
  b.Make({{1.0}, {3.0}});
  ASSERT_EQ(b.InitTerms(), 0);
  PetscReal j = 0;
  b.SetM([](const P3 &) { return P3{1, 0, 0}; });
  ASSERT_EQ(MpHext(b.g.M, &j), 0);
  // The average is divided by the total weight, so a saturated body gives 1 whatever its Js values
  // are.
  EXPECT_NEAR(j, 1.0, 1e-12);
  b.SetM([](const P3 &) { return P3{-1, 0, 0}; });
  ASSERT_EQ(MpHext(b.g.M, &j), 0);
  EXPECT_NEAR(j, -1.0, 1e-12);
  // +x where x < 1 (Js 1), -x where x > 1 (Js 3), 0 in the middle plane: the
  // weights are Js vol / 4 per corner
  b.SetM([](const P3 &x) { return P3{x[0] < 1 ? 1.0 : x[0] > 1 ? -1.0 : 0.0, 0, 0}; });
  ASSERT_EQ(MpHext(b.g.M, &j), 0);
  // each cell puts half its weight on either face (2 of 4 corners on average)
  EXPECT_NEAR(j, (1.0 * 0.5 - 3.0 * 0.5) / (1.0 + 3.0), 1e-12);
}

// ------------------------------------------------------------------ tables

TEST(Tables, TimeTableLookupColumnsAndSentinels)
{
  TextFile f("2\n0 0 9 9\n1 1 9 9\n");
  PetscReal *t = nullptr;
  ASSERT_EQ(readht(f.fp, f.name.c_str(), &t, 2), 0);
  const double table[][2] = {{0.5, 0.5}, {-3, 0}, {7, 1}, {0, 0}, {1, 1}, {0.25, 0.25}};
  for (const auto &r : table) EXPECT_NEAR(getscalf(t, r[0]), r[1], 1e-12) << r[0];
  EXPECT_EQ(t[0], -1e300);
  EXPECT_EQ(t[9], 1e300);
  PetscFree(t);
  // column 3 of the same rows
  TextFile g("2\n0 0 4\n1 1 8\n");
  ASSERT_EQ(readht(g.fp, g.name.c_str(), &t, 3), 0);
  EXPECT_NEAR(getscalf(t, 0.5), 6.0, 1e-12);
  PetscFree(t);
  // hexadecimal count, blank lines, NaN query stays in the table
  TextFile h("\n0x2\n0 2\n\n1 4\n");
  ASSERT_EQ(readht(h.fp, h.name.c_str(), &t, 2), 0);
  EXPECT_NEAR(getscalf(t, 0.5), 3.0, 1e-12);
  EXPECT_TRUE(std::isnan(getscalf(t, NAN)));
  PetscFree(t);
}

TEST(Tables, StepTableLookup)
{
  struct Case {
    const char *text;
    // A lookup returns the value of the last row whose key is strictly below the query, or 0 if
    // there is none. With keys 1 and 2, query 1 gives 0, query 2 gives 0.5 and query 3 gives 0.25.
    // Past the end the last value repeats, which is what ends a step series.
    std::vector<std::pair<double, double>> lookups;
  } cases[] = {
    {"0\n", {{1, 0}, {5, 0}}},
    {"2\n0 0.8\n1 0.6\n", {{1, 0.8}, {2, 0.6}, {3, 0.6}, {0, 0}}},
    {"2\n1 0.5 7\n2 0.25\n", {{1, 0}, {2, 0.5}, {3, 0.25}}},
    {"010\n0 1\n1 2\n2 3\n3 4\n4 5\n5 6\n6 7\n7 8\n", {{8, 8}, {9, 8}}}, // octal count 8
  };
  for (const auto &c : cases) {
    TextFile f(c.text);
    PetscReal *t = nullptr;
    ASSERT_EQ(read_hstep_file(f.fp, f.name.c_str(), &t, 2), 0) << c.text;
    // Values are compared exactly, since this table is not interpolated.
    for (const auto &l : c.lookups) EXPECT_EQ(get_scalf_hstep(t, l.first), l.second) << c.text << l.first;
    PetscFree(t);
  }
}

TEST(Tables, CorruptTablesAreRejectedByEveryProcess)
{
  struct Case {
    const char *text;
    bool steptable;
    PetscInt col;
    PetscErrorCode rc;
    const char *msg; // start of the message
  } cases[] = {
    {"2\n0 1\nx 2\n", true, 2, PETSC_ERR_FILE_UNEXPECTED, "xydata in corrupt in row 2 col 1"},
    {"2\nx 1\n1 2\n", false, 2, PETSC_ERR_FILE_UNEXPECTED, "xydata corrupt in row 1 col 1"},
    {"2\n0 1\n1 y\n", false, 2, PETSC_ERR_FILE_UNEXPECTED, "xydata in corrupt in row 2 col 1"},
    {"1\n0 1\n", false, 3, PETSC_ERR_FILE_UNEXPECTED, "xydata in corrupt in row 1 col 2"},
    {"3\n0 1\n1 2\n", true, 2, PETSC_ERR_FILE_UNEXPECTED, "xydata in corrupt in row 3 col 1"},
    {"2\n0 nan\n1 2\n", false, 2, PETSC_ERR_FILE_UNEXPECTED, "xydata in corrupt in row 1 col 1"},
    {"1\n1e300 2\n", true, 2, PETSC_ERR_FILE_UNEXPECTED, "xydata in corrupt in row 1 col 1"},
    {"-1\n", true, 2, PETSC_ERR_FILE_UNEXPECTED, "Data in "},
    {"many\n", false, 2, PETSC_ERR_FILE_UNEXPECTED, "Data in "},
    {"999999999\n0 1\n", true, 2, PETSC_ERR_FILE_UNEXPECTED, "Data in "},
    // a row is one line: a row with one number is never filled from the next one
    {"2\n0\n1 2\n3 4\n", true, 2, PETSC_ERR_FILE_UNEXPECTED, "xydata in corrupt in row 1 col 1"},
    {"1\n0 1\n", false, 3, PETSC_ERR_FILE_UNEXPECTED, "xydata in corrupt in row 1 col 2"},
    // tokens that are only partly a number
    {"2\n0n5 1\n1 2\n", true, 2, PETSC_ERR_FILE_UNEXPECTED, "xydata in corrupt in row 1 col 1"},
    {"2\n0 1,5\n1 2\n", false, 2, PETSC_ERR_FILE_UNEXPECTED, "xydata in corrupt in row 1 col 1"},
    {"1\n0.001xyz 1\n", false, 2, PETSC_ERR_FILE_UNEXPECTED, "xydata corrupt in row 1 col 1"},
    // the count: a whole integer in range, alone on its line; a table without it fails
    {"2.5\n0 1\n1 2\n2 3\n", true, 2, PETSC_ERR_FILE_UNEXPECTED, "Data in "},
    {"4294967298\n0 1\n1 2\n", true, 2, PETSC_ERR_FILE_UNEXPECTED, "Data in "},
    {"1e3\n0 1\n", false, 2, PETSC_ERR_FILE_UNEXPECTED, "Data in "},
    {"0 1\n1 2\n", false, 2, PETSC_ERR_FILE_UNEXPECTED, "Data in "},
    {"", true, 2, PETSC_ERR_FILE_UNEXPECTED, "Data in "},
    {"1\n0 1\n", true, 1, PETSC_ERR_ARG_CORRUPT, "col=1 < 2!"},
    {"1\n0 1\n", false, 0, PETSC_ERR_ARG_CORRUPT, "col=0 < 2!"},
  };
  for (const auto &c : cases) {
    TextFile f(c.text);
    PetscReal *t = nullptr;
    std::string msg;
    const PetscErrorCode rc = Quiet(
      [&]() {
        return c.steptable ? read_hstep_file(f.fp, f.name.c_str(), &t, c.col) : readht(f.fp, f.name.c_str(), &t, c.col);
      },
      &msg);
    EXPECT_EQ(rc, c.rc) << c.text;
    EXPECT_EQ(msg.rfind(c.msg, 0), 0u) << c.text << " -> " << msg;
    EXPECT_EQ(t, nullptr);
  }
}

TEST(Tables, ReadxyPicksItsColumns)
{
  // a row continues across lines until its numbers are read; a word stops it
  TextFile f("3\n1 2 3 4\n5 6 x\n7 8 9\n");
  PetscInt n = 0;
  PetscReal *xy = nullptr;
  // Asks for column 3 as x and column 1 as y, so pairs come out in swapped order: the first row
  // gives 3, 1.
  ASSERT_EQ(readxy(f.fp, f.name.c_str(), 3, 1, &n, &xy), 0);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(xy[0], 3.0);
  EXPECT_EQ(xy[1], 1.0);
  EXPECT_EQ(xy[2], -1e300); // the second row has no third number
  EXPECT_EQ(xy[4], 9.0);
  EXPECT_EQ(xy[5], 7.0);
  PetscFree(xy);
  std::string msg;
  // The file has been read to its end by now, yet the complaint is about the column, so the
  // arguments are checked before any reading.
  EXPECT_EQ(Quiet([&]() { return readxy(f.fp, f.name.c_str(), 0, 1, &n, &xy); }, &msg), PETSC_ERR_ARG_CORRUPT);
  EXPECT_EQ(msg, "colx=0 < 1!\n");
}

// ------------------------------------------------------------------ helpers

TEST(VecSetVec, FillsBlocksAndRejectsAnOddSize)
{
  Vec v;
  // Six entries on each process, so the global size grows with the process count while the local
  // size stays fixed.
  VecCreateMPI(PETSC_COMM_WORLD, 6, PETSC_DECIDE, &v);
  const PetscReal val[3] = {1, -2, 3.5};
  ASSERT_EQ(VecSetVec(v, val, 3), 0);
  const PetscScalar *a;
  VecGetArrayRead(v, &a);
  for (int i = 0; i < 6; i++) EXPECT_EQ(a[i], val[i % 3]);
  VecRestoreArrayRead(v, &a);
  std::string msg;
  // The message shows 6 and the remainder 2 of 6 / 4 on any number of processes, so the test is on
  // the local size.
  EXPECT_EQ(Quiet([&]() { return VecSetVec(v, val, 4); }, &msg), PETSC_ERR_ARG_CORRUPT);
  EXPECT_EQ(msg, "vsize=6, dim=4, 2!=0!\n");
  VecDestroy(&v);
}

TEST(PrintMatInfo, ReportsOnlyUnderInfo)
{
  Mat A;
  // Room for one entry per row in the diagonal block and none outside it, exactly what the loop
  // below fills. This is why the report can show 100 % used and 0 unneeded.
  MatCreateAIJ(PETSC_COMM_WORLD, 2, 2, PETSC_DETERMINE, PETSC_DETERMINE, 1, NULL, 0, NULL, &A);
  PetscInt lo, hi;
  MatGetOwnershipRange(A, &lo, &hi);
  for (PetscInt i = lo; i < hi; i++) MatSetValue(A, i, i, 2.0, INSERT_VALUES);
  MatAssemblyBegin(A, MAT_FINAL_ASSEMBLY);
  MatAssemblyEnd(A, MAT_FINAL_ASSEMBLY);
  testing::internal::CaptureStdout();
  ASSERT_EQ(PrintMatInfoAll(A), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  {
    Options o;
    // An option without a value, as a bare flag on the command line. The inner block ends its life
    // before the matrix is destroyed.
    o.Set("-info", nullptr);
    testing::internal::CaptureStdout();
    ASSERT_EQ(PrintMatInfoAll(A), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    if (Rank() == 0) {
      // Two rows per process with one entry each, so the same n is the global row count and the
      // number of nonzeros.
      const int n = 2 * Size();
      EXPECT_NE(out.find("global sum matrix info:\n"), std::string::npos) << out;
      EXPECT_NE(out.find(FormatC("  <0> global rows and columns: %d x %d\n", n, n)), std::string::npos) << out;
      EXPECT_NE(out.find("  <0> local rows and columns: 2 x 2 ("), std::string::npos) << out;
      EXPECT_NE(out.find(FormatC("  <0> nonzeroes allocated: %d (100 %%)  used: %d (100 %%)  unneeded: 0 (0 %%)\n", n, n)),
                std::string::npos)
        << out;
      // The per-process report is expected only with more than one process, as it would repeat the
      // global sum otherwise.
      EXPECT_EQ(out.find("local matrix info:\n") != std::string::npos, Size() > 1) << out;
    }
  }
  MatDestroy(&A);
}
