"""varnel.eigsh and varnel.solve: the lowest or highest eigenvalues, every
eigenvalue in a window, or the eigenvalues nearest a shift, of a Hermitian
matrix by Lanczos without re-orthogonalisation."""

import dataclasses
import os
import time
from typing import List, Optional, Tuple

import numpy as np
import scipy.sparse.linalg

from . import _input, _varnel

@dataclasses.dataclass
class Result:
    """What one solve found.

    Attributes
    ----------
    eigenvalues : ndarray of float, shape (m,)
        The m <= k distinct eigenvalues found at the wanted end, ascending
        (also for which='LA').  Fewer than k when the run stopped early.
        With interval: every eigenvalue found in the window, ascending.
    error_bounds : ndarray of float, shape (m,)
        A bound on |eigenvalue - exact eigenvalue| for each (for values the
        recurrence found more than once, the width over which those copies
        agree).
    copies : ndarray of int, shape (m,)
        How many times each eigenvalue occurs in the Lanczos T-matrix.  This
        is not its multiplicity in A: a single start vector sees each
        eigenspace of A once, and the recurrence without re-orthogonalisation
        finds converged eigenvalues again and again as it goes on, so a
        simple eigenvalue often has several copies, a degenerate one may have
        one.  Degeneracy is not measured.
    converged : ndarray of bool, shape (m,)
        Whether each eigenvalue's error bound is within the tolerance.
    eigenvectors : ndarray, shape (n, m), or None
        Unit-norm Ritz vectors, one column per eigenvalue (a zero column
        where vector_outcomes is not 'ok'); None when not asked for.
    vector_outcomes : list of str, or None
        Per vector: 'ok', 'no_eigenvalue' (the value vanished from the
        T-matrix blocks tried) or 'not_converged' (no block gave a vector
        whose error estimate was small enough).
    residuals : ndarray of float, shape (m,), or None
        ||A x - theta x|| of each unit vector x, theta its Ritz value (which
        may differ from the eigenvalue in the last digits; with sigma, theta
        is the eigenvalue returned and the products are with A); 0 for zero
        columns.
    absolute_tolerance : float
        The floor of the last convergence test: tol * s, s the magnitude of
        the spectrum the run has seen (see eigsh, tol); with sigma, tol
        times the largest row sum of |A|.
    outcome : str
        'converged' (every wanted value within tolerance), 'max_steps' (the
        step limit was reached) or 'exhausted' (the Krylov space of the start
        vector is invariant and holds fewer than k distinct eigenvalues, or
        with interval not all of the window's; the values found are exact)
        or, with sigma, 'out_of_reach' (tol is below the backward error of
        the solves, which every bound includes: no number of steps could
        meet it; the run ended once the values came as near as the solves
        let them, and message names the error).
    message : str
        The solver's explanation when outcome is not 'converged'.
    steps : int
        Lanczos steps, the length of the T-matrix.
    products : int
        Matrix-vector products, those of the Ritz vectors' second pass and
        residuals included; with sigma, the solves with A - sigma I (the
        residuals' products with A not counted).
    seconds : float
        Wall-clock time of the whole call, input checks included.
    k : int or None
        The number of distinct eigenvalues asked for; None with interval.
    which : str or None
        'SA' or 'LA'; 'LM' with sigma; None with interval.
    count : int
        The number of eigenvalues returned, len(eigenvalues): with interval
        the number of eigenvalues of A in the window once the run has
        converged (0 for a window that holds none).
    interval : tuple of two floats, or None
        The window (low, high) asked for, or None.
    sigma : float or None
        The shift asked for, or None.
    below_sigma : int or None
        With sigma: the exact number of eigenvalues of A below sigma (with
        their multiplicities), from the inertia of the LDL^T factors of
        A - sigma I (Sylvester's law), exact for A - sigma I + E with E of
        the size of the solves' backward error; None when those factors
        broke down and pivoted LU served, which gives no inertia, and
        without sigma.
    """

    eigenvalues: np.ndarray
    error_bounds: np.ndarray
    copies: np.ndarray
    converged: np.ndarray
    eigenvectors: Optional[np.ndarray]
    vector_outcomes: Optional[List[str]]
    residuals: Optional[np.ndarray]
    absolute_tolerance: float
    outcome: str
    message: str
    steps: int
    products: int
    seconds: float
    k: Optional[int]
    which: Optional[str]
    count: int = 0
    interval: Optional[Tuple[float, float]] = None
    sigma: Optional[float] = None
    below_sigma: Optional[int] = None

    @property
    def multiplicities(self):
        """The same as copies: counts of copies in the T-matrix, not
        degeneracies of A."""
        return self.copies

    @property
    def ok(self):
        """True when k eigenvalues (with interval: every one in the window,
        the run converged) converged and every vector asked for was
        computed."""
        if self.interval is not None and self.outcome != "converged":
            return False
        if (self.k is not None and len(self.eigenvalues) < self.k) or not self.converged.all():
            return False
        return self.vector_outcomes is None or all(o == "ok" for o in self.vector_outcomes)

    def converged_part(self):
        """The eigenvalues that converged and, when vectors were asked for,
        have a vector, with those vectors (None without vectors)."""
        keep = self.converged.copy()
        if self.vector_outcomes is not None:
            keep &= np.array([o == "ok" for o in self.vector_outcomes], dtype=bool)
        vectors = None if self.eigenvectors is None else self.eigenvectors[:, keep]
        return self.eigenvalues[keep], vectors


