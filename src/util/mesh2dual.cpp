// Graphs of a tetrahedral mesh in compressed rows: vertex -> element incidence,
// the nodal graph (vertex -> vertices sharing an element) and the dual graph
// (element -> elements sharing a face). Every builder counts each row first and
// then fills it, so the neighbour array is allocated at its exact size; entries
// stand in the order in which they are found.
#include <algorithm>

#include "util/util.h"

namespace {

constexpr PetscInt MAXVERTVERT = 10000; // scratch length of a nodal row: at most 9999 neighbours
constexpr PetscInt MAXELEELE = NF;      // face neighbours of an element

// Walks the rows of a graph twice with the same search: `walk(i, emit)` calls
// emit(j) for each entry j of row i, in order. The first pass counts, then the
// row starts are formed and the neighbour array allocated, the second pass fills.
template <class Walk>
PetscErrorCode BuildRows(PetscInt n, Walk &&walk, const char *cntcheck, PetscInt **xadj, PetscInt **adjncy)
{
  PetscFunctionBeginUser;
  PetscInt *tia = nullptr, *tja = nullptr, *tca = nullptr;
  ScopedFree<PetscInt> ftia{&tia}, ftja{&tja}, ftca{&tca}; // on an error return
  PetscCall(PetscMalloc1(n + 1, &tia));
  PetscCall(PetscCalloc1(n + 1, &tca));

  PetscInt64 tot = 0;
  for (PetscInt i = 0; i < n; i++) {
    PetscInt len = 0;
    PetscCall(walk(i, [&len](PetscInt) { len++; }));
    tca[i] = len;
  }
  tia[0] = 0;
  for (PetscInt i = 0; i < n; i++) {
    tot += tca[i];
    PetscCheck(tot <= PETSC_MAX_INT, PETSC_COMM_SELF, PETSC_ERR_MEM,
               "Mesh graph with more than %i entries cannot be stored!\n", (int)PETSC_MAX_INT);
    tia[i + 1] = (PetscInt)tot;
  }
  PetscCall(Print("Allocating %i MB for %i elements in adjacency matrix\n", (int)(((4 * tot) >> 20) + 1), (int)tot));
  PetscCall(PetscMalloc1(tot, &tja));

  PetscInt64 cnt = 0;
  for (PetscInt i = 0; i < n; i++) {
    tca[i] = 0;
    bool fits = true;
    PetscCall(walk(i, [&](PetscInt j) {
      if (tia[i] + tca[i] < tia[i + 1]) tja[tia[i] + tca[i]] = j;
      else fits = false;
      tca[i]++;
    }));
    PetscCheck(fits, PETSC_COMM_SELF, PETSC_ERR_PLIB, "tca[i]<=tia[i+1]-tia[i]");
    PetscCheck(tca[i] == tia[i + 1] - tia[i], PETSC_COMM_SELF, PETSC_ERR_PLIB, "tca[i]==tia[i+1]-tia[i]");
    cnt += tca[i];
  }
  PetscCheck(cnt == tia[n], PETSC_COMM_SELF, PETSC_ERR_PLIB, "%s", cntcheck);

  PetscCall(PetscFree(tca));
  *xadj = tia;
  *adjncy = tja;
  tia = tja = nullptr; // handed on
  PetscFunctionReturn(0);
}

// Fills mark[0..n-1] with -1 (a fresh "seen in row" marker).
PetscErrorCode NewMarker(PetscInt n, PetscInt **mark)
{
  PetscFunctionBeginUser;
  PetscCall(PetscMalloc1(n, mark));
  std::fill(*mark, *mark + n, -1);
  PetscFunctionReturn(0);
}

// Local slot (0..3) of the vertex of element e that is not among the three
// shared ids, i.e. the local face of e that the shared ids span.
int OppositeSlot(const PetscInt *e, const PetscInt *shared)
{
  for (int k = 0; k < NV; k++) {
    if (e[k] != shared[0] && e[k] != shared[1] && e[k] != shared[2]) return k;
  }
  return -1;
}

// Dual-type graph: for each element e the other elements met through the
// incidence rows of its four vertices, each once, in order of discovery,
// that `keep(e, f, &take)` accepts; keep(e, -1, nullptr) opens row e.
template <class Keep>
PetscErrorCode BuildEleGraph(PetscInt n_ele, PetscInt n_vert, const PetscInt *elevert, Keep &&keep,
                             PetscInt **xadj, PetscInt **adjncy)
{
  PetscFunctionBeginUser;
  PetscInt *via = nullptr, *vja = nullptr, *seen = nullptr;
  ScopedFree<PetscInt> fvia{&via}, fvja{&vja}, fseen{&seen}; // on an error return
  PetscCall(Mesh2VertEle(n_ele, n_vert, elevert, &via, &vja));
  PetscCall(NewMarker(n_ele, &seen));
  auto walk = [&](PetscInt e, auto &&emit) -> PetscErrorCode {
    if (e == 0) std::fill(seen, seen + n_ele, -1);
    PetscCall(keep(e, -1, nullptr));
    for (int r = 0; r < NV; r++) {
      const PetscInt v = elevert[NV * e + r];
      for (PetscInt p = via[v]; p < via[v + 1]; p++) {
        const PetscInt f = vja[p];
        if (f == e || seen[f] == e) continue;
        seen[f] = e;
        PetscBool take;
        PetscCall(keep(e, f, &take));
        if (take) emit(f);
      }
    }
    return 0;
  };
  PetscCall(BuildRows(n_ele, walk, "cnt==tia[n_ele]", xadj, adjncy));
  PetscCall(PetscFree(seen));
  PetscCall(PetscFree(via));
  PetscCall(PetscFree(vja));
  PetscFunctionReturn(0);
}

} // namespace

