#!/usr/bin/env bash
# Runs the distributed benchmark on 1, 2, 4 and 8 ranks and writes
# petsc/bench/results.md.  Usage: bash petsc/bench/run.sh [JOBS]
# Settings: BENCH_MPI_GRID (default 1000: the 1000 x 1000 Laplacian),
# BENCH_MPI_RANKS (default "1 2 4 8"), BENCH_MPI_WANTED (default 4).
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${1:-2}
grid=${BENCH_MPI_GRID:-1000}
ranks=${BENCH_MPI_RANKS:-1 2 4 8}
wanted=${BENCH_MPI_WANTED:-4}

bash scripts/install-deps.sh libpetsc-real-dev libopenmpi-dev openmpi-bin \
    || { echo "bench: PETSc or Open MPI could not be installed: the distributed benchmark is skipped"; exit 0; }
bash scripts/install-deps.sh libslepc-real-dev \
    || echo "bench: libslepc-real-dev could not be installed: SLEPc is skipped"
cmake -S petsc/bench -B build-bench-mpi -DCMAKE_BUILD_TYPE=Release
cmake --build build-bench-mpi -j"$jobs"

export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
out=petsc/bench/results.md
{
    echo "# Distributed benchmark: ${grid} x ${grid} Laplacian, ${wanted} lowest eigenvalues"
    echo
    echo "$(nproc) cores, $(date -u +%Y-%m-%d); seconds are wall-clock time of the solve alone"
    echo "(matrix assembly excluded), the slowest rank's."
    echo
    echo "| ranks | solver | seconds | products | largest error vs exact | largest residual |"
    echo "|---|---|---|---|---|---|"
    loads=""
    for p in $ranks; do
        loads="$loads $p ranks: $(cut -d' ' -f1 /proc/loadavg);"
        mpiexec -q --oversubscribe -n "$p" ./build-bench-mpi/varnel_bench_mpi "$grid" "$wanted"
    done
    echo
    echo "Load average (1 minute) at the start of each rank count:$loads a load above $(nproc)"
    echo "means the ranks shared cores with other work."
} | tee "$out"
