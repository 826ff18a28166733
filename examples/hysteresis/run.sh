#!/bin/sh
# Runs vortan on the example; $1 is the vortan program.
set -eu
"$1" -simName particle
