// Faces of the tetrahedral mesh, its boundary faces and boundary vertices.
// Faces are found through the dual graph (each element compares its four local
// faces with its at most four face neighbours); a face without a neighbour is a
// boundary face, stored with its smallest vertex id first and ordered so that
// (y2 - y1) x (y3 - y1) points out of the body.
#include <algorithm>

#include "init/init.h"
#include "util/util.h"

namespace {
PetscInt *facvert = nullptr; // NN vertex ids per face while FacNB runs, else null

// Local faces of an element with sorted ids a < b < c < d, each followed by its
// opposite vertex: (a,b,c) d, (a,b,d) c, (a,c,d) b, (b,c,d) a.
constexpr int LOCALFACE[NF][NN + 1] = {{0, 1, 2, 3}, {0, 1, 3, 2}, {0, 2, 3, 1}, {1, 2, 3, 0}};
} // namespace

// Orders two faces (pointers to face indices) by their vertex triples.
int CompareFaces(const void *f1, const void *f2)
{
  const PetscInt *a = facvert + NN * *(const PetscInt *)f1;
  const PetscInt *b = facvert + NN * *(const PetscInt *)f2;
  for (int k = 0; k < NN; k++) {
    if (a[k] < b[k]) return -1;
    if (a[k] > b[k]) return 1;
  }
  return 0;
}

