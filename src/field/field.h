// Micromagnetic field terms. Every term has an initialiser, an evaluation that
// adds its field to H, and an energy taken from the field of the last
// evaluation (never re-evaluated). Htot calls the terms in a fixed order.
#ifndef VORTAN_FIELD_H
#define VORTAN_FIELD_H

#include <vector>

#include <petscmat.h>
#include <petscksp.h>

#include "gdata.h"

struct Trace;

// The field-term contract, shared by every term. An evaluation starts with
// TermBegin: it opens the timing line, runs the initialiser on the first call
// (doinit is cleared only after it succeeded) and tells whether the term is on;
// an off term has already logged its "took" line and must leave H alone. An
// energy operation starts with TermEnergyBegin, which stores 0 in E when the
// term is off. Both end, when on, with StepEnd (console line under -profile).
PetscErrorCode TermBegin(Trace *t, const char *path, const char *name, int *doinit, PetscErrorCode (*init)(GridData *),
                         GridData *gdata, const int *fieldon, PetscBool *on);
PetscErrorCode TermEnergyBegin(Trace *t, const char *path, const char *name, const int *fieldon, PetscReal *E,
                               PetscBool *on);
// Volumes of this process's elements (entry elel2g[e] of elevol) into vol[0..ln_ele).
PetscErrorCode LocalElementVolumes(const GridData *gdata, PetscReal *vol);

// total field and energies
PetscErrorCode Htot_Init(GridData *gdata);
PetscErrorCode Htot(GridData *gdata);
PetscErrorCode Htot_Gradient(GridData *gdata);
PetscErrorCode CalcEnergy(Vec VMom, GridData *gdata);
PetscErrorCode Htot_Energy(GridData *gdata);
// The magnetoelastic term (J) that the last CalcEnergy put into Etot.
PetscReal Htot_ElasticEnergy();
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
// All boundary faces of all processes (3 vertex ids each), in rank order.
PetscErrorCode GatherFaces(const GridData *gdata, std::vector<PetscInt> *faces);
// This process's block of boundary rows: count rows from first (the first
// n_vert_bnd mod size processes hold one row more).
PetscErrorCode BMatrixRows(PetscInt nb, PetscInt *first, PetscInt *count);

// the product with this process's rows of the boundary matrix in single
// precision: Bt holds local row k of B as its column k (nb entries, rows from
// rowstart on) and is packed in place; the exact zeros of flat faces are left out
struct BSingleStats {
  double bytes = 0.0; // memory of the packed rows
  PetscInt planes = 0, skiprows = 0;
};
PetscErrorCode BSingleInit(const GridData *gdata, PetscScalar *Bt, PetscInt nb, PetscInt lrows, PetscInt rowstart,
                           BSingleStats *st);
// y (local rows) := B x (all nb columns)
PetscErrorCode BSingleMult(const PetscScalar *x, PetscScalar *y);
void BSingleDestroy();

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

// Karlqvist field of a gap of half width g at (X, Z) from its centre (m) into H;
// false at a gap edge in the head plane (Z = 0, |X| = g), where it is infinite.
bool KarlqvistField(PetscReal amp, PetscReal g, PetscReal X, PetscReal Z, PetscReal H[3]);
PetscErrorCode Hext_kq_Init(GridData *gdata);
PetscErrorCode Hext_kq(GridData *gdata, Vec H, PetscReal *amp);
PetscErrorCode Hext_cu_Init(GridData *gdata);
PetscErrorCode Hext_cu(GridData *gdata, Vec H, PetscReal *amp);
PetscErrorCode Hext_py_Init(GridData *gdata);
PetscErrorCode Hext_py(GridData *gdata, Vec H, PetscReal *amp);
// The scripted amplitude at a time: always error 64, vortan has no interpreter.
PetscErrorCode hext_f(GridData *gdata, PetscReal time, PetscReal *amp);

// cubic and second-order anisotropy
PetscErrorCode Hcubic_Init(GridData *gdata);
PetscErrorCode Hcubic(GridData *gdata, Vec H);
PetscErrorCode Hcubic_Energy(GridData *gdata, Vec VMom, PetscReal *E);

// magnetoelastic field
PetscErrorCode Helastic_Init(GridData *gdata);
PetscErrorCode Helastic(GridData *gdata, Vec H);
PetscErrorCode Helastic_Energy(GridData *gdata, Vec VMom, PetscReal *E);
// Reads the property file of -helastic_propfile for n materials (process 0), sends it to all.
PetscErrorCode ReadProp(PetscInt n);

// applied-field tables: read on process 0 from an open file (name for the
// messages; other processes may pass null), sent to every process
PetscErrorCode readht(FILE *fp, const char *name, PetscReal **table, PetscInt col);
PetscReal getscalf(const PetscReal *table, PetscReal x);
PetscErrorCode read_hstep_file(FILE *fp, const char *name, PetscReal **table, PetscInt col);
PetscReal get_scalf_hstep(const PetscReal *table, PetscReal x);
PetscErrorCode readxy(FILE *fp, const char *name, PetscInt colx, PetscInt coly, PetscInt *n, PetscReal **xy);

#endif
