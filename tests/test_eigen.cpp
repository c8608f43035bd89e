// The engine over Eigen vectors and matrices: the vector operations keep the
// arithmetic of the uBLAS ones, and every kind of Eigen matrix (dense, sparse,
// one triangle through a self-adjoint view, a callable) gives the eigenvalues
// and eigenvectors of a dense solve.
#include <cmath>
#include <complex>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <varnel/eigen.hpp>

#include <boost/random/lagged_fibonacci.hpp>

#include "dense_reference.hpp"

namespace {

using cplx = std::complex<double>;

// About 1.1e-13 relative. It goes to the convergence control of the runs; the checks against the
// dense solve allow a wider 1e-10.
const double relative_tolerance = 500 * std::numeric_limits<double>::epsilon();
const double absolute_tolerance = varnel::epsilon_two_thirds;

// Ties each scalar type to its packed matrix type and a random matrix of that type. The primary
// template has no definition, so another scalar type fails to compile instead of picking a wrong
// generator.
template <class Scalar>
struct reference;
template <>
struct reference<double> {
    using packed = dense::real_matrix;
    static packed make(std::size_t n, unsigned seed) { return dense::random_symmetric(n, seed); }
};
template <>
struct reference<cplx> {
    using packed = dense::complex_matrix;
    static packed make(std::size_t n, unsigned seed) { return dense::random_hermitian(n, seed); }
};

// Reads every (i, j), both triangles, so the result is a full square matrix that the tests can cut
// down to one triangle themselves.
template <class Packed>
Eigen::Matrix<typename Packed::value_type, Eigen::Dynamic, Eigen::Dynamic> to_eigen(const Packed& a)
{
    const auto n = static_cast<Eigen::Index>(a.size1());
    Eigen::Matrix<typename Packed::value_type, Eigen::Dynamic, Eigen::Dynamic> m(n, n);
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index j = 0; j < n; ++j)
            m(i, j) = a(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
    return m;
}

template <class Scalar>
class EigenEngine : public ::testing::Test {};
using Scalars = ::testing::Types<double, cplx>;
TYPED_TEST_SUITE(EigenEngine, Scalars);

// Eigen's reductions sum in blocks; ours must sum in ascending order from 0
// exactly as the uBLAS forms do, or runs over the two would drift apart.
TYPED_TEST(EigenEngine, VectorOperationsHaveTheArithmeticOfUblas)
{
    using Scalar = TypeParam;
    // An odd length, so a sum taken in blocks of two, four or eight would leave a remainder and
    // round differently from a plain ascending one.
    const std::size_t n = 1001;
    boost::lagged_fibonacci607 gen;
    varnel::vectorspace<varnel::eigen_vector<Scalar>> space(static_cast<Eigen::Index>(n));
    auto x = varnel::make_vector(space);
    varnel::generate(x, gen);
    boost::numeric::ublas::vector<Scalar> u(n);
    // The same gen is passed a second time; the element checks below can hold only because the
    // first call left it where it was.
    varnel::generate(u, gen);
    ASSERT_EQ(x.size(), static_cast<Eigen::Index>(n));
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(x[static_cast<Eigen::Index>(i)], u[i]) << "element " << i;

    // Spread the magnitudes and, for complex, give the elements phases.
    auto y = x;
    boost::numeric::ublas::vector<Scalar> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto k = static_cast<Eigen::Index>(i);
        // The factor runs from 1e-8 (i = 0) to 1e8 (i = 16) and starts again at i = 17. With terms
        // so unequal, the rounding of a sum depends on its order, which the exact comparisons
        // below can then detect.
        x[k] *= std::pow(10.0, static_cast<double>(i % 17) - 8.0);
        y[k] = Scalar(1.0 / (1.0 + static_cast<double>(i))) - x[k];
        // Must be if constexpr: std::polar gives a complex number, and multiplying a double by it
        // in place would not compile for the real case.
        if constexpr (!std::is_same_v<Scalar, double>)
            y[k] *= std::polar(1.0, 0.37 * static_cast<double>(i));
        // Copied, not computed again, so both libraries start from identical bits and a difference
        // can come only from the operations under test.
        u[i] = x[k];
        v[i] = y[k];
    }
    EXPECT_EQ(varnel::inner_product(x, y), varnel::inner_product(u, v));
    EXPECT_EQ(varnel::vector_norm(x), varnel::vector_norm(u));
    EXPECT_EQ(varnel::vector_norm(y), varnel::vector_norm(v));
    // The generator passed in does not advance.
    boost::lagged_fibonacci607 fresh;
    EXPECT_EQ(gen(), fresh());
}

