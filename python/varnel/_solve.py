"""varnel.eigsh and varnel.solve: the lowest or highest eigenvalues of a
Hermitian matrix by Lanczos without re-orthogonalisation."""

import dataclasses
import time
from typing import List, Optional

import numpy as np
import scipy.sparse.linalg

from . import _input, _varnel

#: Machine epsilon of float64.
EPSILON = float(np.finfo(np.float64).eps)

#: The relative tolerance for tol = 0: 500 epsilon = 1.1e-13, close to what
#: the Lanczos error bounds can reach.
DEFAULT_RELATIVE_TOLERANCE = 500 * EPSILON

#: The absolute part of every tolerance, epsilon^(2/3) = 3.7e-11: it stands
#: in for tol * |lambda| at eigenvalues near zero.
ABSOLUTE_TOLERANCE = EPSILON ** (2.0 / 3.0)

#: Default step limit: STEPS_PER_ROW steps per row of A, within these bounds.
STEPS_PER_ROW = 10
MIN_STEPS = 100
MAX_STEPS = 50_000


@dataclasses.dataclass
class Result:
    """What one solve found.

    Attributes
    ----------
    eigenvalues : ndarray of float, shape (m,)
        The m <= k distinct eigenvalues found at the wanted end, ascending
        (also for which='LA').  Fewer than k when the run stopped early.
    error_bounds : ndarray of float, shape (m,)
        A bound on |eigenvalue - exact eigenvalue| for each (0 for values the
        recurrence found more than once, which have converged fully).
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
        ||A x - lambda x|| of each unit vector (0 for zero columns).
    outcome : str
        'converged' (every wanted value within tolerance), 'max_steps' (the
        step limit was reached) or 'exhausted' (the Krylov space of the start
        vector is invariant and holds fewer than k distinct eigenvalues; the
        values found are exact).
    message : str
        The solver's explanation when outcome is not 'converged'.
    steps : int
        Lanczos steps, the length of the T-matrix.
    products : int
        Matrix-vector products, those of the Ritz vectors' second pass and
        residuals included.
    seconds : float
        Wall-clock time of the whole call, input checks included.
    k : int
        The number of distinct eigenvalues asked for.
    which : str
        'SA' or 'LA'.
    """

    eigenvalues: np.ndarray
    error_bounds: np.ndarray
    copies: np.ndarray
    converged: np.ndarray
    eigenvectors: Optional[np.ndarray]
    vector_outcomes: Optional[List[str]]
    residuals: Optional[np.ndarray]
    outcome: str
    message: str
    steps: int
    products: int
    seconds: float
    k: int
    which: str

    @property
    def multiplicities(self):
        """The same as copies: counts of copies in the T-matrix, not
        degeneracies of A."""
        return self.copies

    @property
    def ok(self):
        """True when k eigenvalues converged and every vector asked for was
        computed."""
        if len(self.eigenvalues) < self.k or not self.converged.all():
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


_SOLVERS = {
    ("csr", _input.REAL): _varnel.solve_csr_real,
    ("csr", _input.COMPLEX): _varnel.solve_csr_complex,
    ("dense", _input.REAL): _varnel.solve_dense_real,
    ("dense", _input.COMPLEX): _varnel.solve_dense_complex,
    ("operator", _input.REAL): _varnel.solve_operator_real,
    ("operator", _input.COMPLEX): _varnel.solve_operator_complex,
}


def _default_steps(n):
    return min(max(STEPS_PER_ROW * n, MIN_STEPS), MAX_STEPS)


def solve(A, k=6, which="SA", tol=0, maxiter=None, return_eigenvectors=True, v0=None,
          seed=None, callback=None):
    """The k lowest or highest distinct eigenvalues of a Hermitian matrix,
    and their eigenvectors, as a Result; never raises for non-convergence
    (see Result.outcome and Result.ok).  The arguments are those of eigsh.
    """
    started = time.perf_counter()
    problem = _input.matrix(A)
    s = _varnel.settings()
    s.count = _input.count(k, problem.n)
    s.highest = _input.highest(which)
    tol = _input.tolerance(tol)
    s.relative_tolerance = tol if tol > 0 else DEFAULT_RELATIVE_TOLERANCE
    s.absolute_tolerance = ABSOLUTE_TOLERANCE
    steps = _input.step_limit(maxiter)
    s.max_steps = _default_steps(problem.n) if steps is None else steps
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

    solver = _SOLVERS[(problem.kind, problem.dtype)]
    if problem.kind == "operator":
        found = solver(problem.n, problem.matvec, s)
    else:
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
        outcome=found["outcome"],
        message=found["message"],
        steps=int(found["steps"]),
        products=int(found["products"]),
        seconds=time.perf_counter() - started,
        k=s.count,
        which=which,
    )


def _failure_message(result):
    found = len(result.eigenvalues)
    converged = int(result.converged.sum())
    text = (f"varnel.eigsh: {converged} of the {result.k} wanted eigenvalues converged "
            f"({found} found) after {result.steps} steps")
    if result.outcome != "converged":
        text += f": {result.message}"
    if result.vector_outcomes is not None:
        missing = sum(o != "ok" for o in result.vector_outcomes)
        if missing:
            text += f"; {missing} eigenvector(s) not computed"
    return text


def eigsh(A, k=6, which="SA", tol=0, maxiter=None, return_eigenvectors=True, v0=None,
          seed=None, callback=None, full_output=False):
    """Find the k lowest or highest distinct eigenvalues of a Hermitian matrix.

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
    which : 'SA' or 'LA', default 'SA'
        The algebraically smallest or largest eigenvalues.
    tol : float, default 0
        Relative tolerance: an eigenvalue lambda has converged when its error
        bound (Result.error_bounds, a bound on the distance to an exact
        eigenvalue of A) is at most max(tol * |lambda|, 3.7e-11) (the
        absolute part is epsilon^(2/3)).  tol = 0 means 500 epsilon = 1.1e-13.
    maxiter : int, optional
        The step limit (matrix-vector products of the first pass), by default
        10 n, at least 100, at most 50,000.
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
        float}; an exception it raises stops the solve and propagates.
    full_output : bool, default False
        Also return the Result (error bounds, copies, steps, products,
        seconds, per-vector outcomes).

    Returns
    -------
    w : ndarray, shape (k,)
        The eigenvalues, ascending.
    v : ndarray, shape (n, k)
        Unit-norm eigenvectors, column v[:, i] for w[i]; only with
        return_eigenvectors.
    result : Result
        Only with full_output.

    Raises
    ------
    NoConvergence
        A subclass of scipy.sparse.linalg.ArpackNoConvergence, when fewer
        than k eigenvalues converged within maxiter steps (or A holds fewer
        than k distinct eigenvalues reachable from the start vector), or a
        vector could not be computed; it carries the converged part and the
        Result.
    TypeError, ValueError
        For bad arguments, before anything is computed.
    KeyboardInterrupt
        On Ctrl-C, within about 0.05 s of the next matrix-vector product.
    Whatever A.matvec or callback raises propagates unchanged.
    """
    result = solve(A, k, which, tol, maxiter, return_eigenvectors, v0, seed, callback)
    if not result.ok:
        values, vectors = result.converged_part()
        raise NoConvergence(_failure_message(result), values, vectors, result)
    output = (result.eigenvalues,)
    if return_eigenvectors:
        output += (result.eigenvectors,)
    if full_output:
        output += (result,)
    return output[0] if len(output) == 1 else output
