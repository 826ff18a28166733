// Exchange and uniaxial anisotropy: one sparse operator built once by linear
// finite elements, with rows scaled by 1/VMs3, so that the field is
// H = Ad2E_dMidMk M and the energy -1/2 VMom.H + Eanioffset. The exchange
// part alone is kept in AHexchonly for the exchange energy.
#include <cmath>
#include <vector>

#include "field/field.h"
#include "util/util.h"

Mat Ad2E_dMidMk = nullptr; // exchange plus uniaxial anisotropy, 3 n_vert square; null while off

namespace {
const char *const kPath = "field/hexch_ani";

int doinit = 1;            // cleared once Hexchani_Init has run
int fieldon = 0;           // 1 when the term is active
Mat AHexchonly = nullptr;  // exchange operator alone
PetscReal Eanioffset = 0;  // sum of K1 V over the uniaxial elements (all processes)

// True when some material switches the term on.
bool TermActive(const GridData *gdata)
{
  for (PetscInt p = 0; p < gdata->n_prop; p++) {
    const PetscReal *r = gdata->proptab + NP * p;
    if (r[PROP_JS] > 0.0 && (r[PROP_K1] != 0.0 || r[PROP_A] != 0.0)) return true;
  }
  return false;
}

PetscErrorCode CreateMatrix(const GridData *gdata, const std::vector<PetscInt> &d_nnz,
                            const std::vector<PetscInt> &o_nnz, Mat *A)
{
  PetscFunctionBeginUser;
  const PetscInt m = (PetscInt)d_nnz.size();
  PetscCall(MatCreate(PETSC_COMM_WORLD, A));
  PetscCall(MatSetSizes(*A, m, m, ND * gdata->n_vert, ND * gdata->n_vert));
  PetscCall(MatSetType(*A, MATAIJ));
  PetscCall(MatSetFromOptions(*A)); // before the preallocation, which a type change would discard
  PetscCall(MatXAIJSetPreallocation(*A, 1, d_nnz.data(), o_nnz.data(), NULL, NULL));
  PetscFunctionReturn(0);
}

} // namespace

