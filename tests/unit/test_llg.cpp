// LLG right-hand side, Jacobian, preconditioner and integrator on a
// hand-built chain of vertices (two per process) whose field is
// h = H0 + B m, B a hand-made block matrix in place of the exchange term.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

// project headers first: PETSc keeps the MPI C++ bindings out of the SUNDIALS headers
#include "field/field.h"
#include "llg/llg.h"
#include "util/util.h"

#include <cvode/cvode.h>
#include <nvector/nvector_parallel.h>
#include <sundials/sundials_context.h>

namespace {

// ---------------------------------------------------------------- pure per-vertex functions

TEST(LLGRate, KnownCases)
{
  struct Case {
    double alpha;
    bool damp;
    double want[3];
  };
  // m = x, h = z: precession turns m towards +y, damping towards +z
  const double m[3] = {1, 0, 0}, h[3] = {0, 0, 1};
  const Case cases[] = {
    {0.0, false, {0, 1, 0}},
    {0.5, false, {0, 1 / 1.25, 0.5 / 1.25}},
    {-0.5, false, {0, 1 / 1.25, -0.5 / 1.25}},
    {0.3, true, {0, 0, 2}}, // damping only, factor 2 regardless of alpha
  };
  for (const Case &c : cases) {
    double r[3];
    LLGRate(m, h, c.alpha, c.damp, r);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(r[k], c.want[k], 1e-15) << "alpha " << c.alpha << " damp " << c.damp;
  }
}

TEST(LLGRate, KeepsLengthAndLowersEnergy)
{
  PetscRandom rnd;
  ASSERT_EQ(PetscRandomCreate(PETSC_COMM_SELF, &rnd), 0);
  for (int t = 0; t < 50; t++) {
    double m[3], h[3], r[3], n = 0;
    for (int k = 0; k < 3; k++) {
      PetscRandomGetValueReal(rnd, &m[k]);
      PetscRandomGetValueReal(rnd, &h[k]);
      m[k] -= 0.5;
      h[k] = 4 * (h[k] - 0.5);
      n += m[k] * m[k];
    }
    for (int k = 0; k < 3; k++) m[k] /= std::sqrt(n);
    for (double alpha : {0.0, 0.02, 1.0}) {
      LLGRate(m, h, alpha, false, r);
      double mr = m[0] * r[0] + m[1] * r[1] + m[2] * r[2];
      double hr = h[0] * r[0] + h[1] * r[1] + h[2] * r[2]; // -dE/dt
      EXPECT_NEAR(mr, 0.0, 1e-14);
      if (alpha == 0.0) EXPECT_NEAR(hr, 0.0, 1e-13);
      else EXPECT_GE(hr, -1e-14);
    }
  }
  PetscRandomDestroy(&rnd);
}

TEST(LLGRate, LockedVertices)
{
  struct Case {
    double js, alpha;
    bool locked;
  };
  const Case cases[] = {{1.0, 0.1, false}, {0.0, 0.1, true}, {-1.0, 0.1, true},
                        {1.0, 999.0, true}, {1.0, 1500.0, true}, {1.0, 998.9, false}};
  for (const Case &c : cases) {
    PetscReal prop[NP] = {};
    prop[PROP_JS] = c.js;
    prop[PROP_ALPHA] = c.alpha;
    EXPECT_EQ(MaterialLocked(prop), c.locked) << "Js " << c.js << " alpha " << c.alpha;
  }
}

// The analytic block against central differences of the rate, for the
// vertex itself (h depends on m through B) and for a neighbour.
TEST(LLGJacobianBlock, MatchesFiniteDifferences)
{
  const double m[3] = {0.48, -0.6, 0.64}; // unit vector
  const double h0[3] = {0.3, -0.2, 1.1};
  const double B[9] = {-2.0, 0.3, 0.1, 0.2, -1.5, 0.4, -0.1, 0.6, -2.5};
  for (double alpha : {0.0, 0.5, -0.2}) {
    for (bool diag : {true, false}) {
      double J[9];
      double h[3];
      for (int r = 0; r < 3; r++) h[r] = h0[r] + (diag ? B[3 * r] * m[0] + B[3 * r + 1] * m[1] + B[3 * r + 2] * m[2] : 0);
      LLGJacobianBlock(m, h, alpha, B, diag, J);
      const double eps = 1e-6;
      for (int c = 0; c < 3; c++) {
        double rp[3], rm[3];
        for (int s = -1; s <= 1; s += 2) {
          // diag: perturb m_i itself; else perturb the neighbour m_k that enters only through h
          double mp[3] = {m[0], m[1], m[2]}, dk[3] = {0, 0, 0};
          if (diag) mp[c] += s * eps;
          else dk[c] = s * eps;
          double hp[3];
          for (int r = 0; r < 3; r++) {
            const double *mm = diag ? mp : dk;
            hp[r] = (diag ? h0[r] : h[r]) + B[3 * r] * mm[0] + B[3 * r + 1] * mm[1] + B[3 * r + 2] * mm[2];
          }
          LLGRate(mp, hp, alpha, false, s < 0 ? rm : rp);
        }
        for (int r = 0; r < 3; r++)
          EXPECT_NEAR(J[3 * r + c], (rp[r] - rm[r]) / (2 * eps), 1e-8) << "alpha " << alpha << " diag " << diag;
      }
    }
  }
}

// ---------------------------------------------------------------- the distributed chain

const PetscInt kLocal = 2; // vertices per process
Vec H0 = nullptr;          // the constant part of the test field

// h = H0 + B m (B = Ad2E_dMidMk, when set)
PetscErrorCode ChainField(GridData *g)
{
  PetscFunctionBeginUser;
  if (Ad2E_dMidMk) PetscCall(MatMultAdd(Ad2E_dMidMk, g->M, H0, g->VHtot));
  else PetscCall(VecCopy(H0, g->VHtot));
  PetscFunctionReturn(0);
}

PetscErrorCode FailingField(GridData *)
{
  PetscFunctionBeginUser;
  SETERRQ(PETSC_COMM_SELF, PETSC_ERR_CONV_FAILED, "test field fails");
}

struct Chain {
  GridData g{};
  std::vector<PetscInt> l2g, prop, xadj, adj;
  std::vector<PetscReal> proptab;
  SUNContext ctx = nullptr;
  MPI_Comm comm = PETSC_COMM_WORLD;

