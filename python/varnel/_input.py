"""Checking and converting what the user passes, before anything is computed.

Each function here either returns the argument in the form the extension
module takes or raises TypeError (wrong kind or dtype) or ValueError (wrong
shape or value) with a message that names the argument.
"""

import numbers
import operator

import numpy as np
import scipy.sparse

REAL = np.dtype(np.float64)
COMPLEX = np.dtype(np.complex128)

#: A is taken as Hermitian when no entry of A - A^H exceeds this times the
#: largest entry of A in magnitude: exact symmetry up to the rounding of
#: products such as U @ D @ U.conj().T.
HERMITIAN_RTOL = 1e-10

#: The largest step limit and seed the solver counts with (32 bits).
UINT32_MAX = 2**32 - 1


class Problem:
    """A checked matrix: its kind ('csr', 'dense' or 'operator'), its order
    n, its dtype (float64 or complex128) and the arrays or the product."""

    def __init__(self, kind, n, dtype, arrays=(), matvec=None):
        self.kind = kind
        self.n = n
        self.dtype = dtype
        self.arrays = arrays
        self.matvec = matvec


def problem_dtype(dtype, what):
    """float64 for booleans, integers and reals, complex128 for complex
    numbers; TypeError for anything else."""
    dtype = np.dtype(dtype)
    if dtype.kind in "biuf":
        return REAL
    if dtype.kind == "c":
        return COMPLEX
    raise TypeError(
        f"{what} has dtype {dtype}: varnel solves real (float64) and complex "
        f"(complex128) matrices, and converts other real and complex numbers to those"
    )


def _square_order(shape, what):
    if len(shape) != 2:
        raise ValueError(f"{what} must be a square matrix; it has {len(shape)} dimensions")
    rows, columns = (int(s) for s in shape)
    if rows != columns:
        raise ValueError(f"{what} must be square; its shape is ({rows}, {columns})")
    if rows == 0:
        raise ValueError(f"{what} is empty (shape (0, 0))")
    return rows


def _check_finite(values, what):
    if not np.isfinite(values).all():
        raise ValueError(f"{what} holds NaN or infinite entries")


def _not_hermitian(i, j, a_ij, a_ji, what):
    return ValueError(
        f"{what} is not Hermitian: {what}[{i}, {j}] = {a_ij} but {what}[{j}, {i}] = {a_ji} "
        f"(entries of {what} - {what}^H up to {HERMITIAN_RTOL:g} times the largest entry "
        f"are accepted)"
    )


def _sparse(a, what):
    n = _square_order(a.shape, what)
    dtype = problem_dtype(a.dtype, what)
    csr = scipy.sparse.csr_matrix(a, dtype=dtype)
    if not csr.has_canonical_format:
        csr = csr.copy()  # the caller's arrays stay as they are
        csr.sum_duplicates()  # also sorts each row's columns
    _check_finite(csr.data, what)
    largest = np.abs(csr.data).max(initial=0.0)
    difference = (csr - csr.conj().T).tocoo()
    if difference.nnz:
        worst = int(np.argmax(np.abs(difference.data)))
        if abs(difference.data[worst]) > HERMITIAN_RTOL * largest:
            i, j = int(difference.row[worst]), int(difference.col[worst])
            raise _not_hermitian(i, j, csr[i, j], csr[j, i], what)
    arrays = (
        np.ascontiguousarray(csr.indptr, dtype=np.int64),
        np.ascontiguousarray(csr.indices, dtype=np.int64),
        np.ascontiguousarray(csr.data, dtype=dtype),
    )
    return Problem("csr", n, dtype, arrays)


def _dense(a, what):
    array = np.asarray(a)
    n = _square_order(array.shape, what)
    dtype = problem_dtype(array.dtype, what)
    array = np.ascontiguousarray(array, dtype=dtype)
    _check_finite(array, what)
    difference = np.abs(array - array.conj().T)
    worst = np.unravel_index(int(np.argmax(difference)), difference.shape)
    if difference[worst] > HERMITIAN_RTOL * np.abs(array).max():
        i, j = (int(w) for w in worst)
        raise _not_hermitian(i, j, array[i, j], array[j, i], what)
    return Problem("dense", n, dtype, (array,))


