// Main log "%s.log": one line of 19 columns per logging step (equilibrium
// counter, set number, time, applied field, energy densities, averaged
// magnetisation, solver measures, wall-clock times), and the volume-weighted
// average of a vertex vector over the magnetic vertices (Js > 0).
#include <cmath>

#include "field/field.h"
#include "io/io.h"
#include "llg/llg.h"
#include "util/util.h"

namespace {
const char *const kPath = "io/writelog";
const PetscReal kTeslaPerKAm = 0.0012566371; // mu0 * 1000: T per kA/m

bool doinit = true;           // the first WriteLogData runs WriteLogInit
FILE *logfile = nullptr;      // the main log on process 0, open for the whole run
Vec V1Mtot[ND] = {};          // weights vertvol/Vmag at component c of magnetic vertices
bool weights = false;         // V1Mtot has been built (it stays null without a mesh)
PetscLogDouble tCPUstart = 0; // wall-clock time of the first log line, s
PetscLogDouble tCPUlast = 0;  // wall-clock time of the previous log line, s
PetscReal timelast = 0;       // time of the previous log line, reduced

const char *const kNumbers[] = {".1:", " 2:", " 3:", " 4:", " 5:", " 6:", " 7:", " 8:", " 9:", "10:",
                                "11:", "12:", "13:", "14:", "15:", "16:", "17:", "18:", "19:"};
const char *const kNames[] = {".eq",  "inp",      "time",     "Hext",    "Etot",      "J//Hext", "Mx",
                              "My",   "Mz",       "|M|",      "Edem",    "Eanionly",  "Eext",    "Eexchonly",
                              "devNorm", "mx|dM/dt|", "timestep", "tCPU", "CPUtstep"};
const char *const kUnits[] = {"..-",     "-",       "(ns)",    "(kA/m)",  "(J/m^3)", "[J/Javg]", "(1)",
                              "(1)",     "(1)",     "(1)",     "(J/m^3)", "(J/m^3)", "(J/m^3)",  "(J/m^3)",
                              "(1)",     "(1)",     "(ns)",    "(s)",     "(s)"};

PetscErrorCode PrintHeaderLine(const char *const *t)
{
  PetscFunctionBeginUser;
  std::string s = FormatC("#.%3s %4s", t[0], t[1]);
  for (int c = 2; c < 19; c++) s += FormatC(" %14s", t[c]);
  PetscCall(FilePrint(logfile, "%s\n", s.c_str()));
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode WriteLogInit(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "WriteLogInit"));

  VecRead vol;
  PetscCall(VecReadBegin(gdata->vertvol, gdata->ln_vert, &vol));
  PetscReal lsum = 0, vmag = 0;
  for (PetscInt v = 0; v < gdata->ln_vert; v++)
    if (gdata->proptab[NP * gdata->vertprop[v] + PROP_JS] > 0.0) lsum += vol.at(v);
  PetscCall(MPIU_Allreduce(&lsum, &vmag, 1, MPIU_REAL, MPIU_SUM, PETSC_COMM_WORLD));
  PetscCall(Info("Using total volume %g (%g)\n", (double)vmag, (double)gdata->totvol));

  // a run without a mesh has no magnetisation and no weights: its averages are 0
  for (int c = 0; c < ND && gdata->M; c++) {
    PetscCall(VecDuplicate(gdata->M, &V1Mtot[c]));
    PetscCall(VecZeroEntries(V1Mtot[c]));
    PetscScalar *w;
    PetscCall(VecGetArray(V1Mtot[c], &w));
    for (PetscInt v = 0; v < gdata->ln_vert; v++)
      if (gdata->proptab[NP * gdata->vertprop[v] + PROP_JS] > 0.0) w[ND * v + c] = vol.at(v);
    PetscCall(VecRestoreArray(V1Mtot[c], &w));
    // without magnetic volume the weights stay 0, and so do the averages
    if (vmag > 0) PetscCall(VecScale(V1Mtot[c], 1.0 / vmag));
  }
  PetscCall(VecReadEnd(&vol));
  weights = true;

