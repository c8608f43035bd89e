// eigsh() on Eigen matrices: the vector type comes from the matrix (dense,
// sparse, a self-adjoint view of one stored triangle), real and complex,
// against dense LAPACK solves.
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include <varnel/eigen.hpp>
#include <varnel/eigsh.hpp>

#include "dense_reference.hpp"

namespace {

using cplx = std::complex<double>;

/// The dense Eigen copy of a packed reference matrix.
template <class Scalar, class Packed>
Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic> dense_copy(const Packed& a)
{
    // Scalar cannot be deduced from the argument, so callers name it; both triangles are filled
    // from the packed matrix.
    const auto n = static_cast<Eigen::Index>(a.size1());
    Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic> m(n, n);
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index j = 0; j < n; ++j)
            m(i, j) = a(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
    return m;
}

/// Values within 1e-10 of the magnitude, converged, unit vectors with small
/// residuals.
template <class Result>
void expect_lowest(const Result& r, const std::vector<double>& reference, std::size_t k)
{
    // Stops here on failure, since the loop below indexes the values, vectors and residuals of a
    // completed solve.
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(r.eigenvalues.size(), k);
    // The reference is ascending, so the largest absolute value is at one of its ends: for -3 ...
    // 2 it is 3. Scaling by it keeps an eigenvalue near zero from demanding an unreachable
    // relative accuracy.
    const double magnitude = std::max(std::fabs(reference.front()), std::fabs(reference.back()));
    for (std::size_t i = 0; i < k; ++i) {
        EXPECT_NEAR(r.eigenvalues[i], reference[i], 1e-10 * magnitude) << i;
        EXPECT_NEAR(r.eigenvectors[i].norm(), 1.0, 1e-14) << i;
        EXPECT_LT(r.residuals[i], 1e-8 * magnitude) << i;
    }
}

TEST(EigenEigsh, DenseSparseAndSelfAdjointViewsGiveTheDenseSolve)
{
    const dense::real_matrix packed = dense::random_symmetric(70, 11);
    const auto reference = dense::solve(packed).values;
    const Eigen::MatrixXd full = dense_copy<double>(packed);
    const Eigen::SparseMatrix<double> sparse = full.sparseView();
    // Holds one triangle only, so it stands for the matrix just through the self-adjoint view,
    // which supplies the mirrored elements.
    const Eigen::SparseMatrix<double> lower = sparse.triangularView<Eigen::Lower>();
    varnel::eigsh_options o;
    // expect_lowest reads eigenvectors as well as values, so they have to be requested.
    o.vectors = true;

    const auto from_dense = varnel::eigsh(full, 3, varnel::lowest, o);
    // decltype of a member access gives the member's declared type, so the const of from_dense
    // does not matter here.
    static_assert(std::is_same_v<decltype(from_dense.eigenvectors), std::vector<Eigen::VectorXd>>);
    expect_lowest(from_dense, reference, 3);
    expect_lowest(varnel::eigsh(sparse, 3, varnel::lowest, o), reference, 3);
    expect_lowest(varnel::eigsh(lower.selfadjointView<Eigen::Lower>(), 3, varnel::lowest, o),
                  reference, 3);
}

TEST(EigenEigsh, ComplexHermitian)
{
    const dense::complex_matrix packed = dense::random_hermitian(50, 12);
    // The eigenvalues of a Hermitian matrix are real, so the complex case shares the double
    // reference and the same checks.
    const auto reference = dense::solve(packed).values;
    const Eigen::MatrixXcd full = dense_copy<cplx>(packed);
    varnel::eigsh_options o;
    o.vectors = true;
    const auto r = varnel::eigsh(full, 2, varnel::lowest, o);
    // The vectors must be complex although the eigenvalues are real; a wrong deduction from the
    // matrix type fails at compile time.
    static_assert(std::is_same_v<decltype(r.eigenvectors), std::vector<Eigen::VectorXcd>>);
    expect_lowest(r, reference, 2);
}

} // namespace
