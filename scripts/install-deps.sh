#!/bin/sh
# Installs every Debian package that building and testing vortan needs.
# Works on a bare Debian (no compiler, no cmake); does nothing when all are present.
set -eu

PKGS="build-essential cmake pkg-config petsc-dev libsundials-dev libmetis-dev \
libpng-dev zlib1g-dev liblapack-dev libblas-dev libopenmpi-dev openmpi-bin \
libgtest-dev python3 python3-vtk9"

missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing:$missing"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
