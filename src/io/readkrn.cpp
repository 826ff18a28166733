// Reduced units and the material file "simname.krn": one line per material id
// with theta, phi (rad), K1, K2 (J/m^3), Js (T), A (J/m), alpha, an optional
// third Euler angle psi (a number makes the material cubic) and optional mu, a.
// Each line becomes a record of NP reals in reduced units (PropEntry).
#include <cmath>
#include <cstring>

#include "io/io.h"
#include "util/util.h"

namespace {
constexpr int LINE_SIZE = 256;     // buffer of a material line
constexpr double JS0_ALPHA = 999.0; // damping that locks a material without polarisation

// Reads the material line of record p into rec (NP reals, zero on entry) and
// prints what it found.
PetscErrorCode ReadMaterial(GridData *gdata, FILE *fp, const char *name, PetscInt p, PetscReal *rec)
{
  PetscFunctionBeginUser;
  char buf[LINE_SIZE];
  char *comment = nullptr;
  bool toolong;
  int got = read_one_line(fp, buf, LINE_SIZE, &comment, &toolong);
  PetscCheck(!toolong, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt: line of material %i longer than 254 characters!\n", name, (int)(p + 1));
  std::vector<std::string> tok;
  if (got == 1) tok = Tokens(buf);
  else comment = nullptr;

  // the seven required values; the count read is reported, -1 for a missing line
  PetscReal v[7];
  int n = got == 1 ? 0 : -1;
  while (n >= 0 && n < 7 && (size_t)n < tok.size() && TokenToReal(tok[n].c_str(), &v[n])) n++;
  PetscCheck(n == 7, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED, "Data in %s corrupt: %i!\n", name, n);
  const double theta = v[0], phi = v[1], K1 = v[2], K2 = v[3], A = v[5];
  // a negative stiffness would make the exchange energy unbounded below
  PetscCheck(A >= 0, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "Data in %s corrupt: material %i has a negative exchange stiffness A=%g!\n", name, (int)(p + 1), A);
  double Js = v[4], alpha = v[6];

  if (Js < 0) {
    Js = 0;
    PetscCall(Print("Found Js<0 for material %i, resetting to Js=%g\n", (int)(p + 1), 0.0));
  }
  rec[PROP_THETA] = theta;
  rec[PROP_PHI] = phi;
  rec[PROP_K1] = K1 / gdata->escale;
  rec[PROP_K2] = K2 / gdata->escale;
  rec[PROP_JS] = Js / gdata->hscale;
  rec[PROP_A] = A / (gdata->escale * gdata->size * gdata->size);
  rec[PROP_ALPHA] = alpha;
  if (Js == 0) {
    rec[PROP_ALPHA] = JS0_ALPHA;
    PetscCall(Print("Found Js==0 for material %i, locking magnetization with alpha=%g\n", (int)(p + 1), JS0_ALPHA));
  }
  PetscCall(Print("----- property: %i -----\n", (int)p));
  if (comment) PetscCall(Print("comment:%s\n", comment));

  // column 8: a number is the third Euler angle (cubic), anything else a word
  size_t pos = 7;
  PetscReal psi;
  PetscReal *a1 = rec + PROP_AXIS1, *a2 = rec + PROP_AXIS2, *a3 = rec + PROP_AXIS3;
  const double st = std::sin(theta), ct = std::cos(theta), sp = std::sin(phi), cp = std::cos(phi);
  if (pos < tok.size() && TokenToReal(tok[pos].c_str(), &psi)) {
    pos++;
    const double ss = std::sin(psi), cs = std::cos(psi);
    rec[PROP_CUBIC] = 1.0;
    // rows of the z-x-z Euler rotation of (theta, phi, psi)
    a1[0] = cs * cp - ct * sp * ss;
    a1[1] = cs * sp + ct * cp * ss;
    a1[2] = ss * st;
    a2[0] = -ss * cp - ct * sp * cs;
    a2[1] = -ss * sp + ct * cp * cs;
    a2[2] = cs * st;
    a3[0] = st * sp;
    a3[1] = -st * cp;
    a3[2] = ct;
    const double deg = 180.0 / PETSC_PI;
    PetscCall(Print("Euler angles: \n theta:  %g rad    phi: %g rad    psi :%g rad\n theta:  %g deg    phi: %g deg    "
                    "psi :%g deg\nCubic anisotropy axes: \n a-axis: (%g, %g, %g)\n b-axis: (%g, %g, %g)\n c-axis: (%g, "
                    "%g, %g)\nK1:     %g  (cubic)\nK2:     %g  (cubic)\n",
                    theta, phi, (double)psi, theta * deg, phi * deg, (double)psi * deg, a1[0], a1[1], a1[2], a2[0],
                    a2[1], a2[2], a3[0], a3[1], a3[2], rec[PROP_K1], rec[PROP_K2]));
  } else {
    if (pos < tok.size()) pos++; // the word
    rec[PROP_CUBIC] = 0.0;
    a1[0] = st * cp;
    a1[1] = st * sp;
    a1[2] = ct;
    const double deg = 180.0 / PETSC_PI;
    PetscCall(Print("theta:  %g rad = %g deg    phi: %g rad = %g deg\nc-axis: (%g, %g, %g)\nK1:     %g  "
                    "(uniaxial)\nK2:     %g  (uniaxial)\n",
                    theta, theta * deg, phi, phi * deg, a1[0], a1[1], a1[2], rec[PROP_K1], rec[PROP_K2]));
  }

  // columns 9 and 10, mu and a: both or neither
  PetscReal mu, acoef;
  if (pos + 1 < tok.size() && TokenToReal(tok[pos].c_str(), &mu) && TokenToReal(tok[pos + 1].c_str(), &acoef)) {
    rec[PROP_MU] = mu;
    rec[PROP_ACOEF] = acoef;
    PetscCall(Print("mu:     %g\na:      %g\n", (double)mu, (double)acoef));
    const double js = rec[PROP_JS];
    PetscCheck(!((js > 0 && mu == 1) || (js == 0 && mu != 1) || mu < 0), PETSC_COMM_SELF, PETSC_ERR_ARG_INCOMP,
               "%s", FormatC("Warning: Incorrect material with Ms=%g and mu=%g\n", js, (double)mu).c_str());
  }

  // derived values from the SI values of the line; with Js = 0 those that
  // divide by Js print as infinite or undefined, which is only a report
  PetscCall(Print("Js:     %g\nA:      %g\nalpha:  %g\nH_ani   = 2*K1/Js: %g A/m = %g T\nl_exch1 = "
                  "sqrt(2*mu0*A/Js^2):      %g nm\n",
                  rec[PROP_JS], rec[PROP_A], rec[PROP_ALPHA], 2 * K1 / Js, 2 * MU0 * K1 / Js,
                  std::sqrt(2 * MU0 * A / (Js * Js)) * 1e9));
  if (rec[PROP_ALPHA] < 0)
    PetscCall(Print("Warning: alpha=%g < 0! Using modified (large) alpha at t<0!\n", rec[PROP_ALPHA]));
  if (rec[PROP_JS] == 0) PetscCall(Print("Found material with Js==0!\n"));
  if (std::fabs(K1) > D_EPS) {
    PetscCall(Print("l_exch2 = sqrt(abs(A/K1)):         %g nm\n", std::sqrt(std::fabs(A / K1)) * 1e9));
    PetscCall(Print("l_Bloch = Pi*sqrt(abs(A/K1)):      %g nm\n", PETSC_PI * std::sqrt(std::fabs(A / K1)) * 1e9));
  }
  PetscCall(Print("E_Bloch = 4.0*sqrt(abs(A*K1)):     %g J/m^2\n", 4.0 * std::sqrt(std::fabs(A * K1))));
  if (K1 > D_EPS) {
    double f = 2 * GAMMA0 * K1 / Js / (2 * PETSC_PI * 1e9);
    PetscCall(Print("f_Larmor_ani: %g GHz -> T=1/f=%g ns\n", f, 1 / f));
  }
  double f = GAMMA0 * Js / MU0 / (2 * PETSC_PI * 1e9);
  PetscCall(Print("f_Larmor_dem: %g GHz -> T=1/f=%g ns\n", f, 1 / f));
  PetscFunctionReturn(0);
}

PetscErrorCode ReadKrnRoot(GridData *gdata, FILE *fp, const char *name)
{
  PetscFunctionBeginUser;
  PetscCall(Print("Opening file %s\n", name));
  PetscCall(PetscCalloc1((size_t)gdata->n_prop * (size_t)NP, &gdata->proptab));
  PetscCall(Print("\nscaled (dimensionless) material parameters:\n"));
  for (PetscInt p = 0; p < gdata->n_prop; p++)
    PetscCall(ReadMaterial(gdata, fp, name, p, gdata->proptab + (size_t)NP * (size_t)p));
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode ReadKrn(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "io/readkrn", "ReadKrn"));
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));

  PetscCallMPI(MPI_Bcast(&gdata->n_prop, 1, MPIU_INT, 0, PETSC_COMM_WORLD));
  PetscCall(SyncPrint("<%i>n_prop: %i\n", (int)rank, (int)gdata->n_prop));
  PetscCall(SyncFlush());

  PetscCall(OptReal("-size", 1e-9, &gdata->size));
  PetscCheck(std::isfinite(gdata->size) && gdata->size > 0, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE,
             "%s", FormatC("-size has to be > 0 (%g)!\n", (double)gdata->size).c_str());
  PetscBool alpha;
  PetscCall(OptHas("-alpha", &alpha));
  if (alpha) PetscCall(Print("Warning: option -alpha will be ignored, using parameter from *.krn file instead!\n"));

  gdata->hscale = 1.0;
  gdata->escale = gdata->hscale * gdata->hscale / MU0;
  gdata->tscale = MU0 / (gdata->hscale * GAMMA0);

  // Only process 0 reads; Print shows nothing on the others.
  PetscCall(Print("\nscaling data:\n"));
  PetscCall(Print("size: %g m\n", (double)gdata->size));
  PetscCall(Print("magnetization, field: hscale: %g T = %g kA/m (hardcoded)\n", (double)gdata->hscale,
                  (double)(gdata->hscale / (MU0 * 1000))));
  PetscCall(Print("energy: escale: %g J/m^3 (hardcoded)\n", (double)gdata->escale));
  PetscCall(Print("time:   tscale: %g ns (hardcoded)\n", (double)(gdata->tscale * 1e9)));

  std::string name;
  PetscCall(FileName(&name, "%s.krn", gdata->simname));
  PetscCall(ReadFileOnRoot(name.c_str(), [&](FILE *fp) { return ReadKrnRoot(gdata, fp, name.c_str()); }));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
