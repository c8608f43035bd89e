"""varnel.eigsh(A, interval=(low, high)): every eigenvalue in a window,
against scipy.linalg.eigh; and the progress callback's counts."""

import numpy as np
import pytest
import scipy.linalg
import scipy.sparse as sp

import varnel
from conftest import laplacian_1d, random_hermitian


def window(values, first, last):
    """From halfway below values[first] to halfway above values[last]."""
    return (values[first - 1] + values[first]) / 2, (values[last] + values[last + 1]) / 2


def anisotropic_laplacian(m):
    """The m x m grid Laplacian with bonds -1 along x and -sqrt 2 along y:
    every eigenvalue simple."""
    one = laplacian_1d(m)
    return sp.csr_matrix(sp.kron(sp.identity(m), one) + np.sqrt(2.0) * sp.kron(one, sp.identity(m)))


@pytest.mark.parametrize("dtype", ["float64", "complex128"])
@pytest.mark.parametrize("first,last", [(20, 35), (5, 5), (40, 60)])
def test_window_against_eigh(dtype, first, last):
    a = random_hermitian(80, dtype, seed=11)
    reference_w, reference_v = scipy.linalg.eigh(a.toarray())
    low, high = window(reference_w, first, last)
    w, v, result = varnel.eigsh(a, interval=(low, high), full_output=True)
    assert result.ok and result.outcome == "converged"
    assert result.count == len(w) == last + 1 - first
    assert result.interval == (low, high) and result.k is None and result.which is None
    np.testing.assert_allclose(w, reference_w[first:last + 1], rtol=0, atol=1e-10)
    assert v.shape == (80, last + 1 - first) and v.dtype == a.dtype
    np.testing.assert_allclose(np.linalg.norm(v, axis=0), 1.0, atol=1e-12)
    assert np.linalg.norm(a @ v - v * w, axis=0).max() < 1e-8
    overlaps = np.abs(np.sum(reference_v[:, first:last + 1].conj() * v, axis=0))
    np.testing.assert_allclose(overlaps, 1.0, atol=1e-8)


def test_window_in_the_middle_of_the_closed_form_spectrum():
    m = 12
    h = np.pi / (m + 1)
    one = 2 * (1 - np.cos(h * np.arange(1, m + 1)))
    exact = np.sort((one[:, None] + np.sqrt(2.0) * one[None, :]).ravel())
    low, high = window(exact, 50, 69)
    w = varnel.eigsh(anisotropic_laplacian(m), interval=(low, high), return_eigenvectors=False)
    np.testing.assert_allclose(w, exact[50:70], rtol=0, atol=1e-10)


@pytest.mark.parametrize("where", ["gap", "above", "below"])
def test_window_without_eigenvalues(where):
    a = random_hermitian(60, "float64", seed=12)
    values = scipy.linalg.eigvalsh(a.toarray())
    gap = values[31] - values[30]
    low, high = {"gap": (values[30] + gap / 4, values[31] - gap / 4),
                 "above": (values[-1] + 1, values[-1] + 2),
                 "below": (values[0] - 2, values[0] - 1)}[where]
    w, v, result = varnel.eigsh(a, interval=(low, high), full_output=True)
    assert w.shape == (0,) and v.shape == (60, 0)
    assert result.ok and result.count == 0


def test_unfinished_window_raises_no_convergence():
    a = random_hermitian(80, "float64", seed=11)
    values = scipy.linalg.eigvalsh(a.toarray())
    with pytest.raises(varnel.NoConvergence, match=r"eigenvalues found in \[") as caught:
        varnel.eigsh(a, interval=window(values, 20, 35), maxiter=10)
    assert caught.value.result.outcome == "max_steps"
    assert not caught.value.result.ok


SMALL = np.diag([1.0, 2.0, 3.0, 4.0])


@pytest.mark.parametrize("kwargs,exception,message", [
    ({"interval": (2.0, 1.0)}, ValueError, "low must be <= high"),
    ({"interval": (np.nan, 1.0)}, ValueError, "finite"),
    ({"interval": (0.0, np.inf)}, ValueError, "finite"),
    ({"interval": (1.0,)}, TypeError, "pair"),
    ({"interval": 1.0}, TypeError, "pair"),
    ({"interval": "ab"}, TypeError, "pair"),
    ({"interval": ("a", 1.0)}, TypeError, "real numbers"),
    ({"interval": (0.0, 1.0), "k": 2}, ValueError, "not both"),
    ({"interval": (0.0, 1.0), "which": "LA"}, ValueError, "not both"),
])
def test_bad_interval(kwargs, exception, message):
    with pytest.raises(exception, match=message):
        varnel.eigsh(SMALL, **kwargs)


@pytest.mark.parametrize("interval", [None, "window"])
def test_callback_gets_converged_and_wanted(interval):
    # A long chain: many polls before the lowest values converge.
    n = 20000
    a = laplacian_1d(n)
    exact = 2 - 2 * np.cos(np.pi * np.arange(1, 9) / (n + 1))
    kwargs = {"k": 4} if interval is None else {"interval": window(exact, 1, 6)}
    seen = []

    def callback(progress):
        seen.append(dict(progress))
        if len(seen) == 4:
            raise KeyboardInterrupt  # any exception ends the solve

    with pytest.raises(KeyboardInterrupt):
        varnel.eigsh(a, maxiter=50_000, callback=callback, **kwargs)
    assert len(seen) == 4
    for progress in seen:
        assert set(progress) == {"products", "seconds", "converged", "wanted"}
        assert 0 <= progress["converged"] <= progress["wanted"]
        if interval is None:
            assert progress["wanted"] == 4
    assert seen[0]["products"] < seen[-1]["products"]
