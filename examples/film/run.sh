#!/bin/sh
# Runs the film example; $1 is the vortan program. NP sets the number of MPI
# processes (default 4; 1 runs without mpirun).
set -eu
np=${NP:-4}
# one BLAS thread per process (a threaded OpenBLAS would oversubscribe the cores)
export OPENBLAS_NUM_THREADS=${OPENBLAS_NUM_THREADS:-1}
if [ "$np" -le 1 ]; then
  exec "$1" -simName film
fi
if [ "$(id -u)" -eq 0 ]; then
  # Open MPI refuses to run as root unless told
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi
export OMPI_MCA_rmaps_base_oversubscribe=1
exec mpirun -np "$np" "$1" -simName film
