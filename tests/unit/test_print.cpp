// Number formatting follows C's printf, not PETSc's rewritten %g.
#include <gtest/gtest.h>

#include "util/util.h"

TEST(FormatC, PrintsLikeTheCRuntime)
{
  struct {
    const char *fmt;
    double v;
    const char *want;
  } cases[] = {
      {"%g", 1.0, "1"}, {"%g", 0.0, "0"}, {"%g", 1e300, "1e+300"}, {"%g", -0.95, "-0.95"}, {"%14e", 1.0, "1.000000e+00"},
  };
  for (auto &c : cases) EXPECT_EQ(FormatC(c.fmt, c.v).substr(FormatC(c.fmt, c.v).find_first_not_of(' ')), c.want);
}

TEST(FormatC, LongStrings)
{
  std::string big(2000, 'x');
  EXPECT_EQ(FormatC("%s!", big.c_str()).size(), 2001u);
}
