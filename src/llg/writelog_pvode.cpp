// Integrator statistics log "<simname>.log_pvode": a header, then one row per
// main-log line with the time, the step count, the order and the increments
// of the integrator's counters since the previous row.
#include "llg/llg.h"
#include "util/util.h"

namespace {
bool doinit = true;      // the first call opens the log
bool fieldon = false;    // the log is written (modes 0, 2 and 3)
FILE *logfile = nullptr; // open until the process ends (process 0)
PVodeStats last{};       // counters at the previous row
PetscInt last_ninit = 0; // (re-)initialisations seen at the previous row
} // namespace

PetscErrorCode WriteLogPVodeInit(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, "llg/writelog_pvode", "WriteLogPVodeInit"));
  if (gdata->mode == 0 || gdata->mode == 2 || gdata->mode == 3) {
    fieldon = true;
    std::string name;
    PetscCall(FileName(&name, "%s.log_pvode", gdata->simname));
    PetscCall(FileOpen(name.c_str(), "a", &logfile));
    PetscCall(Print("Opening file %s\n", name.c_str()));
    char date[256];
    PetscCall(PetscGetDate(date, sizeof date));
    const char *fmt = "#.%14s %7s %4s %4s %4s %4s %4s %4s %4s %4s\n";
    PetscCall(FilePrint(logfile, "#.date: %s\n", date));
    PetscCall(FilePrint(logfile, fmt, "............1:", " 2:", " 3:", " 4:", " 5:", " 6:", " 7:", " 8:", " 9:", "10:"));
    PetscCall(FilePrint(logfile, fmt, "..........time", "nstep", "qu", "nfe", "nni", "ncfn", "nli", "npe", "nps", "ncfl"));
    PetscCall(FilePrint(logfile, fmt, "..........(ns)", "-", "-", "-", "-", "-", "-", "-", "-", "-"));
  }
  PetscCall(StepEndInfo(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode WriteLogPVode(GridData *gdata)
{
  PetscFunctionBeginUser;
  if (doinit) {
    PetscCall(WriteLogPVodeInit(gdata));
    doinit = false;
  }
  if (!fieldon || !cvode_mem) PetscFunctionReturn(0);
  PVodeStats s;
  PetscCall(PVodeGetStats(&s));
  // the counters restart with every re-initialisation
  if (s.nst == 0 || s.nst < last.nst || pvode_ninit != last_ninit) last = PVodeStats{};
  PetscCall(FilePrint(logfile, "  %14e %7d %4d %4ld %4ld %4ld %4ld %4ld %4ld %4ld\n",
                      (double)(gdata->time * gdata->tscale * 1e9), (int)s.nst, s.qu, s.nfe - last.nfe,
                      s.nni - last.nni, s.ncfn - last.ncfn, s.nli - last.nli, s.npe - last.npe, s.nps - last.nps,
                      s.ncfl - last.ncfl));
  last = s;
  last_ninit = pvode_ninit;
  PetscFunctionReturn(0);
}
