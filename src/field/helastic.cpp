// Magnetoelastic field of three uniaxial stresses along x, y and z in a
// magnetostrictive material of cubic crystal symmetry. Per material, the file
// of -helastic_propfile gives the texture (the Euler angles of the crystal
// axes, fixed or random per vertex), lambda100, lambda111 and the stresses.
// A stress sigma along the direction g (crystal coordinates) has the energy
// density -1.5 lambda100 sigma sum_i (mc_i g_i)^2 - 3 lambda111 sigma
// sum_{i<j} mc_i mc_j g_i g_j; the field is its negative derivative over Js.
// The energy is taken as -VMom.H, without the factor 1/2 of a quadratic term.
#include <cmath>
#include <cstring>

#include "field/field.h"
#include "util/util.h"

namespace {
const char *const kPath = "field/helastic";

// columns of a row of the property file
enum { TEXTURE = 0, LAMBDA100, LAMBDA111, SIGMAX, SIGMAY, SIGMAZ, NPROPDAT };

int doinit = 1;             // cleared once Helastic_Init has run
int fieldon = 0;            // 1 when -helastic_propfile is given
PetscReal *propdat = nullptr; // NPROPDAT values per material, by material id
PetscReal *rot = nullptr;     // per local vertex: A, then A^-1 (9 each), fixed at set-up
Vec VHelastic = nullptr;      // field of the last evaluation (only when on)

constexpr double kPi = 3.14159265358979323846;
constexpr double kAsin = 0.816496580927726; // sqrt(2/3)

// One normal deviate pair by the polar method from uniform draws in [0, 1);
// s == 0 is drawn again as well, since log(s)/s is undefined there.
PetscErrorCode PolarPair(PetscRandom r, PetscReal *g1, PetscReal *g2)
{
  PetscFunctionBeginUser;
  PetscReal x, y, s;
  do {
    PetscReal u1, u2;
    PetscCall(PetscRandomGetValueReal(r, &u1));
    PetscCall(PetscRandomGetValueReal(r, &u2));
    x = 2.0 * u1 - 1.0;
    y = 2.0 * u2 - 1.0;
    s = x * x + y * y;
  } while (s >= 1.0 || s == 0.0);
  const PetscReal f = std::sqrt(std::log(s) * (-2.0) / s);
  *g1 = x * f;
  *g2 = y * f;
  PetscFunctionReturn(0);
}

// True when texture value T of a material selects one of the seven textures;
// tested as a real, so that no value outside int range is ever converted.
bool TextureKnown(PetscReal T) { return T >= 1.0 && T < 8.0; }

// Euler angles (theta, phi, psi) of texture t for random numbers r of a vertex.
void TextureAngles(int t, const PetscReal *r, PetscReal ang[3])
{
  static const PetscReal fixed[8][3] = {{0, 0, 0},
                                        {0, 0, 0},
                                        {0, 0, 0},
                                        {kPi / 2, 3 * kPi / 4, 0},
                                        {kPi / 2, 3 * kPi / 4, 0},
                                        {kPi / 2, std::asin(kAsin), kPi},
                                        {std::asin(kAsin), 3 * kPi / 4, 0},
                                        {0, 0, 0}};
  for (int k = 0; k < 3; k++) ang[k] = fixed[t][k];
  switch (t) {
  case 2: ang[1] = 2 * kPi * r[0]; ang[2] = 2 * kPi * r[1]; break;
  case 4:
  case 6: ang[2] = 2 * kPi * r[0]; break;
  case 7: ang[0] = kPi * r[0]; ang[1] = 2 * kPi * r[1]; ang[2] = 2 * kPi * r[2]; break;
  default: break;
  }
}

// Rotation A (crystal to laboratory frame) of the Euler angles, row-major.
void RotationMatrix(const PetscReal ang[3], PetscReal A[3][3])
{
  const PetscReal ct = std::cos(ang[0]), st = std::sin(ang[0]), cf = std::cos(ang[1]), sf = std::sin(ang[1]),
                  cp = std::cos(ang[2]), sp = std::sin(ang[2]);
  A[0][0] = cf * cp - ct * sf * sp;
  A[0][1] = sf * cp + ct * cf * sp;
  A[0][2] = st * sp;
  A[1][0] = -cf * sp - ct * sf * cp;
  A[1][1] = -sf * sp + ct * cf * cp;
  A[1][2] = st * cp;
  A[2][0] = st * sf;
  A[2][1] = -st * cf;
  A[2][2] = ct;
}

// Inverse from the cofactors over the determinant (a rotation: its transpose).
void Inverse3(const PetscReal A[3][3], PetscReal B[3][3])
{
  const PetscReal det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                        A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                        A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      // B[i][j] = cofactor of A[j][i] over det
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      B[i][j] = (A[r0][c0] * A[r1][c1] - A[r0][c1] * A[r1][c0]) / det;
    }
}