// Vertex -> element incidence: row v lists the elements that contain v, in
// ascending element id. Checks that every element has four distinct vertex
// ids inside 0..n_vert-1.
PetscErrorCode Mesh2VertEle(PetscInt n_ele, PetscInt n_vert, const PetscInt *elevert, PetscInt **xadj,
                            PetscInt **adjncy)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "util/mesh2dual", "Mesh2VertEle"));
  for (PetscInt e = 0; e < n_ele; e++) {
    const PetscInt *ev = elevert + NV * e;
    for (int k = 0; k < NV; k++) {
      PetscCheck(ev[k] >= 0 && ev[k] < n_vert, PETSC_COMM_SELF, PETSC_ERR_MEMC,
                 "Element %i has vertex id %i outside 1..%i!\n", (int)e + 1, (int)ev[k] + 1, (int)n_vert);
      for (int j = 0; j < k; j++) {
        PetscCheck(ev[j] != ev[k], PETSC_COMM_SELF, PETSC_ERR_MEMC, "Element %i has vertex %i twice!\n", (int)e + 1,
                   (int)ev[k] + 1);
      }
    }
  }

  // row v is filled while walking the elements in order, so one counting
  // sweep over elevert gives the row lengths
  PetscInt *tia, *tja, *tca;
  PetscCall(PetscCalloc1(n_vert + 1, &tca));
  for (PetscInt i = 0; i < NV * n_ele; i++) tca[elevert[i]]++;
  PetscCall(PetscMalloc1(n_vert + 1, &tia));
  tia[0] = 0;
  for (PetscInt v = 0; v < n_vert; v++) tia[v + 1] = tia[v] + tca[v];
  PetscCall(Print("Allocating %i MB for %i elements in adjacency matrix\n",
                  (int)(((4 * (PetscInt64)tia[n_vert]) >> 20) + 1), (int)tia[n_vert]));
  PetscCall(PetscMalloc1(tia[n_vert], &tja));
  std::fill(tca, tca + n_vert, 0);
  for (PetscInt e = 0; e < n_ele; e++) {
    for (int k = 0; k < NV; k++) {
      const PetscInt v = elevert[NV * e + k];
      tja[tia[v] + tca[v]++] = e;
    }
  }
  PetscInt cnt = 0;
  for (PetscInt v = 0; v < n_vert; v++) {
    PetscCheck(tca[v] == tia[v + 1] - tia[v], PETSC_COMM_SELF, PETSC_ERR_PLIB, "tca[i]==tia[i+1]-tia[i]");
    cnt += tca[v];
  }
  PetscCheck(cnt == tia[n_vert], PETSC_COMM_SELF, PETSC_ERR_PLIB, "cnt==tia[n_vert]");
  PetscCall(PetscFree(tca));
  *xadj = tia;
  *adjncy = tja;
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

