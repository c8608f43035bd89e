"""Bad input is refused before anything is computed; runs that fall short
raise NoConvergence with what did converge."""

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as sla

import varnel
from conftest import MatvecOnly, laplacian_1d, random_hermitian

SMALL = np.diag([1.0, 2.0, 3.0, 4.0])
NOT_SYMMETRIC = np.array([[1.0, 4.0], [5.0, 2.0]])
COMPLEX_NOT_HERMITIAN = np.array([[1.0, 2j], [2j, 1.0]])
IMAGINARY_DIAGONAL = np.array([[1.0 + 1e-3j, 0.0], [0.0, 1.0]])
WITH_NAN = np.array([[1.0, np.nan], [np.nan, 1.0]])
WITH_INF = sp.csr_matrix(np.array([[np.inf, 0.0], [0.0, 1.0]]))

BAD = [
    # (what, arguments, exception, message)
    ("not square", (np.ones((3, 4)),), {}, ValueError, r"square; its shape is \(3, 4\)"),
    ("not square sparse", (sp.csr_matrix(np.ones((2, 3))),), {}, ValueError, "square"),
    ("not square operator", (sla.aslinearoperator(np.ones((3, 2))),), {}, ValueError, "square"),
    ("vector", (np.ones(3),), {}, ValueError, "1 dimensions"),
    ("empty", (np.zeros((0, 0)),), {}, ValueError, "empty"),
    ("not symmetric", (NOT_SYMMETRIC,), {"k": 1}, ValueError,
     r"not Hermitian: A\[0, 1\] = 4.0 but A\[1, 0\] = 5.0"),
    ("not symmetric sparse", (sp.coo_matrix(NOT_SYMMETRIC),), {"k": 1}, ValueError,
     "not Hermitian"),
    ("complex symmetric", (COMPLEX_NOT_HERMITIAN,), {"k": 1}, ValueError, "not Hermitian"),
    ("complex diagonal", (sp.csr_matrix(IMAGINARY_DIAGONAL),), {"k": 1}, ValueError,
     "not Hermitian"),
    ("NaN", (WITH_NAN,), {"k": 1}, ValueError, "NaN or infinite"),
    ("inf", (WITH_INF,), {"k": 1}, ValueError, "NaN or infinite"),
    ("strings", (np.array([["a", "b"], ["b", "a"]]),), {"k": 1}, TypeError, "dtype <U1"),
    ("objects", (np.array([[1, None], [None, 1]], dtype=object),), {"k": 1}, TypeError,
     "dtype object"),
    ("not a matrix", ("matrix",), {}, TypeError, "not str"),
    ("k zero", (SMALL,), {"k": 0}, ValueError, "k = 0 is out of range: .* between 1 and 4"),
    ("k too large", (SMALL,), {"k": 5}, ValueError, "k = 5 is out of range"),
    ("k float", (SMALL,), {"k": 2.0}, TypeError, "k must be an integer"),
    ("k bool", (SMALL,), {"k": True}, TypeError, "k must be an integer"),
    ("which LM", (SMALL,), {"k": 1, "which": "LM"}, ValueError, "'LM' is not supported"),
    ("which lower case", (SMALL,), {"k": 1, "which": "sa"}, ValueError, "not supported"),
    ("which not str", (SMALL,), {"k": 1, "which": 1}, TypeError, "which must be"),
    ("tol negative", (SMALL,), {"k": 1, "tol": -1e-3}, ValueError, "tol"),
    ("tol NaN", (SMALL,), {"k": 1, "tol": float("nan")}, ValueError, "tol"),
    ("tol str", (SMALL,), {"k": 1, "tol": "1e-3"}, TypeError, "tol must be a real number"),
    ("maxiter zero", (SMALL,), {"k": 1, "maxiter": 0}, ValueError, "maxiter"),
    ("maxiter float", (SMALL,), {"k": 1, "maxiter": 10.5}, TypeError, "maxiter"),
    ("v0 shape", (SMALL,), {"k": 1, "v0": np.ones(3)}, ValueError, r"v0 has shape \(3,\)"),
    ("v0 zero", (SMALL,), {"k": 1, "v0": np.zeros(4)}, ValueError, "v0 is zero"),
    ("v0 NaN", (SMALL,), {"k": 1, "v0": [1, np.nan, 0, 0]}, ValueError, "NaN"),
    ("v0 complex", (SMALL,), {"k": 1, "v0": np.ones(4) * 1j}, TypeError, "v0 is complex"),
    ("v0 and seed", (SMALL,), {"k": 1, "v0": np.ones(4), "seed": 1}, ValueError, "not both"),
    ("seed negative", (SMALL,), {"k": 1, "seed": -1}, ValueError, "seed"),
    ("seed too large", (SMALL,), {"k": 1, "seed": 2**32}, ValueError, "seed"),
    ("callback", (SMALL,), {"k": 1, "callback": 3}, TypeError, "callback must be callable"),
]