def _operator(a):
    n = _square_order(tuple(a.shape), "A.shape")
    declared = getattr(a, "dtype", None)
    dtype = REAL if declared is None else problem_dtype(declared, "A")

    def product(x):
        y = np.asarray(a.matvec(x))
        if y.shape not in ((n,), (n, 1)):
            raise ValueError(f"A.matvec returned an array of shape {y.shape}; expected ({n},)")
        if y.dtype.kind == "c" and dtype == REAL:
            if np.any(y.imag != 0):
                raise TypeError(
                    "A.matvec returned complex values for a real operator: give the operator "
                    "dtype complex128"
                )
            y = y.real
        elif y.dtype.kind not in "biufc":
            raise TypeError(f"A.matvec returned an array of dtype {y.dtype}")
        y = np.ascontiguousarray(y.reshape(n), dtype=dtype)
        if not np.isfinite(y).all():
            raise ValueError("A.matvec returned NaN or infinite values")
        return y

    return Problem("operator", n, dtype, matvec=product)


def matrix(a, what="A"):
    """The Problem of a SciPy sparse matrix or array of any format, a dense
    array (or anything numpy.asarray takes), or an object with matvec and
    shape (a scipy.sparse.linalg.LinearOperator, for instance).  Sparse and
    dense matrices are checked to be finite and Hermitian; an operator is
    only checked to be square, and each product to be finite.  what names
    the argument in the messages."""
    if scipy.sparse.issparse(a):
        return _sparse(a, what)
    if isinstance(a, np.ndarray):
        return _dense(a, what)
    if _is_operator(a):
        return _operator(a)
    array = np.asarray(a)
    if array.dtype.kind not in "biufc":
        raise TypeError(
            f"{what} must be a SciPy sparse matrix, a dense array or an object with matvec and "
            f"shape, not {type(a).__name__}"
        )
    return _dense(array, what)


def count(k, n):
    """k as an int in 1..n."""
    if isinstance(k, bool) or not isinstance(k, numbers.Integral):
        raise TypeError(f"k must be an integer, not {type(k).__name__}")
    k = operator.index(k)
    if not 1 <= k <= n:
        raise ValueError(f"k = {k} is out of range: it must be between 1 and {n}, the order of A")
    return k


def window(interval):
    """interval as a pair of floats (low, high), finite, low <= high, or None."""
    if interval is None:
        return None
    if isinstance(interval, (str, bytes)) or not hasattr(interval, "__len__") \
            or len(interval) != 2:
        raise TypeError(f"interval must be a pair (low, high), not {interval!r}")
    ends = []
    for end in interval:
        if isinstance(end, bool) or not isinstance(end, numbers.Real):
            raise TypeError(f"interval ends must be real numbers, not {type(end).__name__}")
        ends.append(float(end))
    low, high = ends
    if not (np.isfinite(low) and np.isfinite(high)):
        raise ValueError(f"interval = ({low}, {high}) must have finite ends")
    if low > high:
        raise ValueError(f"interval = ({low}, {high}) is empty: low must be <= high")
    return low, high


def highest(which):
    """False for 'SA', True for 'LA'."""
    if not isinstance(which, str):
        raise TypeError(f"which must be 'SA' or 'LA', not {type(which).__name__}")
    if which not in ("SA", "LA"):
        raise ValueError(
            f"which = {which!r} is not supported: varnel finds the algebraically smallest "
            f"('SA') or largest ('LA') eigenvalues"
        )
    return which == "LA"


def tolerance(tol):
    """tol as a finite float >= 0."""
    if isinstance(tol, bool) or not isinstance(tol, numbers.Real):
        raise TypeError(f"tol must be a real number, not {type(tol).__name__}")
    tol = float(tol)
    if not (np.isfinite(tol) and tol >= 0):
        raise ValueError(f"tol = {tol} must be a finite number >= 0")
    return tol