  // materials: 0 free (alpha), 1 locked (alpha 999)
  void Build(double alpha, bool lockone, bool exchange)
  {
    PetscMPIInt rank, size;
    MPI_Comm_rank(PETSC_COMM_WORLD, &rank);
    MPI_Comm_size(PETSC_COMM_WORLD, &size);
    g.n_vert = kLocal * size;
    g.ln_vert = kLocal;
    g.n_prop = 2;
    g.tscale = MU0 / (GAMMA0 * 1.0);
    g.mode = 0;
    g.time = 0.0;
    snprintf(g.simname, sizeof g.simname, "vortan_llg_unit");
    proptab.assign(2 * NP, 0.0);
    proptab[PROP_JS] = 1.0;
    proptab[PROP_ALPHA] = alpha;
    proptab[NP + PROP_JS] = 1.0;
    proptab[NP + PROP_ALPHA] = 999.0;
    g.proptab = proptab.data();
    PetscInt lo = kLocal * rank;
    l2g.resize(kLocal);
    prop.resize(kLocal);
    for (PetscInt i = 0; i < kLocal; i++) {
      l2g[i] = lo + i;
      prop[i] = (lockone && lo + i == 1) ? 1 : 0;
    }
    g.vertl2g = l2g.data();
    g.vertprop = prop.data();
    // nodal graph of the chain 0-1-2-...
    xadj.assign(1, 0);
    adj.clear();
    for (PetscInt v = 0; v < g.n_vert; v++) {
      if (v > 0) adj.push_back(v - 1);
      if (v + 1 < g.n_vert) adj.push_back(v + 1);
      xadj.push_back((PetscInt)adj.size());
    }
    g.vertxadj = xadj.data();
    g.vertadjncy = adj.data();
    VecCreateMPI(comm, ND * kLocal, ND * g.n_vert, &g.M);
    VecSetBlockSize(g.M, ND);
    VecDuplicate(g.M, &g.VHtot);
    VecDuplicate(g.M, &H0);
    if (exchange) BuildB();
    LLGSetFieldEvaluation(ChainField);
  }

  // Block matrix of the chain. With uniform = true every block is a multiple
  // of the identity and each block row sums to zero (exchange-like: a uniform
  // M feels nothing); otherwise the blocks are arbitrary.
  // A vertex `emptyrow` gets no rows (a material without exchange and anisotropy).
  void BuildB(bool uniform = true, PetscInt emptyrow = -1)
  {
    MatCreateAIJ(comm, ND * kLocal, ND * kLocal, ND * g.n_vert, ND * g.n_vert, 9, nullptr, 6, nullptr, &Ad2E_dMidMk);
    PetscInt lo = l2g[0];
    for (PetscInt i = 0; i < kLocal; i++) {
      PetscInt v = lo + i;
      if (v == emptyrow) continue;
      for (PetscInt k = v - 1; k <= v + 1; k++) {
        if (k < 0 || k >= g.n_vert) continue;
        for (int r = 0; r < 3; r++)
          for (int c = 0; c < 3; c++) {
            double val;
            if (uniform) val = r != c ? 0.0 : (k == v ? -(double)(xadj[v + 1] - xadj[v]) : 1.0) * 0.7;
            else val = 0.1 * (1 + r) - 0.05 * c + 0.01 * (v + 2 * k) + (k == v && r == c ? -1.0 : 0.0);
            MatSetValue(Ad2E_dMidMk, ND * v + r, ND * k + c, val, INSERT_VALUES);
          }
      }
    }
    MatAssemblyBegin(Ad2E_dMidMk, MAT_FINAL_ASSEMBLY);
    MatAssemblyEnd(Ad2E_dMidMk, MAT_FINAL_ASSEMBLY);
  }

