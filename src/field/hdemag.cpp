// Demagnetising field by the hybrid finite-element / boundary-element method
// (Fredkin and Koehler, IEEE Trans. Magn. 26 (1990) 415): the potential is
// u = u1 + u2 with
//   K u1 = div M               (Neumann problem, floating constant),
//   u2 = -B u1 on the boundary (double layer, B from BMatrix),
//   K u2 = 0 inside            (Dirichlet problem),
// and H = -grad u, averaged to the vertices with weights of a quarter of the
// element volumes. Energy: E = -1/2 sum of the moments times H.
#include <cmath>
#include <string>
#include <vector>

#include "field/field.h"
#include "util/util.h"

#include <petscblaslapack.h>

KSP ksp_Au1 = nullptr, ksp_Au2 = nullptr;

namespace {
constexpr const char *kPath = "field/hdemag";

int doinit = 1;  // cleared once Hdemag_Init has run
int fieldon = 0; // 1 while the term is on

Mat Bmat = nullptr;   // boundary matrix B: u2bnd = B u1bnd
Mat AdivM = nullptr;  // bu1 = AdivM M
Mat Agradu = nullptr; // H = Agradu u
Mat ABu1 = nullptr;   // u1bnd = ABu1 u1 (boundary values)
Mat ABu2 = nullptr;   // bu2 = ABu2 u2bnd (right-hand side of the u2 problem)
Mat Au1 = nullptr;    // stiffness matrix of the u1 problem
Mat Au2 = nullptr;    // stiffness matrix of the u2 problem (unit rows on the boundary)
Vec u1 = nullptr, u2 = nullptr, bu1 = nullptr, bu2 = nullptr, utot = nullptr; // per vertex
Vec u1bnd = nullptr, u2bnd = nullptr;                                         // per boundary vertex

// The product u2bnd = B u1bnd runs on the transpose of this process's rows of
// B, held in the memory of Bmat: each row of B is then contiguous, and the
// product streams B once as dot products, the fastest form of the BLAS
// matrix-vector product on this kind of machine. The product is bound by
// memory bandwidth, so by default the rows are kept in single precision (half
// the bytes per product, widened to double in the product; the rounding of the
// entries, about 1e-7 of u2 on the boundary, lies far below the tolerance of
// the u1 solve that feeds the product), without the exact zeros of flat faces
// (bproduct). "-hdemag_bmat_precision double" keeps B as it was assembled.
bool bsingle = true;          // B held in single precision
Mat Btloc = nullptr;          // double: nb x (local rows), column k is local row k of B
Vec u1all = nullptr;          // u1bnd gathered on every process
Vec u2loc = nullptr;          // local part of u2bnd (array placed for each product)
VecScatter u1gather = nullptr;

// Transposes the m x n column-major array a in place (cycle following), so
// that it holds the n x m column-major transpose.
void TransposeInPlace(PetscScalar *a, size_t m, size_t n)
{
  const size_t len = m * n;
  if (len < 2) return;
  std::vector<bool> done(len, false);
  for (size_t start = 0; start < len; start++) {
    if (done[start]) continue;
    // the entry at k = i + j m belongs at j + i n
    size_t k = start;
    PetscScalar carry = a[k];
    do {
      const size_t i = k % m, j = k / m, to = j + i * n;
      const PetscScalar next = a[to];
      a[to] = carry;
      carry = next;
      done[to] = true;
      k = to;
    } while (k != start);
  }
}

PetscErrorCode ReportSingle(const BSingleStats &st, PetscInt nb)
{
  PetscFunctionBeginUser;
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  PetscCall(SyncPrint("<%i>boundary matrix rows as stored: %g MB\n", (int)rank, st.bytes / 1048576.0));
  PetscCall(SyncFlush());
  double bytes = st.bytes;
  PetscInt rows = st.skiprows;
  PetscCallMPI(MPI_Allreduce(MPI_IN_PLACE, &bytes, 1, MPI_DOUBLE, MPI_SUM, PETSC_COMM_WORLD));
  PetscCallMPI(MPI_Allreduce(MPI_IN_PLACE, &rows, 1, MPIU_INT, MPI_SUM, PETSC_COMM_WORLD));
  PetscCall(Print("Boundary matrix in single precision without the zeros of flat faces: %g MB of %g MB (%i rows on "
                  "%i planes)\n",
                  bytes / 1048576.0, 4.0 * (double)nb * (double)nb / 1048576.0, (int)rows, (int)st.planes));
  PetscFunctionReturn(0);
}

PetscErrorCode ReadBPrecision()
{
  PetscFunctionBeginUser;
  char prec[16];
  PetscCall(OptString("-hdemag_bmat_precision", "single", prec, sizeof prec));
  const std::string p(prec);
  PetscCheck(p == "single" || p == "double", PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE,
             "Unknown precision of the boundary matrix: %s (single or double)\n", prec);
  bsingle = p == "single";
  PetscCall(Print("Boundary matrix stored in %s precision\n", prec));
  PetscFunctionReturn(0);
}

// Turns the rows of Bmat that this process holds into the product's form, in
// Bmat's own memory (rows packed in single precision, or the transposed rows
// in double), and sets up the gathering of u1bnd.
PetscErrorCode BProductInit(GridData *gdata)
{
  PetscFunctionBeginUser;
  PetscInt lrows, nb, lda, rowstart;
  PetscCall(MatGetLocalSize(Bmat, &lrows, NULL));
  PetscCall(MatGetSize(Bmat, &nb, NULL));
  PetscCall(MatGetOwnershipRange(Bmat, &rowstart, NULL));
  PetscCall(MatDenseGetLDA(Bmat, &lda));
  PetscCheck(lda == lrows || lrows == 0, PETSC_COMM_SELF, PETSC_ERR_PLIB, "boundary matrix with leading dimension %i",
             (int)lda);
  PetscScalar *a;
  PetscCall(MatDenseGetArray(Bmat, &a));
  TransposeInPlace(a, (size_t)lrows, (size_t)nb);
  PetscErrorCode ierr = 0;
  BSingleStats st;
  if (bsingle) ierr = BSingleInit(gdata, a, nb, lrows, rowstart, &st);
  else ierr = MatCreateSeqDense(PETSC_COMM_SELF, nb, lrows, a, &Btloc);
  PetscCall(MatDenseRestoreArray(Bmat, &a));
  PetscCall(ierr);
  if (bsingle) PetscCall(ReportSingle(st, nb));
  PetscCall(VecScatterCreateToAll(u1bnd, &u1gather, &u1all));
  PetscCall(VecCreateSeqWithArray(PETSC_COMM_SELF, 1, lrows, NULL, &u2loc));
  PetscFunctionReturn(0);
}

// u2bnd := B u1bnd
PetscErrorCode BProduct()
{
  PetscFunctionBeginUser;
  PetscCall(VecScatterBegin(u1gather, u1bnd, u1all, INSERT_VALUES, SCATTER_FORWARD));
  PetscCall(VecScatterEnd(u1gather, u1bnd, u1all, INSERT_VALUES, SCATTER_FORWARD));
  PetscScalar *y;
  PetscCall(VecGetArray(u2bnd, &y));
  if (bsingle) {
    const PetscScalar *x;
    PetscCall(VecGetArrayRead(u1all, &x));
    PetscErrorCode ierr = BSingleMult(x, y);
    PetscCall(VecRestoreArrayRead(u1all, &x));
    PetscCall(ierr);
  } else {
    PetscCall(VecPlaceArray(u2loc, y));
    PetscCall(MatMultTranspose(Btloc, u1all, u2loc));
    PetscCall(VecResetArray(u2loc));
  }
  PetscCall(VecRestoreArray(u2bnd, &y));
  PetscFunctionReturn(0);
}

// Initial guess of the u1 solve from the last solutions. u1 is linear in its
// right-hand side, so where the new right-hand side b lies close to the span of
// the last ones (the integrator's predictor is a combination of its last
// states), the same combination of their solutions leaves only the remainder
// to the iteration: b - b_0 is fitted by least squares with the differences
// b_i - b_0 and u1 := u_0 + sum c_i (u_i - u_0). "-hdemag_u1_guess 0" starts
// from the previous solution alone.
struct U1Guess {
  static constexpr PetscInt kMax = 20; // largest depth (the option's range)
  PetscInt depth = 0;          // solutions kept (0: none, the previous solution serves)
  // plain arrays of handles: they stay reachable to the end like the other
  // objects of this module (a std::vector would drop them at exit)
  Vec b[kMax] = {}, u[kMax] = {}; // ring of right-hand sides and solutions, newest at head
  PetscInt count = 0, head = 0;
  Vec d = nullptr;             // scratch: b - b_0
  Vec db[kMax] = {};           // scratch: b_i - b_0