// Boundary faces and vertices of the mesh on process 0: sets n_bnd_fac,
// ln_bnd_fac, bndfacvert, n_vert_bnd and vertbndg2bnd (-2 for interior vertices).
PetscErrorCode FacNB(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "init/facnb", "FacNB"));
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  if (rank != 0) { // only process 0 holds the mesh during the serial set-up
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }
  const PetscInt n_ele = gdata->n_ele, n_vert = gdata->n_vert;
  const PetscInt *elevert = gdata->elevert;
  const PetscReal *xyz = gdata->vertxyz;

  PetscInt *ia, *ja;
  PetscCall(Mesh2Dual(n_ele, n_vert, elevert, &ia, &ja));
  for (PetscInt e = 0; e < n_ele; e++) {
    PetscCheck(ia[e + 1] - ia[e] <= NF, PETSC_COMM_SELF, PETSC_ERR_MEMC, "Found element with %i neighbors (>NF)!\n",
               (int)(ia[e + 1] - ia[e]));
  }
  // a finite mesh has a boundary face (an empty one has no faces at all)
  PetscCheck(n_ele == 0 || ia[n_ele] < (PetscInt64)NF * n_ele, PETSC_COMM_SELF, PETSC_ERR_PLIB, "ia[gdata->n_ele]<NF*gdata->n_ele");

  // every interior face is counted twice in the dual graph
  const PetscInt64 n_fac = (PetscInt64)NF * n_ele - ia[n_ele] / 2;
  PetscInt *elefac, *facpair;
  PetscCall(PetscMalloc1(NF * n_ele, &elefac));
  PetscCall(PetscMalloc1(2 * n_fac, &facpair));
  PetscCall(PetscMalloc1(NN * n_fac, &facvert));
  std::fill(facpair, facpair + 2 * n_fac, -4);

  PetscCall(Print("Searching for surface faces and nodes...\n"));
  PetscLogDouble t0, t1;
  PetscCall(WallTime(&t0));
  PetscInt nfac = 0;
  for (PetscInt F = 0; F < n_ele; F++) {
    PetscCall(ProgressBar(F, n_ele, 10));
    PetscInt s[NV];
    std::copy(elevert + NV * F, elevert + NV * F + NV, s);
    std::sort(s, s + NV);
    const PetscInt t_nnb = ia[F + 1] - ia[F];
    for (int J = 0; J < NF; J++) {
      const PetscInt fv[NN] = {s[LOCALFACE[J][0]], s[LOCALFACE[J][1]], s[LOCALFACE[J][2]]};
      PetscInt fid = -1;
      for (PetscInt p = ia[F]; p < ia[F + 1] && fid < 0; p++) {
        const PetscInt N = ja[p];
        PetscInt shared[NV];
        PetscCheck(tetnb(elevert + NV * F, elevert + NV * N, shared) == NN, PETSC_COMM_SELF, PETSC_ERR_PLIB, "x==NN");
        if (shared[0] != fv[0] || shared[1] != fv[1] || shared[2] != fv[2]) continue;
        if (N < F) { // made by N: the face of N whose neighbour is F
          for (int k = 0; k < NF && fid < 0; k++) {
            const PetscInt g = elefac[NF * N + k];
            if (facpair[2 * g] == N && facpair[2 * g + 1] == F) fid = g;
          }
          PetscCheck(fid >= 0, PETSC_COMM_SELF, PETSC_ERR_MEMC,
                     "Face (%i, %i, %i) of element %i not found in its neighbour %i!\n", (int)fv[0] + 1, (int)fv[1] + 1,
                     (int)fv[2] + 1, (int)F + 1, (int)N + 1);
        } else {
          PetscCheck(nfac < n_fac, PETSC_COMM_SELF, PETSC_ERR_MEMC, "More faces than %i found at element %i!\n",
                     (int)n_fac, (int)F + 1);
          fid = nfac++;
          std::copy(fv, fv + NN, facvert + NN * fid);
          facpair[2 * fid] = F;
          facpair[2 * fid + 1] = N;
        }
      }
      if (fid < 0) { // boundary face, oriented away from the opposite vertex
        PetscCheck(t_nnb < NF, PETSC_COMM_SELF, PETSC_ERR_PLIB, "t_nnb<NF");
        PetscCheck(nfac < n_fac, PETSC_COMM_SELF, PETSC_ERR_MEMC, "More faces than %i found at element %i!\n",
                   (int)n_fac, (int)F + 1);
        const PetscInt d = s[LOCALFACE[J][3]];
        const double vol = tetvol(xyz + ND * fv[0], xyz + ND * fv[1], xyz + ND * fv[2], xyz + ND * d);
        fid = nfac++;
        PetscInt *y = facvert + NN * fid;
        y[0] = fv[0];
        y[1] = vol < 0 ? fv[1] : fv[2];
        y[2] = vol < 0 ? fv[2] : fv[1];
        facpair[2 * fid] = F;
        facpair[2 * fid + 1] = -1;
      }
      elefac[NF * F + J] = fid;
    }
  }
  PetscCall(ProgressBar(1, 1, 10));
  PetscCall(WallTime(&t1));
  PetscCall(Print("Search for surface faces and nodes took %g s = %g min\n", (double)(t1 - t0), (double)(t1 - t0) / 60.0));
  PetscCheck(nfac == n_fac, PETSC_COMM_SELF, PETSC_ERR_PLIB, "nfac==n_fac");

  // mark the vertices of boundary faces (-1), then number them in ascending id
  PetscCall(PetscFree(gdata->vertbndg2bnd));
  PetscCall(PetscMalloc1(n_vert, &gdata->vertbndg2bnd));
  PetscInt *g2b = gdata->vertbndg2bnd;
  std::fill(g2b, g2b + n_vert, -2);
  gdata->n_vert_bnd = 0;
  for (PetscInt f = 0; f < n_fac; f++) {
    if (facpair[2 * f + 1] != -1) continue;
    for (int k = 0; k < NN; k++) {
      PetscInt &m = g2b[facvert[NN * f + k]];
      if (m == -2) {
        m = -1;
        gdata->n_vert_bnd++;
      }
    }
  }
  const PetscInt64 nb = gdata->n_vert_bnd;
  PetscCall(Print("Boundary matrix: %i vertices, %g matrix elements, %i MB \n", (int)nb, (double)nb * (double)nb,
                  (int)(((nb / 1024) * nb) / 1024 * 8 + 1)));

  PetscInt n_bnd = 0;
  for (PetscInt i = 0; i < NF * n_ele; i++) n_bnd += facpair[2 * elefac[i] + 1] == -1;
  gdata->n_bnd_fac = n_bnd;
  gdata->ln_bnd_fac = n_bnd;
  PetscCall(Print("Number of boundary faces: %i\n", (int)n_bnd));

  PetscCall(PetscFree(gdata->bndfacvert));
  PetscCall(PetscMalloc1(NN * n_bnd, &gdata->bndfacvert));
  PetscInt t_cnt2 = 0;
  for (PetscInt f = 0; f < n_fac; f++) {
    if (facpair[2 * f + 1] != -1) continue;
    std::copy(facvert + NN * f, facvert + NN * f + NN, gdata->bndfacvert + NN * t_cnt2);
    t_cnt2++;
  }
  PetscCheck(t_cnt2 == gdata->n_bnd_fac, PETSC_COMM_SELF, PETSC_ERR_PLIB, "t_cnt2==gdata->n_bnd_fac");

  PetscInt t_cnt3 = 0;
  for (PetscInt v = 0; v < n_vert; v++) {
    if (g2b[v] == -1) g2b[v] = t_cnt3++;
  }
  PetscCheck(t_cnt3 == gdata->n_vert_bnd, PETSC_COMM_SELF, PETSC_ERR_PLIB, "t_cnt3==gdata->n_vert_bnd");

  PetscCall(PetscFree(elefac));
  PetscCall(PetscFree(facpair));
  PetscCall(PetscFree(facvert));
  facvert = nullptr;
  PetscCall(PetscFree(ia));
  PetscCall(PetscFree(ja));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
