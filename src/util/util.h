// Helpers shared by the modules: printing, trace and timing lines, options,
// geometry, mesh graphs, record regrouping and small vector utilities.
#ifndef VORTAN_UTIL_H
#define VORTAN_UTIL_H

#include <cfloat>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <petscksp.h>
#include <petscvec.h>
#include <petscmat.h>

#include "gdata.h"

// ---------------------------------------------------------------- printing
// PETSc's printers rewrite %g (1.0 -> "1."); every text is formatted with C's
// vsnprintf here and handed to PETSc as "%s".
std::string FormatC(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatCv(const char *fmt, va_list ap);
// Console line from process 0 only.
PetscErrorCode Print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Console line that every process contributes; shown in rank order at SyncFlush.
PetscErrorCode SyncPrint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
PetscErrorCode SyncFlush();
// Print to a file opened on process 0 (FileOpen), flushed at once.
PetscErrorCode FilePrint(FILE *fp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Info-level log line (shown with -info).
PetscErrorCode Info(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Opens a file on process 0 with the C runtime; error 65 "Cannot open %s\n".
// Returns null on the other processes. A file opened with "w" is written as
// name + kTmpSuffix and renamed to its name by FileClose, so that a killed run
// or a full disk never leaves it cut short under its name; logs ("a") are
// appended in place.
constexpr const char *kTmpSuffix = ".tmp";
PetscErrorCode FileOpen(const char *name, const char *mode, FILE **fp);
// Closes and, for a new file, renames it; a failure removes the temporary file
// and is error 67 naming the file and the system's reason.
PetscErrorCode FileClose(FILE **fp);
// "Cannot write to file <name>: <reason>\n" for a file of FileOpen.
std::string FileWriteError(FILE *fp, int err);
// Closes every open file and removes the temporary ones (at an error exit).
void FilesAbandon();
// Takes the run's lock "simname.lock" on process 0 for the rest of the
// process's life; another living run of the same name in the same folder is
// error 73 naming its process id.
PetscErrorCode RunLock(const char *simname);
// Room for the longest ending that a file name of a run adds to the
// simulation name (".10000.femsh.inp" and the temporary ".tmp", with margin).
constexpr size_t kLongestFileSuffix = 24;
// Builds "simname" + suffix (printf-style) and checks the 255-character limit (error 64).
PetscErrorCode FileName(std::string *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The separator line: 74 '-' and a newline.
PetscErrorCode PrintSeparator();

// ---------------------------------------------------------------- tracing
// A set-up operation prints "\n>> path::name\n" on entry and
// "<< path::name took %g s\n\n" plus a heap check at the end; a per-step
// operation logs at the info level, or on the console under -profile.
struct Trace {
  const char *path;
  const char *name;
  PetscLogDouble t0;
  PetscLogEvent ev = -1; // PETSc log event of a per-step operation that has one
};
PetscErrorCode SetupBegin(Trace *t, const char *path, const char *name);
PetscErrorCode SetupEnd(const Trace *t);
PetscErrorCode StepBegin(Trace *t, const char *path, const char *name);
// Timing line of field terms and integrator/minimiser operations:
// "%s::%s took %g s\n" on the console with -profile, else "took %g s\n" at info level.
PetscErrorCode StepEnd(const Trace *t);
// Timing line "took %g s\n\n" at info level (writers, stop test, skipped terms).
PetscErrorCode StepEndInfo(const Trace *t);
// Heap-consistency check (active with -malloc_debug).
PetscErrorCode HeapCheck();
PetscErrorCode WallTime(PetscLogDouble *t);
// Registers the PETSc packages and vortan's log events in one fixed order
// (right after PetscInitialize, on every process), so that -log_view lines up.
PetscErrorCode LogEventsRegister();
// The event registered under name (a field term, a step of the demagnetising
// field, an integrator callback), or -1 when there is none.
PetscLogEvent LogEventFind(const char *name);
// Such an event, looked up once; Begin and End do nothing when there is none.
struct LogEvent {
  PetscLogEvent ev;
  explicit LogEvent(const char *name) : ev(LogEventFind(name)) {}
  PetscErrorCode Begin() const;
  PetscErrorCode End() const;
};

// ---------------------------------------------------------------- repeatable sums
// Adds entries into a distributed matrix or vector so that the sums are the
// same bit for bit in every run: rows owned here are added at once, the rest
// travel in one collective exchange (End) and are added by their owner in the
// order of the sending ranks. Begin, Add..., End (collective), then assemble
// as usual. Entries are added, never inserted.
class OrderedAdd {
public:
  PetscErrorCode Begin(Mat A) { return Start(A, nullptr); }
  PetscErrorCode Begin(Vec x) { return Start(nullptr, x); }
  PetscErrorCode Add(PetscInt row, PetscInt col, PetscScalar v); // col is ignored for a vector
  PetscErrorCode Add(PetscInt row, PetscScalar v) { return Add(row, 0, v); }
  PetscErrorCode End();

private:
  struct Entries {
    std::vector<PetscInt> rows, cols;
    std::vector<PetscScalar> vals;
  };
  PetscErrorCode Start(Mat A, Vec x);
  Mat mat = nullptr;
  Vec vec = nullptr;
  MPI_Comm comm = MPI_COMM_NULL;
  PetscMPIInt rank = 0;
  std::vector<PetscInt> ranges; // ownership ranges of all processes
  std::vector<Entries> out;     // entries for the other processes, by owner
};

// ---------------------------------------------------------------- options
// Allowed values of a numeric option: lo <= v <= hi, an open bound excluding
// itself. The default admits every finite real and every PetscInt but the
// smallest (so that any value may be negated).
struct OptRange {
  double lo = -DBL_MAX, hi = DBL_MAX;
  bool lo_open = false, hi_open = false;
  bool Contains(double v) const;
  std::string Describe(bool integer) const; // "> 0", ">= 1", "in 0..3", ...
};
OptRange OptPositive();                     // > 0
OptRange OptNonNegative();                  // >= 0
OptRange OptAtLeast(double lo);             // >= lo
OptRange OptBetween(double lo, double hi);  // lo <= v <= hi
// Each reads one option; when it is absent, the default is taken and
// "Option <name> not found, using default value: <value>\n" is printed.
// An option given without its value, or with one that is not wholly a decimal
// integer or a finite real, is error 64; a value outside the range, or an
// integer too large for PetscInt, is error 63. Both name the option and value.
PetscErrorCode OptInt(const char *name, PetscInt def, PetscInt *val, PetscBool *set = nullptr,
                      OptRange range = OptRange());
PetscErrorCode OptReal(const char *name, PetscReal def, PetscReal *val, PetscBool *set = nullptr,
                       OptRange range = OptRange());
// The same checks without a default and without the absence line: *val is
// untouched when the option is absent (*set false).
PetscErrorCode OptIntValue(const char *name, PetscInt *val, PetscBool *set, OptRange range = OptRange());
PetscErrorCode OptRealValue(const char *name, PetscReal *val, PetscBool *set, OptRange range = OptRange());
PetscErrorCode OptString(const char *name, const char *def, char *val, size_t len, PetscBool *set = nullptr);
// Reads up to `max` comma-separated values into vals (buffer of at least max);
// *n gets the number of values given, also when it is more than max; nothing
// is printed. Every value is checked as above (the message names its position).
PetscErrorCode OptRealArray(const char *name, PetscReal *vals, PetscInt max, PetscInt *n, PetscBool *set,
                            OptRange range = OptRange());
PetscErrorCode OptIntArray(const char *name, PetscInt *vals, PetscInt max, PetscInt *n, PetscBool *set,
                           OptRange range = OptRange());
PetscErrorCode OptHas(const char *name, PetscBool *set);
// Three reals (a point or a direction); absent: def and "Option %s not found,
// using default value: (x,y,z)\n"; another count than 3 is error 75.
PetscErrorCode OptVec3(const char *name, const PetscReal *def, PetscReal *v);
// Writes a default into the options database when the user gave none and
// announces it with "Option %s not found, using default value %s!\n".
PetscErrorCode OptDefault(const char *name, const char *value);
// Switch of an applied sub-term: the integer option name, on when non-zero;
// absent: off and "Option <name> not found, using default value: 0 (field off)\n".
PetscErrorCode OptFieldSwitch(const char *name, int *fieldon);
// A real checked as OptReal does; absent: def and
// "Option <name> not found. Using default value <def>\n".
PetscErrorCode OptRealOr(const char *name, PetscReal def, PetscReal *val, OptRange range = OptRange());
// -profile is looked up at every use.
PetscBool OptProfile();

// ---------------------------------------------------------------- geometry (1.102)
double tetvol(const double *a, const double *b, const double *c, const double *d);
PetscErrorCode tetgrad(const double *x0, const double *x1, const double *x2, const double *x3, double grad[4][3]);
double tetqual(const double *a, const double *b, const double *c, const double *d);
double triarea(const double *a, const double *b, const double *c, double *normal);
int tetnb(const PetscInt *e1, const PetscInt *e2, PetscInt *shared);
int TetSharedVertices(const PetscInt *e1, const PetscInt *e2, PetscInt *shared);
PetscErrorCode edgestat(PetscInt n, const PetscInt *elevert, const PetscReal *vertxyz, PetscReal *min,
                        PetscReal *max, PetscReal *sum);
PetscErrorCode calcbbox(PetscInt n_ele, const PetscInt *elevert, const PetscInt *eleprop, const PetscReal *vertxyz,
                        PetscInt n_pids, const PetscInt *pids, PetscReal *bbox);
int DistPointLine(const double *p, const double *a, const double *d, double *dist);
int distint(int n, int p, int i);
// Largest deviation of the vertex lengths of v from norm, measured before any
// scaling, in *dev; renormalises every vertex when it exceeds tol.
PetscErrorCode RenormVec(Vec v, PetscReal norm, PetscReal tol, PetscInt dim, PetscReal *dev);
PetscErrorCode ProgressBar(PetscInt i, PetscInt n, PetscInt steps);

// ---------------------------------------------------------------- slice frame and interpolation
// Axes: 9 doubles, row i is axis a_i in world coordinates. Local coordinates of
// a world point x about the origin p are l_i = a_i . (x - p).
PetscErrorCode checkortho(const double *axes, PetscBool *ok);
// With a normal n (non-null), fills axes with a right-handed orthonormal frame
// whose third axis is n/|n| (a normal not longer than 1e-12 is error 63);
// with n null, uses axes as given. Moves the count points of src into the
// frame (inverse 0) or back out of it (inverse != 0) into dst.
PetscErrorCode AxesRotation(const double *p, const double *n, double *axes, int inverse, PetscInt count,
                            const double *src, double *dst);
// Tilt of slice and line input that keeps planes off element faces: (c + 1e-12) * 1.000000000001.
inline double TiltShift(double c) { return (c + 1e-12) * 1.000000000001; }
// Barycentric coordinates of x in the tetrahedron q0..q3:
// x = q3 + sum_i lambda_i (q_i - q3). *inside when lambda_i >= 0 and their sum
// is below 1 (a point on the face q0 q1 q2 is outside, NaN is outside). A flat
// element (singular system) never contains a point: *inside false, lambda
// zero and *flat (when not null) true.
PetscErrorCode barycent(const double *x, const double *q0, const double *q1, const double *q2, const double *q3,
                        double *lambda, PetscBool *inside, PetscBool *flat = nullptr);
// Enters the weights of a point with barycentric coordinates lambda in the
// element with vertices q[4] into rows row0 + c (c = 0, 1, 2) of A: in order
// 1 - sum at column 3*q3 + c, then lambda_0, lambda_1, lambda_2 at 3*q0..q2 + c.
PetscErrorCode BarycentSetRows(Mat A, PetscInt row0, const PetscInt *q, const double *lambda, InsertMode mode);
// The same weights added through sum (repeatable sums over processes).
PetscErrorCode BarycentAddRows(OrderedAdd *sum, PetscInt row0, const PetscInt *q, const double *lambda);
// Pixel grid of a slice: box (min x, y, z, max x, y, z) and counts pix[3]
// along the local axes; grid point (ix, iy) owns rows PixelRow + c.
constexpr PetscInt PIX_RES_MIN = 3;     // smallest pixel count along the longer side
constexpr PetscInt PIX_RES_MAX = 26753; // largest: 3*(res+1)^2 rows still fit into PetscInt
inline PetscInt PixelRow(const PetscInt *pix, PetscInt ix, PetscInt iy) { return ND * (pix[1] * ix + iy); }
// Grid point (ix, iy) on the plane local z: the lower-left corner of its pixel.
inline void PixelPoint(const double *bbox, const PetscInt *pix, PetscInt ix, PetscInt iy, double z, double *pt)
{
  pt[0] = bbox[0] + ix * (bbox[ND] - bbox[0]) / pix[0];
  pt[1] = bbox[1] + iy * (bbox[ND + 1] - bbox[1]) / pix[1];
  pt[2] = z;
}
// Box of the selected elements' vertices in the coordinates xyz with a margin
// of one pixel, and the pixel counts: pix[0] holds the requested count on
// input (PIX_RES_MIN..PIX_RES_MAX, else error 63). Collective.
PetscErrorCode bbox2(GridData *gdata, const double *xyz, PetscInt n_pids, const PetscInt *pids, double *bbox,
                     PetscInt *pix);
// Elements of the n_ele whose vertices touch or straddle the plane local z.
PetscErrorCode findeleslice(PetscInt n_ele, const PetscInt *elevert, const double *xyz, double z, PetscInt *n_found,
                            PetscInt *list);
// Material selector of the interpolation: s >= 0 only material s, -1 all,
// s <= -2 all except material -s-2 (0-based).
inline bool SelectorTakes(PetscInt selector, PetscInt prop)
{
  return selector == -1 || (selector >= 0 ? prop == selector : prop != -selector - 2);
}
// Interpolation matrix from the nodal 3-vectors to the pixel grid of the
// plane through the middle of the box's z range (rows all on process 0), or
// null when the plane cuts no element. Collective.
PetscErrorCode CalAfe2sq(GridData *gdata, const double *xyz, const double *bbox, const PetscInt *pix,
                         PetscInt selector, Mat *A);
// Rescales rows whose sum lies outside [0, 1 + 1e-12] back to 1 and gives the
// sum of all row sums. Collective.
PetscErrorCode AreaCal(Mat A, double *area);
// Interpolation matrix (3*n_vert square) from the nodal 3-vectors to the
// vertices moved by shift * 1.000000000001 + 1e-12: the row of a vertex whose
// moved position lies in one of its elements of a material listed in pids
// (n_prop entries) holds that element's barycentric weights, every other row
// is the identity. Collective.
PetscErrorCode CalAfe2fe(GridData *gdata, const double *shift, const PetscInt *pids, Mat *A);
// Interpolation matrix (3*n_vert by 3*pix0*pix1, columns on process 0) from
// the pixel grid of bbox to the vertices (coordinates xyz in the slice frame)
// by bilinear weights in the grid cell that holds them; a vertex outside the
// grid takes the values of the nearest grid points. selector >= 0 takes only
// the vertices of that material, a negative one every vertex; the rows of the
// others are empty. Collective.
PetscErrorCode CalAsq2fe(GridData *gdata, const double *xyz, const double *bbox, const PetscInt *pix,
                         PetscInt selector, Mat *A);
// Area of the faces shared by elements of materials pid1 and pid2 (0-based),
// their area-weighted centroid and mean unit normal (each normal turned to
// z >= 0 first; not renormalised); centroid and normal may be null, and are 0
// when no face is shared. Needs elevertall on several processes, so it runs
// during the set-up only (error 73 afterwards). Collective.
PetscErrorCode PidSharedArea(GridData *gdata, PetscInt pid1, PetscInt pid2, double *area, double *centroid,
                             double *normal);

// ---------------------------------------------------------------- text input
// Next line with content of a text file; "#" starts a comment (returned in
// *comment when not null). Returns 1 for a line, -1 at the end of the file or
// when the line does not fit into the buffer (*toolong set when not null).
int read_one_line(FILE *fp, char *buf, int size, char **comment, bool *toolong = nullptr);

// Longest line that the line readers of the mesh and table files take.
constexpr size_t kMaxLineLength = 1 << 20;
// One line without its line end ("\n" or "\r\n"); false at the end of the
// file. A line longer than max sets *toolong and is left unread after max.
bool ReadLine(FILE *fp, std::string *line, bool *toolong = nullptr, size_t max = kMaxLineLength);
// The white-space separated tokens of a line.
std::vector<std::string> Tokens(const std::string &line);
// Whole-token conversions: true only when all of tok converts. Integers as
// C's "%i" reads them (a leading 0 is octal, 0x hexadecimal) within the range
// of PetscInt; reals as "%lf" reads them, finite values only.
bool TokenToInt(const char *tok, PetscInt *val);
bool TokenToReal(const char *tok, PetscReal *val);

// A text file read line by line on one process, so that every error (79)
// names the file and the line.
struct TextReader {
  FILE *fp = nullptr;
  const char *name = "";
  long line = 0;                // number of the line last read, 1-based
  std::string text;             // that line, without its line end
  std::vector<std::string> tok; // its tokens
  size_t maxlen = kMaxLineLength; // a longer line is an error
};
// Reads the next line; the end of the file, or a line longer than maxlen, is
// an error naming `what` was expected.
PetscErrorCode TextNext(TextReader *r, const char *what);
// The line must hold exactly n tokens (exact) or at least n.
PetscErrorCode TextCount(const TextReader *r, size_t n, bool exact, const char *what);
// Token i of the line as an integer or a finite real.
PetscErrorCode TextInt(const TextReader *r, size_t i, const char *what, PetscInt *val);
PetscErrorCode TextReal(const TextReader *r, size_t i, const char *what, PetscReal *val);

// Shares the status of work that only process 0 did: every process returns
// the same error class, so that a failure there never leaves the others
// waiting in a later collective call. Call it on every process.
PetscErrorCode ShareRootStatus(PetscErrorCode ierr);
// Opens a file for reading (error 65 "Cannot open %s\n" on every process),
// runs read on process 0 with it, closes it and shares the status.
PetscErrorCode ReadFileOnRoot(const char *name, const std::function<PetscErrorCode(FILE *)> &read);

// ---------------------------------------------------------------- mesh graphs (1.103)
PetscErrorCode Mesh2VertEle(PetscInt n_ele, PetscInt n_vert, const PetscInt *elevert, PetscInt **xadj,
                            PetscInt **adjncy);
PetscErrorCode Mesh2Nodal(PetscInt n_ele, PetscInt n_vert, const PetscInt *elevert, PetscInt **xadj,
                          PetscInt **adjncy);
PetscErrorCode Mesh2Dual(PetscInt n_ele, PetscInt n_vert, const PetscInt *elevert, PetscInt **xadj,
                         PetscInt **adjncy);
// Elements sharing at least one vertex, n_ele rows (a variant of the dual graph).
PetscErrorCode Mesh2Dual2(PetscInt n_ele, PetscInt n_vert, const PetscInt *elevert, PetscInt **xadj,
                          PetscInt **adjncy);
PetscErrorCode matcreateseqadj(PetscInt n_vert, PetscInt n_ele, const PetscInt *elevert, Mat *A);
PetscErrorCode matviewstruct(MPI_Comm comm, Mat A);
// Regroups n_items records of s_item ints by target process; *n_out is the
// number of records now held (distributing mode) or 0.
PetscErrorCode ascat(PetscInt **t_data, PetscInt n_items, PetscInt s_item, PetscInt *newproc, PetscInt insize,
                     PetscInt distribute, PetscInt *n_out);

// ---------------------------------------------------------------- vectors and matrices
// New vector of ND components for each of this process's ln_vert vertices
// (global size decided by PETSc, type from the options database). Collective.
PetscErrorCode VertexVecCreate(PetscInt ln_vert, Vec *v);
PetscErrorCode VecSetVec(Vec v, const PetscReal *val, PetscInt dim);
enum MatInfoKind { MATINFO_LOCAL = 0, MATINFO_GLOBAL_MAX = 1, MATINFO_GLOBAL_SUM = 2 };
PetscErrorCode PrintMatInfo(Mat A, MatInfoKind kind);
PetscErrorCode PrintMatInfoAll(Mat A);
// Arithmetic on points of three doubles.
inline void Vec3Sub(const double *a, const double *b, double *r)
{
  r[0] = a[0] - b[0];
  r[1] = a[1] - b[1];
  r[2] = a[2] - b[2];
}
inline void Vec3Cross(const double *a, const double *b, double *r)
{
  r[0] = a[1] * b[2] - a[2] * b[1];
  r[1] = a[2] * b[0] - a[0] * b[2];
  r[2] = a[0] * b[1] - a[1] * b[0];
}
inline double Vec3Dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
PetscErrorCode PointFromPlane(const double *p, const double *a, const double *b, const double *c, double *d);
PetscErrorCode SolidAngle(const double *p, const double *a, const double *b, const double *c, double *omega);
PetscErrorCode DistortVec(PetscRandom rctx, Vec v, PetscReal a);
PetscErrorCode Sphere2Cart(Vec S, Vec C);
PetscErrorCode Cart2Sphere(Vec C, Vec S);
PetscErrorCode Cart2SphereDiff(Vec GC, Vec S, Vec GS);

// Per-process buffered text: writes the nchars characters of buf (capacity
// nmax) of every process to fp, the file of process 0, in rank order; with gz
// fp is a zlib gzFile. Collective.
PetscErrorCode SynchronizedFastFPrintf(FILE *fp, size_t nchars, size_t nmax, const char *buf, PetscBool gz);
// A block of text lines formatted with C's snprintf into one buffer of fixed
// capacity, then written in rank order by SynchronizedFastFPrintf.
struct TextBuf {
  char *wbufs = nullptr; // buffer start
  char *wbufe = nullptr; // end of the text formatted so far
  size_t nmax = 0;       // capacity in characters, terminating zero included
};
PetscErrorCode TextBufCreate(size_t nmax, TextBuf *b);
// Appends one formatted line; a line that does not fit is an error.
PetscErrorCode TextBufPrintf(TextBuf *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes the block of every process to fp (collective) and empties the buffer.
PetscErrorCode TextBufWrite(TextBuf *b, FILE *fp);
PetscErrorCode TextBufDestroy(TextBuf *b);

// Frees a PETSc array (PetscFree) or destroys a vector when the scope ends,
// also when an error returns early; a pointer set to null, or freed before,
// is left alone, so the normal path may free or hand on as it does.
template <typename T>
struct ScopedFree {
  T **p;
  ~ScopedFree()
  {
    if (*p) (void)PetscFree(*p);
  }
};
struct ScopedVec {
  Vec *v;
  ~ScopedVec()
  {
    if (*v) (void)VecDestroy(v);
  }
};

// Translates a foreign library's return code into a PETSc error at the call site.
#define VortanCallLib(call, okcond)                                                                        \
  do {                                                                                                      \
    int vortan_rc_ = (call);                                                                                \
    PetscCheck(okcond, PETSC_COMM_SELF, PETSC_ERR_LIB, "%s failed, flag %d", #call, vortan_rc_);            \
  } while (0)

// y_i = sum_j A[i][j] x[j] for m rows A[i] of n floats, x and y in double
// precision, summed in double: the product with a matrix kept in single
// precision for its memory bandwidth.
void SingleGemvRows(PetscInt n, PetscInt m, const float *const *A, const PetscReal *x, PetscReal *y);

#endif
