// PNG file writer: 8-bit RGB rows, white marked transparent, with title,
// author and a compressed description.
#include <csetjmp>
#include <cstdio>
#include <string>

#include <png.h>

#include "png/png.h"
#include "util/util.h"

namespace {
// Everything libpng may jump out of lives here, so that no local with a
// destructor is skipped by its longjmp.
int WritePNGrows(FILE *fp, const char *filename, int width, int height, unsigned char **rows, const char *description)
{
  // the version of the linked libpng: 1.6 refuses any other
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  if (!png) return 1;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, NULL);
    return 1;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 1;
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_text text[3] = {};
  char title[] = "Title", author[] = "Author", unknown[] = "unknown", desc[] = "Description";
  text[0].compression = PNG_TEXT_COMPRESSION_NONE;
  text[0].key = title;
  text[0].text = const_cast<char *>(filename);
  text[1].compression = PNG_TEXT_COMPRESSION_NONE;
  text[1].key = author;
  text[1].text = unknown;
  text[2].compression = PNG_TEXT_COMPRESSION_zTXt;
  text[2].key = desc;
  text[2].text = const_cast<char *>(description);
  png_set_text(png, info, text, 3);
  // after the header: the transparent colour takes its bit depth
  png_color_16 white = {};
  white.red = white.green = white.blue = 255;
  png_set_tRNS(png, info, NULL, 1, &white);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, NULL);
  png_destroy_write_struct(&png, &info);
  return 0;
}
} // namespace

int WritePNGfile(const char *filename, int width, int height, unsigned char **rows, const char *description)
{
  PetscMPIInt rank;
  if (MPI_Comm_rank(PETSC_COMM_WORLD, &rank) || rank != 0) return 0;
  Trace tr;
  if (StepBegin(&tr, "png/writepng", "WritePNGfile")) return 1;
  // written under a temporary name and renamed when complete, as every result
  // file: a killed run or a full disk never leaves a cut image under its name
  const std::string tmp = std::string(filename) + kTmpSuffix;
  FILE *fp = fopen(tmp.c_str(), "wb");
  if (!fp) return 1;
  int rc = WritePNGrows(fp, filename, width, height, rows, description);
  // a file that cannot be completed is an error too (a full disk shows at the close)
  if (fclose(fp) != 0) rc = 1;
  if (!rc && rename(tmp.c_str(), filename) != 0) rc = 1;
  if (rc) remove(tmp.c_str());
  if (!rc && StepEndInfo(&tr)) rc = 1;
  return rc;
}