  PetscErrorCode Init(PetscInt k, Vec like)
  {
    PetscFunctionBeginUser;
    PetscCall(Destroy());
    depth = PetscMin(k, kMax);
    if (depth < 2) PetscFunctionReturn(0);
    for (PetscInt i = 0; i < depth; i++) {
      PetscCall(VecDuplicate(like, &b[i]));
      PetscCall(VecDuplicate(like, &u[i]));
    }
    for (PetscInt i = 0; i + 1 < depth; i++) PetscCall(VecDuplicate(like, &db[i]));
    PetscCall(VecDuplicate(like, &d));
    PetscFunctionReturn(0);
  }
  PetscErrorCode Destroy()
  {
    PetscFunctionBeginUser;
    for (PetscInt i = 0; i < kMax; i++) {
      PetscCall(VecDestroy(&b[i]));
      PetscCall(VecDestroy(&u[i]));
      PetscCall(VecDestroy(&db[i]));
    }
    PetscCall(VecDestroy(&d));
    count = head = 0;
    PetscFunctionReturn(0);
  }
  Vec At(const Vec *ring, PetscInt i) const { return ring[(head + depth - i) % depth]; } // i = 0: newest
  // records the solution x of the right-hand side rhs
  PetscErrorCode Push(Vec rhs, Vec x)
  {
    PetscFunctionBeginUser;
    if (depth < 2) PetscFunctionReturn(0);
    head = (head + 1) % depth;
    PetscCall(VecCopy(rhs, b[head]));
    PetscCall(VecCopy(x, u[head]));
    count = PetscMin(count + 1, depth);
    PetscFunctionReturn(0);
  }
  // x := the guess for rhs; *moved tells whether x was changed. A change of
  // the right-hand side within rtol of it leaves x alone: the solve then needs
  // no iteration and the field of the last evaluation stands.
  PetscErrorCode Apply(Vec rhs, Vec x, PetscReal rtol, bool *moved)
  {
    PetscFunctionBeginUser;
    *moved = false;
    if (depth < 2 || count < 2) PetscFunctionReturn(0);
    const PetscInt n = count - 1;
    PetscCall(VecWAXPY(d, -1.0, At(b, 0), rhs));
    for (PetscInt i = 0; i < n; i++) PetscCall(VecWAXPY(db[i], -1.0, At(b, 0), At(b, i + 1)));
    // Gram matrix, right side and the two norms in one reduction
    std::vector<PetscScalar> g((size_t)(n * (n + 1)));
    PetscScalar dd, rr;
    for (PetscInt i = 0; i < n; i++) PetscCall(VecMDotBegin(db[i], n, db, g.data() + i * n));
    PetscCall(VecMDotBegin(d, n, db, g.data() + n * n));
    PetscCall(VecDotBegin(d, d, &dd));
    PetscCall(VecDotBegin(rhs, rhs, &rr));
    PetscCall(PetscCommSplitReductionBegin(PetscObjectComm((PetscObject)d)));
    for (PetscInt i = 0; i < n; i++) PetscCall(VecMDotEnd(db[i], n, db, g.data() + i * n));
    PetscCall(VecMDotEnd(d, n, db, g.data() + n * n));
    PetscCall(VecDotEnd(d, d, &dd));
    PetscCall(VecDotEnd(rhs, rhs, &rr));
    if (dd <= rtol * rtol * rr) PetscFunctionReturn(0);
    std::vector<PetscReal> c((size_t)n);
    if (!LeastSquares(n, g.data(), g.data() + n * n, c.data())) PetscFunctionReturn(0);
    // x := u_0 + sum c_i (u_i - u_0)
    PetscScalar c0 = 1.0;
    for (PetscReal ci : c) c0 -= ci;
    PetscCall(VecCopy(At(u, 0), x));
    PetscCall(VecScale(x, c0));
    for (PetscInt i = 0; i < n; i++) PetscCall(VecAXPY(x, c[(size_t)i], At(u, i + 1)));
    *moved = true;
    PetscFunctionReturn(0);
  }
  // c := pseudo-inverse of the symmetric n x n matrix G times r, directions
  // of G below 1e-10 of its largest eigenvalue left out; false when G is zero
  static bool LeastSquares(PetscInt n, const PetscScalar *G, const PetscScalar *r, PetscReal *c)
  {
    PetscBLASInt bn = (PetscBLASInt)n, lwork = 64, info = 0;
    std::vector<PetscScalar> a(G, G + n * n), w((size_t)n), work((size_t)lwork);
    LAPACKsyev_("V", "U", &bn, a.data(), &bn, w.data(), work.data(), &lwork, &info);
    if (info != 0 || !(w[(size_t)n - 1] > 0.0)) return false;
    for (PetscInt i = 0; i < n; i++) c[i] = 0.0;
    for (PetscInt k = 0; k < n; k++) {
      if (w[(size_t)k] < 1e-10 * w[(size_t)n - 1]) continue;
      PetscScalar p = 0.0;
      for (PetscInt i = 0; i < n; i++) p += a[(size_t)(k * n + i)] * r[i];
      p /= w[(size_t)k];
      for (PetscInt i = 0; i < n; i++) c[i] += p * a[(size_t)(k * n + i)];
    }
    for (PetscInt i = 0; i < n; i++)
      if (!std::isfinite(c[i])) return false;
    return true;
  }
};
U1Guess u1guess;

// Releases what an earlier initialisation built (nothing in a normal run).
PetscErrorCode DestroyState()
{
  PetscFunctionBeginUser;
  for (Mat *A : {&Btloc, &Bmat, &AdivM, &Agradu, &ABu1, &ABu2, &Au1, &Au2}) PetscCall(MatDestroy(A));
  for (Vec *v : {&u1, &u2, &bu1, &bu2, &utot, &u1bnd, &u2bnd, &u1all, &u2loc}) PetscCall(VecDestroy(v));
  PetscCall(VecScatterDestroy(&u1gather));
  PetscCall(u1guess.Destroy());
  BSingleDestroy();
  PetscCall(KSPDestroy(&ksp_Au1));
  PetscCall(KSPDestroy(&ksp_Au2));
  fieldon = 0;
  PetscFunctionReturn(0);
}

PetscErrorCode CreateAIJ(PetscInt m, PetscInt n, PetscInt M, PetscInt N, const PetscInt *d_nnz,
                         const PetscInt *o_nnz, Mat *A)
{
  PetscFunctionBeginUser;
  PetscCall(MatCreate(PETSC_COMM_WORLD, A));
  PetscCall(MatSetSizes(*A, m, n, M, N));
  PetscCall(MatSetType(*A, MATAIJ));
  PetscCall(MatSetFromOptions(*A));
  PetscCall(MatXAIJSetPreallocation(*A, 1, d_nnz, o_nnz, NULL, NULL));
  PetscFunctionReturn(0);
}

PetscErrorCode Assemble(Mat A, const char *line)
{
  PetscFunctionBeginUser;
  PetscCall(Print("%s", line));
  PetscCall(MatAssemblyBegin(A, MAT_FINAL_ASSEMBLY));
  PetscCall(MatAssemblyEnd(A, MAT_FINAL_ASSEMBLY));
  PetscCall(PrintMatInfoAll(A));
  PetscFunctionReturn(0);
}

// The factor shift is set by -..._pc_factor_shift_type in this PETSc; an old
// boolean key "<key>_positive_definite" given by the user is carried over.
PetscErrorCode MapShiftKey(const std::string &key)
{
  PetscFunctionBeginUser;
  const std::string old = key + "_positive_definite", now = key + "_type";
  PetscBool oldset, nowset, on = PETSC_TRUE;
  PetscCall(PetscOptionsHasName(NULL, NULL, old.c_str(), &oldset));
  if (oldset) {
    PetscCall(PetscOptionsGetBool(NULL, NULL, old.c_str(), &on, NULL));
    PetscCall(PetscOptionsHasName(NULL, NULL, now.c_str(), &nowset));
    if (!nowset) PetscCall(PetscOptionsSetValue(NULL, now.c_str(), on ? "positive_definite" : "none"));
    PetscCall(PetscOptionsClearValue(NULL, old.c_str()));
  }
  PetscFunctionReturn(0);
}

// Writes the solver defaults of one of the two problems (i = 1, 2) where the
// user gave none.
PetscErrorCode WriteSolverDefaults(int i, PetscMPIInt size)
{
  PetscFunctionBeginUser;
  const std::string p = FormatC("-hdemag_u%i_", i);
  PetscCall(MapShiftKey(p + "pc_factor_shift"));
  PetscCall(MapShiftKey(p + "sub_pc_factor_shift"));
  PetscCall(OptDefault((p + "ksp_type").c_str(), "cg"));
  if (size == 1) {
    PetscCall(OptDefault((p + "pc_type").c_str(), "icc"));
    PetscCall(OptDefault((p + "pc_factor_shift_type").c_str(), "positive_definite"));
  } else {
    // incomplete Cholesky exists for sequential matrices only: one block per process
    PetscCall(OptDefault((p + "pc_type").c_str(), "bjacobi"));
    PetscCall(OptDefault((p + "sub_pc_type").c_str(), "icc"));
    PetscCall(OptDefault((p + "sub_pc_factor_shift_type").c_str(), "positive_definite"));
  }
  PetscFunctionReturn(0);
}

// Timing line of one evaluation step; restarts the step clock.
PetscErrorCode StepLine(PetscBool profile, const char *step, PetscLogDouble *t0)
{
  PetscFunctionBeginUser;
  PetscLogDouble t1;
  PetscCall(WallTime(&t1));
  if (profile) PetscCall(Print(" timing: %s - %s - took %g s\n", "Hdemag", step, (double)(t1 - *t0)));
  else PetscCall(Info(" timing: %s - %s - took %g s\n", "Hdemag", step, (double)(t1 - *t0)));
  *t0 = t1;
  PetscFunctionReturn(0);
}

// Preallocation counts of the six matrices, per local row and split by
// whether the column belongs to this process's column block.
struct Counts {
  std::vector<PetscInt> d, o;
  explicit Counts(PetscInt n) : d((size_t)n, 0), o((size_t)n, 0) {}
};
} // namespace

