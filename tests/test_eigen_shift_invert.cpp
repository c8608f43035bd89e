// Interior eigenvalues by shift-invert, the generalized problem A x = lambda
// B x and inertia counts, against dense LAPACK (dsyev/zheev, dsygv/zhegv)
// and closed-form spectra.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <varnel/b_inner_product.hpp>
#include <varnel/generalized.hpp>

#include <Eigen/Dense>
#include <boost/random/lagged_fibonacci.hpp>

#include "dense_reference.hpp"
#include "generalized_reference.hpp"

namespace {

using cplx = std::complex<double>;
template <class Scalar>
using sparse = Eigen::SparseMatrix<Scalar>;
template <class Scalar>
using dense_matrix = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
template <class Scalar>
using space_of = varnel::vectorspace<varnel::eigen_vector<Scalar>>;
using start = varnel::centred_generator<boost::lagged_fibonacci607>;

const double pi = 3.141592653589793;
const double relative_tolerance = 1e-12;
const double absolute_tolerance = 1e-12;
const std::uint32_t max_steps = 5000;

/// K = (1/h) tridiag(-1, 2, -1), M = (h/6) tridiag(1, 4, 1) on n interior
/// nodes, h = 1/(n+1): the linear finite elements of -u'' = lambda u.
struct fe_pair {
    sparse<double> k, m;
    double h;
    explicit fe_pair(int n) : k(n, n), m(n, n), h(1.0 / (n + 1))
    {
        std::vector<Eigen::Triplet<double>> kt, mt;
        for (int i = 0; i < n; ++i) {
            kt.emplace_back(i, i, 2.0 / h);
            mt.emplace_back(i, i, 4.0 * h / 6.0);
            if (i + 1 < n)
                for (auto [r, c] : {std::pair{i, i + 1}, std::pair{i + 1, i}}) {
                    kt.emplace_back(r, c, -1.0 / h);
                    mt.emplace_back(r, c, h / 6.0);
                }
        }
        k.setFromTriplets(kt.begin(), kt.end());
        m.setFromTriplets(mt.begin(), mt.end());
    }
    /// (6/h^2)(1 - cos k pi h)/(2 + cos k pi h), k = 1..n.
    double eigenvalue(int index) const
    {
        const double c = std::cos(index * pi * h);
        return 6.0 / (h * h) * (1.0 - c) / (2.0 + c);
    }
    /// Every eigenvalue, ascending.
    std::vector<double> spectrum() const
    {
        std::vector<double> values;
        for (int index = 1; index <= k.rows(); ++index)
            values.push_back(eigenvalue(index));
        return values;
    }
};

/// The five-point Laplacian with Dirichlet boundaries on an nx x ny grid, and
/// its spectrum 4 - 2 cos(i pi / (nx+1)) - 2 cos(j pi / (ny+1)), ascending.
sparse<double> laplacian_2d(int nx, int ny, std::vector<double>& spectrum)
{
    std::vector<Eigen::Triplet<double>> t;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            const int i = x + nx * y;
            t.emplace_back(i, i, 4.0);
            if (x > 0)
                t.emplace_back(i, i - 1, -1.0);
            if (x + 1 < nx)
                t.emplace_back(i, i + 1, -1.0);
            if (y > 0)
                t.emplace_back(i, i - nx, -1.0);
            if (y + 1 < ny)
                t.emplace_back(i, i + nx, -1.0);
        }
    sparse<double> a(nx * ny, nx * ny);
    a.setFromTriplets(t.begin(), t.end());
    spectrum.clear();
    for (int i = 1; i <= nx; ++i)
        for (int j = 1; j <= ny; ++j)
            spectrum.push_back(4.0 - 2.0 * std::cos(i * pi / (nx + 1))
                               - 2.0 * std::cos(j * pi / (ny + 1)));
    std::sort(spectrum.begin(), spectrum.end());
    return a;
}

/// The tridiagonal 1-D Laplacian tridiag(-1, 2, -1) of size n.
sparse<double> laplacian_1d(int n)
{
    std::vector<Eigen::Triplet<double>> t;
    for (int i = 0; i < n; ++i) {
        t.emplace_back(i, i, 2.0);
        if (i + 1 < n) {
            t.emplace_back(i, i + 1, -1.0);
            t.emplace_back(i + 1, i, -1.0);
        }
    }
    sparse<double> a(n, n);
    a.setFromTriplets(t.begin(), t.end());
    return a;
}

/// The count values of a sorted spectrum nearest sigma, ascending.
std::vector<double> nearest_of(std::vector<double> spectrum, double sigma, std::size_t count)
{
    std::sort(spectrum.begin(), spectrum.end(), [sigma](double a, double b) {
        return std::fabs(a - sigma) < std::fabs(b - sigma);
    });
    spectrum.resize(count);
    std::sort(spectrum.begin(), spectrum.end());
    return spectrum;
}

std::size_t count_of_below(const std::vector<double>& spectrum, double sigma)
{
    return static_cast<std::size_t>(std::count_if(spectrum.begin(), spectrum.end(),
                                                  [sigma](double v) { return v < sigma; }));
}

/// A shift-invert run to convergence on the fast analysis; the engine is
/// kept for eigenvectors().  The Lanczos vectors are kept within
/// basis_budget bytes (0: none kept, the vectors come from a second run).
template <class Operator, class Scalar, class Space = space_of<Scalar>>
struct nearest_run {
    varnel::lanczos<Operator, Space, varnel::fast_tmatrix<Space>> engine;
    varnel::shift_invert_iteration<double> control;
    varnel::nearest_spectrum result;

    nearest_run(const Operator& op, const Space& space, double sigma, std::uint32_t count,
                std::size_t basis_budget = 0)
        : engine(op, space),
          control(max_steps, count, sigma, relative_tolerance, absolute_tolerance)
    {
        engine.keep_lanczos_vectors(basis_budget);
        engine.generate_tmatrix(control, start());
        result = control.nearest(engine);
    }

    nearest_run(const Operator& op, Eigen::Index n, double sigma, std::uint32_t count)
        : nearest_run(op, Space(n), sigma, count)
    {
    }

    /// The report of the last vectors().
    varnel::Info<double> info;

    /// Ritz vectors of the operator, normalised; with operator_residuals
    /// off, the engine forms no residual of its own.
    std::vector<typename Space::vector_type> vectors(bool operator_residuals = true)
    {
        std::vector<typename Space::vector_type> out;
        const auto& theta = result.operator_eigenvalues;
        varnel::set_vector_tolerance(engine, result);
        engine.eigenvectors(theta.begin(), theta.end(), std::back_inserter(out), info, start(),
                            varnel::ritz_options{static_cast<int>(2 * engine.tmatrix_size()),
                                                 true, operator_residuals});
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(info.error_info(i), varnel::Info<double>::ok) << "vector " << i;
            varnel::divide_by(out[i], varnel::vector_norm(out[i]));
        }
        return out;
    }
};