PetscErrorCode Hexchani_Init(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "Hexchani_Init"));
  fieldon = 0;
  PetscCall(MatDestroy(&Ad2E_dMidMk));
  PetscCall(MatDestroy(&AHexchonly));
  PetscCall(VecDestroy(&gdata->VHexchani));
  PetscCall(VecDestroy(&gdata->VHexchonly));
  Eanioffset = 0.0;

  if (!TermActive(gdata)) {
    PetscCall(Print("Hexchani off\n"));
    // without the operator the LLG Jacobian has nothing to build a preconditioner from
    PetscCall(PetscOptionsSetValue(NULL, "-precon", "0"));
    PetscCall(Print("Disabling preconditioning\n"));
    doinit = 0;
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }
  PetscCall(VecDuplicate(gdata->M, &gdata->VHexchani));
  PetscCall(Print("Hexchani on\n"));

  // Preallocation from the nodal graph: row 3v+k of the full operator couples
  // all three components of v and of every neighbour; exchange alone couples
  // one component only.
  PetscCall(Print("Calculating sparsity pattern for matrix preallocation\n"));
  PetscCheck(gdata->vertxadj && gdata->vertadjncy, PETSC_COMM_SELF, PETSC_ERR_ORDER,
             "Hexchani_Init needs the nodal mesh graph");
  PetscInt lo, hi;
  PetscCall(VecGetOwnershipRange(gdata->M, &lo, &hi));
  const PetscInt vlo = lo / ND, vhi = hi / ND, nloc = vhi - vlo;
  std::vector<PetscInt> d_all(ND * nloc), o_all(ND * nloc), d_ex(ND * nloc), o_ex(ND * nloc);
  for (PetscInt v = vlo; v < vhi; v++) {
    PetscInt nd = 0, no = 0;
    for (PetscInt j = gdata->vertxadj[v]; j < gdata->vertxadj[v + 1]; j++) {
      const PetscInt u = gdata->vertadjncy[j];
      if (u >= vlo && u < vhi) nd++;
      else no++;
    }
    for (int k = 0; k < ND; k++) {
      const PetscInt r = ND * (v - vlo) + k;
      d_all[r] = ND + ND * nd;
      o_all[r] = ND * no;
      d_ex[r] = 1 + nd;
      o_ex[r] = no;
    }
  }

  PetscCall(Print("Creating matrices\n"));
  PetscCall(CreateMatrix(gdata, d_all, o_all, &Ad2E_dMidMk));
  PetscCall(CreateMatrix(gdata, d_ex, o_ex, &AHexchonly));
  PetscCall(VecDuplicate(gdata->M, &gdata->VHexchonly));

  // exchange: a = -V (D_l . D_j) 2 A at (3 v_j + k, 3 v_l + k)
  PetscCall(Print("Calculating matrix elements\n"));
  std::vector<PetscReal> vol((size_t)gdata->ln_ele);
  PetscCall(LocalElementVolumes(gdata, vol.data()));
  OrderedAdd oex, oexonly; // the same sums in every run
  PetscCall(oex.Begin(Ad2E_dMidMk));
  PetscCall(oexonly.Begin(AHexchonly));
  for (PetscInt e = 0; e < gdata->ln_ele; e++) {
    const PetscReal *p = gdata->proptab + NP * gdata->eleprop[e];
    if (!(p[PROP_JS] > 0.0)) continue;
    const PetscInt *ev = gdata->elevert + NV * e;
    double D[NV][ND];
    PetscCall(tetgrad(gdata->vertxyz + ND * ev[0], gdata->vertxyz + ND * ev[1], gdata->vertxyz + ND * ev[2],
                      gdata->vertxyz + ND * ev[3], D));
    for (int l = 0; l < NV; l++)
      for (int j = 0; j < NV; j++) {
        const PetscReal a = -vol[e] * (D[l][0] * D[j][0] + D[l][1] * D[j][1] + D[l][2] * D[j][2]) * 2.0 * p[PROP_A];
        if (!(std::fabs(a) > 1e-12)) continue;
        for (int k = 0; k < ND; k++) {
          PetscCall(oex.Add(ND * ev[j] + k, ND * ev[l] + k, a));
          PetscCall(oexonly.Add(ND * ev[j] + k, ND * ev[l] + k, a));
        }
      }
  }
  PetscCall(oex.End());
  PetscCall(oexonly.End());
  PetscCall(MatAssemblyBegin(Ad2E_dMidMk, MAT_FLUSH_ASSEMBLY));
  PetscCall(MatAssemblyEnd(Ad2E_dMidMk, MAT_FLUSH_ASSEMBLY));
  PetscCall(MatAssemblyBegin(AHexchonly, MAT_FLUSH_ASSEMBLY));
  PetscCall(MatAssemblyEnd(AHexchonly, MAT_FLUSH_ASSEMBLY));
  PetscLogDouble t1;
  PetscCall(WallTime(&t1));
  PetscCall(Print("exchange matrix calculation took %g s = %g min\n", (double)(t1 - tr.t0), (double)(t1 - tr.t0) / 60.0));

  // uniaxial anisotropy, consistent mass matrix of the linear tetrahedron:
  // P = c_i (2 K1 V) c_k, over 10 on the diagonal corner pairs, over 20 off it
  PetscReal offset = 0.0;
  OrderedAdd oani;
  PetscCall(oani.Begin(Ad2E_dMidMk));
  for (PetscInt e = 0; e < gdata->ln_ele; e++) {
    const PetscReal *p = gdata->proptab + NP * gdata->eleprop[e];
    if (!(p[PROP_JS] > 0.0 && std::fabs(p[PROP_K1]) >= 1e-12 && p[PROP_CUBIC] == 0.0)) continue;
    const PetscInt *ev = gdata->elevert + NV * e;
    const PetscReal *c = p + PROP_AXIS1;
    const PetscReal F = 2.0 * p[PROP_K1] * vol[e];
    offset += F / 2.0;
    for (int i = 0; i < ND; i++)
      for (int k = 0; k < ND; k++) {
        const PetscReal P = c[i] * F * c[k];
        if (!(std::fabs(P) >= 1e-12)) continue;
        for (int n = 0; n < NV; n++)
          for (int m = 0; m < NV; m++)
            PetscCall(oani.Add(ND * ev[m] + i, ND * ev[n] + k, m == n ? P / 10.0 : P / 20.0));
      }
  }
  PetscCall(oani.End());
  PetscCall(MatAssemblyBegin(Ad2E_dMidMk, MAT_FLUSH_ASSEMBLY));
  PetscCall(MatAssemblyEnd(Ad2E_dMidMk, MAT_FLUSH_ASSEMBLY));
  PetscLogDouble t2;
  PetscCall(WallTime(&t2));
  PetscCall(Print("anisotropy matrix calculation took %g s = %g min\n", (double)(t2 - t1), (double)(t2 - t1) / 60.0));

  PetscCall(MPIU_Allreduce(&offset, &Eanioffset, 1, MPIU_REAL, MPIU_SUM, PETSC_COMM_WORLD));
  PetscCall(Print("Eanioffset: %g = %g J = %g J/m^3\n", (double)Eanioffset, (double)(Eanioffset * gdata->escale),
                  gdata->totvol > 0.0 ? (double)(Eanioffset * gdata->escale / gdata->totvol) : 0.0));

  // rows times 1/VMs3 (0 where VMs3 is 0: a vertex of no magnetic element)
  Vec s;
  PetscCall(VecDuplicate(gdata->VMs3, &s));
  PetscCall(VecCopy(gdata->VMs3, s));
  PetscCall(VecReciprocal(s)); // leaves zero entries at zero
  PetscCall(Info("Ad2E_dMidMk matrix assembly complete\n"));
  PetscCall(MatAssemblyBegin(Ad2E_dMidMk, MAT_FINAL_ASSEMBLY));
  PetscCall(MatAssemblyEnd(Ad2E_dMidMk, MAT_FINAL_ASSEMBLY));
  PetscCall(MatDiagonalScale(Ad2E_dMidMk, s, NULL));
  PetscCall(PrintMatInfoAll(Ad2E_dMidMk));
  PetscCall(Info("AHexchonly matrix assembly complete\n"));
  PetscCall(MatAssemblyBegin(AHexchonly, MAT_FINAL_ASSEMBLY));
  PetscCall(MatAssemblyEnd(AHexchonly, MAT_FINAL_ASSEMBLY));
  PetscCall(MatDiagonalScale(AHexchonly, s, NULL));
  PetscCall(PrintMatInfoAll(AHexchonly));
  PetscCall(VecDestroy(&s));

  fieldon = 1;
  doinit = 0;
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Hexchani(GridData *gdata, Vec H)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscBool on;
  PetscCall(TermBegin(&tr, kPath, "Hexchani", &doinit, Hexchani_Init, gdata, &fieldon, &on));
  if (!on) PetscFunctionReturn(0);
  PetscCall(MatMult(Ad2E_dMidMk, gdata->M, gdata->VHexchani));
  PetscCall(VecAXPY(H, 1.0, gdata->VHexchani));
  PetscCall(MatMult(AHexchonly, gdata->M, gdata->VHexchonly));
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}

