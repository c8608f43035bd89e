"""varnel: the lowest or highest eigenvalues, every eigenvalue in a window, or
the eigenvalues nearest a shift, and eigenvectors of large Hermitian matrices
by Lanczos without re-orthogonalisation.

    import varnel
    w, v = varnel.eigsh(A, k=6, which="SA")     # shaped like scipy.sparse.linalg.eigsh
    w, v = varnel.eigsh(A, interval=(1.0, 2.0)) # every eigenvalue in [1, 2]
    w, v = varnel.eigsh(A, k=6, sigma=1.5)      # the 6 nearest 1.5 (shift-invert)
    result = varnel.solve(A, k=6)               # error bounds, copies, steps, products, ...

See help(varnel.eigsh) for what k, tol and the copies mean.
"""

from ._solve import NoConvergence, Result, eigsh, solve

__all__ = ["eigsh", "solve", "Result", "NoConvergence"]