/// Each value within tolerance of the reference and of its own error bound.
void expect_values(const varnel::nearest_spectrum& got, const std::vector<double>& expected,
                   double tolerance)
{
    ASSERT_EQ(got.eigenvalues.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const double error = std::fabs(got.eigenvalues[i] - expected[i]);
        EXPECT_LE(error, tolerance * std::max(1.0, std::fabs(expected[i])))
            << "value " << i << ": " << got.eigenvalues[i] << " against " << expected[i];
        // The mapped bound holds, up to the rounding of the solves.
        EXPECT_LE(error, got.error_bounds[i] + 1e-12 * std::max(1.0, std::fabs(expected[i])))
            << "value " << i;
    }
}

template <class Packed>
sparse<typename Packed::value_type> to_sparse(const Packed& a)
{
    const auto n = static_cast<Eigen::Index>(a.size1());
    dense_matrix<typename Packed::value_type> m(n, n);
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index j = 0; j < n; ++j)
            m(i, j) = a(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
    return m.sparseView();
}

template <class Scalar>
struct random_matrix;
template <>
struct random_matrix<double> {
    static dense::real_matrix make(std::size_t n, unsigned seed)
    {
        return dense::random_symmetric(n, seed);
    }
};
template <>
struct random_matrix<cplx> {
    static dense::complex_matrix make(std::size_t n, unsigned seed)
    {
        return dense::random_hermitian(n, seed);
    }
};

/// A positive definite B: a random Hermitian matrix scaled by 0.1 with
/// 1 + 0.15 n added to its diagonal (diagonally dominant).
template <class Scalar>
sparse<Scalar> positive_definite(std::size_t n, unsigned seed)
{
    sparse<Scalar> b = to_sparse(random_matrix<Scalar>::make(n, seed));
    b *= Scalar(0.1);
    for (Eigen::Index i = 0; i < b.rows(); ++i)
        b.coeffRef(i, i) += Scalar(1.0 + 0.15 * static_cast<double>(n));
    return b;
}

template <class Scalar>
std::vector<Scalar> column_major(const sparse<Scalar>& a)
{
    const dense_matrix<Scalar> d(a);
    return std::vector<Scalar>(d.data(), d.data() + d.size());
}

/// A random Hermitian A (70 x 70) and positive definite B, full and lower
/// triangles, and the eigenvalues of A x = lambda B x from dsygv/zhegv.
template <class Scalar>
struct random_pair {
    static constexpr std::size_t n = 70;
    sparse<Scalar> a = to_sparse(random_matrix<Scalar>::make(n, 3));
    sparse<Scalar> b = positive_definite<Scalar>(n, 4);
    std::vector<double> reference
        = dense::generalized_eigenvalues(column_major(a), column_major(b), static_cast<int>(n));
    sparse<Scalar> a_lower = a.template triangularView<Eigen::Lower>();
    sparse<Scalar> b_lower = b.template triangularView<Eigen::Lower>();
};

template <class Scalar>
class ShiftInvert : public ::testing::Test {};
using Scalars = ::testing::Types<double, cplx>;
TYPED_TEST_SUITE(ShiftInvert, Scalars);

TEST(ShiftInvertBounds, MapBackThroughTheInverse)
{
    EXPECT_DOUBLE_EQ(varnel::shifted_eigenvalue(1.0, 4.0), 1.25);
    EXPECT_DOUBLE_EQ(varnel::shifted_eigenvalue(1.0, -0.5), -1.0);
    EXPECT_EQ(varnel::shifted_error_bound(4.0, 0.0), 0.0);
    // b / (|theta| (|theta| - b)): theta in [3.5, 4.5] gives 1/theta within
    // 1/3.5 - 1/4 of 1/4.
    EXPECT_DOUBLE_EQ(varnel::shifted_error_bound(-4.0, 0.5), 1.0 / 3.5 - 0.25);
    EXPECT_EQ(varnel::shifted_error_bound(2.0, 2.0), std::numeric_limits<double>::infinity());
}

// A caller's own factorisation (a dense pivoted LU of the indefinite A -
// sigma I) behind the generic operator: values on both sides of sigma, and
// their eigenvectors.
TYPED_TEST(ShiftInvert, CallerFactorisationMatchesDenseSolve)
{
    using Scalar = TypeParam;
    using Vector = varnel::eigen_vector<Scalar>;
    const std::size_t n = 120;
    const auto packed = random_matrix<Scalar>::make(n, 18);
    const std::vector<double> reference = dense::solve(packed).values;
    const double sigma = 0.5 * (reference[60] + reference[61]) + 1e-3;
    const sparse<Scalar> a = to_sparse(packed);
    dense_matrix<Scalar> shifted = dense_matrix<Scalar>(a);
    shifted.diagonal().array() -= Scalar(sigma);
    const Eigen::PartialPivLU<dense_matrix<Scalar>> lu(shifted);
    const varnel::shift_invert op(n, sigma, [&lu](const Vector& x, Vector& y) { y = lu.solve(x); });
    EXPECT_EQ(op.shift(), sigma);

    nearest_run<decltype(op), Scalar> run(op, static_cast<Eigen::Index>(n), sigma, 6);
    EXPECT_EQ(run.control.failure_code, 0);
    expect_values(run.result, nearest_of(reference, sigma, 6), 1e-10);
    EXPECT_LT(run.result.eigenvalues.front(), sigma);
    EXPECT_GT(run.result.eigenvalues.back(), sigma);

    const auto vectors = run.vectors();
    ASSERT_EQ(vectors.size(), 6u);
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const Vector r = a * vectors[i] - Scalar(run.result.eigenvalues[i]) * vectors[i];
        EXPECT_LT(varnel::vector_norm(r), 1e-9) << "vector " << i;
    }
}

// LDL^T without pivoting solved the indefinite A - 3.001 I of the 200 x 150
// Laplacian only to a backward error of 2.3e-11, above a floor of 500
// epsilon ||A||, which the bounds could then never reach: the run went to its
// step limit though its values were right to 1e-14.  Such solves are refined
// once, and the run converges with bounds that hold.
TEST(ShiftInvertSparse, IndefiniteShiftSolvesAreRefinedToReachRounding)
{
    std::vector<double> spectrum;
    const sparse<double> a = laplacian_2d(200, 150, spectrum);
    const double sigma = 3.001;
    const double relative = 500 * std::numeric_limits<double>::epsilon();
    const double floor = relative * 8; // the largest row sum of |A|
    const varnel::sparse_shift_invert<double> op(a, sigma);
    EXPECT_TRUE(op.refined());
    using Space = space_of<double>;
    varnel::lanczos<decltype(op), Space, varnel::fast_tmatrix<Space>> engine(op, Space(a.rows()));
    varnel::shift_invert_iteration<double> control(300, 6, sigma, relative, floor);
    engine.generate_tmatrix(control, start());
    EXPECT_EQ(control.failure_code, 0) << control.failure_message;
    EXPECT_LT(op.largest_backward_error(), 1e-14);
    const varnel::nearest_spectrum near = control.nearest(engine);
    const std::vector<double> expected = nearest_of(spectrum, sigma, 6);
    ASSERT_EQ(near.eigenvalues.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const double error = std::fabs(near.eigenvalues[i] - expected[i]);
        EXPECT_LE(error, near.error_bounds[i] + 16 * std::numeric_limits<double>::epsilon())
            << "value " << i;
        EXPECT_LE(near.error_bounds[i], std::max(relative * std::fabs(expected[i]), floor))
            << "value " << i;
    }
}