// Field (reduced) at one vertex of magnetisation m, material data pd, Js > 0,
// rotation A and its inverse Ai.
void ElasticVertex(const GridData *gdata, const PetscReal *pd, PetscReal js, const PetscReal (*A)[3],
                   const PetscReal (*Ai)[3], const PetscScalar *m, PetscScalar *field)
{
  PetscReal mc[3], h[3] = {0, 0, 0};
  for (int i = 0; i < 3; i++) mc[i] = Ai[i][0] * m[0] + Ai[i][1] * m[1] + Ai[i][2] * m[2];
  // stresses along z, y, x: g is column 3, 2, 1 of A^-1 (the laboratory axis in crystal coordinates)
  for (int k = 2; k >= 0; k--) {
    const PetscReal sigma = pd[SIGMAX + k];
    const PetscReal g[3] = {Ai[0][k], Ai[1][k], Ai[2][k]};
    const PetscReal c100 = 1.5 * pd[LAMBDA100] * sigma / js, c111 = 3.0 * pd[LAMBDA111] * sigma / js;
    for (int i = 0; i < 3; i++) {
      PetscReal cross = 0.0;
      for (int j = 0; j < 3; j++)
        if (j != i) cross += g[j] * mc[j];
      h[i] += c100 * 2 * mc[i] * g[i] * g[i] + g[i] * c111 * cross;
    }
  }
  // A/m in the laboratory frame, then reduced
  for (int i = 0; i < 3; i++) field[i] = (A[i][0] * h[0] + A[i][1] * h[1] + A[i][2] * h[2]) / gdata->hscale * MU0;
}

