"""varnel.eigsh(A, k, sigma=s): the eigenvalues nearest a shift, against
dense LAPACK (scipy.linalg.eigh)."""

import numpy as np
import pytest
import scipy.linalg
import scipy.sparse as sp
import scipy.sparse.linalg as sla

import varnel
from varnel import _solve
from conftest import MatvecOnly, laplacian_1d, random_hermitian


def laplacian_2d(nx, ny):
    """The 5-point Laplacian of an nx x ny grid (diagonal 4)."""
    return sp.kronsum(laplacian_1d(nx), laplacian_1d(ny), format="csr")


def nearest_distinct(exact, sigma, k, gap=1e-9):
    """The k distinct values of the sorted exact nearest sigma, ascending."""
    distinct = [exact[0]]
    for value in exact[1:]:
        if value - distinct[-1] > gap:
            distinct.append(value)
    distinct = np.array(distinct)
    chosen = np.argsort(np.abs(distinct - sigma), kind="stable")[:k]
    return np.sort(distinct[chosen])


def check_nearest(a, sigma, k, w, v, result, exact, exact_vectors=None):
    """w are the k distinct eigenvalues nearest sigma, each within its error
    bound of the reference; the columns of v are unit eigenvectors with
    small residuals; below_sigma is the exact count when given."""
    reference = nearest_distinct(exact, sigma, k)
    scale = max(1.0, np.abs(exact).max())
    assert len(w) == k and np.all(np.diff(w) > 0)
    errors = np.abs(w - reference)
    assert np.all(errors <= result.error_bounds + 1e-14 * scale), (errors, result.error_bounds)
    assert errors.max() < 1e-10 * scale
    assert result.converged.all() and result.outcome == "converged"
    np.testing.assert_allclose(np.linalg.norm(v, axis=0), 1.0, atol=1e-12)
    residuals = np.linalg.norm(a @ v - v * w, axis=0)
    assert residuals.max() < 1e-8 * scale
    np.testing.assert_allclose(result.residuals, residuals, rtol=1e-6, atol=1e-14 * scale)
    if exact_vectors is not None:
        # Simple eigenvalues: the vector is the reference one up to a phase.
        index = [int(np.argmin(np.abs(exact - value))) for value in w]
        overlaps = np.abs(np.sum(exact_vectors[:, index].conj() * v, axis=0))
        np.testing.assert_allclose(overlaps, 1.0, atol=1e-8)
    if result.below_sigma is not None:
        assert result.below_sigma == np.count_nonzero(exact < sigma)


LAPLACIAN = laplacian_2d(30, 23)
LAPLACIAN_EXACT = scipy.linalg.eigh(LAPLACIAN.toarray(), eigvals_only=True)


@pytest.mark.parametrize("sigma, k, factors", [
    (3.001, 6, "ldlt"),   # interior, A - sigma I indefinite
    (3.0, 6, "lu"),       # interior, LDL^T meets a zero pivot: pivoted LU serves
    (1.5, 10, "ldlt"),    # interior, more values
    (-0.5, 6, "ldlt"),    # below the spectrum: the lowest, A - sigma I definite
    (8.5, 4, "ldlt"),     # above it: the highest
])
def test_laplacian_2d_against_eigh(sigma, k, factors):
    w, v, result = varnel.eigsh(LAPLACIAN, k=k, sigma=sigma, full_output=True)
    check_nearest(LAPLACIAN, sigma, k, w, v, result, LAPLACIAN_EXACT)
    assert result.sigma == sigma and result.which == "LM" and result.k == k
    assert result.vector_outcomes == ["ok"] * k
    if factors == "ldlt":
        assert result.below_sigma == np.count_nonzero(LAPLACIAN_EXACT < sigma)
    else:
        assert result.below_sigma is None
    # Every step is a solve; shift-invert needs few of them.
    assert 0 < result.steps <= result.products < 400


@pytest.mark.parametrize("dtype", ["float64", "complex128"])
@pytest.mark.parametrize("n, sigma, k", [(80, 0.3, 5), (300, -1.7, 8), (300, 2.95, 3)])
def test_random_hermitian_against_eigh(dtype, n, sigma, k):
    a = random_hermitian(n, dtype, seed=n + 11)
    exact, exact_vectors = scipy.linalg.eigh(a.toarray())
    w, v, result = varnel.eigsh(a, k=k, sigma=sigma, full_output=True)
    assert v.dtype == np.dtype(dtype) and v.shape == (n, k)
    check_nearest(a, sigma, k, w, v, result, exact, exact_vectors)
    assert result.below_sigma == np.count_nonzero(exact < sigma)