// Interior values of the 2-D Laplacian around 3 from the closed form.  A - 3I
// meets an exact zero pivot without pivoting (1 - (-1)(-1)/1), so sigma = 3
// runs on the LU fallback; beside it LDL^T serves and gives the inertia.
TEST(ShiftInvertSparse, LaplacianNearThreeFromClosedForm)
{
    std::vector<double> spectrum;
    const sparse<double> a = laplacian_2d(30, 23, spectrum);
    for (const double sigma : {3.0, 3.001}) {
        SCOPED_TRACE("sigma " + std::to_string(sigma));
        const varnel::sparse_shift_invert<double> op(a, sigma);
        EXPECT_EQ(op.has_inertia(), sigma != 3.0);
        EXPECT_LT(op.backward_error(), 1e-13);
        nearest_run<decltype(op), double> run(op, a.rows(), sigma, 6);
        EXPECT_EQ(run.control.failure_code, 0);
        expect_values(run.result, nearest_of(spectrum, sigma, 6), 1e-10);
        if (op.has_inertia()) {
            EXPECT_EQ(op.count_below(), count_of_below(spectrum, sigma));
            // The solve is Eigen's LDL^T solve to the last bit, in place too.
            sparse<double> identity(a.rows(), a.cols());
            identity.setIdentity();
            const sparse<double> shifted = sparse<double>(a - sigma * identity)
                                               .triangularView<Eigen::Lower>();
            const Eigen::SimplicialLDLT<sparse<double>, Eigen::Lower> eigen_ldlt(shifted);
            Eigen::VectorXd x(a.rows());
            auto gen = start();
            varnel::generate(x, gen);
            const Eigen::VectorXd expected = eigen_ldlt.solve(x);
            Eigen::VectorXd y;
            op.solve(x, y);
            if (!op.refined()) {
                EXPECT_TRUE(y == expected);
                op.solve(x, x);
                EXPECT_TRUE(x == expected);
            } else {
                // One step of refinement: no further from x than Eigen's
                // solve, by the residual.
                const sparse<double> full = a - sigma * identity;
                EXPECT_LE((full * y - x).norm(), (full * expected - x).norm());
                EXPECT_LE((y - expected).norm(), 1e-8 * expected.norm());
            }
        } else {
            EXPECT_THROW(op.count_below(), std::logic_error);
        }
    }
    EXPECT_EQ(varnel::count_between(a, 2.5, 3.5),
              count_of_below(spectrum, 3.5) - count_of_below(spectrum, 2.5));
    EXPECT_THROW(varnel::count_between(a, 3.5, 2.5), std::invalid_argument);
}

// A zero on the whole diagonal (tridiag(-1, 0, -1) = A - 2I of the 1-D
// Laplacian, n even, 2 not an eigenvalue) breaks LDL^T at its first pivot;
// the LU fallback still gives the values nearest 2.
TEST(ShiftInvertSparse, ZeroDiagonalRunsOnLu)
{
    const int n = 40;
    const sparse<double> a = laplacian_1d(n);
    std::vector<double> spectrum;
    for (int k = 1; k <= n; ++k)
        spectrum.push_back(2.0 - 2.0 * std::cos(k * pi / (n + 1)));
    const varnel::sparse_shift_invert<double> op(a, 2.0);
    EXPECT_FALSE(op.has_inertia());
    nearest_run<decltype(op), double> run(op, n, 2.0, 4);
    expect_values(run.result, nearest_of(spectrum, 2.0, 4), 1e-10);
    EXPECT_THROW(varnel::count_below(a, 2.0), std::logic_error);
}

// A shift 1e-6 from an eigenvalue makes the operator's eigenvalues reach
// 1e6: its Ritz vectors are accepted on the operator's scale, not on an
// absolute 3.7e-11 that would ask 1e-17 of them relative.
TEST(ShiftInvertSparse, VectorsNextToTheShiftOnTheOperatorsScale)
{
    const int n = 300;
    const sparse<double> a = laplacian_1d(n);
    std::vector<double> spectrum;
    for (int k = 1; k <= n; ++k)
        spectrum.push_back(2.0 - 2.0 * std::cos(k * pi / (n + 1)));
    const double sigma = spectrum[99] + 1e-6;
    const varnel::sparse_shift_invert<double> op(a, sigma);
    nearest_run<decltype(op), double> run(op, n, sigma, 3);
    expect_values(run.result, nearest_of(spectrum, sigma, 3), 1e-10);
    // The estimates reach 2.2e-13 |theta| at best (|theta| = 1e6 next to
    // the shift), which bounds the others' residuals by 4 * 2.2e-7 / 100.
    const auto vectors = run.vectors();
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const Eigen::VectorXd r = a * vectors[i] - run.result.eigenvalues[i] * vectors[i];
        EXPECT_LT(r.norm(), 1e-8) << "vector " << i;
    }
}

// sigma exactly on an eigenvalue: A - sigma I is singular, and saying so is
// the outcome (not a NaN, not a crash).
TEST(ShiftInvertSparse, ShiftOnAnEigenvalueIsAClearError)
{
    sparse<double> diagonal(20, 20);
    for (int i = 0; i < 20; ++i)
        diagonal.insert(i, i) = i + 1;
    // 2 is the middle eigenvalue of the 1-D Laplacian of odd size; 3 is one
    // of the 20 x 15 Laplacian (i = 10, j = 8), met only within rounding.
    std::vector<double> spectrum;
    const auto grid = laplacian_2d(20, 15, spectrum);
    for (const auto& [a, sigma] : {std::pair{laplacian_1d(9), 2.0}, std::pair{diagonal, 7.0},
                                   std::pair{grid, 3.0}}) {
        try {
            const varnel::sparse_shift_invert<double> op(a, sigma);
            ADD_FAILURE() << "no error for sigma " << sigma;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("singular"), std::string::npos) << e.what();
        }
        EXPECT_THROW(varnel::count_below(a, sigma), std::runtime_error);
    }
}

// Inertia of indefinite matrices against the dense spectrum, at shifts
// throughout it.
TYPED_TEST(ShiftInvert, InertiaCountsMatchDenseSolve)
{
    using Scalar = TypeParam;
    const std::size_t n = 90;
    const auto packed = random_matrix<Scalar>::make(n, 7);
    const std::vector<double> reference = dense::solve(packed).values;
    const sparse<Scalar> a = to_sparse(packed);
    for (const double sigma : {-20.0, reference[0] - 1e-3, -3.3, 0.01, 2.5, reference[89] + 1e-3}) {
        std::size_t below = 0;
        ASSERT_NO_THROW(below = varnel::count_below(a, sigma)) << "sigma " << sigma;
        EXPECT_EQ(below, count_of_below(reference, sigma)) << "sigma " << sigma;
    }
}

