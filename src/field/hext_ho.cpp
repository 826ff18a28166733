// Uniform applied field: the same field e_H * hextamp at every vertex. The
// amplitude is constant, stepped at each equilibrium (constant steps or a
// step table), swept linearly in time, or scaled over time by a time table.
// MpHext gives the Js- and volume-weighted average of m . e_H.
#include <cmath>
#include <cstring>
#include <vector>

#include "field/field.h"
#include "util/util.h"

namespace {
const char *const kPath = "field/hext_ho";
const double kKAm = 0.0012566371; // MU0 * 1000: reduced amplitude * hscale / kKAm = kA/m

int doinit = 1;              // cleared once Hext_ho_Init has run
int fieldon = 0;             // 1 while the uniform field is active
Vec VHthis = nullptr;        // e_H * hextamp at every vertex (only when on)
Vec VMpHext = nullptr;       // weights of MpHext (made on or off)
PetscReal hextamp = 0;       // current amplitude, reduced
PetscReal hextini = 0;       // initial amplitude, reduced after the set-up
PetscReal hexttheta = 0, hextphi = 0; // direction angles, rad
PetscReal hextxyz[ND] = {0, 0, 1};    // unit direction e_H
PetscReal hextsweep = 0;     // sweep rate, reduced field per reduced time
PetscReal hextstep = 0;      // field step, reduced (with a step table: the last step made)
PetscReal hextfinal = 0;     // final amplitude of a step or sweep series, reduced
PetscReal tstart = 0;        // time at initialisation, reduced
PetscReal *tfdata = nullptr; // time table, null when absent
PetscReal *hstep_fdata = nullptr; // step table, null when absent
PetscReal hstep = 0;         // steps taken from the step table
PetscReal hextampbak = 1e300;                 // amplitude of the last VHthis build
PetscReal hextxyzbak[ND] = {1e300, 1e300, 1e300}; // direction of the last VHthis build

// Reads a table file named by an option (column 2), or prints that scaling stays 1.
PetscErrorCode ReadTableOption(const char *fn, const char *option,
                               PetscErrorCode (*reader)(FILE *, const char *, PetscReal **, PetscInt),
                               PetscReal **table, PetscBool *read)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, fn));
  PetscBool has, set = PETSC_FALSE;
  char name[PETSC_MAX_PATH_LEN + 1] = {0};
  PetscCall(OptHas(option, &has));
  PetscCall(PetscOptionsGetString(NULL, NULL, option, name, sizeof name, &set));
  PetscCheck(!has || (set && name[0]), PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT, "Option %s needs a value!\n", option);
  *read = PETSC_FALSE;
  if (!set) {
    PetscCall(Print("Option %s not found, continuing with scaling=1\n", option));
  } else {
    PetscCheck(strlen(name) < 256, PETSC_COMM_WORLD, PETSC_ERR_ARG_CORRUPT, "Value of option %s too long!\n", option);
    FILE *fp;
    PetscCall(FileOpen(name, "r", &fp));
    PetscErrorCode rc = reader(fp, name, table, 2);
    PetscCall(FileClose(&fp)); // closed also when the table is corrupt
    PetscCall(rc);
    *read = PETSC_TRUE;
  }
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

double KAm(const GridData *gdata, PetscReal a) { return a * gdata->hscale / kKAm; }
} // namespace