@pytest.mark.parametrize("kind", ["ndarray", "coo", "csc_array"])
def test_other_input_kinds(kind):
    a = random_hermitian(80, "complex128", seed=3)
    given = a.toarray() if kind == "ndarray" else a.asformat("coo") if kind == "coo" \
        else sp.csc_array(a)
    exact, exact_vectors = scipy.linalg.eigh(a.toarray())
    w, v, result = varnel.eigsh(given, k=4, sigma=0.1, full_output=True)
    check_nearest(a, 0.1, 4, w, v, result, exact, exact_vectors)


@pytest.mark.parametrize("budget", ["default", "none", "fifty vectors", "five vectors"])
def test_memory_budgets(monkeypatch, budget):
    # No kept vectors: the vectors by a second run of solves; a few: kept
    # and re-orthogonalised against while they fit, the later steps plain,
    # and only those re-run for the vectors.  The same eigenpairs whichever.
    n = LAPLACIAN.shape[0]
    if budget != "default":
        share = {"none": 0, "fifty vectors": 50, "five vectors": 5}[budget] * n * 8
        monkeypatch.setattr(_solve, "_free_memory", lambda: _solve.BASIS_SHARE * share)
    w, v, result = varnel.eigsh(LAPLACIAN, k=6, sigma=3.001, full_output=True)
    check_nearest(LAPLACIAN, 3.001, 6, w, v, result, LAPLACIAN_EXACT)
    if budget == "none":
        assert result.products > result.steps  # the vectors' second run
    if budget == "five vectors":
        # Past the five kept vectors and the two copies.
        assert result.steps < result.products <= 2 * result.steps - 6


def test_values_only_and_seed_and_v0():
    a = random_hermitian(120, "float64", seed=5)
    exact = scipy.linalg.eigh(a.toarray(), eigvals_only=True)
    reference = nearest_distinct(exact, 0.0, 5)
    w = varnel.eigsh(a, k=5, sigma=0.0, return_eigenvectors=False)
    np.testing.assert_allclose(w, reference, atol=1e-11)
    w_seeded = varnel.eigsh(a, k=5, sigma=0.0, return_eigenvectors=False, seed=12)
    np.testing.assert_allclose(w_seeded, reference, atol=1e-11)
    w_v0, _ = varnel.eigsh(a, k=5, sigma=0.0, v0=np.ones(120))
    np.testing.assert_allclose(w_v0, reference, atol=1e-11)


def test_agrees_with_scipy_shift_invert():
    w, v = varnel.eigsh(LAPLACIAN, k=6, sigma=2.2)
    reference = np.sort(sla.eigsh(LAPLACIAN, k=6, sigma=2.2, return_eigenvectors=False,
                                  tol=1e-13))
    np.testing.assert_allclose(w, reference, atol=1e-10)


def test_sigma_on_an_eigenvalue_is_a_value_error():
    a = sp.diags(np.arange(1.0, 51.0), format="csr")
    with pytest.raises(ValueError, match="singular"):
        varnel.eigsh(a, k=3, sigma=7.0)
    w = varnel.eigsh(a, k=3, sigma=7.25, return_eigenvectors=False)
    np.testing.assert_allclose(w, [6.0, 7.0, 8.0], atol=1e-12)


def test_step_limit_raises_no_convergence():
    with pytest.raises(varnel.NoConvergence, match="nearest sigma = 3.001") as caught:
        varnel.eigsh(LAPLACIAN, k=6, sigma=3.001, maxiter=3)
    assert caught.value.result.outcome == "max_steps"
    result = varnel.solve(LAPLACIAN, k=6, sigma=3.001, maxiter=3)
    assert not result.ok and result.steps == 3


