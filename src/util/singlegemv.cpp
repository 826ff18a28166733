// y_i = sum_j a_i[j] x[j] for m rows a_i of n floats, with x and y in double
// precision: every entry is widened and the products are summed in
// double, so the product is the exact linear map of the stored floats, with
// no rounding of x and no single-precision sums (BLAS's sgemv has both, and
// their noise shows in the differences of the potential across a thin film,
// where it shortens the integrator's steps). Each row is summed in eight
// interleaved lanes (entry j into lane j mod 8), added as
// ((l0 + l1) + (l2 + l3)) + ((l4 + l5) + (l6 + l7)), then the tail in order:
// the plain and the AVX form (eight rows at a time, on CPUs that have it) give
// the same bits.
#include "util/util.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define VORTAN_X86 1
#endif

namespace {

PetscReal LaneSum(const double l[8])
{
  return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
}

PetscReal ColumnTail(PetscInt j, PetscInt n, const float *a, const PetscReal *x, PetscReal s)
{
  for (; j < n; j++) s += (PetscReal)a[j] * x[j];
  return s;
}

void ColumnsPlain(PetscInt n, PetscInt c0, PetscInt c1, const float *const *A, const PetscReal *x, PetscReal *y)
{
  for (PetscInt i = c0; i < c1; i++) {
    const float *a = A[i];
    double l[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    PetscInt j = 0;
    for (; j + 8 <= n; j += 8)
      for (int k = 0; k < 8; k++) l[k] += (PetscReal)a[j + k] * x[j + k];
    y[i] = ColumnTail(j, n, a, x, LaneSum(l));
  }
}

#ifdef VORTAN_X86
// eight rows at a time (x is read once for all eight), two registers of
// four lanes each
__attribute__((target("avx"))) PetscInt ColumnsAVX(PetscInt n, PetscInt m, const float *const *A,
                                                   const PetscReal *x, PetscReal *y)
{
  PetscInt i = 0;
  for (; i + 8 <= m; i += 8) {
    const float *a[8];
    __m256d lo[8], hi[8];
    for (int q = 0; q < 8; q++) {
      a[q] = A[i + q];
      lo[q] = hi[q] = _mm256_setzero_pd();
    }
    PetscInt j = 0;
    for (; j + 8 <= n; j += 8) {
      const __m256d x0 = _mm256_loadu_pd(x + j), x1 = _mm256_loadu_pd(x + j + 4);
      for (int q = 0; q < 8; q++) {
        lo[q] = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(a[q] + j)), x0), lo[q]);
        hi[q] = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(a[q] + j + 4)), x1), hi[q]);
      }
    }
    for (int q = 0; q < 8; q++) {
      double l[8];
      _mm256_storeu_pd(l, lo[q]);
      _mm256_storeu_pd(l + 4, hi[q]);
      y[i + q] = ColumnTail(j, n, a[q], x, LaneSum(l));
    }
  }
  return i;
}
#endif
} // namespace

void SingleGemvRows(PetscInt n, PetscInt m, const float *const *A, const PetscReal *x, PetscReal *y)
{
  PetscInt done = 0;
#ifdef VORTAN_X86
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) done = ColumnsAVX(n, m, A, x, y);
#endif
  ColumnsPlain(n, done, m, A, x, y);
}