class NoConvergence(scipy.sparse.linalg.ArpackNoConvergence):
    """eigsh did not deliver all k eigenpairs.

    As with SciPy, .eigenvalues and .eigenvectors hold the converged part
    (the eigenvalues within tolerance that have a vector; eigenvectors is
    None when they were not asked for); .result holds the whole Result.
    """

    def __init__(self, msg, eigenvalues, eigenvectors, result):
        super().__init__(msg, eigenvalues, eigenvectors)
        self.result = result


#: What k and which mean when not given (and no interval is).
DEFAULT_K = 6
DEFAULT_WHICH = "SA"

_SOLVERS = {
    ("csr", _input.REAL): _varnel.solve_csr_real,
    ("csr", _input.COMPLEX): _varnel.solve_csr_complex,
    ("dense", _input.REAL): _varnel.solve_dense_real,
    ("dense", _input.COMPLEX): _varnel.solve_dense_complex,
    ("operator", _input.REAL): _varnel.solve_operator_real,
    ("operator", _input.COMPLEX): _varnel.solve_operator_complex,
}


#: The share of the memory free at the call that the kept Lanczos vectors of
#: a run with sigma may take: the rest stays for the factors, the vectors
#: delivered and other programs.
BASIS_SHARE = 4


def _free_memory():
    """Bytes of memory free now (MemAvailable of /proc/meminfo), else the
    physical memory, else 0 (nothing is kept)."""
    try:
        with open("/proc/meminfo") as meminfo:
            for line in meminfo:
                key, _, value = line.partition(":")
                if key == "MemAvailable":
                    return int(value.split()[0]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    try:
        return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (OSError, ValueError, AttributeError):
        return 0


def _nearest_solver(problem, generalized):
    """The extension's shift-invert solver for the problem's dtype, for
    A x = lambda M x when generalized."""
    name = "solve_sigma_pencil_csr_" if generalized else "solve_sigma_csr_"
    name += "real" if problem.dtype == _input.REAL else "complex"
    solver = getattr(_varnel, name, None)
    if solver is None:
        raise NotImplementedError(
            "sigma is not available: this build of varnel was made without Eigen 3.4, "
            "which factorises A - sigma I"
        )
    return solver


def solve(A, k=None, which=None, tol=0, maxiter=None, return_eigenvectors=True, v0=None,
          seed=None, callback=None, interval=None, sigma=None, M=None):
    """The k lowest or highest distinct eigenvalues of a Hermitian matrix,
    every one in interval, or the k nearest sigma (of A x = lambda M x with
    M), and their eigenvectors, as a Result; never raises for non-convergence (see Result.outcome and
    Result.ok).  The arguments are those of eigsh.
    """
    started = time.perf_counter()
    problem = _input.matrix(A)
    s = _varnel.settings()
    window = _input.window(interval)
    shift = None if sigma is None else _input.shift(sigma)
    if M is not None and shift is None:
        raise ValueError("M needs sigma: varnel solves A x = lambda M x by shift-invert only")
    if shift is not None:
        if window is not None:
            raise ValueError("give sigma or interval, not both")
        mass = None if M is None else _input.mass_matrix(M, problem)
        if mass is not None and mass.dtype != problem.dtype:
            problem.dtype = _input.COMPLEX  # one of the two is complex
        arrays = _input.factorisable(problem)
        if mass is not None:
            arrays += _input.factorisable(mass, "M", problem.dtype)
        k = DEFAULT_K if k is None else k
        which = _input.nearest_which(which)
        s.count = _input.count(k, problem.n)
        s.sigma = shift
        s.basis_budget = _free_memory() // BASIS_SHARE
    elif window is None:
        k = DEFAULT_K if k is None else k
        which = DEFAULT_WHICH if which is None else which
        s.count = _input.count(k, problem.n)
        s.highest = _input.highest(which)
    elif k is not None or which is not None:
        raise ValueError("give k and which, or interval, not both: interval asks for every "
                         "eigenvalue in the window")
    else:
        s.window = True
        s.low, s.high = window
    s.tolerance = _input.tolerance(tol)  # 0: the library's default
    steps = _input.step_limit(maxiter)
    s.max_steps = 0 if steps is None else steps  # 0: the library's default
    s.vectors = bool(return_eigenvectors)
    seed = _input.seed_value(seed)
    start = _input.start_vector(v0, problem)
    if start is not None and seed is not None:
        raise ValueError("give v0 or seed, not both: seed only chooses the random start vector")
    if seed is not None:
        s.seed, s.seeded = seed, True
    if start is not None:
        s.start = start
    s.callback = _input.progress_callback(callback)

    if shift is not None:
        found = _nearest_solver(problem, M is not None)(problem.n, *arrays, s)
    elif problem.kind == "operator":
        solver = _SOLVERS[(problem.kind, problem.dtype)]
        found = solver(problem.n, problem.matvec, s)
    else:
        solver = _SOLVERS[(problem.kind, problem.dtype)]
        found = solver(*problem.arrays, s) if problem.kind == "dense" else solver(
            problem.n, *problem.arrays, s)
    return Result(
        eigenvalues=found["values"],
        error_bounds=found["error_bounds"],
        copies=found["copies"],
        converged=found["converged"],
        eigenvectors=found["vectors"] if s.vectors else None,
        vector_outcomes=list(found["vector_outcomes"]) if s.vectors else None,
        residuals=found["residuals"] if s.vectors else None,
        absolute_tolerance=float(found["absolute_tolerance"]),
        outcome=found["outcome"],
        message=found["message"],
        steps=int(found["steps"]),
        products=int(found["products"]),
        seconds=time.perf_counter() - started,
        k=None if window else s.count,
        which=which,
        count=int(found["count"]),
        interval=window,
        sigma=shift,
        below_sigma=None if found.get("below_sigma") is None else int(found["below_sigma"]),
    )


def _failure_message(result):
    found = len(result.eigenvalues)
    converged = int(result.converged.sum())
    if result.sigma is not None:
        text = (f"varnel.eigsh: {converged} of the {result.k} wanted eigenvalues nearest "
                f"sigma = {result.sigma:g} converged ({found} found) after {result.steps} "
                f"steps")
    elif result.interval is None:
        text = (f"varnel.eigsh: {converged} of the {result.k} wanted eigenvalues converged "
                f"({found} found) after {result.steps} steps")
    else:
        low, high = result.interval
        text = (f"varnel.eigsh: {converged} of the {found} eigenvalues found in "
                f"[{low:g}, {high:g}] converged after {result.steps} steps")
    if result.outcome != "converged":
        text += f": {result.message}"
    if result.vector_outcomes is not None:
        missing = sum(o != "ok" for o in result.vector_outcomes)
        if missing:
            text += f"; {missing} eigenvector(s) not computed"
    return text


def eigsh(A, k=None, which=None, tol=0, maxiter=None, return_eigenvectors=True, v0=None,
          seed=None, callback=None, full_output=False, interval=None, sigma=None, M=None):
    """Find the k lowest or highest distinct eigenvalues of a Hermitian
    matrix, every one in an interval, or the k nearest a shift sigma.

    Shaped like scipy.sparse.linalg.eigsh, by Lanczos without
    re-orthogonalisation: three vectors of memory whatever k is, the
    eigenvectors from a second pass of the recurrence.

    Parameters
    ----------
    A : sparse matrix or array, ndarray, LinearOperator or object with matvec
        An n x n Hermitian matrix: a SciPy sparse matrix or sparse array of
        any format, a dense array, or an object with matvec(x) and shape
        (such as a scipy.sparse.linalg.LinearOperator; its dtype, float64
        when it has none, decides real or complex).  Real and complex numbers
        are converted to float64 or complex128.  Sparse and dense matrices
        must be finite and Hermitian (entries of A - A^H up to 1e-10 times
        the largest entry are accepted); they are solved in C++ with the
        interpreter lock released.  An operator's products must be finite.
    k : int, default 6
        The number of *distinct* eigenvalues wanted, 1 <= k <= n.  A single
        start vector sees each eigenspace of A once, so a degenerate
        eigenvalue counts once and is returned once, with one vector from its
        eigenspace (SciPy returns it as often as it is degenerate).
    which : 'SA' or 'LA', default 'SA'; with sigma only 'LM' (the default)
        The algebraically smallest or largest eigenvalues.  With sigma,
        'LM' names the largest in magnitude of (A - sigma I)^-1, the
        eigenvalues of A nearest sigma, as in SciPy.
    tol : float, default 0
        Relative tolerance: an eigenvalue lambda has converged when its error
        bound (Result.error_bounds, a bound on its distance to an eigenvalue
        of A) is at most tol * max(|lambda|, s), s the magnitude of the
        spectrum the run has seen (the largest ||A q|| over the Lanczos
        vectors q, at most ||A||), so that scaling A scales the tolerance
        with it and eigenvalues near zero are judged against ||A||.  tol = 0
        means 500 epsilon = 1.1e-13.
    maxiter : int, optional
        The step limit (matrix-vector products of the first pass), by default
        10 n, at least 100, at most 50,000 or 100 k, whichever is more.
    return_eigenvectors : bool, default True
        Also compute the eigenvectors (about as many products again).
    v0 : ndarray, shape (n,), optional
        The start vector (any non-zero vector; it is normalised).  Without
        it the start vector is drawn from a lagged Fibonacci generator,
        entries centred on zero: the same every call unless seed changes it.
    seed : int, optional
        Seed (0 .. 2^32 - 1) of that generator; not together with v0.
    callback : callable, optional
        Called about every 0.05 s with a dict {'products': int, 'seconds':
        float, 'converged': int, 'wanted': int}: the products and seconds so
        far, and at the last convergence test the wanted eigenvalues
        converged and the number wanted (k, or with interval the number of
        eigenvalues of the T-matrix in the window, copies and spurious ones
        included, until all have converged; before the first test 0 of k,
        or 0 of 0).  An exception it raises stops the solve and propagates.
    full_output : bool, default False
        Also return the Result (error bounds, copies, steps, products,
        seconds, per-vector outcomes, count).
    interval : (low, high), optional
        Instead of k and which (give neither): every distinct eigenvalue in
        [low, high], finite ends, low <= high.  The run goes on until each
        one in the window and the nearest one on either side have converged
        and their number has stayed the same for a further quarter of the
        run.  A window that holds no eigenvalue returns empty arrays.
    sigma : float, optional
        Shift-invert: the k distinct eigenvalues nearest sigma, on either
        side, by a Lanczos run on (A - sigma I)^-1 (each step a solve with
        a sparse LDL^T factorisation of A - sigma I, pivoted LU where that
        breaks down).  A must be a sparse matrix or a dense array (a
        LinearOperator cannot be factorised: TypeError); not together with
        interval.  The factorisation costs time and memory as its fill
        does (about n^1.5 time for 2-D grids, far more for 3-D ones), and is
        not interrupted by Ctrl-C; the Lanczos vectors are kept within a
        quarter of the free memory and the steps re-orthogonalised against
        them while that costs about a solve or less, so the run takes few
        solves and the eigenvectors none more.  An eigenvalue has converged
        when its bound is within tol * max(|lambda|, r), r the largest row
        sum of |A|.  A sigma on an eigenvalue of A (A - sigma I singular to
        working precision) raises ValueError.  Result.below_sigma is the
        exact number of eigenvalues below sigma, from the factors' inertia.
    M : sparse matrix or array, or ndarray, optional; only with sigma
        The generalized problem A x = lambda M x, M Hermitian positive
        definite, of A's order (complex when A or M is): the eigenvalues
        nearest sigma by a Lanczos run on (A - sigma M)^-1 M in the
        M-inner product, each step one solve and one product with M; M is
        proved positive definite by a sparse Cholesky factorisation first
        (ValueError when it is not).  The eigenvectors are M-orthonormal
        (x^H M x = 1), the residuals ||A x - lambda M x||, below_sigma the
        number of eigenvalues of the pencil below sigma.  The bounds assume
        M well conditioned (as finite-element mass matrices are), and the
        floor of the tolerance is tol times the largest row sum of |A| over
        that of |M|.

    Returns
    -------
    w : ndarray, shape (k,) (with interval: (count,))
        The eigenvalues, ascending.
    v : ndarray, shape (n, k) (with interval: (n, count))
        Unit-norm eigenvectors (with M: M-orthonormal), column v[:, i] for
        w[i]; only with return_eigenvectors.
    result : Result
        Only with full_output.

    Raises
    ------
    NoConvergence
        A subclass of scipy.sparse.linalg.ArpackNoConvergence, when fewer
        than k eigenvalues converged within maxiter steps (or A holds fewer
        than k distinct eigenvalues reachable from the start vector; with
        interval: when the run did not converge), or a vector could not be
        computed; it carries the converged part and the Result.
    TypeError, ValueError
        For bad arguments, before anything is computed; ValueError also for
        a sigma on an eigenvalue, once the factorisation finds it.
    RuntimeError
        When the products overflow to infinity or NaN during the run.
    KeyboardInterrupt
        On Ctrl-C, within about 0.05 s of the next matrix-vector product.
    Whatever A.matvec or callback raises propagates unchanged.
    """
    result = solve(A, k, which, tol, maxiter, return_eigenvectors, v0, seed, callback, interval,
                   sigma, M)
    if not result.ok:
        values, vectors = result.converged_part()
        raise NoConvergence(_failure_message(result), values, vectors, result)
    output = (result.eigenvalues,)
    if return_eigenvectors:
        output += (result.eigenvectors,)
    if full_output:
        output += (result,)
    return output[0] if len(output) == 1 else output
