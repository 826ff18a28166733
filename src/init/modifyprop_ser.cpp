// Serial material-id modifier: the surface elements of the body, and further
// layers inwards, get new material ids by their height; the material file is
// then read again and must define the added materials.
#include <vector>

#include "init/init.h"
#include "io/io.h"
#include "util/util.h"

namespace {
const char *const kPath = "init/modifyprop_ser";
// thresholds on the sum of the four vertex z coordinates (mesh units)
constexpr double kBottom = 3.0;
constexpr double kTop = 77.0;

// Relabels on the process that holds the mesh; n is the number of materials
// before. Surface elements (at most 3 face neighbours) get 2n at the bottom,
// 2n+1 at the top and n + old id elsewhere; each further layer takes the id
// of a relabelled face neighbour, all of a layer at once.
PetscErrorCode Relabel(GridData *gdata, PetscInt n, PetscInt nlayers)
{
  PetscFunctionBeginUser;
  const PetscInt n_ele = gdata->n_ele;
  PetscInt *ia, *ja;
  PetscCall(Mesh2Dual(n_ele, gdata->n_vert, gdata->elevert, &ia, &ja));
  PetscInt *prop = gdata->eleprop;

  PetscInt cnt1 = 0;
  for (PetscInt e = 0; e < n_ele; e++) {
    if (ia[e + 1] - ia[e] > NF - 1) continue;
    double s = 0;
    for (int k = 0; k < NV; k++) s += gdata->vertxyz[ND * gdata->elevert[NV * e + k] + 2];
    if (s < kBottom) prop[e] = 2 * n;
    else if (s > kTop) prop[e] = 2 * n + 1;
    else prop[e] = n + prop[e];
    cnt1++;
  }
  PetscCall(Print("Modified property id of %i surface elements\n", (int)cnt1));

  PetscInt cnt2 = 0;
  std::vector<PetscInt> mark((size_t)n_ele);
  for (PetscInt pass = 1; pass < nlayers; pass++) {
    std::fill(mark.begin(), mark.end(), -1);
    for (PetscInt j = 0; j < n_ele; j++) {
      if (prop[j] < n) continue;
      for (PetscInt i = ia[j]; i < ia[j + 1]; i++)
        if (prop[ja[i]] < n) mark[(size_t)ja[i]] = prop[j]; // a later j overrides
    }
    PetscInt cnt = 0;
    for (PetscInt k = 0; k < n_ele; k++)
      if (mark[(size_t)k] >= 0) {
        prop[k] = mark[(size_t)k];
        cnt++;
      }
    cnt2 += cnt;
    if (cnt == 0) break; // every element relabelled: further passes change nothing
  }
  PetscCall(Print("Modified property id of %i additional elements\n", (int)cnt2));
  PetscCall(Print("Modified property id of %i elements in total\n", (int)(cnt1 + cnt2)));
  PetscCheck(cnt1 + cnt2 <= n_ele, PETSC_COMM_SELF, PETSC_ERR_PLIB, "Assertion failed: cnt1+cnt2<=gdata->n_ele");
  PetscCall(PetscFree(ia));
  PetscCall(PetscFree(ja));
  PetscFunctionReturn(0);
}
} // namespace

PetscErrorCode ModifyPropSer(GridData *gdata)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, kPath, "ModifyPropSer"));
  PetscInt nlayers = 0;
  PetscBool given;
  PetscCall(OptIntValue("-nslicepropser", &nlayers, &given));
  if (!given) PetscCall(Print("Option -nslicepropser not found, using default value %i!\n", (int)nlayers));
  if (nlayers <= 0) {
    PetscCall(Print("nslicepropser==%i, nothing modified!\n", (int)nlayers));
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }

  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  const PetscInt n = gdata->n_prop; // known on every process since the material file was read
  PetscCheck(n <= (PETSC_MAX_INT - 2) / 2, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE,
             "Too many materials (%i) to add surface materials!\n", (int)n);
  PetscErrorCode ierr = 0;
  if (rank == 0) ierr = Relabel(gdata, n, nlayers);
  PetscCall(ShareRootStatus(ierr));

  // ids n..2n-1: surface versions of materials 0..n-1; 2n bottom, 2n+1 top
  gdata->n_prop = 2 * n + 2;
  PetscCall(PetscFree(gdata->proptab));
  PetscCall(ReadKrn(gdata));
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
