"""varnel.eigsh against scipy.sparse.linalg.eigsh on the benchmark problems.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_eigsh.py [--k K ...]
        [--tol T] [--output FILE] [problem ...]

Problems: laplace2d-N (five-point Laplacian on an N x N grid), heisenberg-L
(periodic spin-1/2 chain of L sites, zero total S^z: the matrices of
bench/problems.hpp) and anderson-N (3D Anderson model, disorder 16.5, NumPy's
random numbers: not the C++ benchmark's matrix).  Default: laplace2d-300
heisenberg-16 heisenberg-20 anderson-50, k = 6.

Both solvers get the same matrix (CSR, float64), the same k and tol, one
thread each as far as the BLAS behind SciPy allows (set OMP_NUM_THREADS=1
and OPENBLAS_NUM_THREADS=1 to be sure), eigenvectors included.  k counts
distinct eigenvalues for varnel but eigenvalues with their degeneracy for
SciPy, so on matrices with degenerate levels varnel's k reach further up
the spectrum.  Writes a Markdown table to --output (default
python/bench/results.md) and prints it.
"""

import argparse
import os
import sys
import time

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as sla

import varnel

DEFAULT_PROBLEMS = ["laplace2d-300", "heisenberg-16", "heisenberg-20", "anderson-50"]
ANDERSON_DISORDER = 16.5


def laplacian_2d(n):
    one = sp.diags([-1.0, 2.0, -1.0], [-1, 0, 1], shape=(n, n))
    return sp.kronsum(one, one, format="csr")


def heisenberg_chain(sites):
    states = np.array([s for s in range(1 << sites) if bin(s).count("1") == sites // 2],
                      dtype=np.int64)
    index = np.zeros(1 << sites, dtype=np.int64)
    index[states] = np.arange(len(states))
    rows, cols, vals = [], [], []
    diagonal = np.zeros(len(states))
    for site in range(sites):
        following = (site + 1) % sites
        a = (states >> site) & 1
        b = (states >> following) & 1
        same = a == b
        diagonal += np.where(same, 0.25, -0.25)
        flipped = states[~same] ^ (1 << site) ^ (1 << following)
        rows.append(np.flatnonzero(~same))
        cols.append(index[flipped])
        vals.append(np.full(len(flipped), 0.5))
    rows.append(np.arange(len(states)))
    cols.append(np.arange(len(states)))
    vals.append(diagonal)
    n = len(states)
    return sp.csr_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))),
                         shape=(n, n))


def anderson_3d(side, disorder, seed=3):
    one = sp.diags([-1.0, -1.0], [-1, 1], shape=(side, side))
    eye = sp.identity(side)
    hopping = (sp.kron(sp.kron(one, eye), eye) + sp.kron(sp.kron(eye, one), eye)
               + sp.kron(sp.kron(eye, eye), one))
    rng = np.random.default_rng(seed)
    onsite = sp.diags(rng.uniform(-disorder / 2, disorder / 2, side**3))
    return sp.csr_matrix(hopping + onsite)


def make(name):
    kind, _, size = name.rpartition("-")
    if kind == "laplace2d":
        return laplacian_2d(int(size))
    if kind == "heisenberg":
        return heisenberg_chain(int(size))
    if kind == "anderson":
        return anderson_3d(int(size), ANDERSON_DISORDER)
    raise SystemExit(f"unknown problem {name!r}")


def largest_relative_residual(a, w, v):
    residuals = np.linalg.norm(a @ v - v * w, axis=0) / np.linalg.norm(v, axis=0)
    return float(np.max(residuals / np.maximum(np.abs(w), 1e-300)))


def run_varnel(a, k, tol):
    started = time.perf_counter()
    result = varnel.solve(a, k=k, tol=tol)
    seconds = time.perf_counter() - started
    values_only = time.perf_counter()
    varnel.solve(a, k=k, tol=tol, return_eigenvectors=False)
    values_seconds = time.perf_counter() - values_only
    w, v = result.converged_part()
    status = "ok" if result.ok else f"{result.outcome}: {len(w)} of {k} pairs"
    residual = largest_relative_residual(a, w, v) if len(w) else float("nan")
    return dict(products=result.products, seconds=seconds, values_seconds=values_seconds,
                residual=residual, lowest=float(w[0]) if len(w) else float("nan"),
                distinct=len(w), status=status)


def run_scipy(a, k, tol):
    started = time.perf_counter()
    try:
        w, v = sla.eigsh(a, k=k, which="SA", tol=tol)
        status = "ok"
    except sla.ArpackNoConvergence as error:
        w, v = error.eigenvalues, error.eigenvectors
        status = f"not converged: {len(w)} of {k}"
    seconds = time.perf_counter() - started
    order = np.argsort(w)
    w, v = w[order], v[:, order]
    distinct = int(np.sum(np.diff(w) > 1e-8 * np.maximum(1.0, np.abs(w[1:])))) + 1 if len(w) else 0
    return dict(products="", seconds=seconds, values_seconds=None,
                residual=largest_relative_residual(a, w, v) if len(w) else float("nan"),
                lowest=float(w[0]) if len(w) else float("nan"), distinct=distinct, status=status)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("problems", nargs="*", default=DEFAULT_PROBLEMS)
    parser.add_argument("--k", type=int, nargs="+", default=[6])
    parser.add_argument("--tol", type=float, default=1e-10)
    parser.add_argument("--output", default=os.path.join(os.path.dirname(__file__), "results.md"))
    args = parser.parse_args()

    lines = ["| problem | rows | nnz | k | solver | products | seconds | values only s "
             "| / SciPy | distinct values | max rel. residual | lowest | status |",
             "|---|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---|"]
    print("\n".join(lines), flush=True)
    for name in args.problems:
        a = make(name)
        for k in args.k:
            ours = run_varnel(a, k, args.tol)
            theirs = run_scipy(a, k, args.tol)
            for solver, r in (("varnel", ours), ("SciPy", theirs)):
                ratio = r["seconds"] / theirs["seconds"]
                values = "" if r["values_seconds"] is None else f"{r['values_seconds']:.3g}"
                line = (f"| {name} | {a.shape[0]} | {a.nnz} | {k} | {solver} | {r['products']} "
                        f"| {r['seconds']:.3g} | {values} | {ratio:.2f} | {r['distinct']} "
                        f"| {r['residual']:.1e} | {r['lowest']:.12g} | {r['status']} |")
                lines.append(line)
                print(line, flush=True)
    with open(args.output, "w") as out:
        out.write(f"varnel.eigsh against scipy.sparse.linalg.eigsh, tol = {args.tol:g}, "
                  f"eigenvectors included (values only: varnel without them).\n\n")
        out.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