// Error 75 on every process when a vertex of this process carries a material
// with a texture above 0 that is none of the seven (found once, at set-up).
PetscErrorCode CheckTextures(const GridData *gdata)
{
  PetscFunctionBeginUser;
  PetscReal bad = 0.0; // the first unknown texture met here, 0 when none
  for (PetscInt v = 0; v < gdata->ln_vert && bad == 0.0; v++) {
    const PetscReal T = propdat[NPROPDAT * gdata->vertprop[v] + TEXTURE];
    if (T > 0.0 && !TextureKnown(T)) bad = T;
  }
  PetscReal worst;
  PetscCall(MPIU_Allreduce(&bad, &worst, 1, MPIU_REAL, MPIU_MAX, PETSC_COMM_WORLD));
  // an integer part beyond int range is shown as the real it is
  PetscCheck(worst == 0.0 || worst >= 2147483647.0, PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP,
             "Unknown value for texture: %i\n", (int)worst);
  PetscCheck(worst == 0.0, PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP, "Unknown value for texture: %g\n", (double)worst);
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode ReadProp(PetscInt n)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "ReadProp"));
  char name[256];
  PetscBool set;
  PetscCall(OptString("-helastic_propfile", "", name, sizeof name, &set));
  PetscCheck(set, PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP, "Problem with option -helastic_propfile %s\n", name);
  PetscCall(PetscFree(propdat));
  PetscCall(PetscCalloc1((size_t)NPROPDAT * n + 1, &propdat));

  // six numbers per material as C's "%lf" reads them (a row may continue on
  // the next line), then the rest of the row; every value must be finite
  PetscCall(ReadFileOnRoot(name, [&](FILE *fp) -> PetscErrorCode {
    PetscFunctionBeginUser;
    PetscCall(Print("Opening file %s\n", name));
    char rest[256];
    for (PetscInt l = 0; l < n; l++) {
      PetscReal *row = propdat + NPROPDAT * l;
      for (int k = 0; k < NPROPDAT; k++) {
        double x;
        const bool ok = fscanf(fp, "%lf", &x) == 1 && std::isfinite(x);
        PetscCheck(ok, PETSC_COMM_SELF, PETSC_ERR_FILE_UNEXPECTED, "Data in %s corrupt: %i!\n", name, k);
        row[k] = x;
      }
      if (!fgets(rest, sizeof rest, fp)) rest[0] = '\0'; // the end of the file after the last row is fine
      PetscCall(Print("----- property: %i -----\n", (int)l));
      PetscCall(Print("texture:    %g\nlambda100:  %g\nlambda111:  %g\nsigmaX:     %g\nsigmaY:     %g\nsigmaZ:     %g\n",
                      row[TEXTURE], row[LAMBDA100], row[LAMBDA111], row[SIGMAX], row[SIGMAY], row[SIGMAZ]));
    }
    PetscFunctionReturn(0);
  }));
  PetscCallMPI(MPI_Bcast(propdat, NPROPDAT * n, MPIU_REAL, 0, PETSC_COMM_WORLD));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Helastic_Init(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "Helastic_Init"));
  fieldon = 0;
  PetscCall(VecDestroy(&VHelastic));
  PetscCall(PetscFree(rot));
  PetscBool has;
  PetscCall(OptHas("-helastic_propfile", &has));
  if (has) fieldon = 1;
  else PetscCall(Print("Option -helastic_propfile not found, using default value: %i (field off)\n", fieldon));
  if (!fieldon) {
    PetscCall(Print("Helastic off\n"));
    doinit = 0;
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }
  PetscCall(Print("Helastic on\n"));
  PetscCall(ReadProp(gdata->n_prop));
  PetscCall(VecDuplicate(gdata->M, &VHelastic));
  PetscCall(VecSet(VHelastic, 0.0));

  PetscCall(CheckTextures(gdata));

  // three normal deviates of mean 0.5 and deviation 0.125 per local vertex
  // (type and seed from the options: -random_type, -random_seed)
  PetscReal *rval;
  PetscCall(PetscMalloc1((size_t)ND * gdata->ln_vert + 1, &rval));
  PetscRandom r;
  PetscCall(PetscRandomCreate(PETSC_COMM_WORLD, &r));
  PetscCall(PetscRandomSetFromOptions(r));
  // -random_seed gives every process the same seed, so that each would repeat
  // the grains of the others; offset it by the rank (process 0 keeps it)
  PetscBool seeded;
  PetscCall(OptHas("-random_seed", &seeded));
  if (seeded) {
    PetscMPIInt rank;
    unsigned long seed;
    PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
    PetscCall(PetscRandomGetSeed(r, &seed));
    PetscCall(PetscRandomSetSeed(r, seed + 76543UL * (unsigned long)rank));
    PetscCall(PetscRandomSeed(r));
  }
  for (PetscInt v = 0; v < gdata->ln_vert; v++) {
    PetscReal g1, g2, g3, unused;
    PetscCall(PolarPair(r, &g1, &g2));
    PetscCall(PolarPair(r, &g3, &unused));
    rval[ND * v] = (g1 + 4.0) / 8.0;
    rval[ND * v + 1] = (g2 + 4.0) / 8.0;
    rval[ND * v + 2] = (g3 + 4.0) / 8.0;
  }
  PetscCall(PetscRandomDestroy(&r));
  // the crystal axes of a vertex never change: rotate once here, not at every evaluation
  PetscCall(PetscCalloc1((size_t)18 * gdata->ln_vert + 1, &rot));
  for (PetscInt v = 0; v < gdata->ln_vert; v++) {
    const PetscReal T = propdat[NPROPDAT * gdata->vertprop[v] + TEXTURE];
    if (!(T > 0.0)) continue;
    PetscReal ang[3], (*A)[3] = (PetscReal(*)[3])(rot + 18 * v), (*Ai)[3] = A + 3;
    TextureAngles((int)T, rval + ND * v, ang);
    RotationMatrix(ang, A);
    Inverse3(A, Ai);
  }
  PetscCall(PetscFree(rval));
  doinit = 0;
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Helastic(GridData *gdata, Vec H)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscBool on;
  PetscCall(TermBegin(&tr, kPath, "Helastic", &doinit, Helastic_Init, gdata, &fieldon, &on));
  if (!on) PetscFunctionReturn(0);
  const PetscScalar *m;
  PetscScalar *h;
  PetscCall(VecGetArrayRead(gdata->M, &m));
  PetscCall(VecGetArray(VHelastic, &h));
  for (PetscInt v = 0; v < gdata->ln_vert; v++) {
    const PetscInt p = gdata->vertprop[v];
    const PetscReal *pd = propdat + NPROPDAT * p, js = gdata->proptab[NP * p + PROP_JS];
    // no texture, or no moment to act on (3 lambda sigma / Js has no value for Js = 0)
    if (!(pd[TEXTURE] > 0.0) || !(js > 0.0)) continue;
    const PetscReal(*A)[3] = (const PetscReal(*)[3])(rot + 18 * v);
    ElasticVertex(gdata, pd, js, A, A + 3, m + ND * v, h + ND * v);
  }
  PetscCall(VecRestoreArray(VHelastic, &h));
  PetscCall(VecRestoreArrayRead(gdata->M, &m));
  PetscCall(VecAXPY(H, 1.0, VHelastic));
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode Helastic_Energy(GridData *, Vec VMom, PetscReal *E)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscBool on;
  PetscCall(TermEnergyBegin(&tr, kPath, "Helastic_Energy", &fieldon, E, &on));
  if (!on) PetscFunctionReturn(0);
  PetscReal d;
  PetscCall(VecDot(VMom, VHelastic, &d));
  *E = -d;
  PetscCall(StepEnd(&tr));
  PetscFunctionReturn(0);
}
