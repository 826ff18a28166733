// LLG iteration control: after every integrator call it tests for
// equilibrium, decides whether an output set is due, writes the log line and
// the set, steps the applied field at equilibrium or ends the run, disturbs M
// at set intervals, keeps |M| at 1 and adapts the integrator tolerances.
#include <cmath>
#include <cstring>
#include <vector>

#include "field/field.h"
#include "io/io.h"
#include "llg/llg.h"
#include "util/util.h"

namespace {
const char *const kPath = "llg/checkiterationllg";

// options
PetscReal renormtol = 0.01;      // allowed deviation of |M| from 1
PetscReal tol = 1e-5;            // equilibrium threshold of maxdMdt (reduced)
PetscInt condinp_equil = 1;      // 1: an equilibrium may request an output set
PetscReal condinp_j = 0.1;       // set when M along the field changed by more than this
PetscReal condinp_equil_j = 0.0; // least change of M along the field between equilibrium sets
PetscReal condinp_t = UNSET;     // set when this much (reduced) time has passed
std::vector<PetscReal> condinp_user; // user output times, reduced
PetscReal magdist = 0.0;         // amplitude of random disturbances
PetscReal magdist_ns = 1.0;      // interval between disturbances, ns
PetscInt nsteps = -1;            // log every this many calls (-1: not read yet)

// state
bool doinit = true;
bool firstcall = true;
PetscRandom rctx = nullptr;
PetscReal magdist_last_time = 0.0; // ns
PetscReal Etotold = UNSET, hextold = UNSET;
PetscReal condinp_last_t = -UNSET, condinp_last_j = -UNSET, condinp_last_equil_j = -UNSET;
PetscInt csteps = 0;
PetscReal Edemold = 0.0, timelast = 0.0, dEdem1 = 0.0, dEdem2 = 0.0;
size_t userinpindex = 0;

// equilibrium estimate
Vec Mold = nullptr;
bool tlastset = false;
PetscReal tlast = 0.0;

// a user output-time file holds at most this many times
const PetscInt kMaxUserTimes = 10000000;

double Ns(const GridData *gdata, PetscReal t) { return t * gdata->tscale * 1e9; }

// The single token of the next line with content (comments and blank lines
// skipped), or false when there is none, or more than one, or the line is too long.
bool UserTimesToken(FILE *fp, std::string *tok, std::string *text)
{
  char line[1024];
  text->clear();
  if (read_one_line(fp, line, sizeof line, nullptr) != 1) return false; // also a line too long
  *text = line;
  std::vector<std::string> t = Tokens(*text);
  if (t.size() != 1) return false;
  *tok = t[0];
  return true;
}

// Count and times of the output-time file on process 0, each a whole token alone on its line.
PetscErrorCode ReadUserTimesRoot(GridData *gdata, FILE *fp, const char *fname)
{
  PetscFunctionBeginUser;
  std::string tok, text;
  PetscInt c = -1;
  bool ok = UserTimesToken(fp, &tok, &text) && TokenToInt(tok.c_str(), &c) && c >= 0 && c <= kMaxUserTimes;
  PetscCheck(ok, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
             "could not read number of user inp values\n(%s: the first line must hold the count alone, not \"%.40s\")\n",
             fname, text.c_str());
  condinp_user.resize((size_t)c);
  for (PetscInt u = 0; u < c; u++) {
    PetscReal t;
    ok = UserTimesToken(fp, &tok, &text) && TokenToReal(tok.c_str(), &t);
    PetscCheck(ok, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED,
               "could not read user inp time value %i\n(%s: a line must hold one time alone, not \"%.40s\")\n",
               (int)u, fname, text.c_str());
    condinp_user[(size_t)u] = t / (gdata->tscale * 1e9);
  }
  PetscFunctionReturn(0);
}

PetscErrorCode ReadUserTimes(GridData *gdata, const char *fname)
{
  PetscFunctionBeginUser;
  // process 0 reads; the others learn the outcome and the times
  PetscCall(Print("Opening condinp_file_t_ns file %s\n", fname));
  PetscCall(ReadFileOnRoot(fname, [&](FILE *fp) { return ReadUserTimesRoot(gdata, fp, fname); }));
  PetscInt count = (PetscInt)condinp_user.size();
  PetscCallMPI(MPI_Bcast(&count, 1, MPIU_INT, 0, PETSC_COMM_WORLD));
  condinp_user.resize((size_t)count);
  if (count > 0) PetscCallMPI(MPI_Bcast(condinp_user.data(), (int)count, MPIU_REAL, 0, PETSC_COMM_WORLD));
  PetscCall(Print("Number of user inp output times read in: %i\n", (int)count));
  PetscFunctionReturn(0);
}

// Largest rate of change of a vertex's magnetisation since the previous check.
PetscErrorCode EquilCheck(Vec M, PetscReal t, PetscReal *out)
{
  PetscFunctionBeginUser;
  if (!tlastset) {
    tlast = t - 1e-5;
    tlastset = true;
  }
  if (!Mold) {
    PetscCall(VecDuplicate(M, &Mold));
    PetscCall(VecCopy(M, Mold));
    *out = tol * 1.01; // the first check never counts as equilibrium
    PetscFunctionReturn(0);
  }
  PetscCall(VecAXPY(Mold, -1.0, M)); /* Mold <- Mold - M */
  PetscReal d;
  PetscCall(RenormVec(Mold, 0.0, UNSET, ND, &d)); // largest |dM| of a vertex; nothing rescaled
  *out = d / (t - tlast);
  PetscCall(VecCopy(M, Mold));
  tlast = t;
  PetscFunctionReturn(0);
}

// Scales the relative and absolute tolerances of both demagnetising solvers.
PetscErrorCode adjtoldem(GridData *gdata, PetscReal f)
{
  PetscFunctionBeginUser;
  if (!gdata->VHdemag || !ksp_Au1 || !ksp_Au2) PetscFunctionReturn(0);
  KSP ksps[2] = {ksp_Au1, ksp_Au2};
  for (int i = 0; i < 2; i++) {
    PetscReal rtol, atol, dtol;
    PetscInt maxits;
    PetscCall(KSPGetTolerances(ksps[i], &rtol, &atol, &dtol, &maxits));
    if (rtol < 1e-10) continue;
    rtol *= f;
    atol *= f;
    PetscCall(KSPSetTolerances(ksps[i], rtol, atol, dtol, maxits));
    if (i == 0) {
      PetscCall(Print("at t=%g ns: ", Ns(gdata, gdata->time)));
      PetscCall(Print("%s KSP reltol to %g , abstol to %g\n", f > 1 ? "Increased" : "Reduced", (double)rtol,
                      (double)atol));
    }
  }
  PetscFunctionReturn(0);
}

// Scales the integrator (and demagnetising-solver) tolerances and restarts the integrator.
PetscErrorCode adjtol(GridData *gdata, PetscReal f, long nst)
{
  PetscFunctionBeginUser;
  if (reltol < 1e-10) PetscFunctionReturn(0);
  PetscCall(Print("at t=%g ns: ", Ns(gdata, gdata->time)));
  PetscCall(adjtoldem(gdata, f));
  reltol *= f;
  abstol *= f;
  PetscCall(Print("%s PVODE reltol to %g , abstol to %g ; nstep since last reinit: %i\n",
                  f > 1 ? "Increased" : "Reduced", (double)reltol, (double)abstol, (int)nst));
  PetscCall(PVodeReInit(gdata));
  PetscFunctionReturn(0);
}

// The change of the demagnetising energy flipped sign twice in the last three calls.
bool EdemOscillates(const GridData *gdata)
{
  PetscReal dE = gdata->Edem - Edemold;
  return dE * dEdem1 < 0 && dE * dEdem2 > 0;
}

PetscErrorCode RequestSet(GridData *gdata, PetscReal mh)
{
  PetscFunctionBeginUser;
  gdata->inp = PetscAbsInt(gdata->inp);
  condinp_last_t = gdata->time;
  condinp_last_j = mh;
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode CheckIterationLLG_Init(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "CheckIterationLLG_Init"));

