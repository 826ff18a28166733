#!/bin/sh
# Makes the mesh of the film: 500 x 125 x 3 nm in 100 x 25 x 1 cells (5 nm in
# the plane, one layer through the thickness), 6 tetrahedra per cell.
# NX and NY change the number of cells (NX=50 NY=13 gives 10 nm cells and runs about
# seven times faster). VORTAN_GENMESH may name the mesh generator (default: the one
# of this checkout).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
genmesh=${VORTAN_GENMESH:-}
if [ -z "$genmesh" ]; then
  for g in "$here/../../tests/data/genmesh.py" "$here/../../../tests/data/genmesh.py"; do
    if [ -f "$g" ]; then genmesh=$g; break; fi
  done
fi
[ -n "$genmesh" ] || { echo "genmesh.py not found: set VORTAN_GENMESH" >&2; exit 1; }
python3 "$genmesh" film "${NX:-100}" "${NY:-25}" 1 500 125 3