PetscErrorCode Hdemag_Init(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "Hdemag_Init"));
  PetscCall(DestroyState());
  gdata->VHdemag = nullptr;

  PetscInt demag;
  PetscCall(OptInt("-demag", 1, &demag));
  if (demag == 0) {
    PetscCall(Print("Hdemag off\n"));
    doinit = 0;
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }
  PetscCall(Print("Hdemag on\n"));
  PetscCall(Print("No Dirichlet BC for u1 (floating)\n"));

  PetscMPIInt rank, size;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));
  const PetscInt n_vert = gdata->n_vert, ln_vert = gdata->ln_vert, nb = gdata->n_vert_bnd;
  const PetscInt *g2b = gdata->vertbndg2bnd;
  PetscInt bstart, lbnd;
  PetscCall(BMatrixRows(nb, &bstart, &lbnd));
  const PetscInt bend = bstart + lbnd;

  PetscCall(Print("Calculating sparsity pattern for matrix preallocation\n"));
  PetscInt estart, eend;
  PetscCall(VecGetOwnershipRange(gdata->elevol, &estart, &eend));
  PetscCall(SyncPrint("<%i>element ownership: %i - %i\n", (int)rank, (int)estart, (int)(eend - 1)));
  PetscCall(SyncFlush());

  PetscCall(VecCreate(PETSC_COMM_WORLD, &utot));
  PetscCall(VecSetSizes(utot, ln_vert, n_vert));
  PetscCall(VecSetFromOptions(utot));
  PetscCall(VecSet(utot, 0.0));

  // vertex ownership from the layout of M
  PetscInt vstart, vend;
  PetscCall(VecGetOwnershipRange(gdata->M, &vstart, &vend));
  vstart /= ND;
  vend /= ND;
  PetscCheck(vend - vstart == ln_vert, PETSC_COMM_SELF, PETSC_ERR_PLIB, "vlocsize==gdata->ln_vert");
  auto own = [&](PetscInt v) { return v >= vstart && v < vend; };
  auto ownb = [&](PetscInt b) { return b >= bstart && b < bend; };

  for (PetscInt v = 0; v < n_vert; v++)
    PetscCheck(g2b[v] < nb, PETSC_COMM_SELF, PETSC_ERR_PLIB, "gdata->vertbndg2bnd[j]<gdata->n_vert_bnd");
  std::vector<PetscInt> bnd2g((size_t)nb, -1);
  for (PetscInt v = 0; v < n_vert; v++)
    if (g2b[v] >= 0) bnd2g[(size_t)g2b[v]] = v;

  Counts cu1(ln_vert), cu2(ln_vert), cbu2(ln_vert), cdiv(ln_vert), cgrad(ND * ln_vert), cbu1(lbnd);
  for (PetscInt i = 0; i < ln_vert; i++) {
    const PetscInt v = vstart + i;
    PetscCheck(v < n_vert, PETSC_COMM_SELF, PETSC_ERR_PLIB, "i2<n_vert");
    const bool vb = g2b[v] >= 0;
    PetscInt dv = 1, ov = 0, di = 1, oi = 0, db = 0, ob = 0;
    if (vb) (ownb(g2b[v]) ? db : ob)++; // the boundary condition entry (v, b(v))
    for (PetscInt k = gdata->vertxadj[v]; k < gdata->vertxadj[v + 1]; k++) {
      const PetscInt l = gdata->vertadjncy[k];
      PetscCheck(l >= 0 && l < n_vert, PETSC_COMM_SELF, PETSC_ERR_PLIB, "t_w[l]<n_vert");
      (own(l) ? dv : ov)++;
      if (g2b[l] < 0) (own(l) ? di : oi)++;
      else if (!vb) (ownb(g2b[l]) ? db : ob)++;
    }
    cu1.d[i] = dv;
    cu1.o[i] = ov;
    cu2.d[i] = vb ? 1 : di; // a boundary row of Au2 holds its unit diagonal only
    cu2.o[i] = vb ? 0 : oi;
    cbu2.d[i] = db;
    cbu2.o[i] = ob;
    cdiv.d[i] = ND * dv;
    cdiv.o[i] = ND * ov;
    for (int c = 0; c < ND; c++) {
      cgrad.d[ND * i + c] = dv;
      cgrad.o[ND * i + c] = ov;
    }
  }
  for (PetscInt i = 0; i < lbnd; i++) {
    const PetscInt r = bnd2g[(size_t)(bstart + i)];
    PetscCheck(r >= 0, PETSC_COMM_SELF, PETSC_ERR_PLIB, "no vertex has boundary index %i", (int)(bstart + i));
    (own(r) ? cbu1.d[i] : cbu1.o[i]) = 1;
  }

  PetscCall(CreateAIJ(ln_vert, ln_vert, n_vert, n_vert, cu1.d.data(), cu1.o.data(), &Au1));
  PetscCall(CreateAIJ(lbnd, ln_vert, nb, n_vert, cbu1.d.data(), cbu1.o.data(), &ABu1));
  PetscCall(CreateAIJ(ln_vert, ln_vert, n_vert, n_vert, cu2.d.data(), cu2.o.data(), &Au2));
  PetscCall(CreateAIJ(ln_vert, lbnd, n_vert, nb, cbu2.d.data(), cbu2.o.data(), &ABu2));
  PetscCall(CreateAIJ(ln_vert, ND * ln_vert, n_vert, ND * n_vert, cdiv.d.data(), cdiv.o.data(), &AdivM));
  PetscCall(CreateAIJ(ND * ln_vert, ln_vert, ND * n_vert, n_vert, cgrad.d.data(), cgrad.o.data(), &Agradu));

  // Magnetic volume of each vertex (a quarter of each of its magnetic elements), known
  // for every vertex on every process: a vertex of magnetic elements takes the mean
  // gradient of those elements only. The normal component of H jumps where M ends, so
  // averaging over a non-magnetic neighbour would mix the field outside the magnet into
  // the field acting on its surface moments.
  const PetscScalar *vol;
  Vec wmag, wall;
  VecScatter toall;
  PetscCall(VecDuplicate(utot, &wmag));
  PetscCall(VecSet(wmag, 0.0));
  OrderedAdd owmag;
  PetscCall(owmag.Begin(wmag));
  PetscCall(VecGetArrayRead(gdata->elevol, &vol));
  for (PetscInt e = 0; e < gdata->ln_ele; e++) {
    if (!(gdata->proptab[NP * gdata->eleprop[e] + PROP_JS] > 0)) continue;
    for (int j = 0; j < NV; j++) PetscCall(owmag.Add(gdata->elevert[NV * e + j], vol[e] / 4.0));
  }
  PetscCall(VecRestoreArrayRead(gdata->elevol, &vol));
  PetscCall(owmag.End());
  PetscCall(VecAssemblyBegin(wmag));
  PetscCall(VecAssemblyEnd(wmag));
  PetscCall(VecScatterCreateToAll(wmag, &toall, &wall));
  PetscCall(VecScatterBegin(toall, wmag, wall, INSERT_VALUES, SCATTER_FORWARD));
  PetscCall(VecScatterEnd(toall, wmag, wall, INSERT_VALUES, SCATTER_FORWARD));
  PetscCall(VecScatterDestroy(&toall));
  const PetscScalar *wa;
  PetscCall(VecGetArrayRead(wall, &wa));

  PetscCall(Print("Calculating stiffness matrices...\n"));
  // entries for other processes' rows are summed in a fixed order (repeatable runs)
  OrderedAdd oAu1, oAu2, oABu2, oAdivM, oAgradu;
  PetscCall(oAu1.Begin(Au1));
  PetscCall(oAu2.Begin(Au2));
  PetscCall(oABu2.Begin(ABu2));
  PetscCall(oAdivM.Begin(AdivM));
  PetscCall(oAgradu.Begin(Agradu));
  PetscCall(VecGetArrayRead(gdata->elevol, &vol));
  for (PetscInt e = 0; e < gdata->ln_ele; e++) {
    PetscCall(ProgressBar(e, gdata->ln_ele, 10));
    const PetscInt *tw = gdata->elevert + NV * e;
    for (int j = 0; j < NV; j++)
      PetscCheck(tw[j] >= 0 && tw[j] < n_vert, PETSC_COMM_SELF, PETSC_ERR_PLIB, "t_w[j]<n_vert");
    const PetscReal V = vol[e];
    const PetscReal js = gdata->proptab[NP * gdata->eleprop[e] + PROP_JS];
    double D[NV][ND];
    PetscCall(tetgrad(gdata->vertxyz + ND * tw[0], gdata->vertxyz + ND * tw[1], gdata->vertxyz + ND * tw[2],
                      gdata->vertxyz + ND * tw[3], D));
    for (int l = 0; l < NV; l++) {
      const PetscInt vl = tw[l], bl = g2b[vl];
      for (int j = 0; j < NV; j++) {
        const PetscInt vj = tw[j];
        const PetscReal a = -V * (D[j][0] * D[l][0] + D[j][1] * D[l][1] + D[j][2] * D[l][2]);
        if (!(std::fabs(a) > D_EPS)) continue;
        PetscCall(oAu1.Add(vj, vl, a));
        if (g2b[vj] < 0 && bl < 0) PetscCall(oAu2.Add(vj, vl, a));
        if (g2b[vj] < 0 && bl >= 0) PetscCall(oABu2.Add(vj, bl, -a));
      }
    }
    for (int l = 0; l < NV; l++) {
      for (int c = 0; c < ND; c++) {
        const PetscReal g = V / 4.0 * D[l][c];
        if (!(std::fabs(g) > D_EPS)) continue;
        for (int j = 0; j < NV; j++) {
          if (js > 0 || wa[tw[j]] == 0) PetscCall(oAgradu.Add(ND * tw[j] + c, tw[l], g));
          if (js > 0) PetscCall(oAdivM.Add(tw[l], ND * tw[j] + c, js * g));
        }
      }
    }
  }
  PetscCall(VecRestoreArrayRead(gdata->elevol, &vol));
  PetscCall(VecRestoreArrayRead(wall, &wa));
  PetscCall(VecDestroy(&wall));
  PetscCall(ProgressBar(1, 1, 10));
  PetscLogDouble now;
  PetscCall(WallTime(&now));
  PetscCall(Print("stiffness matrix calculation took %g s = %g min\n", (double)(now - tr.t0),
                  (double)(now - tr.t0) / 60.0));

  // boundary conditions: unit rows of Au2, -u2bnd as right-hand side there
  if (rank == 0) {
    for (PetscInt r = 0; r < n_vert; r++) {
      const PetscInt b = g2b[r];
      if (b < 0) continue;
      PetscCall(oAu2.Add(r, r, -1.0));
      PetscCall(oABu2.Add(r, b, -1.0));
      PetscCall(MatSetValue(ABu1, b, r, 1.0, INSERT_VALUES));
    }
  }
  for (OrderedAdd *o : {&oAu1, &oAu2, &oABu2, &oAdivM, &oAgradu}) PetscCall(o->End());

  PetscCall(Assemble(Au1, "Au1 matrix assembly complete\n"));
  PetscCall(Assemble(Au2, "Au2 matrix assembly complete\n"));
  PetscCall(Assemble(AdivM, "AdivM matrix assembly complete\n"));
  PetscCall(Assemble(Agradu, "Agradu matrix assembly complete\n"));
  PetscCall(Assemble(ABu1, "ABu1 matrix assembly complete\n"));
  PetscCall(Assemble(ABu2, "ABu2 matrix assembly complete\n"));

  // rows of Agradu divided by the volume of the elements they sum: the magnetic volume of
  // the vertex, or its whole volume where it has no magnetic element (0 where that is 0)
  {
    Vec s;
    PetscScalar *sa;
    const PetscScalar *vv, *wm;
    PetscCall(VecDuplicate(gdata->M, &s));
    PetscCall(VecGetArray(s, &sa));
    PetscCall(VecGetArrayRead(gdata->vertvol, &vv));
    PetscCall(VecGetArrayRead(wmag, &wm));
    for (PetscInt i = 0; i < ln_vert; i++)
      for (int c = 0; c < ND; c++) sa[ND * i + c] = wm[i] != 0 ? wm[i] : vv[i];
    PetscCall(VecRestoreArrayRead(wmag, &wm));
    PetscCall(VecRestoreArrayRead(gdata->vertvol, &vv));
    PetscCall(VecRestoreArray(s, &sa));
    PetscCall(VecReciprocal(s));
    PetscCall(MatDiagonalScale(Agradu, s, NULL));
    PetscCall(VecDestroy(&s));
  }
  PetscCall(VecDestroy(&wmag));
  PetscCall(MatScale(Au1, -1.0));
  PetscCall(MatScale(AdivM, -1.0));
  PetscCall(MatScale(Au2, -1.0));
  for (Mat A : {Au1, Au2}) {
    PetscCall(MatSetOption(A, MAT_SYMMETRIC, PETSC_TRUE));
    PetscCall(MatSetOption(A, MAT_SYMMETRY_ETERNAL, PETSC_TRUE));
  }

  for (Vec *v : {&u1, &u2, &bu1, &bu2}) {
    PetscCall(VecDuplicate(utot, v));
    PetscCall(VecSet(*v, 0.0));
  }
  PetscCall(VecCreate(PETSC_COMM_WORLD, &u1bnd));
  PetscCall(VecSetSizes(u1bnd, lbnd, nb));
  PetscCall(VecSetFromOptions(u1bnd));
  PetscCall(VecSet(u1bnd, 0.0));
  PetscCall(VecDuplicate(u1bnd, &u2bnd));
  PetscCall(VecSet(u2bnd, 0.0));

  PetscCall(KSPCreate(PETSC_COMM_WORLD, &ksp_Au1));
  PetscCall(KSPSetOperators(ksp_Au1, Au1, Au1));
  PetscCall(KSPSetReusePreconditioner(ksp_Au1, PETSC_TRUE));
  PetscCall(KSPCreate(PETSC_COMM_WORLD, &ksp_Au2));
  PetscCall(KSPSetOperators(ksp_Au2, Au2, Au2));
  PetscCall(KSPSetReusePreconditioner(ksp_Au2, PETSC_TRUE));

  PetscBool oldkeys;
  PetscCall(OptHas("-ksp_type", &oldkeys));
  if (oldkeys) {
    PetscCall(Print("Warning: Options '-ksp_*' are deprecated! Please use -hdemag_u{1,2}_ksp_* instead!\n"));
    PetscCall(MapShiftKey("-pc_factor_shift"));
    PetscCall(MapShiftKey("-sub_pc_factor_shift"));
    PetscCall(KSPSetFromOptions(ksp_Au1));
    PetscCall(KSPSetFromOptions(ksp_Au2));
  } else {
    PetscCall(WriteSolverDefaults(1, size));
    PetscCall(WriteSolverDefaults(2, size));
  }
  PetscCall(KSPSetOptionsPrefix(ksp_Au1, "hdemag_u1_"));
  PetscCall(KSPSetFromOptions(ksp_Au1));
  PetscCall(KSPSetOptionsPrefix(ksp_Au2, "hdemag_u2_"));
  PetscCall(KSPSetFromOptions(ksp_Au2));

  PetscBool rtol2;
  PetscCall(OptHas("-hdemag_u2_ksp_rtol", &rtol2));
  if (!rtol2) {
    // the boundary values of u2 need a tighter solve than u1
    PetscCall(Print("Adjusting tolerances for ksp_Au2\n"));
    PetscReal rtol, abstol, dtol;
    PetscInt maxits;
    PetscCall(KSPGetTolerances(ksp_Au1, &rtol, &abstol, &dtol, &maxits));
    PetscCall(KSPSetTolerances(ksp_Au2, rtol * 0.001, abstol, dtol, maxits));
  }

  PetscCall(KSPSetInitialGuessNonzero(ksp_Au1, PETSC_TRUE));
  PetscInt guess;
  PetscCall(OptInt("-hdemag_u1_guess", 3, &guess, nullptr, OptBetween(0, 20)));
  PetscCall(u1guess.Init(guess, u1));
  PetscCall(KSPSetInitialGuessNonzero(ksp_Au2, PETSC_TRUE));
  PetscCall(KSPSetUp(ksp_Au1));
  PetscCall(KSPSetUp(ksp_Au2));
  PetscCall(Print("KSP for A*u1=divM:\n"));
  PetscCall(KSPView(ksp_Au1, PETSC_VIEWER_STDOUT_WORLD));
  PetscCall(Print("KSP for Au2*u2=u2bnd:\n"));
  PetscCall(KSPView(ksp_Au2, PETSC_VIEWER_STDOUT_WORLD));

  PetscCall(VecDuplicate(gdata->M, &gdata->VHdemag));
  PetscCall(VecSet(gdata->VHdemag, 0.0));
  PetscCall(ReadBPrecision());
  PetscCall(BMatrix(gdata, &Bmat));
  PetscCall(BProductInit(gdata));

  fieldon = 1;
  doinit = 0;
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

