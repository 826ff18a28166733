// Number formatting follows C's printf, not PETSc's rewritten %g.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "testutil.h"
#include <unistd.h>

#include "util/util.h"

// Covers the edge values of %g and one padded format; the text must match C's printf exactly, with
// no decimal point added to whole numbers.
TEST(FormatC, PrintsLikeTheCRuntime)
{
  struct {
    const char *fmt;
    double v;
    const char *want;
  } cases[] = {
      {"%g", 1.0, "1"}, {"%g", 0.0, "0"}, {"%g", 1e300, "1e+300"}, {"%g", -0.95, "-0.95"}, {"%14e", 1.0, "1.000000e+00"},
  };
  // Leading blanks are cut before the comparison, because %14e pads the 12 characters of
  // 1.000000e+00 with two spaces. Padding itself is therefore not checked here.
  for (auto &c : cases) EXPECT_EQ(FormatC(c.fmt, c.v).substr(FormatC(c.fmt, c.v).find_first_not_of(' ')), c.want);
}

TEST(FormatC, LongStrings)
{
  // 2000 characters plus the exclamation mark must come back as 2001, so a long result is neither
  // cut nor limited by a small fixed buffer.
  std::string big(2000, 'x');
  EXPECT_EQ(FormatC("%s!", big.c_str()).size(), 2001u);
}

