// Patran neutral file reader ("simname.out"): the title (25) and summary (26)
// packets, then one node packet (1) per vertex and one element packet (2) per
// tetrahedron. Each packet is a header card of nine integers
// IT ID IV KC N1..N5 and its data cards.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "io/io.h"
#include "util/util.h"

namespace {
// The flat arrays are indexed ND*vertex and NV*element, so these caps keep each such index inside
// PetscInt: with 32-bit indices and ND = 3, at most 715827882 vertices.
constexpr PetscInt MAX_VERT = PETSC_MAX_INT / ND;
constexpr PetscInt MAX_ELE = PETSC_MAX_INT / NV;
constexpr PetscInt MAX_PROP = PETSC_MAX_INT / NP; // material records are indexed NP*id
constexpr size_t MAX_TEXT = 254; // title and date lines with their line end fit into 255 characters

// The enumerators serve at once as token position on the header card, index into h and index into
// field_name, so their order has to follow the card and NFIELD has to stay last.
enum Field { IT, ID, IV, KC, N1, N2, N3, N4, N5, NFIELD };
const char *const field_name[NFIELD] = {"IT", "ID", "IV", "KC", "N1", "N2", "N3", "N4", "N5"};

// Takes the next line as a header card and converts its nine fields into h. The values themselves
// are not judged here; callers do that with Expect.
PetscErrorCode ReadCard(TextReader *r, const char *packet, PetscInt h[NFIELD])
{
  PetscFunctionBeginUser;
  PetscCall(TextNext(r, packet));
  PetscCall(TextCount(r, NFIELD, true, packet));
  for (int k = 0; k < NFIELD; k++) PetscCall(TextInt(r, (size_t)k, field_name[k], &h[k]));
  PetscFunctionReturn(0);
}

// The message quotes r->line, so call this before the next TextNext, while the header card is
// still the current line.
PetscErrorCode Expect(const TextReader *r, const char *packet, const PetscInt h[NFIELD], Field f, PetscInt want)
{
  PetscFunctionBeginUser;
  PetscCheck(h[f] == want, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt! Line %ld, %s: %s is %i, but has to be %i.\n", r->name, r->line, packet,
             field_name[f], (int)h[f], (int)want);
  PetscFunctionReturn(0);
}

// Title and creation-date lines are echoed as read, line end included.
PetscErrorCode ReadText(TextReader *r, const char *what)
{
  PetscFunctionBeginUser;
  PetscCall(TextNext(r, what));
  PetscCheck(r->text.size() <= MAX_TEXT, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt! Line %ld: %s longer than 254 characters.\n", r->name, r->line, what);
  PetscFunctionReturn(0);
}

// Has to run first: the counts stored here size the arrays of the node and element readers and
// bound the ids they accept. N3 and N5 are only printed.
PetscErrorCode ReadHeaderPackets(GridData *gdata, TextReader *r)
{
  PetscFunctionBeginUser;
  PetscInt h[NFIELD];
  PetscCall(ReadCard(r, "title packet", h));
  PetscCall(Expect(r, "title packet", h, IT, 25));
  PetscCall(Expect(r, "title packet", h, ID, 0));
  PetscCall(Expect(r, "title packet", h, IV, 0));
  PetscCall(Expect(r, "title packet", h, KC, 1));
  PetscCall(ReadText(r, "title"));
  PetscCall(Print("Title: %s\n\n", r->text.c_str()));

  PetscCall(ReadCard(r, "summary packet", h));
  PetscCall(Expect(r, "summary packet", h, IT, 26));
  PetscCall(Expect(r, "summary packet", h, ID, 0));
  PetscCall(Expect(r, "summary packet", h, IV, 0));
  PetscCall(Expect(r, "summary packet", h, KC, 1));
  PetscCall(Print("Number of grid vertices: %i\n", (int)h[N1]));
  PetscCall(Print("Number of grid elements: %i\n", (int)h[N2]));
  PetscCall(Print("Number of materials:     %i\n", (int)h[N3]));
  PetscCheck(h[N4] > 0, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt! Line %ld, summary packet: N4 (number of element properties) is %i, but has to be "
             ">0.\n",
             r->name, r->line, (int)h[N4]);
  PetscCheck(h[N4] <= MAX_PROP, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt! Line %ld, summary packet: N4 (number of element properties) is %i, above %i.\n",
             r->name, r->line, (int)h[N4], (int)MAX_PROP);
  PetscCall(Print("Number of element prop.: %i\n", (int)h[N4]));
  PetscCall(Print("Number of coord. frames: %i\n", (int)h[N5]));
  PetscCheck(h[N1] > 0 && h[N1] <= MAX_VERT, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt! Line %ld, summary packet: N1 (number of nodes) is %i, but has to lie in 1..%i.\n",
             r->name, r->line, (int)h[N1], (int)MAX_VERT);
  PetscCheck(h[N2] > 0 && h[N2] <= MAX_ELE, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt! Line %ld, summary packet: N2 (number of elements) is %i, but has to lie in 1..%i.\n",
             r->name, r->line, (int)h[N2], (int)MAX_ELE);
  // The whole mesh sits on the reading process at this stage, so its local counts equal the global
  // ones.
  gdata->n_vert = gdata->ln_vert = h[N1];
  gdata->n_ele = gdata->ln_ele = h[N2];
  // The number of materials comes from N4, not from N3; it is the upper limit for PID in the
  // element packets.
  gdata->n_prop = h[N4];
  // This is the one data card announced by KC = 1. Left unread, it would be taken for the header
  // of the first node packet.
  PetscCall(ReadText(r, "creation date"));
  PetscCall(Print("Neutral file creation date, Patran Version:\n%s\n\n", r->text.c_str()));
  PetscFunctionReturn(0);
}

// The three coordinates of a node card, each read from where the last one
// stopped, as "%lf" reads them: meshers write them in fixed 16-character
// fields, where a negative number follows the previous one without a space
// (" 1.000000000E+00-2.500000000E-01 0.000000000E+00"). Each must be finite,
// and only white space may follow the third.
PetscErrorCode ReadCoordinates(const TextReader *r, PetscReal *x)
{
  PetscFunctionBeginUser;
  const char *p = r->text.c_str();
  for (int d = 0; d < ND; d++) {
    while (isspace((unsigned char)*p)) p++;
    // Reached at the end of the line with d values already stored: a card holding "1.0 2.0" stops
    // here with d = 2.
    PetscCheck(*p != '\0', PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
               "Data in %s corrupt! Line %ld (node coordinates) holds %d values, but needs 3.\n", r->name, r->line, d);
    char *end;
    const double v = strtod(p, &end);
    // end == p means that strtod converted nothing. The finite test is needed as well, because
    // strtod accepts "nan" and "inf" and returns an infinity for a number too large for a double.
    // The quoted text ends at the next white space or after 40 characters.
    PetscCheck(end != p && std::isfinite(v), PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
               "Data in %s corrupt! Line %ld: coordinate %d \"%.*s\" is not a finite number.\n", r->name, r->line,
               d + 1, (int)PetscMin(strcspn(p, " \t\v\f\r\n"), (size_t)40), p);
    x[d] = v;
    p = end;
  }
  while (isspace((unsigned char)*p)) p++;
  PetscCheck(*p == '\0', PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt! Line %ld (node coordinates): \"%.40s\" after the three coordinates.\n", r->name,
             r->line, p);
  PetscFunctionReturn(0);
}

// Consumes three lines per vertex: header, coordinates and a second card. The array is allocated
// here and handed over in gdata->vertxyz.
PetscErrorCode ReadNodePackets(GridData *gdata, TextReader *r)
{
  PetscFunctionBeginUser;
  PetscCall(PetscMalloc1((size_t)ND * (size_t)gdata->n_vert, &gdata->vertxyz));
  for (PetscInt i = 0; i < gdata->n_vert; i++) {
    PetscInt h[NFIELD];
    PetscCall(ReadCard(r, "node packet", h));
    PetscCall(Expect(r, "node packet", h, IT, 1));
    // Ids have to run 1, 2, 3... without gaps, because a vertex is stored by its position in the
    // file. Node 7 fills entries 18 to 20 of vertxyz, and an element naming node 7 stores index 6,
    // which leads to the same entries.
    PetscCall(Expect(r, "node packet", h, ID, i + 1));
    PetscCall(Expect(r, "node packet", h, IV, 0));
    PetscCall(Expect(r, "node packet", h, KC, 2));
    PetscCall(TextNext(r, "node coordinates"));
    PetscCall(ReadCoordinates(r, gdata->vertxyz + (size_t)ND * (size_t)i));
    // Read only to move past it, so that the next ReadCard starts on a header; its content is not
    // used.
    PetscCall(TextNext(r, "second node card"));
  }
  PetscFunctionReturn(0);
}

// Relies on n_vert, n_ele and n_prop from the header packets. The header's ID is not compared with
// anything: elements are numbered by their order in the file, and messages count them from 1.
PetscErrorCode ReadElementPackets(GridData *gdata, TextReader *r)
{
  PetscFunctionBeginUser;
  PetscCall(PetscMalloc1((size_t)NV * (size_t)gdata->n_ele, &gdata->elevert));
  PetscCall(PetscMalloc1((size_t)gdata->n_ele, &gdata->eleprop));
  for (PetscInt i = 0; i < gdata->n_ele; i++) {
    PetscInt h[NFIELD], nodes, pid;
    PetscCall(ReadCard(r, "element packet", h));
    PetscCall(Expect(r, "element packet", h, IT, 2));
    PetscCall(Expect(r, "element packet", h, IV, 5)); // tetrahedron
    // Exactly two data cards are read below, the element card and the node list. Any other count
    // would put every later header out of step.
    PetscCall(Expect(r, "element packet", h, KC, 2));
    PetscCall(Expect(r, "element packet", h, N1, 0));

    PetscCall(TextNext(r, "element card"));
    PetscCall(TextInt(r, 0, "NODES", &nodes));
    PetscCheck(nodes == NV, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
               "Data in %s corrupt! Line %ld, element packet %i: NODES is %i, but has to be 4.\n", r->name, r->line,
               (int)(i + 1), (int)nodes);
    PetscInt ignored;
    // CONFIG and CEID are converted like the other fields, but their values are dropped.
    PetscCall(TextInt(r, 1, "CONFIG", &ignored));
    PetscCall(TextInt(r, 2, "PID", &pid));
    PetscCall(TextInt(r, 3, "CEID", &ignored));
    PetscCheck(pid >= 1 && pid <= gdata->n_prop, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
               "Data in %s corrupt! Line %ld, element packet %i: PID is %i, but has to lie in 1..%i.\n", r->name,
               r->line, (int)(i + 1), (int)pid, (int)gdata->n_prop);
    // Stored from zero to match the record order of proptab: with two materials, PID 1 and 2
    // become 0 and 1.
    gdata->eleprop[i] = pid - 1;

    PetscCall(TextNext(r, "element nodes"));
    PetscCall(TextCount(r, NV, true, "element nodes"));
    PetscInt *ev = gdata->elevert + (size_t)NV * (size_t)i;
    for (int k = 0; k < NV; k++) {
      PetscInt id;
      PetscCall(TextInt(r, (size_t)k, "node id", &id));
      PetscCheck(id >= 1 && id <= gdata->n_vert, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
                 "Data in %s corrupt! Line %ld, element packet %i: node id %i outside 1..%i.\n", r->name, r->line,
                 (int)(i + 1), (int)id, (int)gdata->n_vert);
      // Compares with the nodes already stored for this element, which are zero-based, hence id -
      // 1. The loop stops at k because later entries of ev are not yet set. For nodes 4 7 9 4 the
      // last one meets ev[0] = 3 and is refused, since a tetrahedron with a repeated corner has no
      // volume.
      for (int l = 0; l < k; l++)
        PetscCheck(ev[l] != id - 1, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
                   "Data in %s corrupt! Line %ld, element packet %i: node %i used twice.\n", r->name, r->line,
                   (int)(i + 1), (int)id);
      ev[k] = id - 1;
    }
  }
  PetscFunctionReturn(0);
}

// Follows the packet order of the file; reading ends with the last announced element, and lines
// after it are not looked at.
PetscErrorCode ReadPatranRoot(GridData *gdata, TextReader *r)
{
  PetscFunctionBeginUser;
  PetscCall(Print("Opening file %s\n", r->name));
  PetscCall(ReadHeaderPackets(gdata, r));
  PetscCall(ReadNodePackets(gdata, r));
  PetscCall(ReadElementPackets(gdata, r));
  PetscFunctionReturn(0);
}
} // namespace

// Called on every process, while the parsing runs in the callback given to ReadFileOnRoot. The
// mesh arrays are filled by that callback alone.
PetscErrorCode ReadPatran(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "io/readpatran", "ReadPatran"));
  std::string name;
  PetscCall(FileName(&name, "%s.out", gdata->simname));

  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  PetscCall(ReadFileOnRoot(name.c_str(), [&](FILE *fp) {
    TextReader r;
    r.fp = fp;
    // Only the pointer is kept, so name has to outlive the reader; it does, being a local of the
    // enclosing function.
    r.name = name.c_str();
    return ReadPatranRoot(gdata, &r);
  }));
  // The other processes own no part of the mesh yet. With zero local counts, loops over local
  // vertices or elements do nothing there, while process 0 keeps the full counts set from the
  // summary packet.
  if (rank != 0) {
    gdata->ln_vert = 0;
    gdata->ln_ele = 0;
  }
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
