// Per-material logs "%s.log_NNN" (-logpid): at every logging step one line per
// material with the time, the material's energy densities and the averages of
// M and of the total field over its volume. The energies are those of M masked
// with the material's share of each vertex, in the fields of the last
// evaluation; M and the energies of the run record are restored afterwards.
// Each line is appended by opening and closing the file, so that a body of
// many materials never runs out of open files.
#include <cmath>
#include <string>
#include <vector>

#include "field/field.h"
#include "io/io.h"
#include "util/util.h"

namespace {
const char *const kPath = "io/writelog_pid";
const PetscReal kMinVol = 1e-12; // materials with less volume get no log
const int kCols = 13;

bool doinit = true;                  // the first WriteLogPid runs WriteLogPidInit
int fieldon = 0;                     // -logpid, 0 with a single material
std::vector<std::string> logname;    // log of each material, empty when it has no volume
Vec Mpid = nullptr;                  // masked magnetisation of one material
Vec Mbak = nullptr;                  // M while the materials are evaluated
Vec Hpid = nullptr;                  // total field weighted with one material's mask
// The two mask lists live until the process ends and are never destroyed, so
// their vectors stay reachable to the end (a static vector is freed at exit).
std::vector<Vec> &maskpidvol = *new std::vector<Vec>; // volume of vertex v in material p, at 3v+c
std::vector<Vec> &maskpidone = *new std::vector<Vec>; // share of vertex v in material p (0 without volume)
std::vector<PetscReal> volpid;       // volume of material p, mesh units^3

const char *const kNumbers[kCols] = {"............1:", " 2:", " 3:", " 4:", " 5:", " 6:", " 7:",
                                     " 8:", " 9:", "10:", "11:", "12:", "13:"};
const char *const kNames[kCols] = {"..........time", "Etot",   "Mavg_x", "Mavg_y",   "Mavg_z", "|Mavg|",   "Havg_x",
                                   "Havg_y",         "Havg_z", "Edem",   "Eanionly", "Eext",   "Eexchonly"};
const char *const kUnits[kCols] = {"..........(ns)", "(J/m^3)", "(1)",     "(1)",     "(1)",     "(1)",    "(T)",
                                   "(T)",            "(T)",     "(J/m^3)", "(J/m^3)", "(J/m^3)", "(J/m^3)"};

PetscErrorCode PrintHeaderLine(FILE *fp, const char *const *t)
{
  PetscFunctionBeginUser;
  std::string s = FormatC("#.%14s", t[0]);
  for (int c = 1; c < kCols; c++) s += FormatC(" %14s", t[c]);
  PetscCall(FilePrint(fp, "%s\n", s.c_str()));
  PetscFunctionReturn(0);
}

// Appends text to a material's log (process 0 writes, every process calls).
PetscErrorCode AppendLine(const std::string &name, const std::string &text)
{
  PetscFunctionBeginUser;
  FILE *fp;
  PetscCall(FileOpen(name.c_str(), "a", &fp));
  PetscErrorCode rc = FilePrint(fp, "%s", text.c_str());
  PetscCall(FileClose(&fp));
  PetscCall(rc);
  PetscFunctionReturn(0);
}

// Sums of the three components of v .* w over all vertices, divided by vol.
PetscErrorCode MaskedAverage(Vec v, Vec w, Vec tmp, PetscReal vol, PetscReal avg[ND])
{
  PetscFunctionBeginUser;
  PetscCall(VecPointwiseMult(tmp, v, w));
  for (int c = 0; c < ND; c++) {
    PetscScalar s;
    PetscCall(VecStrideSum(tmp, c, &s));
    avg[c] = PetscRealPart(s) / vol;
  }
  PetscFunctionReturn(0);
}

// One line per material; leaves M masked (the caller restores it).
PetscErrorCode WriteMaterialLines(GridData *gdata)
{
  PetscFunctionBeginUser;
  const double ns = (double)gdata->tscale * 1e9;
  for (size_t p = 0; p < volpid.size(); p++) {
    if (logname[p].empty()) continue;
    PetscReal mavg[ND], havg[ND];
    PetscCall(MaskedAverage(Mbak, maskpidvol[p], Mpid, volpid[p], mavg));
    PetscCall(MaskedAverage(gdata->VHtot, maskpidvol[p], Hpid, volpid[p], havg));
    PetscCall(VecPointwiseMult(Mpid, Mbak, maskpidone[p]));
    PetscCall(VecCopy(Mpid, gdata->M)); // by value: the integrator shares M's storage
    PetscCall(Htot_Energy(gdata));
    const double f = (double)(gdata->escale * gdata->totvol / volpid[p]);
    const double mnorm = std::sqrt((double)(mavg[0] * mavg[0] + mavg[1] * mavg[1] + mavg[2] * mavg[2]));
    PetscCall(AppendLine(logname[p],
                         FormatC("  %14e %14e %14e %14e %14e %14e %14e %14e %14e %14e %14e %14e %14e\n",
                                 (double)gdata->time * ns, (double)gdata->Etot * f, (double)mavg[0], (double)mavg[1],
                                 (double)mavg[2], mnorm, (double)havg[0], (double)havg[1], (double)havg[2],
                                 (double)gdata->Edem * f, (double)(gdata->Eexchani - gdata->Eexchonly) * f,
                                 (double)gdata->Eext * f, (double)gdata->Eexchonly * f)));
  }
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode WriteLogPidInit(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "WriteLogPidInit"));
  PetscInt on;
  PetscCall(OptInt("-logpid", 0, &on));
  fieldon = on != 0;
  if (gdata->n_prop == 1) {
    PetscCall(Print("Only %i pid found\n", 1));
    fieldon = 0;
  }
  if (!fieldon || !gdata->M) {
    fieldon = 0;
    PetscCall(Print("Not storing *.log_pid files\n"));
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }
  PetscCall(Print("Creating *.log_pid files\n"));
  PetscCall(VecDuplicate(gdata->M, &Mpid));
  PetscCall(VecDuplicate(gdata->M, &Mbak));
  PetscCall(VecDuplicate(gdata->M, &Hpid));