namespace {


// What process 0 prints to the console while fn runs (nothing elsewhere).
template <typename F> std::string Console(F fn)
{
  // GoogleTest allows one stdout capture at a time, so fn must not start another one. Each process
  // captures its own output.
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

// While an object lives, PETSc errors come back as plain return codes without a printed traceback.
// The destructor pops the handler, so the handler stack stays balanced even when a failed ASSERT
// leaves the test early.
struct Quiet {
  Quiet() { PetscPushErrorHandler(PetscReturnErrorHandler, nullptr); }
  ~Quiet() { PetscPopErrorHandler(); }
};

// An option set (unless absent) for one case; removed again at the end of the
// scope. A null value gives the option without a value.
struct SetOption {
  // The pointer is kept, not the text, so the name must outlive the object; string literals do.
  const char *name;
  SetOption(const char *n, const char *value, bool present = true) : name(n)
  {
    if (present) PetscOptionsSetValue(NULL, n, value);
  }
  // Runs even when present was false. Two live objects with the same name would disturb each
  // other, since the first one destroyed removes the option for both.
  ~SetOption() { PetscOptionsClearValue(NULL, name); }
};
} // namespace

TEST(Print, ConsoleOnProcessZeroInCFormat)
{
  // The call is made on every process and must return 0 on each, although text is expected from
  // process 0 alone.
  std::string out = Console([] { EXPECT_EQ(Print("%g|%g|%i|%s\n", 1.0, 0.0, 3, "x"), 0); });
  EXPECT_EQ(out, Rank() == 0 ? "1|0|3|x\n" : "");
  out = Console([] { EXPECT_EQ(PrintSeparator(), 0); });
  EXPECT_EQ(out, Rank() == 0 ? std::string(74, '-') + "\n" : "");
}

TEST(Print, SynchronizedLinesComeInRankOrder)
{
  std::string out = Console([] {
    EXPECT_EQ(SyncPrint("<%i>%g\n", Rank(), 2.0), 0);
    EXPECT_EQ(SyncFlush(), 0);
  });
  std::string want;
  // With three processes, process 0 must print <0>2, <1>2 and <2>2 on separate lines; the others
  // print nothing, even though they made the same calls.
  for (int r = 0; r < Size(); r++) want += "<" + std::to_string(r) + ">2\n";
  EXPECT_EQ(out, Rank() == 0 ? want : "");
}

TEST(Options, DefaultLinesAndValues)
{
  struct Case {
    const char *value; // nullptr: option absent
    const char *line;  // console line of process 0
    double want;
  };
  const Case ints[] = {{nullptr, "Option -t_opt not found, using default value: 7\n", 7}, {"12", "", 12}};
  for (const Case &c : ints) {
    // Absence needs the third argument: a null value alone would set the option without a value,
    // which is an error case and not the default case.
    SetOption o("-t_opt", c.value, c.value != nullptr);
    // Starts at -1, which neither case expects, so a call that leaves v unwritten fails the test.
    PetscInt v = -1;
    PetscBool set;
    std::string out = Console([&] { EXPECT_EQ(OptInt("-t_opt", 7, &v, &set), 0); });
    EXPECT_EQ(out, Rank() == 0 ? c.line : "");
    EXPECT_EQ(v, (PetscInt)c.want);
    EXPECT_EQ(set, c.value ? PETSC_TRUE : PETSC_FALSE);
  }
  const Case reals[] = {{nullptr, "Option -t_opt not found, using default value: 1\n", 1.0},
                        {"2.5e-9", "", 2.5e-9}};
  for (const Case &c : reals) {
    SetOption o("-t_opt", c.value, c.value != nullptr);
    PetscReal v = -1;
    std::string out = Console([&] { EXPECT_EQ(OptReal("-t_opt", 1.0, &v), 0); });
    EXPECT_EQ(out, Rank() == 0 ? c.line : "");
    // Compared exactly: the text 2.5e-9 must be read as the same double that the compiler makes of
    // the literal.
    EXPECT_EQ(v, c.want);
  }
  PetscReal v;
  // UNSET is an accepted default: the call still returns 0 and prints the value as 1e+300.
  // Noticing that a required option is missing is left to the caller.
  std::string out = Console([&] { EXPECT_EQ(OptReal("-t_absent", UNSET, &v), 0); });
  EXPECT_EQ(out, Rank() == 0 ? "Option -t_absent not found, using default value: 1e+300\n" : "");

  char s[8];
  out = Console([&] { EXPECT_EQ(OptString("-t_absent", "abc", s, sizeof s), 0); });
  EXPECT_STREQ(s, "abc");
  EXPECT_EQ(out, Rank() == 0 ? "Option -t_absent not found, using default value: abc\n" : "");
  {
    // Seven characters and the terminating null fill s exactly, the longest value that fits.
    SetOption o("-t_opt", "abcdefg");
    EXPECT_EQ(OptString("-t_opt", "", s, sizeof s), 0);
    EXPECT_STREQ(s, "abcdefg");
  }
}

TEST(Options, BadValuesAreErrors)
{
  // The errors below are intended, so they must come back as codes for the comparisons.
  Quiet q;
  PetscInt i;
  PetscReal r;
  char s[8];
  {
    // Present without a value is not the same as absent: the default must not be used, for any of
    // the three types.
    SetOption o("-t_opt", nullptr); // given without a value
    EXPECT_EQ(OptInt("-t_opt", 1, &i), PETSC_ERR_ARG_CORRUPT);
    EXPECT_EQ(OptReal("-t_opt", 1, &r), PETSC_ERR_ARG_CORRUPT);
    EXPECT_EQ(OptString("-t_opt", "", s, sizeof s), PETSC_ERR_ARG_CORRUPT);
  }
  {
    SetOption o("-t_opt", "abcdefgh"); // one character too many, never truncated
    EXPECT_EQ(OptString("-t_opt", "", s, sizeof s), PETSC_ERR_ARG_CORRUPT);
  }
}

TEST(Options, ArraysReportTooManyValues)
{
  struct {
    const char *value;
    PetscInt n;
  } cases[] = {{"1,2", 2}, {"1,2,3", 3}, {"1,2,3,4", 4}, {"1,2,3,4,5,6", 6}};
  // n is the number of values given, not the number stored. With room for 3, "1,2,3,4" gives n = 4
  // and still returns 0, so a caller must compare n with its capacity before using it as a loop
  // bound.
  for (auto &c : cases) {
    SetOption o("-t_arr", c.value);
    PetscReal vr[3] = {0, 0, 0};
    PetscInt vi[3] = {0, 0, 0}, n = -1;
    PetscBool set;
    EXPECT_EQ(OptRealArray("-t_arr", vr, 3, &n, &set), 0);
    EXPECT_EQ(n, c.n) << c.value;
    EXPECT_TRUE(set);
    // Index 1 is checked because every case has at least two values.
    EXPECT_EQ(vr[1], 2.0);
    EXPECT_EQ(OptIntArray("-t_arr", vi, 3, &n, &set), 0);
    EXPECT_EQ(n, c.n) << c.value;
    EXPECT_EQ(vi[1], 2);
  }
  PetscReal vr[3];
  PetscInt n = -1;
  // set and n start with wrong values, so the call has to write both even when the option is
  // absent.
  PetscBool set = PETSC_TRUE;
  EXPECT_EQ(OptRealArray("-t_absent", vr, 3, &n, &set), 0);
  EXPECT_FALSE(set);
  EXPECT_EQ(n, 0);
}

TEST(Files, NamesOpenAndPrint)
{
  std::string name;
  EXPECT_EQ(FileName(&name, "%s.%04i.inp", "sim", 7), 0);
  EXPECT_EQ(name, "sim.0007.inp");
  {
    Quiet q;
    EXPECT_EQ(FileName(&name, "%s.inp", std::string(252, 'x').c_str()), PETSC_ERR_ARG_CORRUPT); // 256 characters
    EXPECT_EQ(FileName(&name, "%s", ""), PETSC_ERR_ARG_CORRUPT);
    FILE *fp = nullptr;
    // Only process 0 gets a file handle, yet all processes must see the failure, or they would
    // take different paths afterwards.
    EXPECT_EQ(FileOpen("/nonexistent-folder/x.txt", "w", &fp), PETSC_ERR_FILE_OPEN); // on every process
    EXPECT_EQ(fp, nullptr);
  }
  // 251 + 4 = 255 characters is accepted and 256 was refused above, which pins the limit from both
  // sides.
  EXPECT_EQ(FileName(&name, "%s.inp", std::string(251, 'x').c_str()), 0);

  char path[64] = "";
  if (Rank() == 0) snprintf(path, sizeof path, "/tmp/vortan_print_%d.txt", (int)getpid());
  // The process id differs between processes, so process 0 makes the name and shares it. The whole
  // array is sent, including the terminating null.
  MPI_Bcast(path, sizeof path, MPI_CHAR, 0, PETSC_COMM_WORLD);
  FILE *fp = nullptr;
  ASSERT_EQ(FileOpen(path, "w", &fp), 0);
  EXPECT_EQ(fp != nullptr, Rank() == 0);
  // The other processes pass a null fp here and must still get 0.
  EXPECT_EQ(FilePrint(fp, "%g %g %e\n", 1.0, 0.5, 2.0), 0);
  const std::string tmp = std::string(path) + kTmpSuffix;
  if (Rank() == 0) { // flushed at once, under the temporary name until it is closed
    EXPECT_NE(access(path, F_OK), 0);
    // A second handle reads the file while fp is still open, so the line is visible only if
    // FilePrint has flushed it.
    FILE *in = fopen(tmp.c_str(), "r");
    EXPECT_NE(in, nullptr);
    char buf[64] = "";
    EXPECT_TRUE(in && fgets(buf, sizeof buf, in));
    EXPECT_STREQ(buf, "1 0.5 2.000000e+00\n");
    if (in) fclose(in);
  }
  // Closing gives the file its final name and resets the handle to null.
  EXPECT_EQ(FileClose(&fp), 0);
  EXPECT_EQ(fp, nullptr);
  if (Rank() == 0) { // complete: under its own name only
    EXPECT_EQ(access(path, F_OK), 0);
    EXPECT_NE(access(tmp.c_str(), F_OK), 0);
  }
  MPI_Barrier(PETSC_COMM_WORLD);
  if (Rank() == 0) remove(path);
}