def test_tolerance_below_the_solves_error_ends_early():
    # No number of steps meets tol = 1e-17: the run ends once the values are
    # as near as the solves let them come, long before its step limit.
    with pytest.raises(varnel.NoConvergence, match="backward error") as caught:
        varnel.eigsh(LAPLACIAN, k=6, sigma=0.0, tol=1e-17)
    result = caught.value.result
    assert result.outcome == "out_of_reach"
    assert result.steps < 300
    # The closed form: the dense solve's own rounding (3e-14 here) exceeds
    # the bounds of these small values.
    i, j = np.meshgrid(np.arange(1, 31), np.arange(1, 24))
    exact = np.sort((4 * np.sin(i * np.pi / 62) ** 2 + 4 * np.sin(j * np.pi / 48) ** 2).ravel())
    errors = np.abs(result.eigenvalues - exact[:6])
    assert np.all(errors <= result.error_bounds + 4 * np.finfo(float).eps * exact[:6])


@pytest.mark.parametrize("arguments, error, text", [
    (dict(A="LinearOperator", sigma=1.0), TypeError, "cannot be"),
    (dict(A="matvec-object", sigma=1.0), TypeError, "cannot be"),
    (dict(sigma=1.0, which="SA"), ValueError, "nearest sigma"),
    (dict(sigma=1.0, which="LA"), ValueError, "nearest sigma"),
    (dict(sigma=1.0, which="SM"), ValueError, "nearest sigma"),
    (dict(sigma=1.0, interval=(0.0, 2.0)), ValueError, "not both"),
    (dict(sigma=1.0 + 0.5j), TypeError, "real number"),
    (dict(sigma="1"), TypeError, "real number"),
    (dict(sigma=True), TypeError, "real number"),
    (dict(sigma=np.nan), ValueError, "finite"),
    (dict(sigma=np.inf), ValueError, "finite"),
    (dict(sigma=1.0, k=0), ValueError, "out of range"),
    (dict(sigma=1.0, k=101), ValueError, "out of range"),
])
def test_bad_arguments(arguments, error, text):
    a = laplacian_1d(100)
    kind = arguments.pop("A", None)
    given = sla.aslinearoperator(a) if kind == "LinearOperator" else \
        MatvecOnly(a) if kind == "matvec-object" else a
    with pytest.raises(error, match=text):
        varnel.eigsh(given, **arguments)


def test_which_lm_is_accepted():
    a = laplacian_1d(100)
    exact = scipy.linalg.eigh(a.toarray(), eigvals_only=True)
    w = varnel.eigsh(a, k=3, sigma=1.0, which="LM", return_eigenvectors=False)
    np.testing.assert_allclose(w, nearest_distinct(exact, 1.0, 3), atol=1e-12)



# ---------------------------------------------------------------------------
# A x = lambda M x.

def finite_element_pair(n):
    """The 1-D linear finite elements on n interior nodes: stiffness K,
    mass M, and the closed-form eigenvalues of K x = lambda M x."""
    h = 1.0 / (n + 1)
    k = sp.diags([-1.0, 2.0, -1.0], [-1, 0, 1], shape=(n, n), format="csr") / h
    m = sp.diags([1.0, 4.0, 1.0], [-1, 0, 1], shape=(n, n), format="csr") * (h / 6)
    j = np.arange(1, n + 1)
    exact = 6 / h**2 * (1 - np.cos(j * np.pi * h)) / (2 + np.cos(j * np.pi * h))
    return k, m, exact


def positive_definite(n, dtype, seed):
    """A sparse Hermitian positive definite matrix (diagonally dominant)."""
    b = random_hermitian(n, dtype, seed=seed, density=0.03) - sp.diags(np.linspace(-3, 3, n))
    dominance = np.asarray(abs(b).sum(axis=1)).ravel()
    return sp.csr_matrix(b + sp.diags(dominance + 1.0), dtype=dtype)


