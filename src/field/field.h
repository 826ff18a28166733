// Micromagnetic field terms. Every term has an initialiser, an evaluation that
// adds its field to H, and an energy taken from the field of the last
// evaluation (never re-evaluated). Htot calls the terms in a fixed order.
#ifndef VORTAN_FIELD_H
#define VORTAN_FIELD_H

#include <petscmat.h>
#include <petscksp.h>

#include "gdata.h"

// total field and energies
PetscErrorCode Htot_Init(GridData *gdata);
PetscErrorCode Htot(GridData *gdata);
PetscErrorCode Htot_Gradient(GridData *gdata);
PetscErrorCode CalcEnergy(Vec VMom, GridData *gdata);
PetscErrorCode Htot_Energy(GridData *gdata);
PetscErrorCode Htot_EminiEnergy(GridData *gdata, PetscReal *E);

// exchange and uniaxial anisotropy
extern Mat Ad2E_dMidMk;
PetscErrorCode Hexchani_Init(GridData *gdata);
PetscErrorCode Hexchani(GridData *gdata, Vec H);
PetscErrorCode Hexchani_Energy(GridData *gdata, Vec VMom, PetscReal *E);
PetscErrorCode Hexchonly_Energy(GridData *gdata, Vec VMom, PetscReal *E);

// boundary-element matrix
PetscErrorCode Bele(const double *x, const double *y1, const double *y2, const double *y3, double w[3]);
PetscErrorCode VertBSA(GridData *gdata, Vec bsa);
PetscErrorCode BMatrix(GridData *gdata, Mat *B);
// This process's block of boundary rows: count rows from first (the first
// n_vert_bnd mod size processes hold one row more).
PetscErrorCode BMatrixRows(PetscInt nb, PetscInt *first, PetscInt *count);

// demagnetising field
extern KSP ksp_Au1, ksp_Au2;
PetscErrorCode Hdemag_Init(GridData *gdata);
PetscErrorCode Hdemag(GridData *gdata, Vec H);
PetscErrorCode Hdemag_Energy(GridData *gdata, Vec VMom, PetscReal *E);

// applied fields
PetscErrorCode Hexternal_Init(GridData *gdata);
PetscErrorCode Hexternal(GridData *gdata, Vec H);
PetscErrorCode Hexternal_Energy(GridData *gdata, Vec VMom, PetscReal *E);
PetscReal Hexternal_hext(void);

PetscErrorCode Hext_ho_Init(GridData *gdata);
PetscErrorCode Hext_ho(GridData *gdata, Vec H, PetscReal *amp);
PetscErrorCode Hext_ho_ht_Init(void);
PetscErrorCode Hext_ho_hstep_Init(void);
PetscErrorCode Hext_ho_hsweep(GridData *gdata);
PetscErrorCode Hext_ho_hstep(GridData *gdata);
PetscErrorCode MpHext(Vec M, PetscReal *result);

PetscErrorCode Hext_kq_Init(GridData *gdata);
PetscErrorCode Hext_kq(GridData *gdata, Vec H, PetscReal *amp);
PetscErrorCode Hext_cu_Init(GridData *gdata);
PetscErrorCode Hext_cu(GridData *gdata, Vec H, PetscReal *amp);
PetscErrorCode Hext_py_Init(GridData *gdata);
PetscErrorCode Hext_py(GridData *gdata, Vec H, PetscReal *amp);

// cubic and second-order anisotropy
PetscErrorCode Hcubic_Init(GridData *gdata);
PetscErrorCode Hcubic(GridData *gdata, Vec H);
PetscErrorCode Hcubic_Energy(GridData *gdata, Vec VMom, PetscReal *E);

// magnetoelastic field
PetscErrorCode Helastic_Init(GridData *gdata);
PetscErrorCode Helastic(GridData *gdata, Vec H);
PetscErrorCode Helastic_Energy(GridData *gdata, Vec VMom, PetscReal *E);

// applied-field tables
PetscErrorCode readht(FILE *fp, PetscReal **table, PetscInt col);
PetscReal getscalf(const PetscReal *table, PetscReal x);
PetscErrorCode read_hstep_file(FILE *fp, PetscReal **table, PetscInt col);
PetscReal get_scalf_hstep(const PetscReal *table, PetscReal x);
PetscErrorCode readxy(FILE *fp, PetscInt colx, PetscInt coly, PetscInt *n, PetscReal **xy);

#endif
