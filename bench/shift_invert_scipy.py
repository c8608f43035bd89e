"""SciPy's eigsh(sigma=...) on the problems of varnel_shift_invert_bench.

    /usr/bin/python3 bench/shift_invert_scipy.py DATA_DIR OUTPUT.md

Reads the Matrix Market files the C++ benchmark wrote into DATA_DIR and
appends one table row per problem to OUTPUT.md: the 6 eigenvalues of the
Anderson model nearest 0 and the 20 lowest of the finite-element pair
(eigsh(K, 20, M=M, sigma=0)), tol = 1e-10 as the other solvers.  Peak
memory is the growth of the process's peak resident set during the solve
(the SuperLU factors are not on the Python heap), so it is coarser than the
heap counts of the C++ rows.
"""
import resource
import sys
import time

import numpy as np
import scipy.io
import scipy.sparse.linalg

TOLERANCE = 1e-10


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def solve(a, count, m=None):
    before = peak_mib()
    start = time.perf_counter()
    values, vectors = scipy.sparse.linalg.eigsh(a, k=count, M=m, sigma=0.0, which="LM",
                                                tol=TOLERANCE)
    seconds = time.perf_counter() - start
    order = np.argsort(values)
    values, vectors = values[order], vectors[:, order]
    worst = 0.0
    for j, value in enumerate(values):
        x = vectors[:, j]
        bx = x if m is None else m @ x
        worst = max(worst, np.linalg.norm(a @ x - value * bx)
                    / (max(abs(value), 1.0) * np.linalg.norm(bx)))
    return values, seconds, peak_mib() - before, worst


def row(problem, rows, wanted, seconds, peak, residual, error):
    return (f"| {problem} | {rows} | {wanted} | SciPy eigsh (SuperLU) |  | {seconds:.3g} |  |  "
            f"| {peak:.1f} (RSS) | {residual:.1e} | {error} |  | ok |\n")


def main():
    data, output = sys.argv[1], sys.argv[2]
    lines = []
    a = scipy.io.mmread(f"{data}/anderson.mtx").tocsc()
    values, seconds, peak, residual = solve(a, 6)
    side = round(a.shape[0] ** (1 / 3))
    reference = np.loadtxt(f"{data}/anderson_values.txt")  # varnel's, as for Spectra
    error = np.max(np.abs(values - reference) / np.maximum(np.abs(reference), 1.0))
    lines.append(row(f"anderson-{side}", a.shape[0], "6 nearest 0", seconds, peak, residual,
                     f"{error:.1e}"))
    k = scipy.io.mmread(f"{data}/fe_k.mtx").tocsc()
    m = scipy.io.mmread(f"{data}/fe_m.mtx").tocsc()
    exact = np.loadtxt(f"{data}/fe_exact.txt")
    values, seconds, peak, residual = solve(k, 20, m)
    error = np.max(np.abs(values - exact) / np.maximum(np.abs(exact), 1.0))
    lines.append(row("fe2d", k.shape[0], "20 lowest", seconds, peak, residual, f"{error:.1e}"))
    with open(output, "a") as f:
        f.writelines(lines)
    sys.stdout.writelines(lines)


if __name__ == "__main__":
    main()
