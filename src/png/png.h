// Slice images of the magnetisation as PNG files.
#ifndef VORTAN_PNG_H
#define VORTAN_PNG_H

#include "gdata.h"

PetscErrorCode WritePNGinit(GridData *gdata);
PetscErrorCode WritePNG(GridData *gdata);
PetscErrorCode WritePNG2init(GridData *gdata);
PetscErrorCode WritePNG2(GridData *gdata);
int WritePNGfile(const char *filename, int width, int height, unsigned char **rows, const char *description);

#endif
