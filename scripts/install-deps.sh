#!/bin/sh
# Installs every Debian package that building and testing vortan needs.
# Works on a bare Debian (no compiler, no cmake); does nothing when all are present.
# BLAS and LAPACK come from OpenBLAS in its single-threaded build: the dense
# boundary-matrix product runs about twice as fast as with the reference BLAS,
# and one thread per MPI process keeps the processes from competing for cores.
set -eu

PKGS="build-essential cmake pkg-config petsc-dev libsundials-dev libmetis-dev \
libpng-dev zlib1g-dev liblapack-dev libblas-dev libopenblas0-serial libopenmpi-dev openmpi-bin \
libgtest-dev python3 python3-vtk9"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "Installing:$missing"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi

# PETSc links libblas.so.3 and liblapack.so.3 through Debian's alternatives:
# point both at the serial OpenBLAS, whatever else is installed.
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
for lib in libblas.so.3 liblapack.so.3; do
  target=/usr/lib/$arch/openblas-serial/$lib
  current=$(readlink -f "/usr/lib/$arch/$lib" 2>/dev/null || true)
  if [ -e "$target" ] && [ "$current" != "$target" ]; then
    $SUDO update-alternatives --set "$lib-$arch" "$target"
  fi
done