  // a non-uniform unit-vector state (`shift` gives another one)
  void SetRandomM(double shift = 0.0)
  {
    PetscScalar *m;
    VecGetArray(g.M, &m);
    for (PetscInt i = 0; i < kLocal; i++) {
      double th = 0.3 + 0.2 * l2g[i] + shift, ph = 1.0 + 0.7 * l2g[i] - 2 * shift;
      m[3 * i] = std::sin(th) * std::cos(ph);
      m[3 * i + 1] = std::sin(th) * std::sin(ph);
      m[3 * i + 2] = std::cos(th);
    }
    VecRestoreArray(g.M, &m);
  }

  void SetH0(double hx, double hy, double hz)
  {
    PetscReal h[3] = {hx, hy, hz};
    PetscScalar *a;
    VecGetArray(H0, &a);
    for (PetscInt i = 0; i < kLocal; i++)
      for (int c = 0; c < 3; c++) a[3 * i + c] = h[c];
    VecRestoreArray(H0, &a);
  }

  N_Vector Wrap(Vec v)
  {
    if (!ctx) SUNContext_Create((void *)&comm, &ctx);
    PetscScalar *a, *keep;
    VecGetArray(v, &a);
    keep = a;
    VecRestoreArray(v, &a);
    return N_VMake_Parallel(comm, ND * kLocal, ND * g.n_vert, keep, ctx);
  }