// Nodal graph: row v lists every other vertex that shares an element with v,
// each once, in order of discovery (v's elements ascending, their slots in
// order). A vertex with more than MAXVERTVERT-1 neighbours is error 78.
PetscErrorCode Mesh2Nodal(PetscInt n_ele, PetscInt n_vert, const PetscInt *elevert, PetscInt **xadj,
                          PetscInt **adjncy)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "util/mesh2dual", "Mesh2Nodal"));
  PetscInt *via = nullptr, *vja = nullptr, *seen = nullptr;
  ScopedFree<PetscInt> fvia{&via}, fvja{&vja}, fseen{&seen}; // on an error return
  PetscCall(Mesh2VertEle(n_ele, n_vert, elevert, &via, &vja));
  PetscCall(NewMarker(n_vert, &seen));
  auto walk = [&](PetscInt v, auto &&emit) -> PetscErrorCode {
    if (v == 0) std::fill(seen, seen + n_vert, -1);
    PetscInt len = 0;
    for (PetscInt p = via[v]; p < via[v + 1]; p++) {
      const PetscInt *ev = elevert + NV * vja[p];
      for (int k = 0; k < NV; k++) {
        const PetscInt w = ev[k];
        if (w == v || seen[w] == v) continue;
        PetscCheck(len + 1 < MAXVERTVERT, PETSC_COMM_SELF, PETSC_ERR_MEMC,
                   "Vertex %i has more than %i neighbours!\n", (int)v + 1, (int)MAXVERTVERT - 1);
        seen[w] = v;
        len++;
        emit(w);
      }
    }
    return 0;
  };
  PetscCall(BuildRows(n_vert, walk, "cnt==tia[n_vert]", xadj, adjncy));
  PetscCall(PetscFree(seen));
  PetscCall(PetscFree(via));
  PetscCall(PetscFree(vja));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

// Dual graph: row e lists the elements that share a face (three vertices) with
// e, in order of discovery through e's vertex slots, at most MAXELEELE.
// Mesh-data errors (78): two elements with the same four vertices, an element
// with more than NF face neighbours, and a face shared by three or more elements.
PetscErrorCode Mesh2Dual(PetscInt n_ele, PetscInt n_vert, const PetscInt *elevert, PetscInt **xadj,
                         PetscInt **adjncy)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "util/mesh2dual", "Mesh2Dual"));
  // per element: face neighbours found so far and the element met on each local face
  PetscInt nfound = 0, onface[NF];
  auto keep = [&](PetscInt e, PetscInt f, PetscBool *take) -> PetscErrorCode {
    if (f < 0) {
      nfound = 0;
      std::fill(onface, onface + NF, -1);
      return 0;
    }
    const PetscInt *ee = elevert + NV * e, *ef = elevert + NV * f;
    // most candidates share only an edge or a vertex: count before sorting
    int x = 0;
    for (int j = 0; j < NV; j++) x += (ee[j] == ef[0]) + (ee[j] == ef[1]) + (ee[j] == ef[2]) + (ee[j] == ef[3]);
    if (x < NN) {
      *take = PETSC_FALSE;
      return 0;
    }
    PetscInt shared[NV];
    x = tetnb(ee, ef, shared);
    PetscCheck(x < NV, PETSC_COMM_SELF, PETSC_ERR_MEMC, "Elements %i and %i have the same four vertices!\n", (int)e + 1,
               (int)f + 1);
    *take = x == NN ? PETSC_TRUE : PETSC_FALSE;
    if (!*take) return 0;
    nfound++;
    PetscCheck(nfound <= MAXELEELE, PETSC_COMM_SELF, PETSC_ERR_MEMC, "Found element with %i neighbors (>NF)!\n",
               (int)nfound);
    const int k = OppositeSlot(ee, shared);
    PetscCheck(onface[k] < 0, PETSC_COMM_SELF, PETSC_ERR_MEMC,
               "Found face (%i, %i, %i) shared by more than two elements (%i, %i, %i)!\n", (int)shared[0] + 1,
               (int)shared[1] + 1, (int)shared[2] + 1, (int)e + 1, (int)onface[k] + 1, (int)f + 1);
    onface[k] = f;
    return 0;
  };
  PetscCall(BuildEleGraph(n_ele, n_vert, elevert, keep, xadj, adjncy));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

// Vertex-sharing element graph: row e lists every other element that shares at
// least one vertex with e, each once, in order of discovery through e's slots.
PetscErrorCode Mesh2Dual2(PetscInt n_ele, PetscInt n_vert, const PetscInt *elevert, PetscInt **xadj,
                          PetscInt **adjncy)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "util/mesh2dual", "Mesh2Dual2"));
  auto keep = [](PetscInt, PetscInt f, PetscBool *take) -> PetscErrorCode {
    if (f >= 0) *take = PETSC_TRUE;
    return 0;
  };
  PetscCall(BuildEleGraph(n_ele, n_vert, elevert, keep, xadj, adjncy));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
