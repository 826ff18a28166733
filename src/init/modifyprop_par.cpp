// Parallel material-id modifier: the elements cut by 40 equidistant planes
// x = constant get the material ids 15 to 54 (one per plane); the material
// file is then read again and must define them.
#include "init/init.h"
#include "io/io.h"
#include "util/util.h"

namespace {
const char *const kPath = "init/modifyprop_par";
const char *const kName = "ModifyPropPar";
constexpr double kFirstPlane = 0.1; // x of the first plane, mesh units
constexpr double kSpacing = 0.25;   // distance of the planes, mesh units
constexpr PetscInt kPlanes = 40;
constexpr PetscInt kFirstId = 15; // id of the first plane; the ids before are the mesh's own

// Whether the plane x = plane cuts element e: some vertex lies strictly on the
// other side of the plane than the first vertex.
bool Cut(const GridData *gdata, PetscInt e, double plane)
{
  const PetscInt *t = gdata->elevert + NV * e;
  const double d0 = gdata->vertxyz[ND * t[0]] - plane;
  for (int k = 1; k < NV; k++)
    if ((gdata->vertxyz[ND * t[k]] - plane) * d0 < 0) return true;
  return false;
}
} // namespace

PetscErrorCode ModifyPropPar(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, kName));
  PetscInt ns = 0;
  PetscBool given;
  PetscCall(OptIntValue("-nsliceproppar", &ns, &given));
  if (!given) PetscCall(Print("Option -nsliceproppar not found, using default value %i!\n", (int)ns));
  if (ns <= 0) {
    PetscCall(Print("nsliceproppar==%i, nothing modified!\n", (int)ns));
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }

  PetscCall(Print("modifyprop: element position: %g width: %g propid: [%i,%i]\n", kFirstPlane, kSpacing, (int)kFirstId,
                  (int)(kFirstId + kPlanes - 1)));
  PetscCheck(gdata->n_prop <= kFirstId, PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP, "ps0 < gdata->n_prop in %s\n", kName);
  // with fewer materials the ids between them and the first slice id would have no record
  PetscCheck(gdata->n_prop >= kFirstId, PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP,
             "%s needs exactly %i materials in the mesh, found %i!\n", kName, (int)kFirstId, (int)gdata->n_prop);
  PetscCheck(ns == kPlanes, PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP, "ns != nsliceproppar in %s\n", kName);

  gdata->n_prop += kPlanes;
  PetscCall(Print("modifyprop: rereading %s.krn for %i additional properties\n", gdata->simname, (int)kPlanes));
  PetscCall(PetscFree(gdata->proptab));
  PetscCall(ReadKrn(gdata)); // process 0 reads
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  if (rank != 0) PetscCall(PetscMalloc1((size_t)NP * (size_t)gdata->n_prop, &gdata->proptab));
  PetscCallMPI(MPI_Bcast(gdata->proptab, (PetscMPIInt)(NP * gdata->n_prop), MPIU_REAL, 0, PETSC_COMM_WORLD));

  // an element cut by several planes keeps the id of the last
  for (PetscInt u = 0; u < kPlanes; u++) {
    const double plane = kFirstPlane + kSpacing * (double)u;
    for (PetscInt e = 0; e < gdata->ln_ele; e++)
      if (Cut(gdata, e, plane)) gdata->eleprop[e] = kFirstId + u;
  }
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