  ~Chain()
  {
    LLGSetFieldEvaluation(nullptr);
    MatDestroy(&Ad2E_dMidMk);
    VecDestroy(&H0);
    VecDestroy(&g.VHtot);
    // M stays, reachable to the end: the integrator keeps its storage for the run
    static auto *kept = new std::vector<Vec>; // never destroyed, unlike a static vector
    kept->push_back(g.M);
    if (ctx) SUNContext_Free(&ctx);
  }
};

// rate = F(M) by calc_dMdt with M replaced by x
PetscErrorCode Rate(Chain &c, Vec x, Vec rate)
{
  PetscFunctionBeginUser;
  Vec keep = c.g.M;
  c.g.M = x;
  PetscErrorCode ierr = calc_dMdt(&c.g, rate);
  c.g.M = keep;
  PetscCall(ierr);
  PetscFunctionReturn(0);
}

double MaxDiff(Vec a, Vec b)
{
  Vec d;
  VecDuplicate(a, &d);
  VecWAXPY(d, -1.0, b, a);
  PetscReal n;
  VecNorm(d, NORM_INFINITY, &n);
  VecDestroy(&d);
  return n;
}

TEST(LLGChain, RightHandSideCallback)
{
  Chain c;
  c.Build(0.2, true, true);
  c.SetRandomM();
  c.SetH0(0.1, 0.2, 1.0);
  Vec y, ydot, want;
  VecDuplicate(c.g.M, &y);
  VecDuplicate(c.g.M, &ydot);
  VecDuplicate(c.g.M, &want);
  VecCopy(c.g.M, y);
  ASSERT_EQ(Rate(c, y, want), 0);
  PetscScalar *own;
  {
    PetscScalar *tmp;
    VecGetArray(c.g.M, &tmp);
    own = tmp;
    VecRestoreArray(c.g.M, &tmp);
  }

  N_Vector ny = c.Wrap(y), nydot = c.Wrap(ydot);
  VecSet(c.g.M, 7.0); // M's own values must not be read
  EXPECT_EQ(RHSfunction(0.25, ny, nydot, &c.g), 0);
  EXPECT_DOUBLE_EQ(c.g.time, 0.25);
  EXPECT_LT(MaxDiff(ydot, want), 1e-15);
  // the locked vertex (global id 1) does not move
  PetscInt lo;
  VecGetOwnershipRange(ydot, &lo, nullptr);
  if (lo == 0) {
    const PetscScalar *r;
    VecGetArrayRead(ydot, &r);
    for (int k = 3; k < 6; k++) EXPECT_EQ(r[k], 0.0);
    VecRestoreArrayRead(ydot, &r);
  }
  PetscScalar *after;
  VecGetArray(c.g.M, &after);
  EXPECT_EQ(after, own) << "M uses its own storage again";
  EXPECT_EQ(after[0], 7.0);
  VecRestoreArray(c.g.M, &after);

  // a failing field: recoverable code, kept error, arrays reset
  LLGSetFieldEvaluation(FailingField);
  PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
  int rc = RHSfunction(0.5, ny, nydot, &c.g);
  PetscPopErrorHandler();
  EXPECT_GT(rc, 0);
  EXPECT_EQ(LLGCallbackError(), PETSC_ERR_CONV_FAILED);
  EXPECT_EQ(LLGCallbackError(), 0);
  VecGetArray(c.g.M, &after);
  EXPECT_EQ(after, own);
  VecRestoreArray(c.g.M, &after);
  // and the next evaluation works
  LLGSetFieldEvaluation(ChainField);
  VecZeroEntries(ydot);
  EXPECT_EQ(RHSfunction(0.25, ny, nydot, &c.g), 0);
  EXPECT_LT(MaxDiff(ydot, want), 1e-15);

  N_VDestroy(ny);
  N_VDestroy(nydot);
  VecDestroy(&y);
  VecDestroy(&ydot);
  VecDestroy(&want);
  VecDestroy(&c.g.M);
}

TEST(LLGChain, ModeTwoRelaxesWithoutPrecessionBeforeTimeZero)
{
  Chain c;
  c.Build(0.01, false, false);
  c.SetRandomM();
  c.SetH0(0.0, 0.0, 1.0);
  c.g.mode = 2;
  Vec r;
  VecDuplicate(c.g.M, &r);
  for (double t : {-1.0, 0.0}) {
    c.g.time = t;
    ASSERT_EQ(calc_dMdt(&c.g, r), 0);
    const PetscScalar *m, *d;
    VecGetArrayRead(c.g.M, &m);
    VecGetArrayRead(r, &d);
    for (PetscInt i = 0; i < kLocal; i++) {
      double want[3];
      const double hz[3] = {0, 0, 1};
      LLGRate(m + 3 * i, hz, 0.01, t < 0, want);
      for (int k = 0; k < 3; k++) EXPECT_NEAR(d[3 * i + k], want[k], 1e-15);
      // no precession: the azimuthal rate m_x dm_y - m_y dm_x vanishes
      double az = m[3 * i] * d[3 * i + 1] - m[3 * i + 1] * d[3 * i];
      if (t < 0) EXPECT_NEAR(az, 0.0, 1e-15);
      else EXPECT_GT(std::fabs(az), 1e-3);
    }
    VecRestoreArrayRead(r, &d);
    VecRestoreArrayRead(c.g.M, &m);
  }
  VecDestroy(&r);
  VecDestroy(&c.g.M);
}

// Central differences of the right-hand side along v at the current M.
void FiniteDifferenceJv(Chain &c, Vec v, Vec fd)
{
  Vec xp, xm, rp, rm;
  for (Vec *w : {&xp, &xm, &rp, &rm}) VecDuplicate(c.g.M, w);
  const double eps = 1e-6;
  VecWAXPY(xp, eps, v, c.g.M);
  VecWAXPY(xm, -eps, v, c.g.M);
  ASSERT_EQ(Rate(c, xp, rp), 0);
  ASSERT_EQ(Rate(c, xm, rm), 0);
  VecWAXPY(fd, -1.0, rm, rp);
  VecScale(fd, 0.5 / eps);
  for (Vec *w : {&xp, &xm, &rp, &rm}) VecDestroy(w);
}

// A vertex without exchange-anisotropy rows still has its field-dependent
// diagonal block, and every recomputation replaces all of J.
TEST(LLGChain, JacobianOfAVertexWithoutExchangeRows)
{
  Chain c;
  c.Build(0.3, false, false);
  c.BuildB(false, c.g.n_vert - 1);
  c.SetRandomM();
  c.SetH0(0.4, -0.3, 0.9);
  ASSERT_EQ(ChainField(&c.g), 0);
  ASSERT_EQ(Precond_Init(&c.g), 0);
  Vec v, Jv, fd;
  for (Vec *w : {&v, &Jv, &fd}) VecDuplicate(c.g.M, w);
  VecSet(v, 1.0);
  N_Vector ny = c.Wrap(c.g.M), nv = c.Wrap(v), nJv = c.Wrap(Jv);
  for (double shift : {0.0, 0.8}) {
    c.SetRandomM(shift);
    sunbooleantype jcur = SUNFALSE;
    EXPECT_EQ(Precond(0.0, ny, nullptr, SUNFALSE, &jcur, 0.5, &c.g), 0);
    EXPECT_EQ(Jtimes(nv, nJv, 0.0, ny, nullptr, &c.g, nullptr), 0);
    FiniteDifferenceJv(c, v, fd);
    EXPECT_LT(MaxDiff(Jv, fd), 1e-7) << "state " << shift;
  }
  for (N_Vector n : {ny, nv, nJv}) N_VDestroy(n);
  for (Vec *w : {&v, &Jv, &fd}) VecDestroy(w);
  VecDestroy(&c.g.M);
}

// The assembled Jacobian, the preconditioner P = I - gamma J and its solve.
TEST(LLGChain, JacobianAndPreconditioner)
{
  Chain c;
  c.Build(0.3, true, false);
  c.BuildB(false);
  c.SetRandomM();
  c.SetH0(0.1, -0.3, 0.9);
  PetscOptionsSetValue(NULL, "-psolve_ksp_rtol", "1e-12");
  PetscOptionsSetValue(NULL, "-psolve_ksp_atol", "1e-14");
  ASSERT_EQ(ChainField(&c.g), 0);
  ASSERT_EQ(Precond_Init(&c.g), 0);

  Vec v, Jv, fd;
  for (Vec *w : {&v, &Jv, &fd}) VecDuplicate(c.g.M, w);
  PetscScalar *a;
  VecGetArray(v, &a);
  for (PetscInt i = 0; i < ND * kLocal; i++) a[i] = std::sin(1.0 + 3.7 * (i + ND * c.l2g[0]));
  VecRestoreArray(v, &a);
  FiniteDifferenceJv(c, v, fd);

  N_Vector ny = c.Wrap(c.g.M), nv = c.Wrap(v), nJv = c.Wrap(Jv);
  sunbooleantype jcur = SUNFALSE;
  const double gamma1 = 0.37, gamma2 = 1.9;
  EXPECT_EQ(Precond(0.0, ny, nullptr, SUNFALSE, &jcur, gamma1, &c.g), 0);
  EXPECT_TRUE(jcur);
  EXPECT_EQ(Jtimes(nv, nJv, 0.0, ny, nullptr, &c.g, nullptr), 0);
  EXPECT_LT(MaxDiff(Jv, fd), 1e-7) << "J v against finite differences";

  // PSolve: z with z - gamma J z = r
  Vec z, Jz, back;
  for (Vec *w : {&z, &Jz, &back}) VecDuplicate(c.g.M, w);
  N_Vector nz = c.Wrap(z), nJz = c.Wrap(Jz);
  for (int pass = 0; pass < 2; pass++) {
    double gamma = pass ? gamma2 : gamma1;
    if (pass) {
      EXPECT_EQ(Precond(0.0, ny, nullptr, SUNTRUE, &jcur, gamma2, &c.g), 0);
      EXPECT_FALSE(jcur);
    }
    EXPECT_EQ(PSolve(0.0, ny, nullptr, nv, nz, gamma, 0.0, 1, &c.g), 0);
    EXPECT_EQ(Jtimes(nz, nJz, 0.0, ny, nullptr, &c.g, nullptr), 0);
    VecWAXPY(back, -gamma, Jz, z);
    EXPECT_LT(MaxDiff(back, v), 1e-9) << "gamma " << gamma;
  }
  // the locked vertex has no Jacobian rows: P z = r leaves it as it is
  PetscInt lo;
  VecGetOwnershipRange(z, &lo, nullptr);
  if (lo == 0) {
    const PetscScalar *zz, *vv;
    VecGetArrayRead(z, &zz);
    VecGetArrayRead(v, &vv);
    for (int k = 3; k < 6; k++) EXPECT_NEAR(zz[k], vv[k], 1e-12);
    VecRestoreArrayRead(v, &vv);
    VecRestoreArrayRead(z, &zz);
  }
  for (N_Vector n : {ny, nv, nJv, nz, nJz}) N_VDestroy(n);
  for (Vec *w : {&v, &Jv, &fd, &z, &Jz, &back}) VecDestroy(w);
  PetscOptionsClearValue(NULL, "-psolve_ksp_rtol");
  PetscOptionsClearValue(NULL, "-psolve_ksp_atol");
  VecDestroy(&c.g.M);
}

// ---------------------------------------------------------------- the integrator

struct RunCase {
  const char *precon = "1";
  double alpha = 0.1;
  double exch = 0.0;    // scale of the exchange-like coupling (0: none)
  bool uniform = true;  // uniform start (macrospin) or a non-uniform one
  PetscInt mode = 0;
  double t0 = 0.0, tend = 20.0;
  const char *rtol = "1e-9";
};

struct RunResult {
  double maxerr = 0.0; // largest deviation from the macrospin solution
  double maxdE = 0.0;  // largest change of the Zeeman energy -m.h
  double maxdn = 0.0;  // largest deviation of |m| from 1
  double maxaz = 0.0;  // largest change of the azimuth while time < 0
  PVodeStats stats{};
  std::vector<double> mfinal; // final M of this process
};

// Integrates a chain in the field H = z from t0 to tend. A uniform start at
// theta0 from z is a macrospin: the polar angle follows
// tan(theta/2) = tan(theta0/2) exp(-alpha g H t) and the azimuth turns at
// g H, g = 1/(1+alpha^2).
void Integrate(const RunCase &rcase, RunResult *res)
{
  Chain c;
  c.Build(rcase.alpha, false, rcase.exch != 0.0);
  if (rcase.exch != 0.0) MatScale(Ad2E_dMidMk, rcase.exch);
  const double H = 1.0, th0 = 1.0, ph0 = 0.3;
  c.SetH0(0.0, 0.0, H);
  if (rcase.uniform) {
    PetscScalar *a;
    VecGetArray(c.g.M, &a);
    for (PetscInt i = 0; i < ND * kLocal; i++) {
      const double m0[3] = {std::sin(th0) * std::cos(ph0), std::sin(th0) * std::sin(ph0), std::cos(th0)};
      a[i] = m0[i % 3];
    }
    VecRestoreArray(c.g.M, &a);
  } else {
    c.SetRandomM();
  }
  c.g.mode = rcase.mode;
  c.g.time = rcase.t0;
  PetscOptionsSetValue(NULL, "-precon", rcase.precon);
  PetscOptionsSetValue(NULL, "-ts_pvode_rtol", rcase.rtol);
  PetscOptionsSetValue(NULL, "-ts_pvode_atol", rcase.rtol);
  PetscOptionsSetValue(NULL, "-maxorder", "5");
  ASSERT_EQ(ChainField(&c.g), 0);
  ASSERT_EQ(myTSCreatePVode(&c.g), 0);
  std::vector<double> az0(kLocal);
  {
    const PetscScalar *m;
    VecGetArrayRead(c.g.M, &m);
    for (PetscInt i = 0; i < kLocal; i++) az0[i] = std::atan2(m[3 * i + 1], m[3 * i]);
    VecRestoreArrayRead(c.g.M, &m);
  }
  double gp = 1.0 / (1.0 + rcase.alpha * rcase.alpha);
  double mz0 = std::cos(th0);
  while (c.g.time < rcase.tend) {
    ASSERT_EQ(myTSStepPVode(&c.g), 0);
    double t = c.g.time - rcase.t0;
    double th = 2.0 * std::atan(std::tan(th0 / 2) * std::exp(-rcase.alpha * gp * H * t));
    double ph = ph0 + gp * H * t;
    double want[3] = {std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)};
    const PetscScalar *m;
    VecGetArrayRead(c.g.M, &m);
    for (PetscInt i = 0; i < kLocal; i++) {
      const PetscScalar *mi = m + 3 * i;
      for (int k = 0; k < 3; k++) res->maxerr = std::max(res->maxerr, std::fabs(mi[k] - want[k]));
      res->maxdE = std::max(res->maxdE, std::fabs(mi[2] - mz0) * H);
      res->maxdn = std::max(res->maxdn, std::fabs(std::sqrt(mi[0] * mi[0] + mi[1] * mi[1] + mi[2] * mi[2]) - 1.0));
      // the steps next to time 0 see precession within the step
      if (c.g.time < -0.5) res->maxaz = std::max(res->maxaz, std::fabs(std::atan2(mi[1], mi[0]) - az0[i]));
    }
    VecRestoreArrayRead(c.g.M, &m);
  }
  for (double *v : {&res->maxerr, &res->maxdE, &res->maxdn, &res->maxaz})
    MPI_Allreduce(MPI_IN_PLACE, v, 1, MPI_DOUBLE, MPI_MAX, PETSC_COMM_WORLD);
  ASSERT_EQ(PVodeGetStats(&res->stats), 0);
  EXPECT_GT(res->stats.nst, 10);
  if (!strcmp(rcase.precon, "1")) EXPECT_GT(res->stats.npe, 0);
  else EXPECT_EQ(res->stats.npe, 0) << "no Krylov counters with the diagonal solver";
  // the state at tend, by CVODE's interpolation (one-step mode overshoots)
  N_Vector ky = N_VClone(nvu);
  ASSERT_EQ(CVodeGetDky(cvode_mem, rcase.tend, 0, ky), 0);
  res->mfinal.assign(NV_DATA_P(ky), NV_DATA_P(ky) + ND * kLocal);
  N_VDestroy(ky);
  for (const char *o : {"-precon", "-ts_pvode_rtol", "-ts_pvode_atol", "-maxorder"}) PetscOptionsClearValue(NULL, o);
}

