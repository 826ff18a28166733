// The product with the boundary matrix kept in single precision, without the
// exact zeros of flat faces. A triangle lends no double-layer weight to a
// vertex in its own plane, so the row of a vertex whose triangles all lie in
// one plane is zero in the columns of every other vertex of that plane (its
// own diagonal aside). Numbering the columns plane by plane turns those zeros
// into one run per row, which is left out of the stored rows: a thin film
// keeps about half of its matrix, a cube five sixths. Each row is checked to
// be exactly zero there before its run is left out, so the product is the
// same linear map as the whole matrix in single precision.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <tuple>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "field/field.h"
#include "util/util.h"

namespace {

// A group of rows that leave out the same run of columns (plane p), or none.
struct RowGroup {
  PetscInt plane = -1;
  std::vector<PetscInt> rows;                 // local row numbers
  PetscInt seg[2][2] = {{0, 0}, {0, 0}};      // column ranges [begin, end) stored
  std::vector<const float *> ptr;             // each row's packed data: both ranges in turn
};

struct Product {
  PetscInt nb = 0, lrows = 0, rowstart = 0;
  std::vector<PetscInt> colperm;  // column position -> boundary index
  std::vector<RowGroup> groups;
  std::vector<PetscReal> diag;    // the diagonal of rows whose run holds it (0 otherwise)
  std::vector<PetscReal> xg, t;   // scratch: x of a group's column ranges, products
};
Product pr;

// Plane id of every boundary vertex whose triangles all lie in one plane, else -1;
// np receives the number of planes.
PetscErrorCode VertexPlanes(const GridData *gdata, PetscInt nb, std::vector<PetscInt> *vplane, PetscInt *np)
{
  PetscFunctionBeginUser;
  std::vector<PetscInt> faces;
  PetscCall(GatherFaces(gdata, &faces));
  const PetscReal *xyz = gdata->vertxyz;
  PetscReal lo[3] = {PETSC_MAX_REAL, PETSC_MAX_REAL, PETSC_MAX_REAL}, hi[3] = {-PETSC_MAX_REAL, -PETSC_MAX_REAL,
                                                                               -PETSC_MAX_REAL};
  for (PetscInt q : faces)
    for (int d = 0; d < 3; d++) {
      lo[d] = std::min(lo[d], xyz[ND * q + d]);
      hi[d] = std::max(hi[d], xyz[ND * q + d]);
    }
  PetscReal size = 0.0;
  for (int d = 0; d < 3; d++) size = std::max(size, hi[d] - lo[d]);
  if (!(size > 0.0)) size = 1.0;
  // planes by their unit normal and offset, rounded far below the mesh's precision
  std::map<std::tuple<long long, long long, long long, long long>, PetscInt> ids;
  vplane->assign((size_t)nb, -2);
  for (size_t f = 0; f + NN <= faces.size(); f += NN) {
    const PetscReal *a = xyz + ND * faces[f], *b = xyz + ND * faces[f + 1], *c = xyz + ND * faces[f + 2];
    PetscReal u[3], v[3], n[3];
    for (int d = 0; d < 3; d++) {
      u[d] = b[d] - a[d];
      v[d] = c[d] - a[d];
    }
    Vec3Cross(u, v, n);
    const PetscReal len = std::sqrt(Vec3Dot(n, n));
    PetscInt id = -1;
    if (len > 0.0) {
      for (PetscReal &x : n) x /= len;
      const PetscReal off = Vec3Dot(n, a) / size;
      const auto key = std::make_tuple(std::llround(n[0] * 1e9), std::llround(n[1] * 1e9), std::llround(n[2] * 1e9),
                                       std::llround(off * 1e9));
      auto it = ids.find(key);
      if (it == ids.end()) it = ids.emplace(key, (PetscInt)ids.size()).first;
      id = it->second;
    }
    for (size_t k = f; k < f + NN; k++) {
      const PetscInt bi = gdata->vertbndg2bnd[faces[k]];
      if (bi < 0 || bi >= nb) continue;
      PetscInt &p = (*vplane)[(size_t)bi];
      p = p == -2 || p == id ? id : -1;
    }
  }
  for (PetscInt &p : *vplane)
    if (p == -2) p = -1;
  *np = (PetscInt)ids.size();
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode BSingleInit(const GridData *gdata, PetscScalar *Bt, PetscInt nb, PetscInt lrows, PetscInt rowstart,
                           BSingleStats *st)
{
  PetscFunctionBeginUser;
  BSingleDestroy();
  pr.nb = nb;
  pr.lrows = lrows;
  pr.rowstart = rowstart;
  std::vector<PetscInt> vplane;
  PetscInt np = 0;
  PetscCall(VertexPlanes(gdata, nb, &vplane, &np));

  // columns plane by plane (vertices of no single plane last), each plane one range
  pr.colperm.resize((size_t)nb);
  std::iota(pr.colperm.begin(), pr.colperm.end(), 0);
  auto rank = [&](PetscInt b) { return vplane[(size_t)b] < 0 ? np : vplane[(size_t)b]; };
  std::stable_sort(pr.colperm.begin(), pr.colperm.end(), [&](PetscInt a, PetscInt b) { return rank(a) < rank(b); });
  std::vector<PetscInt> cs((size_t)np + 1, nb), ce((size_t)np + 1, 0);
  for (PetscInt pos = 0; pos < nb; pos++) {
    const PetscInt r = rank(pr.colperm[(size_t)pos]);
    cs[(size_t)r] = std::min(cs[(size_t)r], pos);
    ce[(size_t)r] = pos + 1;
  }

  // the run a row leaves out: its plane's columns, where it is exactly zero
  std::vector<PetscInt> skip((size_t)lrows, -1);
  for (PetscInt k = 0; k < lrows; k++) {
    const PetscInt b = rowstart + k, p = vplane[(size_t)b];
    if (p < 0) continue;
    const PetscScalar *row = Bt + (size_t)k * (size_t)nb;
    bool zero = true;
    for (PetscInt pos = cs[(size_t)p]; pos < ce[(size_t)p] && zero; pos++) {
      const PetscInt j = pr.colperm[(size_t)pos];
      zero = j == b || row[j] == 0.0;
    }
    if (zero) skip[(size_t)k] = p;
  }
  std::map<PetscInt, PetscInt> gid; // skip plane -> group, in order of the planes
  for (PetscInt k = 0; k < lrows; k++) gid.emplace(skip[(size_t)k], 0);
  for (auto &g : gid) {
    g.second = (PetscInt)pr.groups.size();
    RowGroup rg;
    rg.plane = g.first;
    if (rg.plane < 0) {
      rg.seg[0][1] = nb;
      rg.seg[1][0] = rg.seg[1][1] = nb;
    } else {
      rg.seg[0][1] = cs[(size_t)rg.plane];
      rg.seg[1][0] = ce[(size_t)rg.plane];
      rg.seg[1][1] = nb;
    }
    pr.groups.push_back(rg);
  }
  for (PetscInt k = 0; k < lrows; k++) pr.groups[(size_t)gid[skip[(size_t)k]]].rows.push_back(k);

  // rows rounded and packed in place in their order: row k's floats end below
  // where its doubles began, and each row is copied out before it is written
  float *packed = reinterpret_cast<float *>(Bt);
  std::vector<PetscScalar> row((size_t)nb);
  std::vector<size_t> offset((size_t)lrows);
  pr.diag.assign((size_t)lrows, 0.0);
  size_t used = 0;
  for (PetscInt k = 0; k < lrows; k++) {
    std::memcpy(row.data(), Bt + (size_t)k * (size_t)nb, sizeof(PetscScalar) * (size_t)nb);
    const RowGroup &g = pr.groups[(size_t)gid[skip[(size_t)k]]];
    offset[(size_t)k] = used;
    for (const auto &s : g.seg)
      for (PetscInt pos = s[0]; pos < s[1]; pos++) {
        const float f = (float)row[(size_t)pr.colperm[(size_t)pos]];
        std::memcpy(packed + used++, &f, sizeof f);
      }
    if (g.plane >= 0) pr.diag[(size_t)k] = row[(size_t)(rowstart + k)];
  }
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  unsigned char *bytes = reinterpret_cast<unsigned char *>(Bt);
  const uintptr_t plo = ((uintptr_t)(bytes + used * sizeof(float)) + page - 1) / page * page;
  const uintptr_t phi = (uintptr_t)(bytes + (size_t)lrows * (size_t)nb * sizeof(PetscScalar)) / page * page;
  // never read again (the matrix is only destroyed): the pages may go
  if (phi > plo) (void)madvise(reinterpret_cast<void *>(plo), phi - plo, MADV_DONTNEED);

  PetscInt maxrows = 0;
  for (RowGroup &g : pr.groups) {
    maxrows = std::max(maxrows, (PetscInt)g.rows.size());
    for (PetscInt k : g.rows) g.ptr.push_back(packed + offset[(size_t)k]);
  }
  pr.xg.assign((size_t)nb, 0.0);
  pr.t.assign((size_t)maxrows, 0.0);
  st->bytes = (double)used * sizeof(float);
  st->planes = np;
  st->skiprows = 0;
  for (PetscInt k = 0; k < lrows; k++) st->skiprows += skip[(size_t)k] >= 0;
  PetscFunctionReturn(0);
}

PetscErrorCode BSingleMult(const PetscScalar *x, PetscScalar *y)
{
  PetscFunctionBeginUser;
  for (const RowGroup &g : pr.groups) {
    // x of the group's two ranges in turn, as its rows are packed: one pass over each row
    PetscInt n = 0;
    for (const auto &sg : g.seg)
      for (PetscInt pos = sg[0]; pos < sg[1]; pos++) pr.xg[(size_t)n++] = x[pr.colperm[(size_t)pos]];
    const PetscInt m = (PetscInt)g.rows.size();
    SingleGemvRows(n, m, g.ptr.data(), pr.xg.data(), pr.t.data());
    for (PetscInt i = 0; i < m; i++) {
      const PetscInt k = g.rows[(size_t)i];
      y[k] = g.plane >= 0 ? pr.t[(size_t)i] + pr.diag[(size_t)k] * x[pr.rowstart + k] : pr.t[(size_t)i];
    }
  }
  PetscFunctionReturn(0);
}

void BSingleDestroy()
{
  pr = Product();
}
