// Option lookups with the system's "not found, using default value" lines.
// Every number is converted here, whole token only, and checked against the
// range in which the option means anything, so that no step is ever computed
// with a value that is not finite, wrapped or meaningless.
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util/util.h"

namespace {
// An option present without a value is an error (64); absent options are fine.
PetscErrorCode CheckHasValue(const char *name, PetscBool *present)
{
  PetscFunctionBeginUser;
  char buf[8];
  PetscBool set = PETSC_FALSE;
  buf[0] = '\0';
  PetscCall(PetscOptionsHasName(NULL, NULL, name, present));
  if (*present) {
    // Only the first character of the value is tested, so eight bytes are enough here; a longer
    // value is merely cut, and RawValue or OptString reads it in full later.
    PetscCall(PetscOptionsGetString(NULL, NULL, name, buf, sizeof buf, &set));
    PetscCheck(set && buf[0] != '\0', PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT, "Option %s needs a value!\n", name);
  }
  PetscFunctionReturn(0);
}

// The value of a present option as the user wrote it.
PetscErrorCode RawValue(const char *name, std::string *raw)
{
  PetscFunctionBeginUser;
  char buf[PETSC_MAX_PATH_LEN];
  PetscBool set = PETSC_FALSE;
  buf[0] = '\0';
  PetscCall(PetscOptionsGetString(NULL, NULL, name, buf, sizeof buf, &set));
  // A value that fills the buffer to its last usable character cannot be told from one that was
  // cut, so it is refused as well; the longest accepted value has PETSC_MAX_PATH_LEN - 2
  // characters.
  PetscCheck(strlen(buf) + 1 < sizeof buf, PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT, "Value of option %s too long!\n",
             name);
  raw->assign(buf);
  PetscFunctionReturn(0);
}

// The comma-separated items of an array option's value.
std::vector<std::string> SplitCommas(const std::string &s)
{
  std::vector<std::string> items;
  size_t i = 0;
  for (;;) {
    size_t j = s.find(',', i);
    // Empty items are kept: "1,,2" gives "1", "" and "2", a trailing comma gives a last empty
    // item, and an empty string gives one empty item. The result therefore has at least one
    // element, and ParseInt refuses the empty ones instead of skipping them.
    items.emplace_back(s, i, j == std::string::npos ? std::string::npos : j - i);
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return items;
}

// Decimal integer, the whole token; *range is false when it does not fit into PetscInt.
bool ParseInt(const std::string &tok, PetscInt *val, bool *inrange)
{
  *inrange = true;
  if (tok.empty()) return false;
  char *end;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good number look out of range.
  errno = 0;
  long long v = strtoll(tok.c_str(), &end, 10);
  // The end pointer must have moved and must stand at the terminator: "12abc" and "1e3" stop early
  // at a letter, and "abc" does not move it at all.
  if (*end != '\0' || end == tok.c_str()) return false;
  // -PETSC_MAX_INT..PETSC_MAX_INT, so that every value may be negated
  if (errno == ERANGE || v < -PETSC_MAX_INT || v > PETSC_MAX_INT) {
    *inrange = false;
    // True means "this is an integer", even one too large to store; *val is not written in this
    // case, so the caller must look at *inrange before using it.
    return true;
  }
  *val = (PetscInt)v;
  return true;
}

// Converts one item of option `name` (item > 0: its position in a list) and checks its range.
PetscErrorCode ConvertInt(const char *name, int item, const std::string &tok, const OptRange &r, PetscInt *val)
{
  PetscFunctionBeginUser;
  std::string at = item > 0 ? FormatC(" (value %d)", item) : std::string();
  bool inrange;
  PetscCheck(ParseInt(tok, val, &inrange), PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT,
             "Option %s%s: \"%.40s\" is not an integer!\n", name, at.c_str(), tok.c_str());
  // The order matters: inrange is tested first because *val holds nothing usable when the number
  // did not fit. The message prints the user's own token for the same reason.
  PetscCheck(inrange && r.Contains((double)*val), PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE,
             "Option %s%s: %.40s is out of range, it must be %s!\n", name, at.c_str(), tok.c_str(),
             r.Describe(true).c_str());
  PetscFunctionReturn(0);
}

// Takes the same parameter list as ConvertInt, apart from the value type, so that OptScalar and
// OptArray can be handed either one as `conv`.
PetscErrorCode ConvertReal(const char *name, int item, const std::string &tok, const OptRange &r, PetscReal *val)
{
  PetscFunctionBeginUser;
  std::string at = item > 0 ? FormatC(" (value %d)", item) : std::string();
  PetscCheck(TokenToReal(tok.c_str(), val), PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT,
             "Option %s%s: \"%.40s\" is not a finite number!\n", name, at.c_str(), tok.c_str());
  PetscCheck(r.Contains(*val), PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE,
             "Option %s%s: %.40s is out of range, it must be %s!\n", name, at.c_str(), tok.c_str(),
             r.Describe(false).c_str());
  PetscFunctionReturn(0);
}

// Reads a single-valued option; *val is untouched when it is absent.
template <typename T, typename Conv>
PetscErrorCode OptScalar(const char *name, T *val, PetscBool *set, const OptRange &r, Conv conv)
{
  PetscFunctionBeginUser;
  // The flag is written and then read here, so `set` must not be null; callers for whom it is
  // optional pass a local variable instead.
  PetscCall(CheckHasValue(name, set));
  if (*set) {
    std::string raw;
    PetscCall(RawValue(name, &raw));
    // Item 0 keeps the "(value n)" position out of the error message, since there is no list to
    // point into.
    PetscCall(conv(name, 0, raw, r, val));
  }
  PetscFunctionReturn(0);
}

// Reads a list option: every value given is checked and counted, the first
// max are stored, so that a caller's count check can name the number given.
template <typename T, typename Conv>
PetscErrorCode OptArray(const char *name, T *vals, PetscInt max, PetscInt *n, PetscBool *set, const OptRange &r,
                        Conv conv)
{
  PetscFunctionBeginUser;
  PetscBool present;
  PetscCall(CheckHasValue(name, &present));
  *n = 0;
  if (present) {
    std::string raw;
    PetscCall(RawValue(name, &raw));
    std::vector<std::string> items = SplitCommas(raw);
    const PetscInt cnt = (PetscInt)items.size();
    for (PetscInt i = 0; i < cnt; i++) {
      T v;
      // Converting into a local first lets items past `max` be checked without writing beyond the
      // end of vals. With max = 3 and "1,2,3,4", three values are stored and *n becomes 4, so *n
      // must not be used as a loop bound over vals before it is compared with max.
      PetscCall(conv(name, (int)i + 1, items[i], r, &v));
      if (i < max) vals[i] = v;
    }
    *n = cnt;
  }
  if (set) *set = present;
  PetscFunctionReturn(0);
}
} // namespace

// A NaN fails both comparisons and is therefore outside every range; an infinity is kept out by a
// finite bound such as DBL_MAX.
bool OptRange::Contains(double v) const
{
  return (lo_open ? v > lo : v >= lo) && (hi_open ? v < hi : v <= hi);
}

// Bounds at or beyond the limits of the type count as no bound and are left out of the text. For
// example, 1 to 8 closed reads "in 1..8" for an integer and "in [1, 8]" for a real, while
// OptPositive reads "> 0" for both.
std::string OptRange::Describe(bool integer) const
{
  auto num = [integer](double v) { return integer ? FormatC("%.0f", v) : FormatC("%g", v); };
  bool haslo = lo > -DBL_MAX && !(integer && lo <= -PETSC_MAX_INT);
  bool hashi = hi < DBL_MAX && !(integer && hi >= PETSC_MAX_INT);
  if (integer && haslo && hashi) return FormatC("in %s..%s", num(lo).c_str(), num(hi).c_str());
  if (haslo && hashi)
    return FormatC("in %s%s, %s%s", lo_open ? "(" : "[", num(lo).c_str(), num(hi).c_str(), hi_open ? ")" : "]");
  if (haslo) return FormatC("%s %s", lo_open ? ">" : ">=", num(lo).c_str());
  if (hashi) return FormatC("%s %s", hi_open ? "<" : "<=", num(hi).c_str());
  return integer ? FormatC("in %d..%d", -(int)PETSC_MAX_INT, (int)PETSC_MAX_INT) : "finite";
}

OptRange OptPositive() { return OptRange{0.0, DBL_MAX, true, false}; }
OptRange OptNonNegative() { return OptRange{0.0, DBL_MAX, false, false}; }
OptRange OptAtLeast(double lo) { return OptRange{lo, DBL_MAX, false, false}; }
OptRange OptBetween(double lo, double hi) { return OptRange{lo, hi, false, false}; }

// The default is stored first and stays because OptScalar leaves *val alone when the option is
// absent. It is not checked against the range; only a value from the user is. `set` may be null.
PetscErrorCode OptInt(const char *name, PetscInt def, PetscInt *val, PetscBool *set, OptRange range)
{
  PetscFunctionBeginUser;
  PetscBool present;
  *val = def;
  PetscCall(OptScalar(name, val, &present, range, ConvertInt));
  if (!present) PetscCall(Print("Option %s not found, using default value: %i\n", name, (int)def));
  if (set) *set = present;
  PetscFunctionReturn(0);
}

PetscErrorCode OptReal(const char *name, PetscReal def, PetscReal *val, PetscBool *set, OptRange range)
{
  PetscFunctionBeginUser;
  PetscBool present;
  *val = def;
  PetscCall(OptScalar(name, val, &present, range, ConvertReal));
  if (!present) PetscCall(Print("Option %s not found, using default value: %g\n", name, (double)def));
  if (set) *set = present;
  PetscFunctionReturn(0);
}

// For callers that handle absence themselves: nothing is printed, *val keeps what it held, and
// `set` is required.
PetscErrorCode OptIntValue(const char *name, PetscInt *val, PetscBool *set, OptRange range)
{
  PetscFunctionBeginUser;
  PetscCall(OptScalar(name, val, set, range, ConvertInt));
  PetscFunctionReturn(0);
}

PetscErrorCode OptRealValue(const char *name, PetscReal *val, PetscBool *set, OptRange range)
{
  PetscFunctionBeginUser;
  PetscCall(OptScalar(name, val, set, range, ConvertReal));
  PetscFunctionReturn(0);
}

PetscErrorCode OptString(const char *name, const char *def, char *val, size_t len, PetscBool *set)
{
  PetscFunctionBeginUser;
  PetscBool present;
  PetscCall(CheckHasValue(name, &present));
  if (present) {
    // read into a buffer one larger than allowed, so that truncation is caught
    std::vector<char> buf(len + 1, '\0');
    // `len` is the full size of val, terminator included. With len = 4, "abc" passes, while "abcd"
    // and the longer "abcdef", cut to "abcd", both have length 4 and are refused before the copy.
    PetscCall(PetscOptionsGetString(NULL, NULL, name, buf.data(), len + 1, &present));
    PetscCheck(strlen(buf.data()) < len, PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT, "Value of option %s too long!\n",
               name);
    strcpy(val, buf.data());
  }
  if (!present) {
    // The default goes through the same length test, because strcpy does not know the size of val.
    PetscCheck(strlen(def) < len, PETSC_COMM_SELF, PETSC_ERR_ARG_SIZ, "default of %s too long", name);
    strcpy(val, def);
    PetscCall(Print("Option %s not found, using default value: %s\n", name, def));
  }
  if (set) *set = present;
  PetscFunctionReturn(0);
}

// When the option is absent, *n is 0 and vals is untouched.
PetscErrorCode OptRealArray(const char *name, PetscReal *vals, PetscInt max, PetscInt *n, PetscBool *set,
                            OptRange range)
{
  PetscFunctionBeginUser;
  PetscCall(OptArray(name, vals, max, n, set, range, ConvertReal));
  PetscFunctionReturn(0);
}

PetscErrorCode OptIntArray(const char *name, PetscInt *vals, PetscInt max, PetscInt *n, PetscBool *set,
                           OptRange range)
{
  PetscFunctionBeginUser;
  PetscCall(OptArray(name, vals, max, n, set, range, ConvertInt));
  PetscFunctionReturn(0);
}

// Tests presence only, so an option given without a value is accepted here, unlike in the lookups
// that go through CheckHasValue.
PetscErrorCode OptHas(const char *name, PetscBool *set)
{
  PetscFunctionBeginUser;
  PetscCall(PetscOptionsHasName(NULL, NULL, name, set));
  PetscFunctionReturn(0);
}

PetscErrorCode OptDefault(const char *name, const char *value)
{
  PetscFunctionBeginUser;
  PetscBool set;
  PetscCall(PetscOptionsHasName(NULL, NULL, name, &set));
  if (!set) {
    // The default enters the options database itself, so later lookups of this name find it as if
    // the user had given it, check its range and print no default line.
    PetscCall(PetscOptionsSetValue(NULL, name, value));
    PetscCall(Print("Option %s not found, using default value %s!\n", name, value));
  }
  PetscFunctionReturn(0);
}

PetscBool OptProfile()
{
  PetscBool set = PETSC_FALSE;
  // The function returns the flag rather than an error code, so a failed lookup counts as "not
  // set".
  if (PetscOptionsHasName(NULL, NULL, "-profile", &set)) return PETSC_FALSE;
  return set;
}

PetscErrorCode OptVec3(const char *name, const PetscReal *def, PetscReal *v)
{
  PetscFunctionBeginUser;
  PetscInt n;
  PetscBool set;
  PetscReal vals[ND];
  PetscCall(OptRealArray(name, vals, ND, &n, &set));
  if (!set) {
    for (int i = 0; i < ND; i++) v[i] = def[i];
    PetscCall(Print("Option %s not found, using default value: (%g,%g,%g)\n", name, (double)v[0], (double)v[1],
                    (double)v[2]));
  } else {
    // n counts every value given, not just those stored, so four values are refused as well as
    // two. The values sit in a local array until then, and v is not changed on an error.
    PetscCheck(n == ND, PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP, "Wrong number of values for option %s!\n", name);
    for (int i = 0; i < ND; i++) v[i] = vals[i];
  }
  PetscFunctionReturn(0);
}

PetscErrorCode OptFieldSwitch(const char *name, int *fieldon)
{
  PetscFunctionBeginUser;
  // Must start at 0, since OptIntValue leaves it alone when the option is absent, and 0 means the
  // field is off.
  PetscInt v = 0;
  PetscBool set;
  PetscCall(OptIntValue(name, &v, &set));
  if (!set) PetscCall(Print("Option %s not found, using default value: %i (field off)\n", name, 0));
  *fieldon = v != 0;
  PetscFunctionReturn(0);
}

// Differs from OptReal in the wording of its default line and in not telling the caller whether
// the option was given.
PetscErrorCode OptRealOr(const char *name, PetscReal def, PetscReal *val, OptRange range)
{
  PetscFunctionBeginUser;
  PetscBool set;
  *val = def;
  PetscCall(OptRealValue(name, val, &set, range));
  if (!set) PetscCall(Print("Option %s not found. Using default value %g\n", name, (double)def));
  PetscFunctionReturn(0);
}