  const size_t np = (size_t)gdata->n_prop;
  maskpidvol.assign(np, nullptr);
  maskpidone.assign(np, nullptr);
  volpid.assign(np, 0.0);
  logname.assign(np, std::string());
  for (size_t p = 0; p < np; p++) {
    PetscCall(VecDuplicate(gdata->M, &maskpidvol[p]));
    PetscCall(VecZeroEntries(maskpidvol[p]));
  }
  std::vector<PetscReal> vol((size_t)gdata->ln_ele);
  PetscCall(LocalElementVolumes(gdata, vol.data()));
  std::vector<OrderedAdd> sum(np); // the same sums in every run
  for (size_t p = 0; p < np; p++) PetscCall(sum[p].Begin(maskpidvol[p]));
  for (PetscInt e = 0; e < gdata->ln_ele; e++) {
    const PetscInt p = gdata->eleprop[e];
    PetscCheck(p >= 0 && p < gdata->n_prop, PETSC_COMM_SELF, PETSC_ERR_PLIB, "element %i has material %i of %i",
               (int)e, (int)p, (int)gdata->n_prop);
    for (int n = 0; n < NV; n++)
      for (int c = 0; c < ND; c++) PetscCall(sum[(size_t)p].Add(ND * gdata->elevert[NV * e + n] + c, vol[e] / 4.0));
  }
  for (size_t p = 0; p < np; p++) {
    PetscCall(sum[p].End());
    PetscCall(VecAssemblyBegin(maskpidvol[p]));
    PetscCall(VecAssemblyEnd(maskpidvol[p]));
    PetscCall(VecStrideNorm(maskpidvol[p], 0, NORM_1, &volpid[p]));
    PetscCall(Print("pid: %i  volume: %g\n", (int)p, (double)volpid[p]));
  }

  VecRead vv;
  PetscCall(VecReadBegin(gdata->vertvol, gdata->ln_vert, &vv));
  for (size_t p = 0; p < np; p++) {
    PetscCall(VecDuplicate(maskpidvol[p], &maskpidone[p]));
    PetscCall(VecCopy(maskpidvol[p], maskpidone[p]));
    PetscScalar *a;
    PetscCall(VecGetArray(maskpidone[p], &a));
    for (PetscInt v = 0; v < gdata->ln_vert; v++) {
      const PetscReal w = vv.at(v);
      for (int c = 0; c < ND; c++) a[ND * v + c] = w > 0.0 ? a[ND * v + c] / w : 0.0;
    }
    PetscCall(VecRestoreArray(maskpidone[p], &a));
  }
  PetscCall(VecReadEnd(&vv));

  char date[256];
  PetscCall(PetscGetDate(date, sizeof date));
  for (size_t p = 0; p < np; p++) {
    if (volpid[p] < kMinVol) {
      PetscCall(Print("volume of pid: %i is zero, skipping output\n", (int)p));
      continue;
    }
    PetscCall(FileName(&logname[p], "%s%s%03i", gdata->simname, ".log_", (int)p + 1));
    FILE *fp;
    PetscCall(FileOpen(logname[p].c_str(), "a", &fp));
    PetscCall(Print("Opening file %s\n", logname[p].c_str()));
    PetscErrorCode rc = FilePrint(fp, "#.date: %s\n#.volume_with_pid:%i\n#.volume:%g\n", date, (int)p + 1,
                                  (double)volpid[p]);
    if (!rc) rc = PrintHeaderLine(fp, kNumbers);
    if (!rc) rc = PrintHeaderLine(fp, kNames);
    if (!rc) rc = PrintHeaderLine(fp, kUnits);
    PetscCall(FileClose(&fp));
    PetscCall(rc);
  }
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode WriteLogPid(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "WriteLogPid"));
  if (doinit) {
    PetscCall(WriteLogPidInit(gdata));
    doinit = false;
  }
  if (fieldon) {
    PetscCall(VecCopy(gdata->M, Mbak));
    PetscErrorCode rc = WriteMaterialLines(gdata);
    // M is restored on every path, by value into its own storage
    PetscCall(VecCopy(Mbak, gdata->M));
    PetscCall(rc);
    PetscCall(Htot_Energy(gdata)); // the energy densities of the full magnetisation again
  }
  PetscCall(StepEndInfo(&tr));
  PetscFunctionReturn(0);
}