// K x = lambda M x of the linear finite elements: the lowest values through
// the Cholesky factor of M, interior ones by generalized shift-invert, the
// count below a shift by the inertia of K - sigma M; M-orthonormal vectors.
TEST(Generalized, FiniteElementPairFromClosedForm)
{
    const int n = 60;
    const fe_pair fe(n);
    const std::vector<double> spectrum = fe.spectrum();
    const varnel::cholesky_factor<double> m_factor(fe.m);

    using Space = space_of<double>;
    const varnel::generalized_operator<double> c(fe.k, m_factor);
    varnel::lanczos<decltype(c), Space, varnel::fast_tmatrix<Space>> engine(c, Space(n));
    varnel::fast_iteration_nlowest<double> control(max_steps, 4, relative_tolerance,
                                                   absolute_tolerance);
    engine.generate_tmatrix(control, start());
    const auto low = engine.lowest(4);
    ASSERT_EQ(low.eigenvalues.size(), 4u);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(low.eigenvalues[k], spectrum[k], 1e-9 * spectrum[k]) << "k " << k + 1;

    const double sigma = 0.5 * (spectrum[29] + spectrum[30]);
    const varnel::generalized_shift_invert<double> op(fe.k, fe.m, m_factor, sigma);
    EXPECT_EQ(op.shift(), sigma);
    nearest_run<decltype(op), double> run(op, n, sigma, 5);
    expect_values(run.result, nearest_of(spectrum, sigma, 5), 1e-10);
    EXPECT_EQ(op.factorisation().count_below(), 30u);
    EXPECT_EQ(varnel::count_between(fe.k, fe.m, spectrum[9] - 1.0, spectrum[19] + 1.0), 11u);

    // x = P^T L^-H y: K x = lambda M x and x^T M x = delta.
    std::vector<Eigen::VectorXd> x;
    for (const auto& y : run.vectors())
        x.push_back(m_factor.eigenvector(y));
    for (std::size_t i = 0; i < x.size(); ++i) {
        const Eigen::VectorXd r = fe.k * x[i] - run.result.eigenvalues[i] * (fe.m * x[i]);
        EXPECT_LT(r.norm(), 1e-8 * run.result.eigenvalues[i]) << "vector " << i;
        for (std::size_t j = 0; j <= i; ++j)
            // A Ritz vector is accepted with an error estimate of 3.7e-11 on
            // theta; over gaps of 1e-4 in theta that leaves up to 4e-7.
            EXPECT_NEAR(x[j].dot(fe.m * x[i]), i == j ? 1.0 : 0.0, 1e-7) << i << ", " << j;
    }
}

// Random Hermitian pairs against dsygv and zhegv, one triangle stored.
TYPED_TEST(ShiftInvert, GeneralizedMatchesDsygvZhegv)
{
    using Scalar = TypeParam;
    const random_pair<Scalar> pair;
    const std::size_t n = pair.n;
    const sparse<Scalar>&a = pair.a, &b = pair.b, &a_lower = pair.a_lower, &b_lower = pair.b_lower;
    const std::vector<double>& reference = pair.reference;
    const varnel::cholesky_factor<Scalar> factor(b_lower);

    using Space = space_of<Scalar>;
    const varnel::generalized_operator<Scalar> c(a_lower, factor);
    varnel::lanczos<decltype(c), Space, varnel::fast_tmatrix<Space>> engine(
        c, Space(static_cast<Eigen::Index>(n)));
    varnel::fast_iteration_nhighest<double> control(max_steps, 3, relative_tolerance,
                                                    absolute_tolerance);
    engine.generate_tmatrix(control, start());
    const auto high = engine.highest(3);
    ASSERT_EQ(high.eigenvalues.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(high.eigenvalues[k], reference[n - 3 + k], 1e-11) << "k " << k;

    const double sigma = 0.5 * (reference[40] + reference[41]);
    const varnel::generalized_shift_invert<Scalar> op(a_lower, b_lower, factor, sigma);
    // The operator, with its permutations composed, is L^H P (A - sigma B)^-1
    // P^T L to the last bit, also applied in place.
    {
        varnel::eigen_vector<Scalar> x(static_cast<Eigen::Index>(n));
        auto gen = start();
        varnel::generate(x, gen);
        varnel::eigen_vector<Scalar> step = factor.lower_product(x);
        op.factorisation().solve(step, step);
        const varnel::eigen_vector<Scalar> expected = factor.upper_product(step);
        varnel::eigen_vector<Scalar> y;
        varnel::apply_matrix(op, x, y);
        EXPECT_TRUE(y == expected);
        varnel::apply_matrix(op, x, x);
        EXPECT_TRUE(x == expected);
    }
    nearest_run<decltype(op), Scalar> run(op, static_cast<Eigen::Index>(n), sigma, 4);
    expect_values(run.result, nearest_of(reference, sigma, 4), 1e-10);
    EXPECT_EQ(op.factorisation().count_below(), 41u);
    const auto vectors = run.vectors();
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const varnel::eigen_vector<Scalar> x = factor.eigenvector(vectors[i]);
        const varnel::eigen_vector<Scalar> r = a * x - Scalar(run.result.eigenvalues[i]) * (b * x);
        EXPECT_LT(r.norm(), 1e-9) << "vector " << i;
        EXPECT_NEAR(std::abs(x.dot(b * x)), 1.0, 1e-10) << "vector " << i;
    }
}

