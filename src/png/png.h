// Slice images of the magnetisation as PNG files.
#ifndef VORTAN_PNG_H
#define VORTAN_PNG_H

#include <petscmat.h>

#include "gdata.h"

PetscErrorCode WritePNGinit(GridData *gdata);
PetscErrorCode WritePNG(GridData *gdata);
PetscErrorCode WritePNG2init(GridData *gdata);
PetscErrorCode WritePNG2(GridData *gdata);
// Writes one RGB image (rows top to bottom, 3 bytes per pixel) whose white is
// transparent; 0 on success (at once on processes other than 0), 1 on any failure.
int WritePNGfile(const char *filename, int width, int height, unsigned char **rows, const char *description);

// One slice: its names and its state. Both slice modules hold one each and
// share the code that sets it up and draws it.
struct Slice {
  const char *path;     // module path of the trace lines
  const char *initname; // name of the set-up operation
  const char *drawname; // name of the drawing operation
  const char *name;     // option and message stem: "slice" or "slice2"
  const char *fileform; // file name after simname: set number, then component
  bool doinit = true;   // the first draw sets the slice up
  bool fieldon = false; // the slice is on and its matrix exists
  PetscInt pix[3] = {0, 0, 0};
  Mat Afe2sq = nullptr; // nodal 3-vectors -> pixel grid, rows on process 0
  Vec VIpol = nullptr;  // interpolated magnetisation, 3 entries per pixel, on process 0
};
PetscErrorCode SliceInit(GridData *gdata, Slice *s);
PetscErrorCode SliceDraw(GridData *gdata, Slice *s);
// Colour of the interpolated vector m for its component mcomp: red +1, green
// 0, blue -1 (each channel at most 254); white, transparent, where m is about
// zero (no selected material) or not a number.
void SliceColour(const double *m, int mcomp, unsigned char *rgb);

#endif