// The preconditioner is applied from the left only: a request for the right
// side is refused (recoverably, as every callback failure).
TEST(LLGChain, PreconditionerSolveRefusesRightPreconditioning)
{
  PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
  int rc = PSolve(0.0, nullptr, nullptr, nullptr, nullptr, 1.0, 0.0, 2, nullptr);
  PetscPopErrorHandler();
  EXPECT_GT(rc, 0);
  EXPECT_EQ(LLGCallbackError(), PETSC_ERR_PLIB);
}

TEST(LLGIntegrator, MacrospinFollowsAnalyticSolution)
{
  struct Case {
    const char *precon;
    double alpha;
  };
  const Case cases[] = {{"1", 0.1}, {"0", 0.1}, {"1", 0.0}, {"0", 0.0}, {"5", 0.5}};
  for (const Case &k : cases) {
    RunCase rcase;
    rcase.precon = k.precon;
    rcase.alpha = k.alpha;
    rcase.exch = 1.0; // exchange on: a uniform state does not feel it
    RunResult r;
    Integrate(rcase, &r);
    EXPECT_LT(r.maxerr, 2e-5) << "precon " << k.precon << " alpha " << k.alpha;
    EXPECT_LT(r.maxdn, 1e-5) << "|m| = 1, precon " << k.precon << " alpha " << k.alpha;
    if (k.alpha == 0.0) EXPECT_LT(r.maxdE, 1e-6) << "energy at alpha 0, precon " << k.precon;
  }
}

