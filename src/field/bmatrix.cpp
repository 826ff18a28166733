// Boundary-element matrix of the demagnetising field: the dense matrix B that
// maps the boundary values of the potential u1 to the boundary values of u2,
//   B = -(W + diag(omega / (4 pi) - 1)),
// W holding the analytic double-layer weights of linear shape functions over
// the boundary triangles (Lindholm, IEEE Trans. Magn. 20 (1984) 2025) and omega
// the solid angle that the body subtends at each boundary vertex.
#include <cmath>
#include <vector>

#include "field/field.h"
#include "util/util.h"

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double k4Pi = 12.566370614359172;
constexpr double k8Pi = 25.132741228718345;
constexpr const char *kPath = "field/bmatrix";
// boundary rows computed between two flush assemblies
constexpr PetscInt kFlushRows = 100;

inline double Norm(const double *a) { return std::sqrt(Vec3Dot(a, a)); }

// ln((l + ra + rb) / (ra + rb - l)) for an edge of length l seen from distances
// ra, rb of its end points. Off the edge's line ra + rb > l; when rounding
// erases the difference the point is so close to the line that the term,
// which enters multiplied by the distance from the plane, vanishes.
inline double EdgeLog(double l, double ra, double rb)
{
  const double den = ra + rb - l;
  if (den <= 0.0) return 0.0;
  return std::log((l + ra + rb) / den);
}

// What the weights of a triangle need besides the observation point.
struct FaceGeom {
  const double *y[3];  // vertices
  double nplane[ND];   // (y2 - y1) x (y3 - y1), as PointFromPlane forms it
  double l[3];         // side lengths, side i from y_i to y_(i+1)
  double en[ND];       // unit normal
  double area;
  double gam[3][3];    // e_i . e_j of the unit side vectors
  double t[3][ND];     // in-plane side normals e_n x e_i
  bool flat;           // no area: every point lies in its plane
};

void FaceGeomInit(const double *y1, const double *y2, const double *y3, FaceGeom *f)
{
  f->y[0] = y1;
  f->y[1] = y2;
  f->y[2] = y3;
  double ab[ND], ac[ND];
  Vec3Sub(y2, y1, ab);
  Vec3Sub(y3, y1, ac);
  Vec3Cross(ab, ac, f->nplane);
  double s[3][ND], e[3][ND];
  for (int i = 0; i < 3; i++) {
    Vec3Sub(f->y[(i + 1) % 3], f->y[i], s[i]);
    f->l[i] = Norm(s[i]);
  }
  double n[ND];
  Vec3Cross(s[0], s[1], n);
  const double nlen = Norm(n);
  f->area = 0.5 * nlen;
  f->flat = !(nlen > 0.0) || !(f->l[0] > 0.0) || !(f->l[1] > 0.0) || !(f->l[2] > 0.0);
  if (f->flat) return;
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < ND; k++) e[i][k] = s[i][k] / f->l[i];
  for (int k = 0; k < ND; k++) f->en[k] = n[k] / nlen;
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) f->gam[i][j] = Vec3Dot(e[i], e[j]);
    Vec3Cross(f->en, e[i], f->t[i]);
  }
}

