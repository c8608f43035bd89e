"""varnel.eigsh and varnel.solve against numpy.linalg.eigh and
scipy.sparse.linalg.eigsh."""

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as sla

import varnel
from conftest import KINDS, as_kind, flux_laplacian_2d, laplacian_1d, random_hermitian


def check_pairs(a, w, v, reference_w, reference_v, tolerance=1e-9):
    """w equals reference_w; each column of v is a unit eigenvector, equal to
    the reference one up to a phase."""
    assert np.all(np.diff(w) > 0)
    scale = max(1.0, np.abs(reference_w).max())
    np.testing.assert_allclose(w, reference_w, rtol=0, atol=tolerance * scale)
    np.testing.assert_allclose(np.linalg.norm(v, axis=0), 1.0, atol=1e-12)
    residuals = np.linalg.norm(a @ v - v * w, axis=0)
    assert residuals.max() < 1e-8 * scale
    overlaps = np.abs(np.sum(reference_v.conj() * v, axis=0))
    np.testing.assert_allclose(overlaps, 1.0, atol=1e-8)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("which", ["SA", "LA"])
def test_every_input_kind_against_eigh(hermitian, kind, which):
    a, reference_w, reference_v = hermitian
    k = 4
    chosen = slice(0, k) if which == "SA" else slice(-k, None)
    w, v = varnel.eigsh(as_kind(a, kind), k=k, which=which)
    assert v.shape == (a.shape[0], k)
    assert v.dtype == a.dtype
    check_pairs(a, w, v, reference_w[chosen], reference_v[:, chosen])


@pytest.mark.parametrize("dtype", ["float64", "complex128"])
@pytest.mark.parametrize("which", ["SA", "LA"])
def test_against_scipy_eigsh(dtype, which):
    # 1200 rows with distinct eigenvalues: real without flux, complex with.
    flux = 0.3 if dtype == "complex128" else 0.0
    a = flux_laplacian_2d(40, 30, flux).astype(dtype)
    w, v = varnel.eigsh(a, k=6, which=which)
    reference_w, reference_v = sla.eigsh(a, k=6, which=which, tol=1e-13)
    order = np.argsort(reference_w)
    check_pairs(a, w, v, reference_w[order], reference_v[:, order], tolerance=1e-10)


def test_degenerate_eigenvalues_count_once():
    # The square Laplacian's eigenvalues 2(2 - cos(p h) - cos(q h)) are
    # degenerate for p != q: k counts distinct values, each with one vector.
    n = 12
    one = laplacian_1d(n)
    a = sp.kronsum(one, one, format="csr")
    exact = np.linalg.eigvalsh(a.toarray())
    distinct = [exact[0]]
    for value in exact[1:]:
        if value - distinct[-1] > 1e-9:
            distinct.append(value)
    result = varnel.solve(a, k=5)
    assert result.ok
    np.testing.assert_allclose(result.eigenvalues, distinct[:5], atol=1e-11)
    residuals = np.linalg.norm(a @ result.eigenvectors - result.eigenvectors * result.eigenvalues,
                               axis=0)
    assert residuals.max() < 1e-9


def test_result_fields(hermitian):
    a, reference_w, _ = hermitian
    w, v, result = varnel.eigsh(a, k=3, which="LA", full_output=True)
    assert result.ok and result.outcome == "converged" and result.message == ""
    assert result.k == 3 and result.which == "LA"
    np.testing.assert_array_equal(result.eigenvalues, w)
    assert result.eigenvectors is v
    assert result.vector_outcomes == ["ok"] * 3
    assert result.converged.dtype == bool and result.converged.all()
    assert result.copies.min() >= 1
    assert result.multiplicities is result.copies
    # Each error bound is within the default tolerance, and so is the error.
    # (A value found in several copies has bound 0, while its error may reach
    # the absolute tolerance.)
    limit = np.maximum(500 * np.finfo(float).eps * np.abs(w), np.finfo(float).eps ** (2 / 3))
    assert np.all(result.error_bounds <= limit)
    assert np.all(np.abs(w - reference_w[-3:]) <= np.maximum(result.error_bounds, limit))
    np.testing.assert_allclose(result.residuals, np.linalg.norm(a @ v - v * w, axis=0),
                               rtol=1e-3, atol=1e-14)
    # One product per step, then a second pass and two residuals per vector.
    assert result.steps > 3 and result.products >= result.steps + 6
    assert result.seconds > 0