// Shift-invert in the B-inner product against dsygv and zhegv: the
// operator to the last bit (in place too), the nearest values, the inertia,
// and B-orthonormal eigenvectors, the same bits from the kept basis as from
// the second run.
TYPED_TEST(ShiftInvert, BInnerProductMatchesDsygvZhegv)
{
    using Scalar = TypeParam;
    using Vector = varnel::b_vector<Scalar>;
    const random_pair<Scalar> pair;
    const sparse<Scalar>&a = pair.a, &b = pair.b, &a_lower = pair.a_lower, &b_lower = pair.b_lower;
    const std::vector<double>& reference = pair.reference;
    const double sigma = 0.5 * (reference[40] + reference[41]);
    const varnel::b_shift_invert<Scalar> op(a_lower, b_lower, sigma);
    const varnel::b_space<Scalar> space(b_lower);
    EXPECT_EQ(op.factorisation().count_below(), 41u);
    {
        Vector x = make_vector(space);
        auto gen = start();
        varnel::generate(x, gen);
        varnel::eigen_vector<Scalar> expected
            = b_lower.template selfadjointView<Eigen::Lower>() * x.coordinates();
        op.factorisation().solve(expected, expected);
        Vector y = make_vector(space);
        varnel::apply_matrix(op, x, y);
        EXPECT_TRUE(y.coordinates() == expected);
        EXPECT_FALSE(y.product_known());
        // With B x known (as the engine's vectors after a step) and in place.
        x.form_product();
        varnel::apply_matrix(op, x, x);
        EXPECT_TRUE(x.coordinates() == expected);
        EXPECT_FALSE(x.product_known());
        // The B-inner product and norm, known products or not.
        y.form_product();
        const Scalar by_hand = x.coordinates().dot(b * y.coordinates());
        EXPECT_LT(std::abs(inner_product(x, y) - by_hand), 1e-12 * std::abs(by_hand));
        EXPECT_LT(std::abs(inner_product(y, x) - std::conj(by_hand)), 1e-12 * std::abs(by_hand));
        EXPECT_NEAR(vector_norm(x), std::sqrt(std::abs(x.coordinates().dot(b * x.coordinates()))),
                    1e-12 * vector_norm(x));
        // A step's vector work: w gets B w, the oldest vector u loses B u.
        Vector w = y;
        varnel::eigen_vector<Scalar> expected_w = y.coordinates();
        expected_w -= 0.5 * x.coordinates();
        expected_w -= 0.25 * y.coordinates();
        const double norm = subtract_both_and_norm(w, 0.5, x, 0.25, y);
        EXPECT_TRUE(w.coordinates() == expected_w);
        EXPECT_TRUE(w.product_known());
        EXPECT_FALSE(y.product_known());
        EXPECT_NEAR(norm, std::sqrt(std::abs(w.coordinates().dot(b * w.coordinates()))),
                    1e-12 * norm);
    }
    std::vector<std::vector<Vector>> runs;
    const std::vector<double> nearest = nearest_of(reference, sigma, 4);
    // No basis, the whole basis, and a budget of 5 vectors the run outgrows
    // (the vectors re-run from copies that carry their products with B).
    const std::size_t five = 5 * static_cast<std::size_t>(a.rows()) * sizeof(Scalar);
    for (const std::size_t budget : {std::size_t(0), std::size_t(1) << 24, five}) {
        nearest_run<decltype(op), Scalar, varnel::b_space<Scalar>> run(op, space, sigma, 4,
                                                                       budget);
        expect_values(run.result, nearest, 1e-10);
        runs.push_back(run.vectors());
        EXPECT_EQ(run.engine.lanczos_vectors_kept(), budget == std::size_t(1) << 24);
        EXPECT_EQ(run.engine.leading_vectors_kept(), budget == five);
    }
    const std::vector<Vector>& x = runs[0];
    ASSERT_EQ(x.size(), 4u);
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_TRUE(x[i].coordinates() == runs[1][i].coordinates()) << "vector " << i;
        EXPECT_TRUE(x[i].coordinates() == runs[2][i].coordinates()) << "vector " << i;
        const varnel::eigen_vector<Scalar> r
            = a * x[i].coordinates() - Scalar(nearest[i]) * (b * x[i].coordinates());
        EXPECT_LT(r.norm(), 1e-9) << "vector " << i;
        for (std::size_t j = 0; j <= i; ++j)
            EXPECT_NEAR(std::abs(x[j].coordinates().dot(b * x[i].coordinates())),
                        i == j ? 1.0 : 0.0, 1e-10)
                << i << ", " << j;
    }
}

// Ritz vectors without the engine's residuals: no application of the
// operator beyond the run (the Lanczos vectors kept), NaN residuals in the
// report, the same vectors to the last bit, and the problem's own residual
// ||A x - lambda B x|| small for the eigenvalues of dsygv/zhegv; with them
// (the default) one application per vector, and the residual it reports
// is that of the operator.
TYPED_TEST(ShiftInvert, VectorsWithoutOperatorResidualsCostNoSolve)
{
    using Scalar = TypeParam;
    using Vector = varnel::b_vector<Scalar>;
    const random_pair<Scalar> pair;
    const std::vector<double>& reference = pair.reference;
    const double sigma = 0.5 * (reference[40] + reference[41]);
    const varnel::b_shift_invert<Scalar> op(pair.a_lower, pair.b_lower, sigma);
    const varnel::b_space<Scalar> space(pair.b_lower);
    long solves = 0;
    const varnel::callable_matrix counted(pair.n, [&](const Vector& x, Vector& y) {
        ++solves;
        varnel::apply_matrix(op, x, y);
    });
    const std::vector<double> nearest = nearest_of(reference, sigma, 4);
    std::vector<std::vector<Vector>> vectors;
    for (const bool operator_residuals : {true, false}) {
        SCOPED_TRACE(operator_residuals);
        solves = 0;
        nearest_run<decltype(counted), Scalar, varnel::b_space<Scalar>> run(
            counted, space, sigma, 4, std::size_t(1) << 24);
        const long run_solves = solves;
        vectors.push_back(run.vectors(operator_residuals));
        const std::vector<Vector>& x = vectors.back();
        ASSERT_EQ(x.size(), 4u);
        EXPECT_EQ(solves - run_solves, operator_residuals ? 4 : 0);
        for (std::size_t i = 0; i < x.size(); ++i) {
            const varnel::eigen_vector<Scalar> r
                = pair.a * x[i].coordinates()
                  - Scalar(nearest[i]) * (pair.b * x[i].coordinates());
            EXPECT_LT(r.norm(), 1e-9) << "vector " << i;
            EXPECT_EQ(std::isnan(run.info.residual(i)), !operator_residuals) << "vector " << i;
            EXPECT_TRUE(vectors[0][i].coordinates() == x[i].coordinates()) << "vector " << i;
        }
    }
}

// The 1-D finite-element pair in the B-inner product: the lowest values (at
// sigma = 0) and those nearest a mid shift against the closed form, with
// M-orthonormal eigenvectors.
TEST(Generalized, BInnerProductFiniteElementPairFromClosedForm)
{
    const int n = 60;
    const fe_pair fe(n);
    const std::vector<double> spectrum = fe.spectrum();
    const varnel::b_space<double> space(fe.m);
    struct shift_case {
        double sigma;
        std::uint32_t count;
        std::size_t below;
    };
    for (const shift_case c : {shift_case{0.0, 6, 0},
                               shift_case{0.5 * (spectrum[29] + spectrum[30]), 5, 30}}) {
        const varnel::b_shift_invert<double> op(fe.k, fe.m, c.sigma);
        EXPECT_EQ(op.shift(), c.sigma);
        EXPECT_EQ(op.factorisation().count_below(), c.below);
        nearest_run<decltype(op), double, varnel::b_space<double>> run(op, space, c.sigma,
                                                                       c.count);
        expect_values(run.result, nearest_of(spectrum, c.sigma, c.count), 1e-10);
        const auto x = run.vectors();
        ASSERT_EQ(x.size(), c.count);
        for (std::size_t i = 0; i < x.size(); ++i) {
            const Eigen::VectorXd& xi = x[i].coordinates();
            const Eigen::VectorXd r = fe.k * xi - run.result.eigenvalues[i] * (fe.m * xi);
            EXPECT_LT(r.norm(), 1e-8 * run.result.eigenvalues[i]) << "vector " << i;
            for (std::size_t j = 0; j <= i; ++j)
                // As for the Cholesky form: estimates of 3.7e-11 on theta
                // over gaps of 1e-4 in theta.
                EXPECT_NEAR(x[j].coordinates().dot(fe.m * xi), i == j ? 1.0 : 0.0, 1e-7)
                    << "sigma " << c.sigma << ": " << i << ", " << j;
        }
    }
}