// A non-uniform chain with strong exchange is stiff: the preconditioned
// Newton-Krylov iteration needs fewer right-hand sides than the diagonal
// solver, and both reach the same state.
TEST(LLGIntegrator, PreconditionerPaysOffWithExchange)
{
  RunCase rcase;
  rcase.uniform = false;
  rcase.exch = 30.0;
  rcase.alpha = 0.5;
  rcase.tend = 2.0;
  rcase.rtol = "1e-7";
  RunResult pre, diag;
  rcase.precon = "1";
  Integrate(rcase, &pre);
  rcase.precon = "0";
  Integrate(rcase, &diag);
  EXPECT_LT(pre.stats.nfe, diag.stats.nfe);
  Print("right-hand sides to t = 2: precon 1: %ld (steps %ld), precon 0: %ld (steps %ld)\n", pre.stats.nfe,
        pre.stats.nst, diag.stats.nfe, diag.stats.nst);
  ASSERT_EQ(pre.mfinal.size(), diag.mfinal.size());
  double d = 0.0;
  for (size_t i = 0; i < pre.mfinal.size(); i++) d = std::max(d, std::fabs(pre.mfinal[i] - diag.mfinal[i]));
  EXPECT_LT(d, 1e-4);
  EXPECT_LT(pre.maxdn, 1e-4);
}