/// Runs the engine for the 4 lowest eigenvalues of a and checks them, and
/// their Ritz vectors, against the dense solution.
template <class Scalar, class Matrix, class Reference>
void check_against_dense(const Matrix& a, const Reference& expected,
                         const Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>& full)
{
    using Vector = varnel::eigen_vector<Scalar>;
    using Space = varnel::vectorspace<Vector>;
    // The test matrices have order 60 and the limit is 400 steps: a plain Lanczos recurrence loses
    // orthogonality and may need more steps than the matrix has rows.
    const std::uint32_t wanted = 4;
    const Space space(full.rows());
    varnel::lanczos<Matrix, Space> engine(a, space);
    boost::lagged_fibonacci607 gen;
    varnel::lanczos_iteration_nlowest<double> control(400, wanted, relative_tolerance,
                                                      absolute_tolerance);
    engine.generate_tmatrix(control, gen);
    // A fatal assertion returns from this helper only, so the calling test still goes on to its
    // next matrix kind.
    ASSERT_EQ(control.failure_code, 0) << control.failure_message;
    const auto& values = engine.eigenvalues();
    // The engine may report more values than were wanted, but fewer would make the indexing and
    // values.begin() + wanted below run past the end.
    ASSERT_GE(values.size(), wanted);
    for (std::size_t i = 0; i < wanted; ++i)
        EXPECT_NEAR(values[i], expected.values[i], 1e-10) << "eigenvalue " << i;

    std::vector<Vector> vectors;
    varnel::Info<double> info;
    // Needs the T-matrix from generate_tmatrix. The Ritz vectors are combinations of that run's
    // Lanczos vectors, which depend on the start vector, so the same gen is passed again.
    engine.eigenvectors(values.begin(), values.begin() + wanted, std::back_inserter(vectors),
                        info, gen);
    ASSERT_EQ(vectors.size(), wanted);
    const auto n = full.rows();
    for (std::size_t k = 0; k < wanted; ++k) {
        ASSERT_EQ(info.error_info(k), varnel::Info<double>::ok) << "vector " << k;
        const Vector& x = vectors[k];
        const double norm = x.norm();
        // Multiplies by full and not by a, so the residual does not rest on the matrix kind being
        // tested.
        Vector r = full * x - info.eigenvalue(k) * x;
        // The reported residual is compared with the norm for x as returned, without scaling; only
        // the next check divides by the length of x.
        EXPECT_NEAR(info.residual(k), r.norm(), 1e-12) << "vector " << k;
        EXPECT_LT(r.norm() / norm, 1e-8) << "vector " << k;
        // Complex for both scalar types, so one loop serves both. An eigenvector is fixed only up
        // to a sign or phase, so the test is on |overlap| / norm: for v = (1, 0) and x = (-2, 0)
        // that is 2 / 2 = 1. This needs simple eigenvalues, since within a repeated one the two
        // solvers could choose different vectors.
        cplx overlap(0);
        for (Eigen::Index i = 0; i < n; ++i)
            overlap += std::conj(expected.vector_element(static_cast<std::size_t>(i), k)) * x[i];
        EXPECT_NEAR(std::abs(overlap) / norm, 1.0, 1e-10) << "vector " << k;
    }
}

TYPED_TEST(EigenEngine, EveryMatrixKindGivesTheDenseEigenpairs)
{
    using Scalar = TypeParam;
    using Dense = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
    using Sparse = Eigen::SparseMatrix<Scalar>;
    using Vector = varnel::eigen_vector<Scalar>;
    const auto packed = reference<Scalar>::make(60, 11);
    const auto expected = dense::solve(packed);
    const Dense full = to_eigen(packed);
    // Zero the upper triangle so that a view reading it would go wrong.
    const Dense lower_dense = full.template triangularView<Eigen::Lower>();
    const Sparse sparse = full.sparseView();
    const Sparse lower_sparse = sparse.template triangularView<Eigen::Lower>();
    const Eigen::SparseMatrix<Scalar, Eigen::RowMajor> row_major = sparse;
    // The lambda holds a reference to full, which must outlive product. noalias() writes straight
    // into y, which is correct only while x and y are different vectors.
    const varnel::callable_matrix product(
        static_cast<std::size_t>(full.rows()),
        [&full](const Vector& x, Vector& y) { y.noalias() = full * x; });
    // The generic parameter keeps the exact type of each argument, so every call instantiates the
    // engine for that kind. The trace names the kind in any failure message.
    const auto check = [&](const char* kind, const auto& a) {
        SCOPED_TRACE(kind);
        check_against_dense(a, expected, full);
    };
    check("dense", full);
    // The view only refers to lower_dense and is a temporary, but it lives until check returns,
    // which covers the whole run.
    check("dense lower triangle", lower_dense.template selfadjointView<Eigen::Lower>());
    check("sparse", sparse);
    check("sparse row-major", row_major);
    check("sparse lower triangle", lower_sparse.template selfadjointView<Eigen::Lower>());
    check("callable", product);
}

