// First slice image: the magnetisation on the plane through -slice_p
// perpendicular to -slice_n, three PNG files per output set. The set-up and
// drawing code is shared with the second slice.
#include <cmath>
#include <string>
#include <vector>

#include "png/png.h"
#include "util/util.h"

namespace {
Slice slice{"png/writedatapng", "WritePNGinit", "WritePNG", "slice", "%s.%04i.%i.png"};
} // namespace

void SliceColour(const double *m, int mcomp, unsigned char *rgb)
{
  const double m2 = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
  if (!(m2 >= 1e-12)) {
    rgb[0] = rgb[1] = rgb[2] = 255;
    return;
  }
  // scale from min -1 through mid 0 to max 1
  const double v = m[mcomp];
  const double c[3] = {v > 0 ? v : 0.0, v >= 0 ? 1.0 - v : 1.0 + v, v < 0 ? -v : 0.0};
  for (int i = 0; i < 3; i++) {
    const double t = c[i] < 0 ? 0.0 : c[i] > 1 ? 1.0 : c[i];
    // values within rounding of a colour level take that level (an
    // interpolated 1 may come out as 1 - 1e-16)
    const int level = (int)(t * 254.0 + 1e-9);
    rgb[i] = (unsigned char)(level > 254 ? 254 : level);
  }
}

PetscErrorCode SliceInit(GridData *gdata, Slice *s)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, s->path, s->initname));
  // a set-up called again starts afresh
  s->doinit = false;
  s->fieldon = false;
  PetscCall(MatDestroy(&s->Afe2sq));
  PetscCall(VecDestroy(&s->VIpol));
  const double defn[ND] = {0, 0, 1}, defp[ND] = {UNSET, UNSET, UNSET};
  double n[ND], p[ND];
  PetscCall(OptVec3(FormatC("-%s_n", s->name).c_str(), defn, n));
  PetscBool has;
  PetscCall(OptHas(FormatC("-%s_p", s->name).c_str(), &has));
  PetscCall(OptVec3(FormatC("-%s_p", s->name).c_str(), defp, p));
  if (!has) {
    PetscCall(Print("PNG output off\n"));
    PetscCall(SetupEnd(&tr));
    PetscFunctionReturn(0);
  }

  PetscInt g;
  PetscCall(OptInt(FormatC("-%s_g", s->name).c_str(), 0, &g));
  PetscCheck(g <= gdata->n_prop && -g <= gdata->n_prop, PETSC_COMM_WORLD, PETSC_ERR_ARG_INCOMP,
             "%s_g > number property ids\n", s->name);
  if (g == 0) PetscCall(Print("%s_g == 0: drawing magnetization of any volume\n", s->name));
  else if (g < 0) PetscCall(Print("%s_g < 0: drawing magnetization of any volume except pid %i\n", s->name, (int)g));
  else PetscCall(Print("%s_g > 0: drawing only magnetization of volumes with pid %i\n", s->name, (int)g));
  PetscInt res;
  PetscCall(OptInt("-res", 50, &res, nullptr, OptBetween(PIX_RES_MIN, PIX_RES_MAX)));

  PetscCall(Print("shift and tilt to avoid cutting 'between' elements\n"));
  for (int i = 0; i < ND; i++) {
    p[i] = TiltShift(p[i]);
    n[i] = TiltShift(n[i]);
  }
  PetscCheck(std::sqrt(Vec3Dot(n, n)) > D_EPS, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE,
             "Option -%s_n: the normal has no direction!\n", s->name);
  std::vector<double> rot((size_t)ND * gdata->n_vert);
  double axes[ND * ND];
  PetscCall(AxesRotation(p, n, axes, 0, gdata->n_vert, gdata->vertxyz, rot.data()));

  const PetscInt sel = g - 1;
  double box[2 * ND];
  s->pix[0] = res;
  PetscCall(bbox2(gdata, rot.data(), 1, &sel, box, s->pix));
  // sample the plane itself: local z = 5e-13, the middle of the range
  box[2] = 0.0;
  box[5] = 1e-12;
  PetscCall(CalAfe2sq(gdata, rot.data(), box, s->pix, sel, &s->Afe2sq));
  if (s->Afe2sq) {
    PetscMPIInt rank;
    PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
    const PetscInt nrows = ND * s->pix[0] * s->pix[1];
    PetscCall(VecCreate(PETSC_COMM_WORLD, &s->VIpol));
    PetscCall(VecSetSizes(s->VIpol, rank ? 0 : nrows, nrows));
    PetscCall(VecSetFromOptions(s->VIpol));
    s->fieldon = true;
  }
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode SliceDraw(GridData *gdata, Slice *s)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(StepBegin(&tr, s->path, s->drawname));
  if (s->doinit) PetscCall(SliceInit(gdata, s));
  if (!s->fieldon) {
    PetscCall(StepEndInfo(&tr));
    PetscFunctionReturn(0);
  }
  PetscCall(MatMult(s->Afe2sq, gdata->M, s->VIpol));
  // every process checks the names, so that a failure ends all of them alike
  std::string names[ND];
  for (int c = 0; c < ND; c++) PetscCall(FileName(&names[c], s->fileform, gdata->simname, (int)gdata->inp, c));
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  if (rank == 0) {
    const PetscInt w = s->pix[0], h = s->pix[1];
    std::vector<unsigned char> buf((size_t)ND * w * h);
    std::vector<unsigned char *> image((size_t)h);
    for (PetscInt y = 0; y < h; y++) image[y] = buf.data() + (size_t)ND * w * y;
    const std::string desc =
        FormatC("t=%g ns, Etot=%g (J/m^3)", gdata->time * gdata->tscale * 1e9, gdata->Etot * gdata->escale);
    const PetscScalar *m;
    PetscCall(VecGetArrayRead(s->VIpol, &m));
    for (int mcomp = 0; mcomp < ND; mcomp++) {
      // image row 0 is the top: local y grows upwards
      for (PetscInt x = 0; x < w; x++)
        for (PetscInt y = 0; y < h; y++) SliceColour(m + PixelRow(s->pix, x, h - 1 - y), mcomp, image[y] + ND * x);
      if (WritePNGfile(names[mcomp].c_str(), (int)w, (int)h, image.data(), desc.c_str()))
        PetscCall(Print("Warning: cannot write the slice image %s\n", names[mcomp].c_str()));
    }
    PetscCall(VecRestoreArrayRead(s->VIpol, &m));
  }
  PetscCall(StepEndInfo(&tr));
  PetscFunctionReturn(0);
}

PetscErrorCode WritePNGinit(GridData *gdata)
{
  PetscFunctionBeginUser;
  PetscCall(SliceInit(gdata, &slice));
  PetscFunctionReturn(0);
}

PetscErrorCode WritePNG(GridData *gdata)
{
  PetscFunctionBeginUser;
  PetscCall(SliceDraw(gdata, &slice));
  PetscFunctionReturn(0);
}