@pytest.mark.parametrize("function", [varnel.eigsh, varnel.solve])
@pytest.mark.parametrize("what,args,kwargs,exception,message", BAD, ids=[b[0] for b in BAD])
def test_bad_input(function, what, args, kwargs, exception, message):
    with pytest.raises(exception, match=message):
        function(*args, **kwargs)


@pytest.mark.parametrize("kwargs", [{"k": 0}, {"k": 2, "which": "LM"}, {"k": 2, "v0": [1.0]},
                                    {"k": 2, "tol": -1}])
def test_nothing_is_computed_for_bad_arguments(kwargs):
    operator = MatvecOnly(random_hermitian(20, "float64", seed=1))
    with pytest.raises((ValueError, TypeError)):
        varnel.eigsh(operator, **kwargs)
    assert operator.calls == 0


@pytest.mark.parametrize("returned,exception,message", [
    (lambda n: np.ones(n + 1), ValueError, r"shape \(21,\); expected \(20,\)"),
    (lambda n: np.full(n, np.nan), ValueError, "NaN or infinite"),
    (lambda n: np.ones(n) * 1j, TypeError, "complex values for a real operator"),
    (lambda n: np.array(["x"] * n), TypeError, "dtype <U1"),
])
def test_bad_products(returned, exception, message):
    class Bad:
        shape = (20, 20)

        def matvec(self, x):
            return returned(20)

    with pytest.raises(exception, match=message):
        varnel.eigsh(Bad(), k=2)


def test_products_as_columns_and_lists_are_accepted():
    a = random_hermitian(30, "float64", seed=2)

    class Column:
        shape = a.shape

        def matvec(self, x):
            return list(a @ x)  # no dtype: taken as float64

    w = varnel.eigsh(Column(), k=2, return_eigenvectors=False)
    np.testing.assert_allclose(w, np.linalg.eigvalsh(a.toarray())[:2], atol=1e-11)


def test_step_limit_raises_with_the_converged_part():
    a = laplacian_1d(2000)
    with pytest.raises(varnel.NoConvergence) as caught:
        varnel.eigsh(a, k=4, maxiter=300)
    error = caught.value
    assert isinstance(error, sla.ArpackNoConvergence)
    result = error.result
    assert result.outcome == "max_steps" and result.steps == 300
    assert "maximum number of iterations exceeded" in str(error)
    assert not result.converged.all()
    # The converged part: values within tolerance that have a vector.
    keep = result.converged & np.array([o == "ok" for o in result.vector_outcomes])
    np.testing.assert_array_equal(error.eigenvalues, result.eigenvalues[keep])
    assert error.eigenvectors.shape == (2000, int(keep.sum()))
    if keep.any():
        residuals = np.linalg.norm(a @ error.eigenvectors - error.eigenvectors * error.eigenvalues,
                                   axis=0)
        assert residuals.max() < 1e-8


def test_too_few_distinct_eigenvalues_raises_with_those_found():
    # A start vector that A maps onto itself: the Krylov space is exhausted
    # after one step, holding one eigenvalue.
    with pytest.raises(varnel.NoConvergence) as caught:
        varnel.eigsh(sp.csr_matrix(SMALL), k=2, v0=[1.0, 0.0, 0.0, 0.0])
    error = caught.value
    assert error.result.outcome == "exhausted" and error.result.steps == 1
    assert "exhausted" in str(error)
    assert error.eigenvalues.tolist() == [1.0]
    np.testing.assert_array_equal(error.eigenvectors, [[1.0], [0.0], [0.0], [0.0]])
    # The identity: one distinct eigenvalue in any Krylov space (in rounding,
    # the recurrence may go on with tiny residuals up to the step limit).
    result = varnel.solve(sp.identity(50), k=2)  # solve reports, never raises
    assert not result.ok and result.outcome in ("exhausted", "max_steps")
    np.testing.assert_allclose(result.eigenvalues, [1.0], atol=1e-14)


def test_values_only_no_convergence_has_no_vectors():
    with pytest.raises(varnel.NoConvergence) as caught:
        varnel.eigsh(laplacian_1d(2000), k=4, maxiter=200, return_eigenvectors=False)
    assert caught.value.eigenvectors is None
