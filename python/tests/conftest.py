"""Matrices shared by the tests, with their eigenvalues from dense LAPACK."""

import warnings

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as sla


def random_hermitian(n, dtype, seed, density=0.08):
    """A sparse n x n Hermitian matrix with a spread diagonal, so that its
    eigenvalues are distinct and not clustered."""
    rng = np.random.default_rng(seed)
    b = sp.random(n, n, density=density, random_state=rng, format="coo")
    if np.dtype(dtype).kind == "c":
        b = b + 1j * sp.random(n, n, density=density, random_state=rng, format="coo")
    a = (b + b.conj().T) + sp.diags(np.linspace(-3.0, 3.0, n))
    return sp.csr_matrix(a, dtype=dtype)


def laplacian_1d(n):
    return sp.diags([-1.0, 2.0, -1.0], [-1, 0, 1], shape=(n, n), format="csr")


def flux_laplacian_2d(nx, ny, flux):
    """A 2D lattice Laplacian whose x bonds carry the phase exp(i flux y):
    complex Hermitian, with distinct eigenvalues for a generic flux."""
    rows, cols, vals = [], [], []
    index = lambda x, y: x + nx * y
    for y in range(ny):
        for x in range(nx):
            i = index(x, y)
            rows.append(i), cols.append(i), vals.append(4.0 + 0.01 * x)
            if x + 1 < nx:
                phase = np.exp(1j * flux * y)
                rows += [i, index(x + 1, y)]
                cols += [index(x + 1, y), i]
                vals += [-phase, -np.conj(phase)]
            if y + 1 < ny:
                rows += [i, index(x, y + 1)]
                cols += [index(x, y + 1), i]
                vals += [-1.0, -1.0]
    a = sp.csr_matrix((vals, (rows, cols)), shape=(nx * ny, nx * ny))
    return a if flux else sp.csr_matrix(a.real)


class MatvecOnly:
    """The least an operator needs: shape and matvec (and here a dtype)."""

    def __init__(self, a):
        self.a = a
        self.shape = a.shape
        self.dtype = a.dtype
        self.calls = 0

    def matvec(self, x):
        self.calls += 1
        return self.a @ x


def as_kind(a, kind):
    """The csr matrix a in the input form named kind."""
    with warnings.catch_warnings():
        # DIA with many diagonals, and np.matrix, are legal if unloved.
        warnings.simplefilter("ignore")
        return _as_kind(a, kind)


def _as_kind(a, kind):
    if kind in ("csr", "csc", "coo", "lil", "dok", "bsr", "dia"):
        return a.asformat(kind)
    if kind.endswith("_array"):
        return getattr(sp, kind)(a)
    if kind == "ndarray":
        return a.toarray()
    if kind == "np.matrix":
        return np.asmatrix(a.toarray())
    if kind == "LinearOperator":
        return sla.aslinearoperator(a)
    if kind == "matvec-object":
        return MatvecOnly(a)
    raise AssertionError(kind)


KINDS = ["csr", "csc", "coo", "lil", "dok", "bsr", "dia", "csr_array", "coo_array",
         "csc_array", "ndarray", "np.matrix", "LinearOperator", "matvec-object"]


@pytest.fixture(scope="session", params=["float64", "complex128"])
def hermitian(request):
    """(matrix, eigenvalues, eigenvectors) of a random Hermitian matrix."""
    a = random_hermitian(80, request.param, seed=7)
    w, v = np.linalg.eigh(a.toarray())
    return a, w, v
