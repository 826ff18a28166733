#!/bin/sh
# Makes the mesh of the particle: a sphere of 20 nm diameter cut from a box of
# N x N x N cubes (default 8: 437 vertices), 6 tetrahedra each.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
gen=${VORTAN_GENMESH:-$here/../../../tests/data/genmesh.py}
python3 "$gen" particle --sphere "${N:-8}" 10
