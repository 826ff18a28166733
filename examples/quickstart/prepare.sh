#!/bin/sh
# Makes the mesh of the example: a 20 nm cube of 4 x 4 x 4 cells, 6 tetrahedra each.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
gen=${VORTAN_GENMESH:-$here/../../../tests/data/genmesh.py}
python3 "$gen" cube 4 4 4 20 20 20