// Column-major sparse storage sums each element of A x in the order the
// packed uBLAS product does, and the vector operations keep the uBLAS
// arithmetic (a complex vector divided part by part by a real norm), so the
// two runs are the same run.
TYPED_TEST(EigenEngine, SparseRunRepeatsTheUblasRunExactly)
{
    using Scalar = TypeParam;
    using Packed = typename reference<Scalar>::packed;
    using Sparse = Eigen::SparseMatrix<Scalar>;
    const auto packed = reference<Scalar>::make(40, 5);
    const Sparse sparse = to_eigen(packed).sparseView();
    using UblasSpace = varnel::vectorspace<boost::numeric::ublas::vector<Scalar>>;
    using EigenSpace = varnel::vectorspace<varnel::eigen_vector<Scalar>>;
    varnel::lanczos<Packed, UblasSpace> ublas_engine(packed, UblasSpace(40));
    varnel::lanczos<Sparse, EigenSpace> eigen_engine(sparse, EigenSpace(40));
    // Both engines take their start vector from this one generator. The runs can agree only if
    // neither advances it.
    boost::lagged_fibonacci607 gen;
    // A fixed 70 steps leaves no convergence test to stop the runs at different points. That is
    // more than the 40 rows, so the runs go on into the range ruled by rounding, where a
    // difference in the last bit would grow.
    varnel::fixed_lanczos_iteration<double> ublas_control(70);
    varnel::fixed_lanczos_iteration<double> eigen_control(70);
    ublas_engine.generate_tmatrix(ublas_control, gen);
    eigen_engine.generate_tmatrix(eigen_control, gen);
    EXPECT_EQ(ublas_engine.eigenvalues(), eigen_engine.eigenvalues());
    EXPECT_EQ(ublas_engine.error_bounds(), eigen_engine.error_bounds());
    EXPECT_EQ(ublas_engine.multiplicities(), eigen_engine.multiplicities());

    const auto& values = ublas_engine.eigenvalues();
    std::vector<boost::numeric::ublas::vector<Scalar>> ublas_vectors;
    std::vector<varnel::eigen_vector<Scalar>> eigen_vectors;
    varnel::Info<double> ublas_info;
    varnel::Info<double> eigen_info;
    // Both engines are given the values of the uBLAS run, which the checks above found equal to
    // the other engine's.
    ublas_engine.eigenvectors(values.begin(), values.begin() + 2, std::back_inserter(ublas_vectors),
                              ublas_info, gen);
    eigen_engine.eigenvectors(values.begin(), values.begin() + 2, std::back_inserter(eigen_vectors),
                              eigen_info, gen);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(ublas_info.ma(k), eigen_info.ma(k));
        EXPECT_EQ(ublas_info.residual(k), eigen_info.residual(k));
        for (std::size_t i = 0; i < 40; ++i)
            ASSERT_EQ(ublas_vectors[k][i], eigen_vectors[k][static_cast<Eigen::Index>(i)]);
    }
}

// The products may be asked for in place.
TEST(EigenApplyMatrix, MayWriteOverItsArgument)
{
    const Eigen::MatrixXd a = to_eigen(dense::demo_matrix());
    const Eigen::SparseMatrix<double> full = a.sparseView();
    const Eigen::SparseMatrix<double> lower = full.triangularView<Eigen::Lower>();
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(10, 1.0, 10.0);
    const Eigen::VectorXd expected = a * x;
    Eigen::VectorXd y = x;
    // A product that wrote y element by element would read entries it had already overwritten, so
    // this passes only if the result is formed apart from the argument. y is set back to x before
    // each further product.
    varnel::apply_matrix(a, y, y);
    EXPECT_EQ(y, expected);
    y = x;
    varnel::apply_matrix(lower.selfadjointView<Eigen::Lower>(), y, y);
    EXPECT_EQ(y, expected);
    const varnel::callable_matrix product(10, [&a](const Eigen::VectorXd& in, Eigen::VectorXd& out) {
        // Although the caller passes y twice, the callable must be handed two distinct vectors,
        // because its noalias() product would otherwise destroy its own input.
        EXPECT_NE(&in, &out);
        out.noalias() = a * in;
    });
    y = x;
    varnel::apply_matrix(product, y, y);
    EXPECT_EQ(y, expected);
    // The dimension is the 10 given to the constructor; a callable has no size of its own to ask
    // for.
    EXPECT_EQ(varnel::matrix_dimension(product), 10u);
}

} // namespace