// In the B-inner product a B that is not positive definite meets a
// negative x^H B x: the run stops with the engine's error, not a result;
// sizes that differ are refused.
TEST(Generalized, BInnerProductBadBIsAClearError)
{
    const fe_pair fe(10);
    const sparse<double> negative = -fe.m;
    const varnel::b_shift_invert<double> op(fe.k, negative, 1.0);
    const varnel::b_space<double> space(negative);
    varnel::lanczos<decltype(op), varnel::b_space<double>,
                    varnel::fast_tmatrix<varnel::b_space<double>>>
        engine(op, space);
    varnel::shift_invert_iteration<double> control(100, 2, 1.0, 1e-10, 1e-12);
    try {
        engine.generate_tmatrix(control, start());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("NaN"), std::string::npos) << e.what();
    }
    const fe_pair smaller(9);
    EXPECT_THROW(varnel::b_shift_invert<double>(fe.k, smaller.m, 1.0), std::invalid_argument);
    EXPECT_THROW(varnel::b_space<double>(sparse<double>(10, 9)), std::invalid_argument);
    const varnel::b_space<double> small(smaller.m);
    varnel::b_vector<double> wrong = make_vector(small);
    EXPECT_THROW(varnel::apply_matrix(op, wrong, wrong), std::invalid_argument);
}

// Certificates: a value takes the bound |theta - c.theta| + c.bound of the
// certificate nearest it when that is smaller than its own, one value per
// certificate; the kept certificates stay disjoint.
TEST(ShiftInvertBounds, CertificatesTightenOnlyTheirNearestValue)
{
    const auto spectrum = [](std::vector<double> theta, std::vector<double> bound) {
        varnel::nearest_spectrum near;
        near.operator_eigenvalues = theta;
        near.operator_error_bounds = bound;
        for (std::size_t i = 0; i < theta.size(); ++i) {
            near.eigenvalues.push_back(varnel::shifted_eigenvalue(0.0, theta[i]));
            near.error_bounds.push_back(varnel::shifted_error_bound(theta[i], bound[i]));
            near.multiplicities.push_back(1);
        }
        return near;
    };
    struct tighten_case {
        const char* what;
        std::vector<varnel::certified_value> known;
        std::vector<double> expected; // theta bounds after tightening
    };
    const std::vector<double> theta{0.5, 0.2, 0.2 + 1e-6};
    const std::vector<double> bound{1e-3, 1e-12, 1e-4};
    const std::vector<tighten_case> cases{
        {"none", {}, bound},
        {"a near one", {{0.5 + 2e-12, 1e-13}}, {2e-12 + 1e-13, 1e-12, 1e-4}},
        {"own bound smaller", {{0.2, 1e-11}}, bound},
        {"the nearer of two values", {{0.2 + 1e-6 - 1e-9, 1e-12}}, {1e-3, 1e-12, 1e-9 + 1e-12}},
        {"a far one", {{0.9, 1e-13}}, bound},
    };
    for (const tighten_case& c : cases) {
        varnel::nearest_spectrum near = spectrum(theta, bound);
        varnel::tighten_bounds(near, c.known);
        for (std::size_t i = 0; i < theta.size(); ++i) {
            EXPECT_NEAR(near.operator_error_bounds[i], c.expected[i], 1e-15 + 1e-9 * c.expected[i])
                << c.what << ", value " << i;
            EXPECT_EQ(near.error_bounds[i],
                      varnel::shifted_error_bound(theta[i], near.operator_error_bounds[i]))
                << c.what << ", value " << i;
        }
    }

    // Copies take the certificate's bound even when their own is smaller:
    // the width of copies is a bound of one T-matrix only.
    varnel::nearest_spectrum copies = spectrum(theta, bound);
    copies.multiplicities = {3, 1, 1};
    varnel::tighten_bounds(copies, {{0.5 + 2e-3, 1e-13}});
    EXPECT_NEAR(copies.operator_error_bounds[0], 2e-3 + 1e-13, 1e-15);
    copies.operator_error_bounds[0] = 1e-15;
    varnel::tighten_bounds(copies, {{0.5 + 2e-12, 1e-13}});
    EXPECT_NEAR(copies.operator_error_bounds[0], 2e-12 + 1e-13, 1e-16);
    EXPECT_EQ(copies.error_bounds[0], varnel::shifted_error_bound(0.5, copies.operator_error_bounds[0]));

    std::vector<varnel::certified_value> known;
    varnel::add_certificate(known, {0.5, 1e-6});
    varnel::add_certificate(known, {0.2, 1e-6});
    varnel::add_certificate(known, {0.5 + 1e-7, 1e-8}); // tighter: replaces the first
    varnel::add_certificate(known, {0.2 + 1e-7, 1e-5}); // looser: dropped
    ASSERT_EQ(known.size(), 2u);
    EXPECT_EQ(known[0].theta, 0.2);
    EXPECT_EQ(known[0].bound, 1e-6);
    EXPECT_EQ(known[1].theta, 0.5 + 1e-7);
    EXPECT_EQ(known[1].bound, 1e-8);
}

// The 2-D Laplacian 30 x 23, its 20 lowest as the 20 nearest 0: with the
// certificates the run stops sooner (values go on converging while further
// copies form in T), with the same values against the closed form and
// bounds that hold.
TEST(ShiftInvertSparse, CertifiedValuesStopTheRunSooner)
{
    std::vector<double> spectrum;
    const sparse<double> a = laplacian_2d(30, 23, spectrum);
    const sparse<double> lower = a.triangularView<Eigen::Lower>();
    const varnel::sparse_shift_invert<double> op(lower, 0.0);
    using Space = space_of<double>;
    std::vector<std::uint32_t> steps;
    for (const bool remember : {false, true}) {
        varnel::lanczos<decltype(op), Space, varnel::fast_tmatrix<Space>> engine(op,
                                                                                 Space(a.rows()));
        varnel::shift_invert_iteration<double> control(max_steps, 20, 0.0, relative_tolerance,
                                                       absolute_tolerance);
        control.remember_certified = remember;
        engine.generate_tmatrix(control, start());
        EXPECT_EQ(control.failure_code, 0);
        const varnel::nearest_spectrum near = control.nearest(engine);
        expect_values(near, nearest_of(spectrum, 0.0, 20), 1e-10);
        for (std::size_t i = 0; i < near.eigenvalues.size(); ++i)
            EXPECT_TRUE(control.converged(near, i)) << "value " << i;
        steps.push_back(control.iteration_count);
    }
    EXPECT_LT(steps[1], steps[0]);
}

// B indefinite, semidefinite or of the wrong size: exceptions that say so.
TEST(Generalized, BadBIsAClearError)
{
    const fe_pair fe(10);
    sparse<double> indefinite = fe.m;
    indefinite.coeffRef(4, 4) = -1.0;
    sparse<double> singular(10, 10);
    for (int i = 0; i < 9; ++i)
        singular.insert(i, i) = 1.0;
    for (const auto& b : {indefinite, singular}) {
        try {
            const varnel::cholesky_factor<double> factor(b);
            ADD_FAILURE() << "no error";
        } catch (const std::domain_error& e) {
            EXPECT_NE(std::string(e.what()).find("not positive definite"), std::string::npos);
        }
    }
    EXPECT_THROW(varnel::cholesky_factor<double>(sparse<double>(10, 9)), std::invalid_argument);
    const varnel::cholesky_factor<double> small(fe_pair(9).m);
    EXPECT_THROW(varnel::generalized_operator<double>(fe.k, small), std::invalid_argument);
    EXPECT_THROW(varnel::generalized_shift_invert<double>(fe.k, fe_pair(9).m, small, 1.0),
                 std::invalid_argument);
}

} // namespace