def _optional_integer(value, name, low, high):
    """value as an int in low..high, or None."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer or None, not {type(value).__name__}")
    value = operator.index(value)
    if not low <= value <= high:
        raise ValueError(f"{name} = {value} must be between {low} and {high}")
    return value


def step_limit(maxiter):
    """maxiter as an int in 1..2^32-1, or None."""
    return _optional_integer(maxiter, "maxiter", 1, UINT32_MAX)


def seed_value(seed):
    """seed as an int in 0..2^32-1, or None."""
    return _optional_integer(seed, "seed", 0, UINT32_MAX)


def start_vector(v0, problem):
    """v0 as a contiguous 1-D array of the problem's dtype, finite and not
    zero, or None."""
    if v0 is None:
        return None
    v = np.asarray(v0)
    if v.dtype.kind == "c" and problem.dtype == REAL:
        raise TypeError("v0 is complex but A is real")
    problem_dtype(v.dtype, "v0")
    if v.shape not in ((problem.n,), (problem.n, 1)):
        raise ValueError(f"v0 has shape {v.shape}; expected ({problem.n},)")
    v = np.ascontiguousarray(v.reshape(problem.n), dtype=problem.dtype)
    _check_finite(v, "v0")
    if not np.any(v != 0):
        raise ValueError("v0 is zero")
    return v


def progress_callback(callback):
    """callback if callable, or None."""
    if callback is not None and not callable(callback):
        raise TypeError(f"callback must be callable or None, not {type(callback).__name__}")
    return callback


def shift(sigma):
    """sigma as a finite float."""
    if isinstance(sigma, bool) or not isinstance(sigma, numbers.Real):
        raise TypeError(
            f"sigma must be a real number, not {type(sigma).__name__}: the eigenvalues of a "
            f"Hermitian matrix are real"
        )
    sigma = float(sigma)
    if not np.isfinite(sigma):
        raise ValueError(f"sigma = {sigma} must be finite")
    return sigma


def nearest_which(which):
    """which with sigma: None or 'LM' (the largest eigenvalues of
    (A - sigma I)^-1 in magnitude, those of A nearest sigma)."""
    if which is None or (isinstance(which, str) and which == "LM"):
        return "LM"
    raise ValueError(
        f"which = {which!r} is not supported with sigma: varnel finds the eigenvalues nearest "
        f"sigma (which='LM', the default there)"
    )


def _not_factorisable(what):
    return TypeError(
        f"sigma needs {what} as a sparse matrix or a dense array: A - sigma I (or A - sigma M) "
        f"is factorised, and an operator known by its products (a LinearOperator, an object "
        f"with matvec) cannot be"
    )


def _is_operator(a):
    return not scipy.sparse.issparse(a) and not isinstance(a, np.ndarray) \
        and hasattr(a, "matvec") and hasattr(a, "shape")


def factorisable(problem, what="A", dtype=None):
    """The arrays (indptr, indices, data) in compressed rows of a checked
    sparse or dense matrix, for a factorisation of A - sigma I (or A - sigma
    M), data of the given dtype (default the problem's); TypeError for an
    operator, which gives only products."""
    if problem.kind == "operator":
        raise _not_factorisable(what)
    dtype = problem.dtype if dtype is None else dtype
    if problem.kind == "csr":
        indptr, indices, data = problem.arrays
        return indptr, indices, np.ascontiguousarray(data, dtype=dtype)
    csr = scipy.sparse.csr_matrix(problem.arrays[0])
    csr.sort_indices()
    return (
        np.ascontiguousarray(csr.indptr, dtype=np.int64),
        np.ascontiguousarray(csr.indices, dtype=np.int64),
        np.ascontiguousarray(csr.data, dtype=dtype),
    )


def mass_matrix(m, problem):
    """M of A x = lambda M x checked as A is (finite, Hermitian, sparse or
    dense) and of A's order, as a Problem."""
    if _is_operator(m):
        raise _not_factorisable("M")
    mass = matrix(m, "M")
    if mass.n != problem.n:
        raise ValueError(f"M is {mass.n} x {mass.n} but A is {problem.n} x {problem.n}")
    return mass