// Double-layer weights at x of the face's three vertices (Bele).
void BeleEval(const double *x, const FaceGeom &f, double w[3])
{
  w[0] = w[1] = w[2] = 0.0;
  double xa[ND];
  Vec3Sub(x, f.y[0], xa);
  if (f.flat || std::fabs(Vec3Dot(f.nplane, xa)) < D_EPS) return;

  double rho[3][ND], r[3];
  for (int i = 0; i < 3; i++) {
    Vec3Sub(f.y[i], x, rho[i]);
    r[i] = Norm(rho[i]);
  }
  const double zeta = Vec3Dot(f.en, rho[0]); // signed distance of x from the plane
  if (std::fabs(zeta) <= D_EPS) return;

  // solid angle of the triangle seen from x, signed by the side of x
  const double p12 = Vec3Dot(rho[0], rho[1]), p23 = Vec3Dot(rho[1], rho[2]), p31 = Vec3Dot(rho[2], rho[0]);
  const double num = r[0] * r[1] * r[2] + r[0] * p23 + r[1] * p31 + r[2] * p12;
  const double den2 = 2.0 * (r[1] * r[2] + p23) * (r[2] * r[0] + p31) * (r[0] * r[1] + p12);
  if (!(den2 > 0.0)) return; // x on an edge, up to rounding
  const double c = num / std::sqrt(den2);
  double omega;
  if (c < -1.0) omega = zeta >= 0 ? 2.0 * kPi : -2.0 * kPi;
  else if (c > 1.0) return;
  else omega = zeta >= 0 ? 2.0 * std::acos(c) : -2.0 * std::acos(c);

  double P[3];
  for (int i = 0; i < 3; i++) P[i] = EdgeLog(f.l[i], r[i], r[(i + 1) % 3]);

  // weight of vertex k over the side opposite to it: side (k + 1) mod 3
  for (int k = 0; k < 3; k++) {
    const int i = (k + 1) % 3;
    const double g = f.gam[i][0] * P[0] + f.gam[i][1] * P[1] + f.gam[i][2] * P[2];
    w[k] = f.l[i] * (Vec3Dot(f.t[i], rho[i]) * omega - zeta * g) / (k8Pi * f.area);
  }
}
} // namespace

// All boundary faces of all processes (3 vertex ids each), in rank order.
PetscErrorCode GatherFaces(const GridData *gdata, std::vector<PetscInt> *faces)
{
  PetscFunctionBeginUser;
  PetscMPIInt size;
  PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));
  PetscMPIInt mine = (PetscMPIInt)(NN * gdata->ln_bnd_fac);
  std::vector<PetscMPIInt> counts(size), displs(size);
  PetscCallMPI(MPI_Allgather(&mine, 1, MPI_INT, counts.data(), 1, MPI_INT, PETSC_COMM_WORLD));
  long long total = 0;
  for (PetscMPIInt p = 0; p < size; p++) {
    displs[p] = (PetscMPIInt)total;
    total += counts[p];
  }
  PetscCheck(total == (long long)NN * gdata->n_bnd_fac, PETSC_COMM_WORLD, PETSC_ERR_PLIB,
             "gdata->n_bnd_fac==tsum");
  faces->resize((size_t)total);
  PetscCallMPI(MPI_Allgatherv(gdata->bndfacvert, mine, MPIU_INT, faces->data(), counts.data(), displs.data(), MPIU_INT,
                              PETSC_COMM_WORLD));
  PetscFunctionReturn(0);
}


PetscErrorCode BMatrixRows(PetscInt nb, PetscInt *first, PetscInt *count)
{
  PetscFunctionBeginUser;
  PetscMPIInt rank, size;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));
  const PetscInt q = nb / size, r = nb % size;
  if (rank < r) {
    *count = q + 1;
    *first = rank * (q + 1);
  } else {
    *count = q;
    *first = rank * q + r;
  }
  PetscFunctionReturn(0);
}

// w := double-layer weights at x of the linear shape functions of the triangle
// y1, y2, y3 (outward normal (y2 - y1) x (y3 - y1)); zero for x in its plane.
PetscErrorCode Bele(const double *x, const double *y1, const double *y2, const double *y3, double w[3])
{
  PetscFunctionBeginUser;
  FaceGeom f;
  FaceGeomInit(y1, y2, y3, &f);
  BeleEval(x, f, w);
  PetscFunctionReturn(0);
}

// Adds, for every local tetrahedron, the solid angle at each corner into the
// corner's entry of bsa; after assembly an entry is the solid angle that the
// mesh occupies around the vertex (4 pi inside, 2 pi on a flat face).
PetscErrorCode VertBSA(GridData *gdata, Vec bsa)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "VertBSA"));
  OrderedAdd sum; // the same sums in every run
  PetscCall(sum.Begin(bsa));
  for (PetscInt e = 0; e < gdata->ln_ele; e++) {
    const PetscInt *v = gdata->elevert + NV * e;
    for (int s = 0; s < NV; s++) {
      PetscReal omega;
      PetscCall(SolidAngle(gdata->vertxyz + ND * v[s], gdata->vertxyz + ND * v[(s + 1) % NV],
                           gdata->vertxyz + ND * v[(s + 2) % NV], gdata->vertxyz + ND * v[(s + 3) % NV], &omega));
      PetscCall(sum.Add(v[s], omega));
    }
  }
  PetscCall(sum.End());
  PetscCall(VecAssemblyBegin(bsa));
  PetscCall(VecAssemblyEnd(bsa));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