  PetscCall(OptReal("-renormtol", 0.01, &renormtol, nullptr, OptNonNegative()));
  PetscCall(Print("renormtol:   %g\n", (double)renormtol));
  PetscCall(OptReal("-tol", 1e-5, &tol, nullptr, OptNonNegative()));
  PetscCall(Print("tol (equilibrium): %g\n", (double)tol));
  if (abstol > tol / 10.0)
    PetscCall(Print("Warning: abstol=%g should be < (tol=%g)/10.0!\n", (double)abstol, (double)tol));

  PetscCall(OptInt("-condinp_equil", 1, &condinp_equil));
  PetscCall(OptReal("-condinp_j", 0.1, &condinp_j));
  PetscCall(OptReal("-condinp_equil_j", 0.0, &condinp_equil_j));
  PetscCall(OptReal("-condinp_t", UNSET, &condinp_t, nullptr, OptBetween(-UNSET, UNSET)));

  char fname[257];
  PetscBool set;
  fname[0] = '\0';
  PetscCall(OptHas("-condinp_file_t_ns", &set));
  if (!set) {
    PetscCall(Print("Option -condinp_file_t_ns not found, user inp output times NOT activated\n"));
    condinp_user.clear();
  } else {
    PetscCall(OptString("-condinp_file_t_ns", "", fname, sizeof fname));
    PetscCall(ReadUserTimes(gdata, fname));
  }
  condinp_t /= gdata->tscale * 1e9;