  std::string name;
  PetscCall(FileName(&name, "%s%s", gdata->simname, ".log"));
  PetscCall(FileOpen(name.c_str(), "a", &logfile));
  PetscCall(Print("Opening file %s\n", name.c_str()));
  char date[256];
  PetscCall(PetscGetDate(date, sizeof date));
  PetscCall(FilePrint(logfile, "#.date: %s\n", date));
  PetscCall(PrintHeaderLine(kNumbers));
  PetscCall(PrintHeaderLine(kNames));
  PetscCall(PrintHeaderLine(kUnits));

  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Vec3VolAvg(Vec v, PetscReal avg[3])
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "Vec3VolAvg"));
  PetscCheck(weights, PETSC_COMM_WORLD, PETSC_ERR_ORDER, "Vec3VolAvg needs the weights of the first WriteLog\n");
  PetscScalar d[ND] = {0, 0, 0};
  if (v && V1Mtot[0]) PetscCall(VecMDot(v, ND, V1Mtot, d));
  for (int c = 0; c < ND; c++) avg[c] = PetscRealPart(d[c]);
  PetscCall(StepEndInfo(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode WriteLogData(GridData *gdata)
{
  PetscFunctionBeginUser;
  PetscLogDouble now;
  PetscCall(WallTime(&now));
  if (doinit) {
    tCPUstart = now;
    tCPUlast = now;
    timelast = gdata->time;
    PetscCall(WriteLogInit(gdata));
    doinit = false;
  }

  // the tolerance 1e300 only measures the deviation of |M| from 1
  PetscReal devnorm = 0, avg[ND] = {0, 0, 0}, jh = 0;
  if (gdata->M) PetscCall(RenormVec(gdata->M, 1.0, 1e300, ND, &devnorm));
  PetscCall(Vec3VolAvg(gdata->M, avg));
  PetscCall(MpHext(gdata->M, &jh));
  const PetscReal hext = Hexternal_hext();

  const double ns = (double)gdata->tscale * 1e9;
  const double es = (double)gdata->escale;
  if (gdata->Edem < 0)
    PetscCall(Print("Warning: Edem<0 at t=%g ns: Edem=%g J/m^3\n", (double)gdata->time * ns, (double)gdata->Edem * es));

  const double mnorm = std::sqrt((double)(avg[0] * avg[0] + avg[1] * avg[1] + avg[2] * avg[2]));
  PetscCall(FilePrint(logfile,
                      "  %3d %4d %14e %14e %14e %14e %14e %14e %14e %14e %14e %14e %14e %14e %14e %14e %14e %14e %14e\n",
                      (int)gdata->equil, (int)(gdata->inp >= 0 ? gdata->inp : 0), (double)gdata->time * ns,
                      (double)(gdata->hscale * hext / kTeslaPerKAm), (double)gdata->Etot * es, (double)jh,
                      (double)avg[0], (double)avg[1], (double)avg[2], mnorm, (double)gdata->Edem * es,
                      (double)(gdata->Eexchani - gdata->Eexchonly) * es, (double)gdata->Eext * es,
                      (double)gdata->Eexchonly * es, (double)devnorm, (double)gdata->maxdMdt,
                      (double)(gdata->time - timelast) * ns, (double)(now - tCPUstart), (double)(now - tCPUlast)));
  tCPUlast = now;
  timelast = gdata->time;
  PetscFunctionReturn(0);
}

PetscErrorCode WriteLog(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  static const LogEvent ev("WriteLog");
  PetscCall(ev.Begin());
  PetscCall(StepBegin(&tr, kPath, "WriteLog"));
  PetscCall(WriteLogData(gdata));
  PetscCall(WriteLogPid(gdata));
  PetscCall(WriteLogPVode(gdata));
  PetscCall(StepEndInfo(&tr));
  PetscCall(ev.End());
  PetscFunctionReturn(0);
}