PetscErrorCode Hext_ho_Init(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "Hext_ho_Init"));
  // a fresh start (only a second initialisation finds anything here)
  fieldon = 0;
  hextamp = 0;
  PetscCall(VecDestroy(&VHthis));
  PetscCall(VecDestroy(&VMpHext));
  PetscCall(PetscFree(tfdata));
  PetscCall(PetscFree(hstep_fdata));
  hstep = 0;
  hextampbak = 1e300;
  for (int c = 0; c < ND; c++) hextxyzbak[c] = 1e300;

  PetscCall(OptRealOr("-hextini", 0.0, &hextini));
  PetscCall(OptRealOr("-htheta", 0.0, &hexttheta));
  PetscCall(OptRealOr("-hphi", 0.0, &hextphi));
  PetscCall(OptRealOr("-hstep", 0.0, &hextstep));
  PetscCall(OptRealOr("-hsweep", 0.0, &hextsweep));
  PetscCheck(!(std::fabs(hextstep) > 1e-12 && std::fabs(hextsweep) > 1e-12), PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP,
             "hstep and hsweep != 0.0\n");
  PetscCheck(!(gdata->mode == 1 && std::fabs(hextsweep) > 1e-12), PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP,
             "mode == 1 and hsweep != 0.0\n");

  hextxyz[0] = std::sin(hexttheta) * std::cos(hextphi);
  hextxyz[1] = std::sin(hexttheta) * std::sin(hextphi);
  hextxyz[2] = std::cos(hexttheta);

  // weights of MpHext: sum of Js vol/4 e_H per vertex, over totvol * javg
  PetscCall(VecDuplicate(gdata->M, &VMpHext));
  PetscCall(VecSet(VMpHext, 0.0));
  {
    std::vector<PetscReal> vol((size_t)gdata->ln_ele);
    PetscCall(LocalElementVolumes(gdata, vol.data()));
    OrderedAdd sum; // the same sums in every run
    PetscCall(sum.Begin(VMpHext));
    for (PetscInt e = 0; e < gdata->ln_ele; e++) {
      const PetscReal w = gdata->proptab[NP * gdata->eleprop[e] + PROP_JS] * vol[e] / 4.0;
      for (int n = 0; n < NV; n++)
        for (int c = 0; c < ND; c++) PetscCall(sum.Add(ND * gdata->elevert[NV * e + n] + c, w * hextxyz[c]));
    }
    PetscCall(sum.End());
  }
  PetscCall(VecAssemblyBegin(VMpHext));
  PetscCall(VecAssemblyEnd(VMpHext));
  PetscScalar matele, ms3;
  PetscCall(VecSum(VMpHext, &matele));
  PetscCall(VecSum(gdata->VMs3, &ms3));
  const PetscReal tv = gdata->totvol;
  const PetscReal javg = tv > 0.0 ? ms3 / (3.0 * tv) : 0.0;
  PetscCall(Print("average magnetization: %g T\n", (double)(gdata->hscale * javg)));
  PetscCall(Print("Javg: %g  vol: %g  matele: %g  matele/vol: %g\n", (double)javg, (double)tv, (double)matele,
                  tv > 0.0 ? (double)(matele / tv) : 0.0));
  // without magnetic material the weights stay 0 (and so does MpHext)
  if (tv * javg > 0.0) PetscCall(VecScale(VMpHext, 1.0 / (tv * javg)));

  if (hextini == 0.0 && hextstep == 0.0 && hextsweep == 0.0) {
    PetscCall(Print("Hext_ho off\n"));
    doinit = 0;
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }
  fieldon = 1;
  PetscCall(Print("Hext_ho on\n"));
  PetscCall(OptRealOr("-hfinal", 0.0, &hextfinal));
  PetscCall(VecDuplicate(gdata->M, &VHthis));

  // kA/m to A/m
  hextini *= 1000.0;
  hextstep *= 1000.0;
  hextfinal *= 1000.0;
  hextsweep *= 1000.0;
  PetscCall(Print("Hext:\ntheta: %g rad = %g deg    phi: %g rad = %g deg\ne_H: (%g, %g, %g)\n|Hini|: %g A/m = %g T\n"
                  "Hini: (%g, %g, %g) T\nHstep: %g A/m = %g T\nHsweep: %g A/(m*ns) = %g T/ns\n"
                  "hextfinal: %g A/m = %g T\n",
                  (double)hexttheta, (double)(hexttheta * 180.0 / PETSC_PI), (double)hextphi,
                  (double)(hextphi * 180.0 / PETSC_PI), (double)hextxyz[0], (double)hextxyz[1], (double)hextxyz[2],
                  (double)hextini, (double)(hextini * MU0), (double)(hextxyz[0] * hextini * MU0),
                  (double)(hextxyz[1] * hextini * MU0), (double)(hextxyz[2] * hextini * MU0), (double)hextstep,
                  (double)(hextstep * MU0), (double)hextsweep, (double)(hextsweep * MU0), (double)hextfinal,
                  (double)(hextfinal * MU0)));

  // reduced units; the sweep is per ns (1256.6371 = MU0 * 1e9)
  const PetscReal hunit = gdata->hscale / MU0;
  hextini /= hunit;
  hextamp = hextini;
  hextstep /= hunit;
  hextfinal /= hunit;
  hextsweep /= gdata->hscale / (gdata->tscale * 1256.6371);
  PetscCall(Print("Hext_scaled:\nHini: %g\nHstep: %g\nHsweep: %g\nHfinal: %g\n", (double)hextini, (double)hextstep,
                  (double)hextsweep, (double)hextfinal));
  if (hextini > 1e-12) {
    const double f = hextini * 175879973621.66052 / 6283185307.179586; // precession frequency, GHz
    PetscCall(Print("f_Larmor_ext: %g GHz -> T=1/f=%g ns\n", f, 1.0 / f));
  }
  tstart = gdata->time;
  PetscCall(Hext_ho_ht_Init());
  PetscCall(Hext_ho_hstep_Init());
  doinit = 0;
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_ho_ht_Init(void)
{
  PetscFunctionBeginUser;
  PetscBool read;
  PetscCall(ReadTableOption("Hext_ho_ht_Init", "-hext_ho_htfile", readht, &tfdata, &read));
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_ho_hstep_Init(void)
{
  PetscFunctionBeginUser;
  PetscBool read;
  PetscCall(ReadTableOption("Hext_ho_hstep_Init", "-hext_ho_hstepfile", read_hstep_file, &hstep_fdata, &read));
  if (read) hstep = 0;
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_ho(GridData *gdata, Vec H, PetscReal *amp)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscBool on;
  PetscCall(TermBegin(&tr, kPath, "Hext_ho", &doinit, Hext_ho_Init, gdata, &fieldon, &on));
  if (!on) PetscFunctionReturn(0);
  const PetscReal tns = gdata->time * gdata->tscale * 1e9;
  if (tfdata) hextamp = getscalf(tfdata, tns) * hextini;
  // after the table: the sweep's end test sees the table's amplitude
  if (hextsweep < -1e-12 || hextsweep > 1e-12) PetscCall(Hext_ho_hsweep(gdata));
  if (hextxyz[0] != hextxyzbak[0] || hextxyz[1] != hextxyzbak[1] || hextxyz[2] != hextxyzbak[2] ||
      hextamp != hextampbak) {
    PetscCall(VecSetVec(VHthis, hextxyz, ND));
    for (int c = 0; c < ND; c++) hextxyzbak[c] = hextxyz[c];
    PetscCall(VecScale(VHthis, hextamp));
    hextampbak = hextamp;
  }
  PetscCall(VecAXPY(H, 1.0, VHthis));
  *amp = hextamp;
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_ho_hsweep(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "Hext_ho_hsweep"));
  if (fieldon && hextsweep != 0.0) {
    // the end test looks at the amplitude before this update
    if (hextsweep < 0 && hextfinal >= hextamp) {
      PetscCall(Print("hextamp %g kA/m < hextfinal %g kA/m\n", KAm(gdata, hextamp), KAm(gdata, hextfinal)));
      gdata->mode = 99;
    } else if (hextsweep > 0 && hextamp >= hextfinal) {
      PetscCall(Print("hextamp %g kA/m > hextfinal %g kA/m\n", KAm(gdata, hextamp), KAm(gdata, hextfinal)));
      gdata->mode = 99;
    } else {
      hextamp = (gdata->time - tstart) * hextsweep + hextini;
    }
  }
  PetscCall(StepEndInfo(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Hext_ho_hstep(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "Hext_ho_hstep"));
  if (fieldon) {
    if (hstep_fdata) {
      // The amplitude is set to the table's value itself, not moved by the
      // difference: a repeated scale then gives exactly no step and ends the run.
      hstep += 1.0;
      const PetscReal target = get_scalf_hstep(hstep_fdata, hstep) * hextini;
      hextstep = target - hextamp;
      if (target != hextamp) {
        hextamp = target;
        gdata->equil = 0;
      }
    } else {
      // An amplitude built by repeated steps misses the final field by rounding;
      // within a billionth of a step it counts as reached.
      const PetscReal tol = 1e-9 * std::fabs(hextstep);
      const bool reached = (hextstep < 0 && hextamp <= hextfinal + tol) || (hextstep > 0 && hextamp >= hextfinal - tol);
      if (reached) {
        PetscCall(Print("hextamp %g kA/m exceeds hextfinal %g kA/m\n", KAm(gdata, hextamp), KAm(gdata, hextfinal)));
        gdata->mode = 99;
      }
      if (hextstep != 0.0) {
        // no equilibrium beyond the final field: the last step lands on it
        PetscReal next = hextamp + hextstep;
        if (!reached && ((hextstep > 0 && next > hextfinal) || (hextstep < 0 && next < hextfinal))) next = hextfinal;
        hextamp = next;
        gdata->equil = 0;
      }
    }
  }
  PetscCall(StepEndInfo(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode MpHext(Vec M, PetscReal *result)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, kPath, "MpHext"));
  PetscCheck(VMpHext, PETSC_COMM_WORLD, PETSC_ERR_ORDER, "VMpHext!=PETSC_NULL");
  PetscScalar d;
  PetscCall(VecDot(M, VMpHext, &d));
  *result = d;
  PetscCall(StepEndInfo(&tr));
  PetscFunctionReturn(0);
}
