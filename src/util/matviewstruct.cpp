// Matrix summary with its largest row bandwidth (largest minus smallest
// column index of a row, plus one).
#include "util/util.h"

// Prints PETSc's summary of A, then the bandwidth found from the column indices of the locally
// owned rows. Collective on the matrix's processes, as the view and the submatrix extraction are.
PetscErrorCode matviewstruct(MPI_Comm comm, Mat A)
{
  PetscFunctionBeginUser;
  Trace tr;
  PetscCall(SetupBegin(&tr, "util/matviewstruct", "matviewstruct"));
  PetscViewer viewer = PETSC_VIEWER_STDOUT_(comm);
  // The info format makes MatView print a summary instead of the entries. The viewer is shared, so
  // the format is popped again afterwards.
  PetscCall(PetscViewerPushFormat(viewer, PETSC_VIEWER_ASCII_INFO));
  PetscCall(MatView(A, viewer));
  PetscCall(PetscViewerPopFormat(viewer));

  PetscInt m, n;
  PetscCall(MatGetSize(A, &m, &n));
  if (m != n) {
    PetscCall(PetscPrintf(comm, "%s", "Matrix not square, cannot calculate bandwidth.\n"));
  } else {
    PetscInt rlow, rhigh;
    PetscCall(MatGetOwnershipRange(A, &rlow, &rhigh));
    IS isrow, iscol;
    PetscCall(ISCreateStride(PETSC_COMM_SELF, rhigh - rlow, rlow, 1, &isrow));
    // Taking all n columns keeps the column indices in the submatrix global, so the width of a row
    // also covers entries in columns belonging to other processes.
    PetscCall(ISCreateStride(PETSC_COMM_SELF, n, 0, 1, &iscol));
    Mat *sub;
    PetscCall(MatCreateSubMatrices(A, 1, &isrow, &iscol, MAT_INITIAL_MATRIX, &sub));

    PetscInt nrows;
    const PetscInt *ia, *ja;
    PetscBool done;
    PetscCall(MatGetRowIJ(sub[0], 0, PETSC_TRUE, PETSC_FALSE, &nrows, &ia, &ja, &done));
    PetscCheck(done, PETSC_COMM_SELF, PETSC_ERR_SUP, "MatGetRowIJ() gives no structure for this matrix type");
    PetscInt bwmax = 0, rowmax = 0;
    for (PetscInt i = 0; i < nrows; i++) {
      if (ia[i + 1] == ia[i]) continue; // an empty row has no bandwidth
      // Scanning the whole row avoids relying on sorted columns. A row with columns 2, 5 and 9
      // gives 9-2+1 = 8.
      PetscInt cmin = ja[ia[i]], cmax = ja[ia[i]];
      for (PetscInt k = ia[i] + 1; k < ia[i + 1]; k++) {
        cmin = PetscMin(cmin, ja[k]);
        cmax = PetscMax(cmax, ja[k]);
      }
      if (cmax - cmin + 1 > bwmax) { // of equal bandwidths the first row wins
        bwmax = cmax - cmin + 1;
        rowmax = i;
      }
    }
    std::string line = FormatC("max. bandwidth: %i in row %i (of %i)\n", (int)bwmax, (int)rowmax, (int)nrows);
    PetscCall(PetscPrintf(comm, "%s", line.c_str()));
    // The row arrays belong to the submatrix and must be handed back before it is destroyed.
    PetscCall(MatRestoreRowIJ(sub[0], 0, PETSC_TRUE, PETSC_FALSE, &nrows, &ia, &ja, &done));
    PetscCall(MatDestroySubMatrices(1, &sub));
    PetscCall(ISDestroy(&isrow));
    PetscCall(ISDestroy(&iscol));
  }
  PetscCall(SetupEnd(&tr));
  PetscFunctionReturn(0);
}
