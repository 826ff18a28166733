// Analytic Jacobian of the LLG rate. With the field model
//   h_i = (rest) + sum_k B_ik m_k,  B_ik the 3x3 blocks of Ad2E_dMidMk,
// the block d rate_i / d m_k has the columns (b = column c of B_ik)
//   -v (m x b) - v alpha m x (m x b),
// and the diagonal block (k = i) adds, for e the unit vector of component c,
//   -v (e x h) - v alpha (e x (m x h) + m x (e x h)).
// The damping-only rule of mode 2 at negative time is not reflected here.
#include <algorithm>
#include <vector>

#include "field/field.h"
#include "llg/llg.h"
#include "util/util.h"

namespace {

std::vector<PetscInt> blockcols; // block columns of one vertex, reused between calls
} // namespace

void LLGJacobianBlock(const PetscReal m[3], const PetscReal h[3], PetscReal alpha, const PetscReal B[9], bool diag,
                      PetscReal J[9])
{
  PetscReal v = 1.0 / (1.0 + alpha * alpha);
  PetscReal mm = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
  PetscReal mxh[3];
  Vec3Cross(m, h, mxh);
  for (int c = 0; c < 3; c++) {
    PetscReal b[3] = {B[c], B[3 + c], B[6 + c]};
    PetscReal mb = m[0] * b[0] + m[1] * b[1] + m[2] * b[2];
    PetscReal mxb[3];
    Vec3Cross(m, b, mxb);
    PetscReal col[3];
    // m x (m x b) = m (m.b) - b (m.m): |m| = 1 is not assumed
    for (int r = 0; r < 3; r++) col[r] = -v * mxb[r] - v * alpha * (m[r] * mb - b[r] * mm);
    if (diag) {
      PetscReal e[3] = {0.0, 0.0, 0.0};
      e[c] = 1.0;
      PetscReal exh[3], exmxh[3], mxexh[3];
      Vec3Cross(e, h, exh);
      Vec3Cross(e, mxh, exmxh);
      Vec3Cross(m, exh, mxexh);
      for (int r = 0; r < 3; r++) col[r] += -v * exh[r] - v * alpha * (exmxh[r] + mxexh[r]);
    }
    for (int r = 0; r < 3; r++) J[3 * r + c] = col[r];
  }
}

PetscErrorCode myLLGJacobian(GridData *gdata, Vec M, Mat J)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, "llg/myllgjacobian", "myLLGJacobian"));
  PetscBool info;
  PetscCall(OptHas("-info", &info));
  if (info) PetscCall(Print("Recalculating matrix elements of Jacobian...\n"));

  const PetscScalar *m, *h;
  PetscCall(VecGetArrayRead(M, &m));
  PetscCall(VecGetArrayRead(gdata->VHtot, &h));
  for (PetscInt i = 0; i < gdata->ln_vert; i++) {
    if (info) PetscCall(ProgressBar(i, gdata->ln_vert, 10));
    const PetscReal *prop = gdata->proptab + NP * gdata->vertprop[i];
    if (MaterialLocked(prop)) continue;
    PetscInt g = gdata->vertl2g[i];
    PetscInt rows[3] = {ND * g, ND * g + 1, ND * g + 2};

    // Block columns named by any of the vertex's three rows, and always the
    // vertex itself: its field-dependent terms exist even where the
    // exchange-anisotropy rows hold no entry.
    blockcols.clear();
    blockcols.push_back(g);
    if (Ad2E_dMidMk) {
      for (int r = 0; r < 3; r++) {
        PetscInt ncols;
        const PetscInt *cols;
        PetscCall(MatGetRow(Ad2E_dMidMk, rows[r], &ncols, &cols, nullptr));
        for (PetscInt j = 0; j < ncols; j++) blockcols.push_back(cols[j] / ND);
        PetscCall(MatRestoreRow(Ad2E_dMidMk, rows[r], &ncols, &cols, nullptr));
      }
    }
    std::sort(blockcols.begin(), blockcols.end());
    blockcols.erase(std::unique(blockcols.begin(), blockcols.end()), blockcols.end());

    for (PetscInt k : blockcols) {
      PetscInt cols[3] = {ND * k, ND * k + 1, ND * k + 2};
      PetscReal B[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
      if (Ad2E_dMidMk) PetscCall(MatGetValues(Ad2E_dMidMk, 3, rows, 3, cols, B));
      PetscReal blk[9];
      LLGJacobianBlock(m + ND * i, h + ND * i, prop[PROP_ALPHA], B, k == g, blk);
      PetscCall(MatSetValues(J, 3, rows, 3, cols, blk, INSERT_VALUES));
    }
  }
  PetscCall(VecRestoreArrayRead(gdata->VHtot, &h));
  PetscCall(VecRestoreArrayRead(M, &m));
  if (info) PetscCall(ProgressBar(1, 1, 10));

  PetscCall(Info("A_Jij matrix assembly complete\n"));
  PetscCall(MatAssemblyBegin(J, MAT_FINAL_ASSEMBLY));
  PetscCall(MatAssemblyEnd(J, MAT_FINAL_ASSEMBLY));
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}