// Mode 2 before time 0 only relaxes: the azimuth of every vertex stays.
TEST(LLGIntegrator, ModeTwoRelaxesWithoutPrecession)
{
  RunCase rcase;
  rcase.mode = 2;
  rcase.t0 = -3.0;
  rcase.tend = 1.0;
  rcase.alpha = 0.02;
  rcase.rtol = "1e-8";
  RunResult r;
  Integrate(rcase, &r);
  EXPECT_LT(r.maxaz, 1e-6);
}

// Sets up a uniform chain (exchange on) with an integrator under `opts`
// (name, value pairs); returns the creation status.
PetscErrorCode CreateWith(Chain &c, std::vector<std::pair<const char *, const char *>> opts)
{
  c.Build(0.1, false, true);
  c.SetH0(0.0, 0.0, 1.0);
  c.SetRandomM();
  for (auto &o : opts) PetscOptionsSetValue(NULL, o.first, o.second);
  ChainField(&c.g);
  PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
  PetscErrorCode rc = myTSCreatePVode(&c.g);
  PetscPopErrorHandler();
  for (auto &o : opts) PetscOptionsClearValue(NULL, o.first);
  return rc;
}

TEST(LLGIntegrator, CreationOptions)
{
  struct Case {
    std::vector<std::pair<const char *, const char *>> opts;
    PetscErrorCode want;
  };
  const Case cases[] = {
    {{{"-ts_pvode_type", "foo"}}, PETSC_ERR_ARG_OUTOFRANGE},
    {{{"-precon", "2"}}, PETSC_ERR_SUP},
    {{{"-ts_pvode_type", "adams"}}, 0},
    {{{"-ts_pvode_type", "adams"}, {"-precon", "0"}}, 0},
    {{{"-ts_dt", "0"}}, 0},                         // initial step = minimum step = 0: CVODE estimates it
    {{{"-mintimestep", "-1"}, {"-ts_dt", "1e-6"}}, 0}, // minimum step := initial step
    {{{"-maxtimestep", "1e6"}, {"-precon", "7"}}, 0}, // maximum step limited to 1000 reduced; diagonal solver
  };
  for (const Case &k : cases) {
    Chain c;
    PetscErrorCode rc = CreateWith(c, k.opts);
    EXPECT_EQ(rc, k.want) << k.opts[0].first << " " << k.opts[0].second;
    if (rc) continue;
    double t0 = c.g.time;
    for (int i = 0; i < 5; i++) ASSERT_EQ(myTSStepPVode(&c.g), 0) << k.opts[0].first << " " << k.opts[0].second;
    EXPECT_GT(c.g.time, t0);
  }
}

// A field that fails inside a step: the step reports the field's error
// class, M keeps the integrator's storage, and after a re-initialisation
// the integration goes on.
TEST(LLGIntegrator, FailingFieldEndsTheStep)
{
  Chain c;
  ASSERT_EQ(CreateWith(c, {}), 0);
  for (int i = 0; i < 3; i++) ASSERT_EQ(myTSStepPVode(&c.g), 0);
  LLGSetFieldEvaluation(FailingField);
  PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
  PetscErrorCode rc = myTSStepPVode(&c.g);
  PetscPopErrorHandler();
  EXPECT_EQ(rc, PETSC_ERR_LIB); // "CVode failed", whatever made the right-hand side fail
  PetscScalar *a, *own;
  VecGetArray(c.g.M, &a);
  own = a;
  VecRestoreArray(c.g.M, &a);
  EXPECT_EQ(own, NV_DATA_P(nvu));
  LLGSetFieldEvaluation(ChainField);
  ASSERT_EQ(PVodeReInit(&c.g), 0);
  double t0 = c.g.time;
  for (int i = 0; i < 3; i++) ASSERT_EQ(myTSStepPVode(&c.g), 0);
  EXPECT_GT(c.g.time, t0);
}

