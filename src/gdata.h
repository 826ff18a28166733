// The run record: the one piece of state that every stage of a run shares.
// All physical quantities are reduced: fields in units of hscale (T), energy
// densities in units of escale (J/m^3), times in units of tscale (s), lengths
// in mesh units of size (m).
#ifndef VORTAN_GDATA_H
#define VORTAN_GDATA_H

#include <petscvec.h>

constexpr int ND = 3;           // space dimensions
constexpr int NV = 4;           // vertices per tetrahedron
constexpr int NF = 4;           // faces per tetrahedron
constexpr int NN = 3;           // vertices per face
constexpr int NP = 19;          // reals per material record in proptab
constexpr double D_EPS = 1e-12; // small number for geometric tests

constexpr double MU0 = 1.2566371e-06; // vacuum permeability (exact value used throughout)
constexpr double GAMMA0 = 221017.3;   // gyromagnetic ratio, m/(A s)

constexpr double UNSET = 1e300; // marks a value that is not set (and -UNSET)
// Largest magnitude of a time or time step given in ns (one second): the
// reduced time keeps its resolution and every step stays finite.
constexpr double kMaxTimeNs = 1e9;
// Highest output-set number that is written (9999 is also the checkpoint's).
constexpr int kMaxSetNumber = 10000;
// Largest set number that -inp may give: above kMaxSetNumber nothing is
// written, and the counter's protocol -(inp+1) stays inside int.
constexpr int kMaxInp = 99999999;

// Entries of a material record (proptab + NP*pid + entry).
enum PropEntry {
  PROP_THETA = 0, PROP_PHI = 1, PROP_K1 = 2, PROP_K2 = 3, PROP_JS = 4, PROP_A = 5,
  PROP_AXIS1 = 6, PROP_ALPHA = 9, PROP_AXIS2 = 10, PROP_AXIS3 = 13, PROP_CUBIC = 16,
  PROP_MU = 17, PROP_ACOEF = 18
};

// A vertex whose material has Js <= 0 or alpha >= 999 never moves: its rate of
// change, Jacobian rows and energy gradient are zero.
inline bool MaterialLocked(const PetscReal *prop) { return prop[PROP_JS] <= 0.0 || prop[PROP_ALPHA] >= 999.0; }

// Fields are value-initialised in main (GridData gdata{}), so a null pointer
// or a zero count means "not set yet".
struct GridData {
  // run control
  char simname[256];  // base name of every input and output file (-simName)
  PetscInt inp;       // output-set counter: >= 0 a set is due; -(n+1) after set n was written
  PetscReal time;     // simulated time, reduced (ns = time*tscale*1e9)
  PetscInt mode;      // run mode: 0, 1, 2, 3 or 99

  // unit scales
  PetscReal hscale;   // field and polarisation scale, T
  PetscReal tscale;   // time scale, s
  PetscReal escale;   // energy-density scale, J/m^3
  PetscReal size;     // metres per mesh length unit

  // mesh
  PetscInt n_vert;        // global number of vertices
  PetscInt n_ele;         // global number of tetrahedra
  PetscInt ln_vert;       // vertices held by this process
  PetscInt ln_ele;        // elements held by this process
  PetscReal *vertxyz;     // x, y, z per vertex (global ids), mesh units
  PetscInt *vertl2g;      // global id of each local vertex
  PetscInt *vertnewproc;  // target process of each vertex
  Vec vertvol;            // vertex volume, one entry per vertex, mesh units^3
  PetscInt *vertprop;     // material id of each vertex (0-based)
  PetscInt *elevert;      // NV vertex ids per element; positively oriented after EleVertVol
  PetscInt *eleprop;      // material id of each element (0-based)
  PetscInt *elel2g;       // global id of each local element
  PetscInt *elenewproc;   // target process of each element
  Vec elevol;             // element volume, one entry per element, mesh units^3
  PetscReal edge_len_max; // longest element edge, mesh units
  PetscInt *elevertall;   // connectivity of all elements on every process (== elevert on one process); set-up only
  PetscInt *vertxadj;     // nodal graph row starts, n_vert+1; set-up only
  PetscInt *vertadjncy;   // nodal graph neighbours (self excluded); set-up only
  PetscInt *elexadj;      // dual graph row starts, n_ele+1; set-up only
  PetscInt *eleadjncy;    // dual graph face neighbours (at most NF per element); set-up only

  // boundary
  PetscInt n_vert_bnd;    // number of boundary vertices
  PetscInt n_bnd_fac;     // global number of boundary faces
  PetscInt ln_bnd_fac;    // boundary faces held by this process
  PetscInt *vertbndg2bnd; // boundary index of each vertex, -2 for interior ones; set-up only
  PetscInt *bndfacvert;   // NN vertex ids per boundary face, outward orientation; set-up only

  // materials
  PetscInt n_prop;        // number of material ids
  PetscReal *proptab;     // NP reals per material (see PropEntry)

  // vertex vectors (3 interleaved components per vertex) and energy densities
  Vec M;                  // magnetisation, unit vector per vertex
  Vec VHdemag;            // demagnetising field; null while the term is off
  Vec VMs3;               // moment weight per vertex: sum of Js*volume/4, three times
  PetscReal Edem;         // demagnetising energy density
  Vec VHexchani;          // exchange and uniaxial anisotropy field; null while off
  PetscReal Eexchani;     // cubic, exchange and uniaxial anisotropy energy density
  Vec VHexchonly;         // exchange-only field; null while off
  PetscReal Eexchonly;    // exchange energy density (not part of Etot)
  Vec VHext;              // sum of the applied fields of the last evaluation
  PetscReal Eext;         // applied-field energy density
  Vec VHtot;              // total field of the last evaluation (gradient after Htot_Gradient)
  PetscReal Etot;         // total energy density

  PetscReal totvol;       // volume of magnetic material (Js > 0), mesh units^3
  PetscInt equil;         // consecutive equilibrium checks passed
  PetscReal maxdMdt;      // largest rate of change of M at the last LLG equilibrium check
};

#endif
