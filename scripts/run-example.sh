#!/bin/sh
# Installs what is missing, builds vortan and runs an example simulation in
# a work folder (default: examples/quickstart, output in build/example-run).
set -eu
cd "$(dirname "$0")/.."
example=${1:-quickstart}
sh scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target vortan
out=build/example-run/$example
# the examples make their meshes with the test-mesh generator
export VORTAN_GENMESH="$PWD/tests/data/genmesh.py"
rm -rf "$out"
mkdir -p "$out"
cp -r examples/"$example"/. "$out"/
cd "$out"
if [ -x ./prepare.sh ]; then ./prepare.sh; fi
sh ./run.sh ../../vortan
echo "Results are in $out"
