// PNG file writer.
#include "png/png.h"
#include "util/util.h"

int WritePNGfile(const char *, int, int, unsigned char **, const char *) { return 1; }