// Creates, fills and assembles B. Each process computes the rows it owns from
// all boundary faces, so no entry of the face weights travels between
// processes and every row is summed in the same order on any number of them.
PetscErrorCode BMatrix(GridData *gdata, Mat *B)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "BMatrix"));
  PetscCall(Print("Using dense boundary matrix\n"));
  PetscMPIInt rank, size;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  PetscCallMPI(MPI_Comm_size(PETSC_COMM_WORLD, &size));

  const PetscInt nb = gdata->n_vert_bnd;
  PetscCall(Print("Size of dense B matrix: %i x %i = %g matrix elements = %g MB.\n", (int)nb, (int)nb,
                  (double)nb * (double)nb, nb / 1024.0 * nb / 1024.0 * 8.0));

  PetscInt rowstart, lrows;
  PetscCall(BMatrixRows(nb, &rowstart, &lrows));
  const PetscInt rowend = rowstart + lrows - 1;
  PetscCall(SyncPrint("<%i>local rows of boundary matrix: %i (from %i to %i)\n", (int)rank, (int)lrows,
                      (int)rowstart, (int)rowend));
  PetscCall(SyncFlush());

  const long long t = (((long long)nb / 1024) * nb) / 1024;
  PetscCall(Print("Allocating %lld MB of memory for boundary matrix on each processor (total %lld MB)\n",
                  (8 * t + 1) / size + 1, 8 * t + 2));

  PetscCall(MatCreate(PETSC_COMM_WORLD, B));
  PetscCall(MatSetSizes(*B, lrows, lrows, nb, nb));
  PetscCall(MatSetType(*B, MATDENSE));
  PetscCall(MatSetFromOptions(*B));
  PetscCall(MatSetUp(*B));
  PetscInt ostart, oend;
  PetscCall(MatGetOwnershipRange(*B, &ostart, &oend));
  PetscCheck(ostart == rowstart && oend - ostart == rowend - rowstart + 1, PETSC_COMM_SELF, PETSC_ERR_PLIB,
             "ln_bmatrixrows==rowend-rowstart+1");

  // boundary index -> vertex, and every boundary face with its vertices checked
  std::vector<PetscInt> bnd2g((size_t)nb, -1);
  for (PetscInt v = 0; v < gdata->n_vert; v++) {
    const PetscInt b = gdata->vertbndg2bnd[v];
    PetscCheck(b < nb, PETSC_COMM_SELF, PETSC_ERR_PLIB, "gdata->vertbndg2bnd[i]<gdata->n_vert_bnd");
    if (b >= 0) bnd2g[(size_t)b] = v;
  }
  std::vector<PetscInt> faces;
  PetscCall(GatherFaces(gdata, &faces));
  for (PetscInt q : faces)
    PetscCheck(q >= 0 && q < gdata->n_vert && gdata->vertbndg2bnd[q] >= 0, PETSC_COMM_SELF, PETSC_ERR_PLIB,
               "boundary face vertex %i is not a boundary vertex", (int)q);
  const size_t nfac = faces.size() / NN;
  const PetscReal *xyz = gdata->vertxyz;
  std::vector<FaceGeom> geom(nfac);
  for (size_t f = 0; f < nfac; f++) {
    const PetscInt *q = &faces[NN * f];
    FaceGeomInit(xyz + ND * q[0], xyz + ND * q[1], xyz + ND * q[2], &geom[f]);
  }

  PetscCall(Print("Calculating boundary matrix...\n"));
  PetscInt maxrows = lrows;
  PetscCallMPI(MPI_Allreduce(MPI_IN_PLACE, &maxrows, 1, MPIU_INT, MPI_MAX, PETSC_COMM_WORLD));
  std::vector<PetscScalar> row((size_t)nb);
  std::vector<PetscInt> cols((size_t)nb);
  for (PetscInt j = 0; j < nb; j++) cols[(size_t)j] = j;
  long long zero = 0; // face weights left out (three per skipped face)
  for (PetscInt k = 0; k < maxrows; k++) {
    PetscCall(ProgressBar(k, maxrows, 10));
    if (k < lrows) {
      const PetscInt b = rowstart + k, i = bnd2g[(size_t)b];
      PetscCheck(i >= 0, PETSC_COMM_SELF, PETSC_ERR_PLIB, "no vertex has boundary index %i", (int)b);
      std::fill(row.begin(), row.end(), 0.0);
      for (size_t f = 0; f < nfac; f++) {
        const PetscInt *q = &faces[NN * f];
        if (q[0] == i || q[1] == i || q[2] == i) continue;
        double w[3];
        BeleEval(xyz + ND * i, geom[f], w);
        if (std::fabs(w[0]) + std::fabs(w[1]) + std::fabs(w[2]) < D_EPS) {
          zero += 3;
          continue;
        }
        for (int c = 0; c < NN; c++) row[(size_t)gdata->vertbndg2bnd[q[c]]] += w[c];
      }
      PetscCall(MatSetValues(*B, 1, &b, nb, cols.data(), row.data(), ADD_VALUES));
    }
    // the same sequence of collective flushes on every process
    if (k % kFlushRows == kFlushRows - 1) {
      PetscCall(MatAssemblyBegin(*B, MAT_FLUSH_ASSEMBLY));
      PetscCall(MatAssemblyEnd(*B, MAT_FLUSH_ASSEMBLY));
    }
  }
  PetscCall(ProgressBar(1, 1, 10));
  PetscCallMPI(MPI_Allreduce(MPI_IN_PLACE, &zero, 1, MPI_LONG_LONG, MPI_SUM, PETSC_COMM_WORLD));
  PetscCall(Info("total zero entries: %lld (%lld) of %lld\n", (zero + nb) / 3, zero, (long long)nb * nb));

  PetscLogDouble now;
  PetscCall(WallTime(&now));
  if (size > 1) {
    PetscCall(SyncPrint("<%i> took %g s\n", (int)rank, (double)(now - tr.t0)));
    PetscCall(SyncFlush());
    PetscCall(Print("waiting for other processors to complete..."));
  }
  PetscCall(WallTime(&now));
  PetscCall(Print("boundary matrix calculation took %g s = %g min\n", (double)(now - tr.t0),
                  (double)(now - tr.t0) / 60.0));

  // diagonal from the solid angles
  Vec bsa;
  PetscCall(VecCreate(PETSC_COMM_WORLD, &bsa));
  PetscCall(VecSetSizes(bsa, gdata->ln_vert, gdata->n_vert));
  PetscCall(VecSetFromOptions(bsa));
  PetscCall(VecSet(bsa, 0.0));
  PetscCall(VertBSA(gdata, bsa));
  PetscInt vstart;
  PetscCall(VecGetOwnershipRange(bsa, &vstart, NULL));
  const PetscScalar *omega;
  PetscCall(VecGetArrayRead(bsa, &omega));
  for (PetscInt k = 0; k < gdata->ln_vert; k++) {
    const PetscInt b = gdata->vertbndg2bnd[vstart + k];
    if (b >= 0) PetscCall(MatSetValue(*B, b, b, omega[k] / k4Pi - 1.0, ADD_VALUES));
  }
  PetscCall(VecRestoreArrayRead(bsa, &omega));
  PetscCall(VecDestroy(&bsa));

  PetscCall(Print("B matrix assembly complete\n"));
  PetscCall(MatAssemblyBegin(*B, MAT_FINAL_ASSEMBLY));
  PetscCall(MatAssemblyEnd(*B, MAT_FINAL_ASSEMBLY));
  PetscCall(PrintMatInfoAll(*B));
  PetscCall(MatScale(*B, -1.0));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