def check_pencil(a, m, sigma, k, w, v, result, exact):
    """w are the k eigenvalues of a x = lambda m x nearest sigma within their
    bounds; v is m-orthonormal; the residuals are small."""
    reference = nearest_distinct(exact, sigma, k)
    scale = np.abs(exact).max()
    errors = np.abs(w - reference)
    assert np.all(errors <= result.error_bounds + 1e-14 * scale), (errors, result.error_bounds)
    assert np.all(errors <= 1e-10 * np.maximum(np.abs(reference), 1.0))
    assert result.converged.all() and result.vector_outcomes == ["ok"] * k
    np.testing.assert_allclose(v.conj().T @ (m @ v), np.eye(k), atol=1e-9)
    residuals = np.linalg.norm(a @ v - (m @ v) * w, axis=0)
    np.testing.assert_allclose(result.residuals, residuals, rtol=1e-6, atol=1e-12 * scale)
    sizes = (sla.norm(a, 1) + np.abs(w) * sla.norm(m, 1)) * np.linalg.norm(v, axis=0)
    assert np.all(residuals <= 1e-9 * sizes)
    assert result.below_sigma == np.count_nonzero(exact < sigma)


@pytest.mark.parametrize("sigma, k", [(0.0, 20), (2.0e4, 6), (3.3e5, 4)])
def test_finite_element_pair_against_closed_form(sigma, k):
    a, m, exact = finite_element_pair(400)
    w, v, result = varnel.eigsh(a, k=k, sigma=sigma, M=m, full_output=True)
    check_pencil(a, m, sigma, k, w, v, result, exact)
    dense = scipy.linalg.eigh(a.toarray(), m.toarray(), eigvals_only=True)
    np.testing.assert_allclose(dense, exact, rtol=1e-9)


@pytest.mark.parametrize("a_dtype, m_dtype", [
    ("float64", "float64"), ("complex128", "complex128"), ("float64", "complex128"),
    ("complex128", "float64"),
])
@pytest.mark.parametrize("m_kind", ["csr", "ndarray"])
def test_random_pencil_against_eigh(a_dtype, m_dtype, m_kind):
    a = random_hermitian(150, a_dtype, seed=21)
    m = positive_definite(150, m_dtype, seed=22)
    exact = scipy.linalg.eigh(a.toarray(), m.toarray(), eigvals_only=True)
    given = m.toarray() if m_kind == "ndarray" else m
    w, v, result = varnel.eigsh(a, k=5, sigma=0.05, M=given, full_output=True)
    complex_problem = "complex128" in (a_dtype, m_dtype)
    assert v.dtype == (np.complex128 if complex_problem else np.float64)
    check_pencil(a, m, 0.05, 5, w, v, result, exact)


def test_pencil_errors():
    a, m, _ = finite_element_pair(50)
    cases = [
        (dict(M=m), ValueError, "M needs sigma"),
        (dict(M=m, sigma=1.0, interval=(0, 1)), ValueError, "not both"),
        (dict(M=sla.aslinearoperator(m), sigma=1.0), TypeError, "sigma needs M"),
        (dict(M=MatvecOnly(m), sigma=1.0), TypeError, "sigma needs M"),
        (dict(M=m[:40, :40], sigma=1.0), ValueError, "M is 40 x 40 but A is 50 x 50"),
        (dict(M=sp.triu(m, format="csr"), sigma=1.0), ValueError, "M is not Hermitian"),
        (dict(M=m.toarray()[:, :49], sigma=1.0), ValueError, "M must be square"),
        (dict(M=sp.diags(np.r_[1.0, -1.0, np.ones(48)]), sigma=1.0), ValueError,
         "not positive definite"),
        (dict(M=sp.csr_matrix((50, 50)), sigma=1.0), ValueError, "not positive definite"),
        (dict(M="mass", sigma=1.0), TypeError, "M must be"),
    ]
    for arguments, error, text in cases:
        with pytest.raises(error, match=text):
            varnel.eigsh(a, k=3, **arguments)


def test_sigma_on_an_eigenvalue_of_the_pencil_is_a_value_error():
    # A = diag(2, 4, ..., 100), M = 2 I: eigenvalues 1, 2, ..., 50.
    a = sp.diags(np.arange(2.0, 101.0, 2.0), format="csr")
    m = sp.diags(np.full(50, 2.0), format="csr")
    with pytest.raises(ValueError, match="singular"):
        varnel.eigsh(a, k=3, sigma=3.0, M=m)
    w, v = varnel.eigsh(a, k=3, sigma=3.4, M=m)
    np.testing.assert_allclose(w, [2.0, 3.0, 4.0], atol=1e-12)
    np.testing.assert_allclose(np.abs(v[[1, 2, 3], [0, 1, 2]]), np.sqrt(0.5), atol=1e-12)