// New tolerances take effect at the re-initialisation.
TEST(LLGIntegrator, ReInitAppliesTheCurrentTolerances)
{
  Chain c;
  ASSERT_EQ(CreateWith(c, {}), 0);
  for (int i = 0; i < 3; i++) ASSERT_EQ(myTSStepPVode(&c.g), 0);
  reltol = 1e-3;
  abstol = 1e-4;
  ASSERT_EQ(PVodeReInit(&c.g), 0);
  ASSERT_EQ(myTSStepPVode(&c.g), 0);
  N_Vector ewt = N_VClone(nvu);
  ASSERT_EQ(CVodeGetErrWeights(cvode_mem, ewt), 0);
  // weights of the last accepted step: 1/(reltol |y| + abstol), |y| <= 1
  for (PetscInt i = 0; i < ND * kLocal; i++) {
    EXPECT_GE(NV_DATA_P(ewt)[i], 1.0 / (1e-3 + 1e-4) * (1 - 1e-12));
    EXPECT_LE(NV_DATA_P(ewt)[i], 1e4 * (1 + 1e-12));
  }
  N_VDestroy(ewt);
  reltol = abstol = 1e-6;
}

std::vector<std::vector<long>> ReadRows(const std::string &name, std::vector<std::string> *header)
{
  std::vector<std::vector<long>> rows;
  std::ifstream f(name);
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("#.", 0) == 0) {
      header->push_back(line);
      continue;
    }
    std::istringstream is(line);
    double t;
    is >> t;
    std::vector<long> row;
    long v;
    while (is >> v) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

TEST(LLGStatsLog, OneRowPerCallCountingFromEachRestart)
{
  Chain c;
  ASSERT_EQ(CreateWith(c, {}), 0);
  PetscMPIInt rank;
  MPI_Comm_rank(PETSC_COMM_WORLD, &rank);
  int pid = (int)getpid();
  MPI_Bcast(&pid, 1, MPI_INT, 0, PETSC_COMM_WORLD);
  snprintf(c.g.simname, sizeof c.g.simname, "/tmp/vortan_llg_unit_%d", pid);
  std::string name = std::string(c.g.simname) + ".log_pvode";
  ASSERT_EQ(WriteLogPVode(&c.g), 0);
  for (int i = 0; i < 5; i++) ASSERT_EQ(myTSStepPVode(&c.g), 0);
  ASSERT_EQ(WriteLogPVode(&c.g), 0);
  for (int i = 0; i < 3; i++) ASSERT_EQ(myTSStepPVode(&c.g), 0);
  ASSERT_EQ(WriteLogPVode(&c.g), 0);
  ASSERT_EQ(PVodeReInit(&c.g), 0);
  ASSERT_EQ(WriteLogPVode(&c.g), 0);
  for (int i = 0; i < 30; i++) ASSERT_EQ(myTSStepPVode(&c.g), 0);
  ASSERT_EQ(WriteLogPVode(&c.g), 0);
  PVodeStats s;
  ASSERT_EQ(PVodeGetStats(&s), 0);
  if (rank != 0) return;

  std::vector<std::string> header;
  auto rows = ReadRows(name, &header);
  remove(name.c_str());
  ASSERT_EQ(header.size(), 4u);
  EXPECT_EQ(header[0].rfind("#.date: ", 0), 0u);
  EXPECT_EQ(header[1], "#.............1:      2:   3:   4:   5:   6:   7:   8:   9:  10:");
  EXPECT_EQ(header[2], "#...........time   nstep   qu  nfe  nni ncfn  nli  npe  nps ncfl");
  EXPECT_EQ(header[3], "#...........(ns)       -    -    -    -    -    -    -    -    -");
  ASSERT_EQ(rows.size(), 5u);
  const long nst[5] = {0, 5, 8, 0, 30};
  for (int r = 0; r < 5; r++) {
    ASSERT_EQ(rows[r].size(), 9u) << "row " << r;
    EXPECT_EQ(rows[r][0], nst[r]) << "row " << r;
    for (int k = 1; k < 9; k++) {
      if (nst[r] == 0) EXPECT_EQ(rows[r][k], 0) << "row " << r << " column " << k + 2;
      else EXPECT_GE(rows[r][k], 0) << "row " << r << " column " << k + 2;
    }
  }
  EXPECT_GT(rows[1][2], 0); // right-hand sides
  EXPECT_GT(rows[1][6], 0); // preconditioner evaluations
  // after the restart the row counts from 0 again
  EXPECT_EQ(rows[4][2], s.nfe);
  EXPECT_EQ(rows[4][5], s.nli);
}

} // namespace