namespace {

/// The eigenvalues of the five-point Laplacian of an nx x ny grid in a form
/// exact to a few roundings of each value, even the small ones: 4 sin^2(i
/// pi / (2 (nx+1))) + 4 sin^2(j pi / (2 (ny+1))), ascending.
std::vector<double> laplacian_2d_spectrum(int nx, int ny)
{
    std::vector<double> spectrum;
    for (int i = 1; i <= nx; ++i)
        for (int j = 1; j <= ny; ++j) {
            const double a = std::sin(i * pi / (2.0 * (nx + 1)));
            const double b = std::sin(j * pi / (2.0 * (ny + 1)));
            spectrum.push_back(4.0 * a * a + 4.0 * b * b);
        }
    std::sort(spectrum.begin(), spectrum.end());
    return spectrum;
}

/// Every value within its bound of the reference (up to the reference's
/// own rounding, a few epsilon |lambda|), and a run that says converged,
/// or a value it counts converged, within the tolerance asked.
template <class Control>
void expect_honest(const Control& control, const varnel::nearest_spectrum& near,
                   const std::vector<double>& expected, double tolerance)
{
    constexpr double reference_rounding = 8 * std::numeric_limits<double>::epsilon();
    ASSERT_EQ(near.eigenvalues.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const double error = std::fabs(near.eigenvalues[i] - expected[i]);
        const double asked = tolerance * std::max(1.0, std::fabs(expected[i]));
        EXPECT_LE(error, near.error_bounds[i] + reference_rounding * std::fabs(expected[i]))
            << "value " << i << " (" << near.multiplicities[i] << " copies): "
            << near.eigenvalues[i] << " against " << expected[i];
        if (control.converged(near, i) || control.failure_code == 0) {
            EXPECT_LE(near.error_bounds[i], asked)
                << "value " << i << " (" << near.multiplicities[i] << " copies) counted converged";
        }
    }
}

} // namespace

// The 20 nearest 0 of the 30 x 23 Laplacian: a tolerance the run reaches,
// and one it cannot (below what the solves allow), in short and long runs.
// Copies of a value are judged by the tolerance like simple values, so the
// run that cannot reach it ends at its step limit, with bounds that hold
// even after thousands of steps, where copies drift from the value.
TEST(ShiftInvertSparse, NoValueBeyondItsBoundOrCountedConvergedBeyondTolerance)
{
    const int nx = 30, ny = 23;
    std::vector<double> unused;
    const sparse<double> lower
        = sparse<double>(laplacian_2d(nx, ny, unused).triangularView<Eigen::Lower>());
    const std::vector<double> expected = nearest_of(laplacian_2d_spectrum(nx, ny), 0.0, 20);
    struct tolerance_case {
        double tolerance;
        std::uint32_t steps;
        int failure;               // expected
        std::uint32_t test_spacing; // of the schedule: fewer tests in the long run
    };
    // The tolerance below the solves' backward error ends the run at the
    // test that sees it, long before the step limit.
    for (const tolerance_case c :
         {tolerance_case{1e-10, 2000, 0, 50}, tolerance_case{1e-17, 1500, 4, 5}}) {
        SCOPED_TRACE("tolerance " + std::to_string(c.tolerance) + ", " + std::to_string(c.steps)
                     + " steps");
        const varnel::sparse_shift_invert<double> op(lower, 0.0);
        using Space = space_of<double>;
        varnel::lanczos<decltype(op), Space, varnel::fast_tmatrix<Space>> engine(op,
                                                                                 Space(lower.rows()));
        varnel::shift_invert_iteration<double> control(c.steps, 20, 0.0, c.tolerance, c.tolerance);
        control.test_spacing = c.test_spacing;
        engine.generate_tmatrix(control, start());
        EXPECT_EQ(control.failure_code, c.failure) << control.failure_message;
        if (c.failure != 0) {
            EXPECT_LT(control.iteration_count, 300u);
        }
        expect_honest(control, control.nearest(engine), expected, c.tolerance);
    }
}

namespace {

/// The eigenvalues of the finite-element pair in a form without
/// cancellation: (6/h^2) 2 sin^2(k pi h / 2) / (2 + cos k pi h), ascending.
std::vector<double> fe_spectrum_exact(const fe_pair& fe)
{
    std::vector<double> values;
    for (int k = 1; k <= fe.k.rows(); ++k) {
        const double s = std::sin(k * pi * fe.h / 2.0);
        values.push_back(6.0 / (fe.h * fe.h) * 2.0 * s * s / (2.0 + std::cos(k * pi * fe.h)));
    }
    return values;
}

} // namespace

// K x = lambda M x through both generalized operators, at the bottom and in
// the middle of the spectrum: bounds that hold against the closed form
// without slack (the solves' error included), and nothing counted
// converged beyond the tolerance, one the run reaches and one it cannot.
TEST(Generalized, NoValueBeyondItsBoundOrCountedConvergedBeyondTolerance)
{
    const int n = 60;
    const fe_pair fe(n);
    const std::vector<double> spectrum = fe_spectrum_exact(fe);
    const varnel::cholesky_factor<double> m_factor(fe.m);
    const varnel::b_space<double> b_space(fe.m);
    using Space = space_of<double>;
    for (const double sigma : {0.0, 0.5 * (spectrum[29] + spectrum[30])}) {
        const std::vector<double> expected = nearest_of(spectrum, sigma, 5);
        for (const double tolerance : {1e-12, 1e-17}) {
            SCOPED_TRACE("sigma " + std::to_string(sigma) + ", tolerance "
                         + std::to_string(tolerance));
            const std::uint32_t steps = 300;
            // A tolerance below the solves' error ends the run as out of
            // reach, long before the step limit, as with sparse_shift_invert.
            const int failure = tolerance > 1e-15 ? 0 : varnel::out_of_reach_failure;
            {
                const varnel::generalized_shift_invert<double> op(fe.k, fe.m, m_factor, sigma);
                varnel::lanczos<decltype(op), Space, varnel::fast_tmatrix<Space>> engine(op,
                                                                                         Space(n));
                varnel::shift_invert_iteration<double> control(steps, 5, sigma, tolerance,
                                                               tolerance);
                engine.generate_tmatrix(control, start());
                EXPECT_EQ(control.failure_code, failure) << "Cholesky";
                EXPECT_LT(control.iteration_count, steps / 2) << "Cholesky";
                EXPECT_GT(op.largest_residual(), 0.0);
                expect_honest(control, control.nearest(engine), expected, tolerance);
            }
            {
                const varnel::b_shift_invert<double> op(fe.k, fe.m, sigma);
                varnel::lanczos<decltype(op), varnel::b_space<double>,
                                varnel::fast_tmatrix<varnel::b_space<double>>>
                    engine(op, b_space);
                varnel::shift_invert_iteration<double> control(steps, 5, sigma, tolerance,
                                                               tolerance);
                engine.generate_tmatrix(control, start());
                EXPECT_EQ(control.failure_code, failure) << "B-inner product";
                EXPECT_LT(control.iteration_count, steps / 2) << "B-inner product";
                expect_honest(control, control.nearest(engine), expected, tolerance);
            }
        }
    }
}

