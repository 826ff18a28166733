// AVS UCD reader: the mesh of a fresh run, and the check read of a stored
// result set against the mesh in memory, whose node-data columns col..col+2
// can fill a vertex vector (the restart magnetisation).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "io/io.h"
#include "util/util.h"

namespace {
// Largest counts whose vector and connectivity sizes fit into PetscInt.
constexpr PetscInt MAX_VERT = PETSC_MAX_INT / ND;
constexpr PetscInt MAX_ELE = PETSC_MAX_INT / NV;
constexpr PetscInt MAX_PROP = PETSC_MAX_INT / NP; // material records are indexed NP*id
constexpr double COORD_RTOL = 1e-4; // relative agreement of a check read
constexpr size_t MAX_LABEL = 254;   // a label line with its line end fits into 255 characters

// The five counts of the header line in file order. nodes and cells size a fresh mesh or are
// compared with the one in memory, and ndata must match the count repeated in the node-data
// section. cdata and mdata are only printed and range-checked.
struct Header {
  PetscInt nodes, cells, ndata, cdata, mdata;
};

// Both bounds are inclusive, so zero passes here; ReadVertices is what refuses an empty mesh on a
// fresh read.
PetscErrorCode CheckCount(const TextReader *r, const char *what, PetscInt n, PetscInt max)
{
  PetscFunctionBeginUser;
  PetscCheck(n >= 0 && n <= max, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt! Line %ld: number of %s is %i, but has to lie in 0..%i.\n", r->name, r->line, what,
             (int)n, (int)max);
  PetscFunctionReturn(0);
}

PetscErrorCode ReadHeader(TextReader *r, Header *h)
{
  PetscFunctionBeginUser;
  PetscCall(TextNext(r, "header"));
  PetscCall(TextCount(r, 5, true, "header"));
  PetscCall(TextInt(r, 0, "number of nodes", &h->nodes));
  PetscCall(TextInt(r, 1, "number of cells", &h->cells));
  PetscCall(TextInt(r, 2, "number of node data", &h->ndata));
  PetscCall(TextInt(r, 3, "number of cell data", &h->cdata));
  PetscCall(TextInt(r, 4, "number of model data", &h->mdata));
  PetscCall(Print("Number of grid vertices: %i\n", (int)h->nodes));
  PetscCall(Print("Number of grid elements: %i\n", (int)h->cells));
  PetscCall(Print("Number of vertex data:   %i\n", (int)h->ndata));
  PetscCall(Print("Number of element data:  %i\n", (int)h->cdata));
  PetscCall(Print("Number of element data2: %i\n", (int)h->mdata));
  // These two limits must hold before ReadVertices and ReadElements, which multiply the counts by
  // ND and NV to size and index arrays. The counts are printed first, so a rejected header is
  // still visible in the output.
  PetscCall(CheckCount(r, "nodes", h->nodes, MAX_VERT));
  PetscCall(CheckCount(r, "cells", h->cells, MAX_ELE));
  // With PETSC_MAX_INT as the upper limit, this and the next two checks can only reject negative
  // counts.
  PetscCall(CheckCount(r, "node data", h->ndata, PETSC_MAX_INT));
  PetscCall(CheckCount(r, "cell data", h->cdata, PETSC_MAX_INT));
  PetscCall(CheckCount(r, "model data", h->mdata, PETSC_MAX_INT));
  PetscFunctionReturn(0);
}

// Reads the id of a node or cell line: in 1..n and not seen before.
PetscErrorCode ReadId(const TextReader *r, const char *kind, PetscInt n, std::vector<char> *seen, PetscInt *id)
{
  PetscFunctionBeginUser;
  PetscCall(TextInt(r, 0, kind, id));
  // Must come before the lookup below, which uses id - 1 as an index into seen.
  PetscCheck(*id >= 1 && *id <= n, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt! Line %ld: %s id %i outside 1..%i.\n", r->name, r->line, kind, (int)*id, (int)n);
  // The callers read exactly n lines. With each id in 1..n and none repeated, all n ids occur
  // once, so every array entry gets filled although the lines may come in any order, such as 2, 3,
  // 1 for n = 3.
  PetscCheck(!(*seen)[*id - 1], PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt! Line %ld: %s id %i occurs twice.\n", r->name, r->line, kind, (int)*id);
  (*seen)[*id - 1] = 1;
  PetscFunctionReturn(0);
}

// A stored and a read coordinate agree within the relative tolerance; values
// of magnitude 1e-12 or less on both sides are not compared.
bool CoordAgrees(double stored, double c)
{
  // The larger magnitude sets the scale, so the order of the arguments does not matter. Stored
  // 50.0 accepts 50.004 (difference 0.004, limit about 0.005) and refuses 50.01. Stored 0 refuses
  // 1e-6, because the limit is then only 1e-10.
  double m = PetscMax(std::fabs(stored), std::fabs(c));
  return m <= D_EPS || std::fabs(stored - c) <= COORD_RTOL * m;
}

// Fills or verifies the coordinates and, on a fresh read, sets the vertex counts. It has to run
// before ReadElements, which checks vertex ids against gdata->n_vert.
PetscErrorCode ReadVertices(GridData *gdata, TextReader *r, const Header &h)
{
  PetscFunctionBeginUser;
  // Taken before the allocation below makes vertxyz non-null; testing the pointer again in the
  // loop would compare a fresh read with uninitialised memory.
  const bool check = gdata->vertxyz != nullptr;
  if (check) {
    PetscCheck(h.nodes == gdata->n_vert, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
               "Data in %s corrupt! Number of vertices does not agree with previously read mesh (%i != %i).\n",
               r->name, (int)gdata->n_vert, (int)h.nodes);
    // A stored set may leave out the connectivity: with a cell count of 0, ReadElements reads no
    // cell line and compares nothing.
    PetscCheck(h.cells == gdata->n_ele || h.cells == 0, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
               "Data in %s corrupt! Number of elements does not agree with previously read mesh (%i != %i).\n",
               r->name, (int)gdata->n_ele, (int)h.cells);
  } else {
    PetscCheck(h.nodes > 0, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED, "Data in %s corrupt! The mesh has no vertices.\n",
               r->name);
    PetscCheck(h.cells > 0, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED, "Data in %s corrupt! The mesh has no elements.\n",
               r->name);
    PetscCall(Print("Allocating array for vertices and reading their coordinates\n"));
    gdata->n_vert = gdata->ln_vert = h.nodes;
    PetscCall(PetscMalloc1((size_t)ND * (size_t)h.nodes, &gdata->vertxyz));
  }

  static const char axis[ND] = {'x', 'y', 'z'};
  std::vector<char> seen((size_t)gdata->n_vert, 0);
  for (PetscInt i = 0; i < gdata->n_vert; i++) {
    PetscInt id;
    PetscReal c[ND];
    PetscCall(TextNext(r, "node line"));
    PetscCall(TextCount(r, 1 + ND, true, "node line"));
    PetscCall(ReadId(r, "node", gdata->n_vert, &seen, &id));
    for (int d = 0; d < ND; d++) PetscCall(TextReal(r, 1 + d, "coordinate", &c[d]));
    // Placed by the id in the file, not by the line's position: ids start at 1, so node 3 fills
    // entries 6 to 8.
    PetscReal *xyz = gdata->vertxyz + (size_t)ND * (size_t)(id - 1);
    for (int d = 0; d < ND; d++) {
      // A check read never overwrites the mesh in memory; it stops at the first coordinate that
      // disagrees.
      if (!check) {
        xyz[d] = c[d];
      } else if (!CoordAgrees(xyz[d], c[d])) {
        PetscCall(Print("Data in %s corrupt!\n", r->name));
        SETERRQ(PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED, "%s",
                FormatC("%c-coordinates of vertex %i does not agree with previously read mesh (%g != %g).\n", axis[d],
                        (int)i, (double)xyz[d], (double)c[d])
                  .c_str());
      }
    }
  }
  PetscFunctionReturn(0);
}

// Reads the cell lines into elevert and eleprop, turning the file's 1-based ids into 0-based ones,
// or compares them with what is stored there.
PetscErrorCode ReadElements(GridData *gdata, TextReader *r, const Header &h)
{
  PetscFunctionBeginUser;
  // Tests elevert rather than vertxyz, because on a fresh read ReadVertices has already allocated
  // vertxyz by now.
  const bool check = gdata->elevert != nullptr;
  if (check) {
    // The comparison indexes by global cell id, so this process must still hold all elements.
    PetscCheck(gdata->ln_ele == gdata->n_ele, PETSC_COMM_SELF, PETSC_ERR_PLIB, "gdata->ln_ele==gdata->n_ele");
  } else {
    PetscCall(Print("Allocating array for element connectivity and reading it\n"));
    gdata->n_ele = gdata->ln_ele = h.cells;
    gdata->n_prop = 0;
    PetscCall(PetscMalloc1((size_t)NV * (size_t)h.cells, &gdata->elevert));
    PetscCall(PetscMalloc1((size_t)h.cells, &gdata->eleprop));
  }

  std::vector<char> seen((size_t)h.cells, 0);
  for (PetscInt i = 0; i < h.cells; i++) {
    PetscInt id, prop, vert[NV];
    PetscCall(TextNext(r, "cell line"));
    // The type is tested before the token count, so a cell of another shape is reported as
    // unsupported instead of as a line of the wrong length. The size test keeps tok[2] from being
    // read on a shorter line.
    PetscCheck(r->tok.size() >= 3 && r->tok[2] == "tet", PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
               "Data in %s corrupt! Line %ld: cell type \"%.40s\" is not supported, only tet.\n", r->name, r->line,
               r->tok.size() >= 3 ? r->tok[2].c_str() : "");
    PetscCall(TextCount(r, 3 + NV, true, "cell line"));
    PetscCall(ReadId(r, "cell", h.cells, &seen, &id));
    PetscCall(TextInt(r, 1, "material id", &prop));
    PetscCheck(prop >= 1, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
               "Data in %s corrupt! Property of element %i is %i, but has to be >0! Exiting!\n", r->name, (int)i,
               (int)prop);
    // The largest id becomes n_prop, and the material table holds NP values per material, so this
    // limit keeps its indices within PetscInt.
    PetscCheck(prop <= MAX_PROP, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
               "Data in %s corrupt! Line %ld: material id %i above %i.\n", r->name, r->line, (int)prop, (int)MAX_PROP);
    for (int k = 0; k < NV; k++) {
      PetscCall(TextInt(r, 3 + k, "vertex id", &vert[k]));
      PetscCheck(vert[k] >= 1 && vert[k] <= gdata->n_vert, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
                 "Data in %s corrupt! Line %ld: vertex id %i outside 1..%i.\n", r->name, r->line, (int)vert[k],
                 (int)gdata->n_vert);
      // Compares each vertex with those before it on the line, six pairs in all. A tetrahedron
      // with a repeated vertex would have zero volume.
      for (int l = 0; l < k; l++)
        PetscCheck(vert[l] != vert[k], PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
                   "Data in %s corrupt! Line %ld: element uses vertex %i twice.\n", r->name, r->line, (int)vert[k]);
    }
    PetscInt *ev = gdata->elevert + (size_t)NV * (size_t)(id - 1);
    if (!check) {
      // n_prop is the highest id used, not the number of different ids: a mesh using only
      // materials 1 and 4 gets n_prop 4.
      gdata->n_prop = PetscMax(gdata->n_prop, prop);
      gdata->eleprop[id - 1] = prop - 1;
      for (int k = 0; k < NV; k++) ev[k] = vert[k] - 1;
    } else {
      PetscCheck(gdata->eleprop[id - 1] == prop - 1, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
                 "Data in %s corrupt! Material of element %i is %i, but %i in previously read mesh.\n", r->name,
                 (int)(id - 1), (int)prop, (int)gdata->eleprop[id - 1] + 1);
      // The order of the vertices counts as well: 1 2 3 4 does not match a stored 2 1 3 4.
      for (int k = 0; k < NV; k++)
        PetscCheck(ev[k] == vert[k] - 1, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
                   "Data in %s corrupt! Vertex %i of element %i is %i, but %i in previously read mesh.\n", r->name, k,
                   (int)(id - 1), (int)vert[k], (int)ev[k] + 1);
    }
  }
  PetscCall(Print("Number of element prop.: %i\n", (int)gdata->n_prop));
  PetscFunctionReturn(0);
}

// The node-data section: its component count, labels and data lines; columns
// col..col+2 (1-based, after the vertex id) go into v at 3*(id-1)+0..2.
PetscErrorCode ReadNodeData(GridData *gdata, TextReader *r, const Header &h, Vec v, PetscInt col)
{
  PetscFunctionBeginUser;
  PetscInt vsize, count;
  PetscCall(VecGetSize(v, &vsize));
  // Ensures that the largest index set below, ND * n_vert - 1, exists in the vector.
  PetscCheck(vsize == ND * gdata->n_vert, PETSC_COMM_SELF, PETSC_ERR_ARG_SIZ,
             "Vector of size %i cannot take the data of %i vertices\n", (int)vsize, (int)gdata->n_vert);

  PetscCall(TextNext(r, "number of node-data components"));
  PetscCall(TextInt(r, 0, "number of node-data components", &count));
  PetscCheck(count == h.ndata, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt! Line %ld: %i node-data components, but the header says %i.\n", r->name, r->line,
             (int)count, (int)h.ndata);
  // Every component size is at least 1, as checked below, so count >= col + 2 also guarantees that
  // a data line has values in columns col to col + 2.
  PetscCheck(count >= col + 2, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt! Cannot read data from column %i. Only %i data columns found! Exiting!\n", r->name,
             (int)col, (int)count);
  // the component sizes give the number of values of every data line, so that
  // a line cut short (an interrupted write) is found wherever it is cut
  PetscCall(TextCount(r, (size_t)count + 1, true, "number of node-data components and their sizes"));
  // Sizes 3 and 1, for example, give 4 values, so each data line must have 5 tokens including the
  // vertex id.
  size_t nvalues = 0;
  for (PetscInt k = 1; k <= count; k++) {
    PetscInt size;
    PetscCall(TextInt(r, (size_t)k, "size of a node-data component", &size));
    PetscCheck(size >= 1 && size <= 3, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
               "Data in %s corrupt! Line %ld: node-data component %i has size %i (1 to 3 allowed).\n", r->name, r->line,
               (int)k, (int)size);
    nvalues += (size_t)size;
  }
  // k counts from 0 and col from 1, so col = 4 prints the labels with k = 3 to 5. The other labels
  // are read too, to reach the data lines.
  for (PetscInt k = 0; k < count; k++) {
    PetscCall(TextNext(r, "node-data label"));
    PetscCheck(r->text.size() <= MAX_LABEL, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
               "Data in %s corrupt! Line %ld: label longer than 254 characters.\n", r->name, r->line);
    if (k >= col - 1 && k <= col + 1) PetscCall(Print("reading: %s\n", r->text.c_str()));
  }

  std::vector<char> seen((size_t)gdata->n_vert, 0);
  for (PetscInt i = 0; i < gdata->n_vert; i++) {
    PetscInt id;
    PetscCall(TextNext(r, "node-data line"));
    PetscCall(TextCount(r, nvalues + 1, true, "node-data line"));
    PetscCall(ReadId(r, "node", gdata->n_vert, &seen, &id));
    // Columns before col are not stored but must still be numbers to their last character, so 1.5x
    // is refused. Columns after col + 2 are only counted.
    for (PetscInt k = 1; k < col; k++) {
      char *end = nullptr;
      bool ok = (size_t)k < r->tok.size();
      if (ok) {
        strtod(r->tok[k].c_str(), &end);
        ok = *end == '\0';
      }
      PetscCheck(ok, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
                 "Data in %s corrupt! Cannot read data from column %i. Only %i data columns found! Exiting!\n",
                 r->name, (int)col, (int)(k - 1));
    }
    PetscInt idx[ND];
    PetscScalar val[ND];
    for (int d = 0; d < ND; d++) {
      std::string what = FormatC("value of data column %i", (int)(col + d));
      PetscCall(TextReal(r, (size_t)(col + d), what.c_str(), &val[d]));
      // Global indices: vertex id 2 sets entries 3, 4 and 5.
      idx[d] = ND * (id - 1) + d;
    }
    // Entries owned by another process are only held back here; they reach their owner in the
    // assembly at the end of ReadINP.
    PetscCall(VecSetValues(v, ND, idx, val, INSERT_VALUES));
  }
  PetscFunctionReturn(0);
}

// The sections are read in file order from one stream. The cell lines therefore have to be
// consumed even when only the node data are of interest, and nothing after the node data is read.
PetscErrorCode ReadINPRoot(GridData *gdata, TextReader *r, Vec v, PetscInt col)
{
  PetscFunctionBeginUser;
  Header h;
  PetscCall(Print("Opening file %s\n", r->name));
  PetscCall(ReadHeader(r, &h));
  PetscCall(ReadVertices(gdata, r, h));
  PetscCall(ReadElements(gdata, r, h));
  if (col > 0) PetscCall(ReadNodeData(gdata, r, h, v, col));
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode ReadINP(GridData *gdata, const char *filename, Vec v, PetscInt col)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "io/readinp", "ReadINP"));
  // From here on col > 0 implies a vector, so this one value decides both the reading and the
  // assembly. It must come out alike on all processes, or some would miss the collective assembly.
  if (!v || col <= 0) col = 0; // only the mesh part is read

  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  PetscCall(ReadFileOnRoot(filename, [&](FILE *fp) {
    TextReader r;
    r.fp = fp;
    r.name = filename;
    return ReadINPRoot(gdata, &r, v, col);
  }));
  // The whole mesh belongs to process 0 at this stage, so the others own no vertices or elements.
  if (rank != 0) {
    gdata->ln_vert = 0;
    gdata->ln_ele = 0;
  }
  if (col > 0) {
    // Assembly is collective: processes that set no values must enter it as well, to receive the
    // entries process 0 set for them.
    PetscCall(VecAssemblyBegin(v));
    PetscCall(VecAssemblyEnd(v));
  }
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
