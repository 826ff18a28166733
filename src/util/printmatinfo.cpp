// Matrix statistics under -info: sizes, nonzeros, memory, assemblies and
// mallocs of a matrix, for this process, the largest process or all of them.
#include "util/util.h"

namespace {
// share of part in whole, in %; 0 when whole is 0 (an empty matrix or part)
double Percent(double part, double whole) { return whole != 0.0 ? part * 100.0 / whole : 0.0; }
} // namespace

// Call it on every process of the matrix: the global kinds combine figures from all of them, and
// the local kind flushes synchronized output. Without -info it returns before any of that work.
PetscErrorCode PrintMatInfo(Mat A, MatInfoKind kind)
{
  PetscFunctionBeginUser;
  PetscBool info;
  PetscCall(OptHas("-info", &info));
  if (!info) PetscFunctionReturn(0);

  // Indexed by kind, so the order has to match the values 0, 1 and 2 of MatInfoKind.
  static const MatInfoType types[] = {MAT_LOCAL, MAT_GLOBAL_MAX, MAT_GLOBAL_SUM};
  MatInfo mi;
  PetscCall(MatGetInfo(A, types[kind], &mi));
  PetscInt M, N, m, n;
  PetscCall(MatGetSize(A, &M, &N));
  PetscCall(MatGetLocalSize(A, &m, &n));
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PetscObjectComm((PetscObject)A), &rank));

  // Counts are printed as doubles with %g, which works for any width of PetscInt but keeps six
  // significant digits: 1234567 reads 1.23457e+06. The nonzero percentages relate to the used
  // entries, so 1200 allocated with 1000 used gives 120 %, and the used share is 100 % or, with
  // nothing used, 0 %.
  const std::string lines[] = {
    FormatC("  <%i> global rows and columns: %g x %g\n", rank, (double)M, (double)N),
    FormatC("  <%i> local rows and columns: %g x %g (%g %%)\n", rank, (double)m, (double)n, Percent(m, M)),
    FormatC("  <%i> block size %g\n", rank, (double)mi.block_size),
    FormatC("  <%i> nonzeroes allocated: %g (%g %%)  used: %g (%g %%)  unneeded: %g (%g %%)\n", rank,
            (double)mi.nz_allocated, Percent(mi.nz_allocated, mi.nz_used), (double)mi.nz_used,
            Percent(mi.nz_used, mi.nz_used), (double)mi.nz_unneeded, Percent(mi.nz_unneeded, mi.nz_used)),
    FormatC("  <%i> memory allocated: %g\n", rank, (double)mi.memory),
    FormatC("  <%i> number of matrix assemblies called: %g\n", rank, (double)mi.assemblies),
    FormatC("  <%i> number of mallocs during MatSetValues: %g\n", rank, (double)mi.mallocs),
    FormatC("  <%i> fill_ratio_given: %g  fill_ratio_needed: %g  for LU/ILU\n", rank, (double)mi.fill_ratio_given,
            (double)mi.fill_ratio_needed),
    FormatC("  <%i> number of mallocs during factorization: %g\n", rank, (double)mi.factor_mallocs),
  };
  for (const std::string &l : lines) {
    if (kind == MATINFO_LOCAL) {
      PetscCall(SyncPrint("%s", l.c_str()));
      // Flushing after each line groups the output by statistic: line one of every process in rank
      // order, then line two. A single flush after the loop would group it by process instead.
      PetscCall(SyncFlush());
    } else {
      PetscCall(Print("%s", l.c_str()));
    }
  }
  PetscFunctionReturn(0);
}

PetscErrorCode PrintMatInfoAll(Mat A)
{
  PetscFunctionBeginUser;
  PetscBool info;
  // PrintMatInfo makes the same test, but without this one the headings would appear with no
  // figures below them.
  PetscCall(OptHas("-info", &info));
  if (!info) PetscFunctionReturn(0);
  PetscMPIInt size;
  PetscCallMPI(MPI_Comm_size(PetscObjectComm((PetscObject)A), &size));
  // On a single process the local, maximum and sum figures describe the same data, so only the sum
  // is printed.
  if (size > 1) {
    PetscCall(Print("local matrix info:\n"));
    PetscCall(PrintMatInfo(A, MATINFO_LOCAL));
    PetscCall(Print("global max. matrix info:\n"));
    PetscCall(PrintMatInfo(A, MATINFO_GLOBAL_MAX));
  }
  PetscCall(Print("global sum matrix info:\n"));
  PetscCall(PrintMatInfo(A, MATINFO_GLOBAL_SUM));
  PetscFunctionReturn(0);
}