// Re-orthogonalised steps against the kept Lanczos vectors: the 20 lowest of
// the 1-D finite-element pair (400 nodes, sigma = 0, in the B-inner
// product and through the Cholesky factor of B) and the 20 nearest 0 of
// the 30 x 23 Laplacian, each value once in T and within its bound of the
// closed form, in fewer solves than the plain recurrence needs.
TEST(ShiftInvertReorthogonalised, FewerSolvesNoCopiesValuesFromClosedForm)
{
    const std::uint32_t wanted = 20;
    const double tolerance = 1e-10;
    const auto solves_of = [&](const auto& op, const auto& space, bool reorthogonalise,
                               const std::vector<double>& expected) {
        using Vector = typename std::decay_t<decltype(space)>::vector_type;
        long solves = 0;
        const varnel::callable_matrix counted(
            static_cast<std::size_t>(varnel::matrix_dimension(op)),
            [&](const Vector& x, Vector& y) {
                ++solves;
                varnel::apply_matrix(op, x, y);
            });
        using Space = std::decay_t<decltype(space)>;
        varnel::lanczos<decltype(counted), Space, varnel::fast_tmatrix<Space>> engine(counted,
                                                                                      space);
        engine.keep_lanczos_vectors(std::size_t(1) << 28);
        engine.reorthogonalise(reorthogonalise);
        varnel::shift_invert_iteration<double> control(1000, wanted, 0.0, tolerance, tolerance);
        control.watch(op);
        engine.generate_tmatrix(control, start());
        EXPECT_EQ(control.failure_code, 0);
        EXPECT_EQ(engine.steps_reorthogonalised(), reorthogonalise);
        const varnel::nearest_spectrum near = control.nearest(engine);
        expect_honest(control, near, expected, tolerance);
        if (reorthogonalise) {
            for (std::size_t i = 0; i < near.multiplicities.size(); ++i)
                EXPECT_EQ(near.multiplicities[i], 1) << "value " << i;
        }
        return solves;
    };
    const auto expect_fewer = [&](const auto& op, const auto& space,
                                  const std::vector<double>& expected, const char* what) {
        SCOPED_TRACE(what);
        const long plain = solves_of(op, space, false, expected);
        const long reorthogonalised = solves_of(op, space, true, expected);
        // 118, 124 and 124 solves plain; 48, 48 and 67 re-orthogonalised.
        EXPECT_LT(reorthogonalised, plain);
    };

    const fe_pair fe(400);
    const std::vector<double> fe_expected = nearest_of(fe_spectrum_exact(fe), 0.0, wanted);
    expect_fewer(varnel::b_shift_invert<double>(fe.k, fe.m, 0.0), varnel::b_space<double>(fe.m),
                 fe_expected, "B-inner product");
    const varnel::cholesky_factor<double> m_factor(fe.m);
    expect_fewer(varnel::generalized_shift_invert<double>(fe.k, fe.m, m_factor, 0.0),
                 space_of<double>(fe.k.rows()), fe_expected, "Cholesky factor of B");

    const int nx = 30, ny = 23;
    std::vector<double> unused;
    const sparse<double> lower
        = sparse<double>(laplacian_2d(nx, ny, unused).triangularView<Eigen::Lower>());
    expect_fewer(varnel::sparse_shift_invert<double>(lower, 0.0), space_of<double>(lower.rows()),
                 nearest_of(laplacian_2d_spectrum(nx, ny), 0.0, wanted), "Laplacian");
}

namespace {

/// The block-diagonal matrix of copies copies of the 7 x 7 block b and one
/// 7 x 7 block c after them, b and c read from the file (rows 1 to 7 and 8
/// to 14, lower triangle), lower triangle; the eigenvalues of b and of c
/// (dsyev of each block) in spectrum.
sparse<double> repeated_blocks(int copies, std::vector<double>& spectrum)
{
    constexpr int block = 7;
    std::ifstream in(VARNEL_SOURCE_DIR "/tests/data/repeated-block-pair.mtx");
    std::string line;
    std::getline(in, line);
    int rows = 0, columns = 0, entries = 0;
    in >> rows >> columns >> entries;
    struct entry {
        int i, j;
        double value;
    };
    std::vector<entry> read(static_cast<std::size_t>(entries));
    dense::real_matrix blocks[2] = {dense::real_matrix(block, block),
                                    dense::real_matrix(block, block)};
    for (dense::real_matrix& m : blocks)
        for (int i = 0; i < block; ++i)
            for (int j = 0; j <= i; ++j)
                m(i, j) = 0.0;
    for (entry& e : read) {
        in >> e.i >> e.j >> e.value;
        --e.i;
        --e.j;
        blocks[e.i / block](e.i % block, e.j % block) = e.value;
    }
    spectrum.clear();
    for (const dense::real_matrix& m : blocks)
        for (const double v : dense::solve(m).values)
            spectrum.push_back(v);
    std::sort(spectrum.begin(), spectrum.end());
    std::vector<Eigen::Triplet<double>> t;
    for (int k = 0; k <= copies; ++k)
        for (const entry& e : read)
            if ((e.i / block == 0) == (k < copies))
                t.emplace_back(k * block + e.i % block, k * block + e.j % block, e.value);
    sparse<double> a((copies + 1) * block, (copies + 1) * block);
    a.setFromTriplets(t.begin(), t.end());
    return a;
}

} // namespace

// A matrix of repeated blocks holds 14 distinct eigenvalues: the Krylov
// space of any start vector ends after 14 steps, and a run with every step
// re-orthogonalised goes on from rounding, finding the values again until
// it sees the space exhausted.  Simple values far from the shift then have
// Lanczos bounds far below the rounding of the run (1e-70 and less), while
// the eigenvalues of T hold to a fraction of epsilon ||T|| only, and in
// lambda that is divided by theta^2.  Every value must lie within its
// bound of the eigenvalues of the blocks, converged or not.
TEST(ShiftInvertSparse, ValuesFarFromTheShiftKeepTheRoundingOfTheRunInTheirBounds)
{
    const double sigma = -5.997;
    const std::uint32_t wanted = 12;
    const double tolerance = 1e-15;
    for (const int copies : {2, 10, 20}) {
        SCOPED_TRACE(std::to_string(copies) + " copies");
        std::vector<double> spectrum;
        const sparse<double> lower = repeated_blocks(copies, spectrum);
        const std::vector<double> expected = nearest_of(spectrum, sigma, wanted);
        const varnel::sparse_shift_invert<double> op(lower, sigma);
        using Space = space_of<double>;
        varnel::lanczos<decltype(op), Space, varnel::fast_tmatrix<Space>> engine(
            op, Space(lower.rows()));
        engine.keep_lanczos_vectors(std::size_t(1) << 28);
        engine.reorthogonalise(true);
        varnel::shift_invert_iteration<double> control(10 * lower.rows(), wanted, sigma,
                                                       tolerance, tolerance);
        control.watch(op);
        engine.generate_tmatrix(control, start());
        expect_honest(control, control.nearest(engine), expected, tolerance);
    }
}
