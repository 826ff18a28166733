// Distance of a point from a line.
#include <cmath>

#include "util/util.h"

// Distance of p from the line through a with direction d:
// |(a-p) x (a+d-p)| / |d|, and 0 for a point on the line.
int DistPointLine(const double *p, const double *a, const double *d, double *dist)
{
  const double u[3] = {a[0] - p[0], a[1] - p[1], a[2] - p[2]};
  const double v[3] = {u[0] + d[0], u[1] + d[1], u[2] + d[2]};
  const double c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  if (len < 1e-12) *dist = 0.0;
  else *dist = len / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return 0;
}
