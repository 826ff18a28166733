// Block distribution of items over parts: contiguous blocks, the first
// n mod p parts one item larger.
#include "util/util.h"

// Part (0..p-1) of item i of n items distributed over p parts.
int distint(int n, int p, int i)
{
  if (n <= p) return i;
  const int q = n / p, r = n % p;
  if (i < (q + 1) * r) return i / (q + 1);
  return (i - r) / q;
}
