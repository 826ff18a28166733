// Tetrahedral meshes for tests and benchmarks of the demagnetising field,
// held as the set-up stages leave them: global coordinates, boundary map and
// nodal graph; this process's contiguous block of elements, boundary faces and
// vertices; element and vertex volumes, moment weights and M as vectors.
#ifndef VORTAN_TESTS_BOXMESH_H
#define VORTAN_TESTS_BOXMESH_H

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <petscvec.h>

#include "gdata.h"
#include "testutil.h"

namespace boxmesh {

using P3 = std::array<double, 3>;

inline P3 Sub(const P3 &a, const P3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double Dot(const P3 &a, const P3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline P3 Cross(const P3 &a, const P3 &b)
{
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double Len(const P3 &a) { return std::sqrt(Dot(a, a)); }

using ::Rank;
using ::Size;

// Block [first, first+count) of n items on this process, the first n mod size
// processes holding one more.
inline void Block(PetscInt n, PetscInt *first, PetscInt *count)
{
  const PetscInt q = n / Size(), r = n % Size(), k = Rank();
  *count = q + (k < r ? 1 : 0);
  *first = k < r ? k * (q + 1) : k * q + r;
}

// A mesh and its GridData: fill xyz, tets, mat and js, then call Build().
struct Mesh {
  std::vector<P3> xyz;
  std::vector<std::array<PetscInt, 4>> tets;
  std::vector<PetscInt> mat; // 0-based material per element
  std::vector<double> js;    // Js per material

  std::vector<PetscReal> vxyz;
  std::vector<PetscInt> elevert, eleprop, g2b, bndfac, xadj, adjncy, l2g;
  std::vector<std::array<PetscInt, 3>> faces; // all boundary faces, outward
  std::vector<PetscReal> proptab;
  std::vector<double> vertvol, elevol; // global
  double totvol = 0;
  GridData g{};

  void Build()
  {
    const PetscInt nv = (PetscInt)xyz.size(), ne = (PetscInt)tets.size();
    // positive orientation
    for (auto &t : tets) {
      const P3 a = xyz[t[0]];
      if (Dot(Sub(xyz[t[1]], a), Cross(Sub(xyz[t[2]], a), Sub(xyz[t[3]], a))) < 0) std::swap(t[2], t[3]);
    }
    elevol.assign(ne, 0);
    vertvol.assign(nv, 0);
    totvol = 0;
    for (PetscInt e = 0; e < ne; e++) {
      const auto &t = tets[e];
      const P3 a = xyz[t[0]];
      elevol[e] = Dot(Sub(xyz[t[1]], a), Cross(Sub(xyz[t[2]], a), Sub(xyz[t[3]], a))) / 6.0;
      for (int k = 0; k < 4; k++) vertvol[t[k]] += elevol[e] / 4.0;
      if (js[mat[e]] > 0) totvol += elevol[e];
    }
    // boundary faces: those of one element only, oriented away from its fourth vertex
    std::map<std::array<PetscInt, 3>, std::pair<int, std::array<PetscInt, 4>>> count;
    for (const auto &t : tets)
      for (int f = 0; f < 4; f++) {
        std::array<PetscInt, 3> key{t[(f + 1) % 4], t[(f + 2) % 4], t[(f + 3) % 4]};
        std::array<PetscInt, 4> val{key[0], key[1], key[2], t[f]};
        std::sort(key.begin(), key.end());
        auto &c = count[key];
        c.first++;
        c.second = val;
      }
    faces.clear();
    g2b.assign(nv, -2);
    for (const auto &kv : count) {
      if (kv.second.first != 1) continue;
      std::array<PetscInt, 4> v = kv.second.second;
      const P3 a = xyz[v[0]];
      if (Dot(Cross(Sub(xyz[v[1]], a), Sub(xyz[v[2]], a)), Sub(xyz[v[3]], a)) > 0) std::swap(v[1], v[2]);
      faces.push_back({v[0], v[1], v[2]});
      for (int k = 0; k < 3; k++) g2b[v[k]] = 0;
    }
    PetscInt nb = 0;
    for (auto &b : g2b)
      if (b == 0) b = nb++;
    // nodal graph
    std::vector<std::set<PetscInt>> nbr(nv);
    for (const auto &t : tets)
      for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
          if (i != j) nbr[t[i]].insert(t[j]);
    xadj.assign(1, 0);
    adjncy.clear();
    for (const auto &s : nbr) {
      adjncy.insert(adjncy.end(), s.begin(), s.end());
      xadj.push_back((PetscInt)adjncy.size());
    }
    vxyz.clear();
    for (const auto &p : xyz) vxyz.insert(vxyz.end(), p.begin(), p.end());
    proptab.assign(NP * js.size(), 0.0);
    for (size_t m = 0; m < js.size(); m++) proptab[NP * m + PROP_JS] = js[m];

    // this process's blocks
    PetscInt e0, le, f0, lf, v0, lv;
    Block(ne, &e0, &le);
    Block((PetscInt)faces.size(), &f0, &lf);
    Block(nv, &v0, &lv);
    elevert.clear();
    eleprop.clear();
    for (PetscInt e = e0; e < e0 + le; e++) {
      elevert.insert(elevert.end(), tets[e].begin(), tets[e].end());
      eleprop.push_back(mat[e]);
    }
    bndfac.clear();
    for (PetscInt f = f0; f < f0 + lf; f++) bndfac.insert(bndfac.end(), faces[f].begin(), faces[f].end());
    l2g.clear();
    for (PetscInt v = v0; v < v0 + lv; v++) l2g.push_back(v);

    g = GridData{};
    g.n_vert = nv;
    g.n_ele = ne;
    g.ln_vert = lv;
    g.ln_ele = le;
    g.vertxyz = vxyz.data();
    g.vertl2g = l2g.data();
    g.elevert = elevert.data();
    g.eleprop = eleprop.data();
    g.vertxadj = xadj.data();
    g.vertadjncy = adjncy.data();
    g.n_vert_bnd = nb;
    g.n_bnd_fac = (PetscInt)faces.size();
    g.ln_bnd_fac = lf;
    g.vertbndg2bnd = g2b.data();
    g.bndfacvert = bndfac.data();
    g.n_prop = (PetscInt)js.size();
    g.proptab = proptab.data();
    g.totvol = totvol;
    g.tscale = MU0 / (GAMMA0 * 1.0);
    g.hscale = 1.0;

    VecCreateMPI(PETSC_COMM_WORLD, le, ne, &g.elevol);
    VecCreateMPI(PETSC_COMM_WORLD, lv, nv, &g.vertvol);
    VecCreateMPI(PETSC_COMM_WORLD, ND * lv, ND * nv, &g.M);
    VecSetBlockSize(g.M, ND);
    VecDuplicate(g.M, &g.VMs3);
    PetscScalar *a;
    VecGetArray(g.elevol, &a);
    for (PetscInt e = 0; e < le; e++) a[e] = elevol[e0 + e];
    VecRestoreArray(g.elevol, &a);
    VecGetArray(g.vertvol, &a);
    for (PetscInt v = 0; v < lv; v++) a[v] = vertvol[v0 + v];
    VecRestoreArray(g.vertvol, &a);
    // moment weights: Js * volume / 4 of the magnetic elements
    std::vector<double> ms(nv, 0.0);
    for (PetscInt e = 0; e < ne; e++)
      for (int k = 0; k < 4; k++) ms[tets[e][k]] += js[mat[e]] * elevol[e] / 4.0;
    VecGetArray(g.VMs3, &a);
    for (PetscInt v = 0; v < lv; v++)
      for (int c = 0; c < ND; c++) a[ND * v + c] = ms[v0 + v];
    VecRestoreArray(g.VMs3, &a);
    SetM({0, 0, 1});
  }

  void SetM(const P3 &m)
  {
    PetscScalar *a;
    PetscInt n;
    VecGetLocalSize(g.M, &n);
    VecGetArray(g.M, &a);
    for (PetscInt i = 0; i < n; i++) a[i] = m[i % 3];
    VecRestoreArray(g.M, &a);
  }

  ~Mesh()
  {
    VecDestroy(&g.elevol);
    VecDestroy(&g.vertvol);
    VecDestroy(&g.M);
    VecDestroy(&g.VMs3);
    VecDestroy(&g.VHdemag);
  }
};

// Box of nx*ny*nz cells, each split into 6 tetrahedra along its main diagonal.
inline void Box(Mesh *m, int nx, int ny, int nz, double lx, double ly, double lz, const P3 &origin = {0, 0, 0})
{
  auto vid = [&](int i, int j, int k) { return (PetscInt)((k * (ny + 1) + j) * (nx + 1) + i); };
  m->xyz.clear();
  m->tets.clear();
  for (int k = 0; k <= nz; k++)
    for (int j = 0; j <= ny; j++)
      for (int i = 0; i <= nx; i++)
        m->xyz.push_back({origin[0] + lx * i / nx, origin[1] + ly * j / ny, origin[2] + lz * k / nz});
  for (int k = 0; k < nz; k++)
    for (int j = 0; j < ny; j++)
      for (int i = 0; i < nx; i++) {
        int perm[3] = {0, 1, 2};
        do {
          int c[3] = {i, j, k};
          std::array<PetscInt, 4> t;
          t[0] = vid(c[0], c[1], c[2]);
          for (int s = 0; s < 3; s++) {
            c[perm[s]]++;
            t[s + 1] = vid(c[0], c[1], c[2]);
          }
          m->tets.push_back(t);
        } while (std::next_permutation(perm, perm + 3));
      }
  m->mat.assign(m->tets.size(), 0);
  if (m->js.empty()) m->js = {1.0};
}

// Material of every element by its centre (0-based), and Js 1 for each of nmat materials.
inline void MaterialByCentre(Mesh *m, PetscInt nmat, const std::function<PetscInt(const P3 &)> &mat)
{
  for (size_t e = 0; e < m->tets.size(); e++) {
    P3 c{0, 0, 0};
    for (int k = 0; k < 4; k++)
      for (int i = 0; i < 3; i++) c[i] += m->xyz[m->tets[e][k]][i] / 4;
    m->mat[e] = mat(c);
  }
  m->js.assign((size_t)nmat, 1.0);
}

// Ball of radius r: the cube [-1,1]^3 of 2n cells per side, mapped radially
// so that its surface lies on the sphere.
inline void Ball(Mesh *m, int n, double r)
{
  Box(m, 2 * n, 2 * n, 2 * n, 2, 2, 2, {-1, -1, -1});
  for (auto &p : m->xyz) {
    const double linf = std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])}), l2 = Len(p);
    if (l2 > 0)
      for (double &c : p) c *= r * linf / l2;
  }
}

} // namespace boxmesh

#endif