def test_values_only_and_solve():
    a = random_hermitian(60, "float64", seed=3)
    w = varnel.eigsh(a, k=2, return_eigenvectors=False)
    assert isinstance(w, np.ndarray) and w.shape == (2,)
    np.testing.assert_allclose(w, np.linalg.eigvalsh(a.toarray())[:2], atol=1e-11)
    result = varnel.solve(a, k=2, return_eigenvectors=False)
    assert result.eigenvectors is None and result.vector_outcomes is None
    assert result.products == result.steps
    w2, result2 = varnel.eigsh(a, k=2, return_eigenvectors=False, full_output=True)
    np.testing.assert_array_equal(w2, w)


def test_tolerance_sets_the_error_bounds():
    a = flux_laplacian_2d(60, 50, 0.0)
    exact = np.sort(sla.eigsh(a, k=3, which="SA", tol=1e-14)[0])
    loose = varnel.solve(a, k=3, tol=1e-4, return_eigenvectors=False)
    tight = varnel.solve(a, k=3, return_eigenvectors=False)
    assert loose.ok and tight.ok and loose.steps < tight.steps
    limit = np.maximum(1e-4 * np.abs(loose.eigenvalues), np.finfo(float).eps ** (2 / 3))
    assert np.all(loose.error_bounds <= limit)
    assert np.all(np.abs(loose.eigenvalues - exact) <= limit)
    np.testing.assert_allclose(tight.eigenvalues, exact, rtol=1e-12)


@pytest.mark.parametrize("source", ["int64", "int32", "float32", "bool", "complex64"])
def test_other_dtypes_are_converted(source):
    dense = np.array([[2, 1, 0], [1, 3, 1], [0, 1, 4]])
    if source == "complex64":
        dense = dense + 1j * np.array([[0, 1, 0], [-1, 0, 0], [0, 0, 0]])
    a = dense.astype(source)
    expected = np.linalg.eigvalsh(a.astype(np.complex128 if source == "complex64" else float))
    for form in (a, sp.csr_matrix(a)):
        w, v = varnel.eigsh(form, k=3)
        assert v.dtype == (np.complex128 if source == "complex64" else np.float64)
        np.testing.assert_allclose(w, expected, atol=1e-12)


def test_order_one_and_two():
    w, v = varnel.eigsh(np.array([[5.0]]), k=1)
    assert w.tolist() == [5.0] and abs(v[0, 0]) == 1.0
    w, v = varnel.eigsh(np.array([[2.0, 1.0], [1.0, 2.0]]), k=2)
    np.testing.assert_allclose(w, [1.0, 3.0], atol=1e-14)


def test_start_vector_and_seed():
    a = random_hermitian(70, "complex128", seed=11)
    reference = np.linalg.eigvalsh(a.toarray())[:3]
    rng = np.random.default_rng(5)
    v0 = rng.standard_normal(70) + 1j * rng.standard_normal(70)
    first = varnel.solve(a, k=3, v0=v0)
    again = varnel.solve(a, k=3, v0=v0)
    np.testing.assert_array_equal(first.eigenvalues, again.eigenvalues)
    np.testing.assert_array_equal(first.eigenvectors, again.eigenvectors)
    np.testing.assert_allclose(first.eigenvalues, reference, atol=1e-11)
    seeded = varnel.solve(a, k=3, seed=12345)
    np.testing.assert_allclose(seeded.eigenvalues, reference, atol=1e-11)
    assert seeded.steps != varnel.solve(a, k=3).steps or not np.array_equal(
        seeded.eigenvectors, varnel.solve(a, k=3).eigenvectors)


def test_start_vector_is_used():
    # A start vector in one eigenspace: the recurrence ends after one step,
    # with that eigenvalue alone, exactly.
    a = np.diag([1.0, 2.0, 3.0, 4.0])
    result = varnel.solve(a, k=1, v0=[0.0, 0.0, 2.0, 0.0])
    assert result.steps == 1 and result.outcome == "converged"
    assert result.eigenvalues.tolist() == [3.0]
    np.testing.assert_array_equal(result.eigenvectors[:, 0], [0.0, 0.0, 1.0, 0.0])