  PetscCall(OptReal("-magdist_llg", 0.0, &magdist));
  if (magdist > 0) {
    PetscCall(OptReal("-magdist_ns", 1.0, &magdist_ns, nullptr, OptNonNegative()));
    magdist_last_time = Ns(gdata, gdata->time);
    PetscCall(Print("Initializing magdist_last_time: %g ns\n", (double)magdist_last_time));
    PetscCall(PetscRandomCreate(PETSC_COMM_WORLD, &rctx));
    PetscCall(PetscRandomSetFromOptions(rctx));
    PetscCall(Print("Applying magnetization disturbance of %g every %g ns.\n", (double)magdist, (double)magdist_ns));
  }
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode CheckIterationLLG(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "CheckIterationLLG"));

  // 1. first call
  if (firstcall) {
    Edemold = gdata->Edem;
    timelast = gdata->time;
    firstcall = false;
  }
  if (doinit) {
    PetscCall(CheckIterationLLG_Init(gdata));
    doinit = false;
  }
  double tns = Ns(gdata, gdata->time);

  // 2. equilibrium
  PetscCall(EquilCheck(gdata->M, gdata->time, &gdata->maxdMdt));
  if (tol > gdata->maxdMdt) gdata->equil++;
  else gdata->equil = 0;

  // 3. energy warning: only for an unchanged applied field and a positive
  // previous energy (the ratio is taken against the signed energy)
  PetscReal h = Hexternal_hext();
  if (gdata->Etot > Etotold && h == hextold && (gdata->Etot - Etotold) / Etotold > 1e-8) {
    PetscCall(Print("Warning (t=%g ns): Etot increased by %g (%g*Etot) from %g to %g J/m^3\n", tns,
                    (double)((gdata->Etot - Etotold) * gdata->escale), (double)((gdata->Etot - Etotold) / Etotold),
                    (double)(Etotold * gdata->escale), (double)(gdata->Etot * gdata->escale)));
  }
  Etotold = gdata->Etot;
  hextold = h;

  // 4. output triggers: the first that holds requests a set
  PetscReal mh;
  PetscCall(MpHext(gdata->M, &mh));
  if (PetscAbsReal(mh - condinp_last_j) > condinp_j) {
    PetscCall(RequestSet(gdata, mh));
  } else if (PetscAbsReal(gdata->time - condinp_last_t) > condinp_t) {
    PetscCall(RequestSet(gdata, mh));
  } else if (userinpindex < condinp_user.size() && gdata->time >= condinp_user[userinpindex]) {
    userinpindex++;
    PetscCall(RequestSet(gdata, mh));
  } else if (condinp_equil == 1 && gdata->equil > 0 && PetscAbsReal(mh - condinp_last_equil_j) > condinp_equil_j) {
    condinp_last_equil_j = mh;
    PetscCall(RequestSet(gdata, mh));
  }

  // 5. logging
  if (nsteps < 0) {
    PetscCall(OptInt("-ts_logsteps", 1, &nsteps));
    PetscCheck(nsteps > 0, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE, "Option set: -ts_logsteps %i, but has to be >0\n",
               (int)nsteps);
    csteps = 0;
  }
  if (csteps % nsteps == 0 || gdata->equil > 0) {
    PetscCall(WriteLog(gdata));
    PetscCall(WriteSet(gdata));
    csteps = 0;
  }
  csteps++;

  // 6. field step at equilibrium, or the end of the run
  // steps and failed nonlinear solves since the integrator's last restart
  PVodeStats stats;
  PetscCall(PVodeGetStats(&stats));
  const long nst = stats.nst, ncfn = stats.ncfn;
  if (gdata->equil > 0) {
    PetscCall(Hext_ho_hstep(gdata));
    if (gdata->equil > 0) {
      PetscCall(Print("gdata->equil %i >= 1\n", (int)gdata->equil));
      gdata->mode = 99;
    } else if (nst > 0) {
      PetscCall(PVodeReInit(gdata));
    }
  }

  // 7. disturbance
  if (magdist > 0 && tns - magdist_last_time > magdist_ns) {
    PetscCall(Print("Disturbing magnetization distribution at %g ns by %g.\n", tns, (double)magdist));
    PetscCall(DistortVec(rctx, gdata->M, magdist));
    PetscReal dummy;
    PetscCall(RenormVec(gdata->M, 1.0, 1e-12, ND, &dummy));
    PetscCall(PVodeReInit(gdata));
    magdist_last_time = tns;
  }

  // 8. renormalisation and tolerances
  PetscReal dev;
  PetscCall(RenormVec(gdata->M, 1.0, renormtol, ND, &dev));
  dev = PetscAbsReal(dev);
  double ts = (gdata->time - timelast) * gdata->tscale * 1e9;
  bool demag = gdata->VHdemag != nullptr;
  if (dev > renormtol) {
    PetscCall(Print("t=%g ns: renormalized M because |%g| > %g\n", tns, (double)dev, (double)renormtol));
    if (nst <= 2 && reltol > 1e-10) PetscCall(adjtol(gdata, 1.0 / 3.0, nst));
    else PetscCall(PVodeReInit(gdata));
  } else if (ts < 1e-5 && nst > 100) {
    PetscCall(Info("Warning (t=%g ns): timestep is %g < 1e-4\n", tns, ts));
    if (demag && EdemOscillates(gdata))
      PetscCall(Info("and Edem oscillates: %g %g\n", (double)gdata->Edem, (double)Edemold));
  } else if (demag && EdemOscillates(gdata)) {
    PetscCall(Info("Warning (t=%g ns): Edem oscillates: %g\n", tns, (double)gdata->Edem));
  } else if (nst > 30 && renormtol / 100 >= dev && tol / 10 >= reltol && reltol <= 0.01 && ncfn == 0) {
    PetscCall(adjtol(gdata, 3.0, nst));
  }

  // 9. history
  timelast = gdata->time;
  dEdem2 = dEdem1;
  dEdem1 = gdata->Edem - Edemold;
  Edemold = gdata->Edem;
  PetscCall(StepEndInfo(&tr));
  PetscFunctionReturn(0);
}