// VHdemag := demagnetising field of the current M (reduced, units of hscale);
// H += VHdemag.
PetscErrorCode Hdemag(GridData *gdata, Vec H)
{
  PetscFunctionBeginUser;
  if (doinit) {
    PetscCall(Hdemag_Init(gdata));
    doinit = 0;
  }
  // the timing line and the log event leave the initialisation out
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "Hdemag"));
  if (!fieldon) {
    PetscCall(StepEndInfo(&tr));
    PetscFunctionReturn(0);
  }
  const PetscReal tns = gdata->time * gdata->tscale * 1e9;
  PetscLogDouble ts = tr.t0;

  static const LogEvent evdiv("HdemagDivM"), evu1("HdemagU1"), evbu1("HdemagBu1"), evu2("HdemagU2"),
    evgrad("HdemagGradU");

  // bu1 := div M
  PetscCall(evdiv.Begin());
  PetscCall(MatMult(AdivM, gdata->M, bu1));
  PetscCall(evdiv.End());
  const PetscBool profile = OptProfile();
  PetscCall(StepLine(profile, "div(M)", &ts));

  bool moved = false;
  PetscReal rtol1;
  PetscCall(KSPGetTolerances(ksp_Au1, &rtol1, NULL, NULL, NULL));
  PetscCall(u1guess.Apply(bu1, u1, rtol1, &moved));

  // keep the floating constant of u1 bounded
  PetscInt ustart, uend;
  PetscCall(VecGetOwnershipRange(u1, &ustart, &uend));
  PetscScalar first = 0.0;
  if (ustart == 0 && uend > 0) {
    const PetscScalar *ua;
    PetscCall(VecGetArrayRead(u1, &ua));
    first = ua[0];
    PetscCall(VecRestoreArrayRead(u1, &ua));
  }
  PetscCallMPI(MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPIU_SCALAR, MPIU_SUM, PETSC_COMM_WORLD));
  const PetscScalar shift = -first;
  if (std::fabs(shift) > 1e6) {
    PetscCall(VecShift(u1, shift));
    PetscCall(Print("u1 shifted by %g\n", (double)shift));
  }

  // Poisson problem for u1
  PetscInt its;
  KSPConvergedReason reason;
  PetscReal rnorm;
  PetscCall(evu1.Begin());
  PetscCall(KSPSolve(ksp_Au1, bu1, u1));
  PetscCall(evu1.End());
  PetscCall(KSPGetIterationNumber(ksp_Au1, &its));
  PetscCall(KSPGetConvergedReason(ksp_Au1, &reason));
  PetscCall(KSPGetResidualNorm(ksp_Au1, &rnorm));
  PetscCall(Info("Au1*u1=divM: %i its, reason: %i\n", (int)its, (int)reason));
  PetscCheck(reason >= 0, PETSC_COMM_WORLD, PETSC_ERR_CONV_FAILED, "%s",
             FormatC("Warning: Au1*u1=divM: KSP did not converge at t=%g ns - reason: %i, rnorm: %g\n", (double)tns,
                     (int)reason, (double)rnorm)
               .c_str());
  PetscCall(StepLine(profile, "u1", &ts));
  if (its > 0 || moved) PetscCall(u1guess.Push(bu1, u1));

  if (its == 0 && !moved) {
    // u1 already met the tolerance: the field of the last evaluation stands
    PetscCall(Info("Info (t=%g ns): Skipped calculation of u2: %i\n", (double)tns, (int)its));
  } else {
    // boundary values of u2 from the double layer of u1
    PetscCall(MatMult(ABu1, u1, u1bnd));
    PetscCall(StepLine(profile, "u1 scatter", &ts));
    PetscCall(evbu1.Begin());
    PetscCall(BProduct());
    PetscCall(evbu1.End());
    PetscCall(StepLine(profile, "u2=B*u1", &ts));
    PetscCall(MatMult(ABu2, u2bnd, bu2));
    PetscCall(StepLine(profile, "u2 scatter", &ts));

    // Laplace problem for u2
    PetscCall(evu2.Begin());
    PetscCall(KSPSolve(ksp_Au2, bu2, u2));
    PetscCall(evu2.End());
    PetscCall(KSPGetIterationNumber(ksp_Au2, &its));
    PetscCall(KSPGetConvergedReason(ksp_Au2, &reason));
    PetscCall(Info("Au2*u2=bu2: %i its, reason: %i\n", (int)its, (int)reason));
    if (reason < 0) {
      PetscCall(KSPGetResidualNorm(ksp_Au2, &rnorm));
      PetscCall(Print("Warning: Au2*u2=bu2: KSP did not converge at t=%g ns - reason: %i, rnorm: %g\n", (double)tns,
                      (int)reason, (double)rnorm));
    }
    PetscCall(StepLine(profile, "u2", &ts));

    // H = -grad(u1 + u2), averaged to the vertices
    PetscCall(evgrad.Begin());
    PetscCall(VecWAXPY(utot, 1.0, u1, u2));
    PetscCall(MatMult(Agradu, utot, gdata->VHdemag));
    PetscCall(evgrad.End());
  }

  PetscCall(VecAXPY(H, 1.0, gdata->VHdemag));
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}

// E := -1/2 VMom . VHdemag, the demagnetising energy of the last evaluation
// (reduced energy density times mesh units^3); 0 while the term is off.
PetscErrorCode Hdemag_Energy(GridData *gdata, Vec VMom, PetscReal *E)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "Hdemag_Energy"));
  *E = 0.0;
  if (!fieldon || !gdata->VHdemag) {
    PetscCall(StepEndInfo(&tr));
    PetscFunctionReturn(0);
  }
  PetscScalar dot;
  PetscCall(VecDot(VMom, gdata->VHdemag, &dot));
  *E = dot / -2.0;
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}