namespace {
// Energy -1/2 VMom.field + offset from the field of the last evaluation.
PetscErrorCode QuadraticEnergy(const char *name, const Vec *field, PetscReal offset, Vec VMom, PetscReal *E)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscBool on;
  PetscCall(TermEnergyBegin(&tr, kPath, name, &fieldon, E, &on));
  if (!on) PetscFunctionReturn(0);
  PetscScalar d;
  PetscCall(VecDot(VMom, *field, &d));
  *E = d / (-2.0) + offset;
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode Hexchani_Energy(GridData *gdata, Vec VMom, PetscReal *E)
{
  PetscFunctionBeginUser;
  // The offset turns -K1 V (m.c)^2 into K1 V (1 - (m.c)^2); near the easy axis
  // this is a difference of nearly equal numbers, accurate to rounding of K1 V.
  PetscCall(QuadraticEnergy("Hexchani_Energy", &gdata->VHexchani, Eanioffset, VMom, E));
  PetscFunctionReturn(0);
}

PetscErrorCode Hexchonly_Energy(GridData *gdata, Vec VMom, PetscReal *E)
{
  PetscFunctionBeginUser;
  PetscCall(QuadraticEnergy("Hexchonly_Energy", &gdata->VHexchonly, 0.0, VMom, E));
  PetscFunctionReturn(0);
}
