// Matrices whose Krylov spaces are exhausted early, and matrices or operators
// that produce non-finite numbers: the engine must give the exact answer or a
// clear error, and never a NaN.
#include <cmath>
#include <complex>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/lanczos.hpp>

#include "dense_reference.hpp"

namespace {

using Matrix = dense::real_matrix;
using Vector = dense::real_vector;
using Space = varnel::vectorspace<Vector>;
using Engine = varnel::lanczos<Matrix, Space>;
using Lowest = varnel::lanczos_iteration_nlowest<double>;

const double relative_tolerance = 500 * std::numeric_limits<double>::epsilon();
const double absolute_tolerance = varnel::epsilon_two_thirds;

Matrix diagonal(const std::vector<double>& entries)
{
    Matrix a(entries.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        for (std::size_t j = 0; j <= i; ++j)
            a(i, j) = i == j ? entries[i] : 0.0;
    return a;
}

bool all_finite(const std::vector<double>& values)
{
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

double residual_norm(const Matrix& a, const Vector& x, double theta)
{
    Vector r = boost::numeric::ublas::prod(a, x);
    r -= theta * x;
    return boost::numeric::ublas::norm_2(r);
}

/// Result of a run for the n lowest eigenvalues and the vectors of all of them.
struct outcome {
    Lowest control;
    std::vector<double> values;
    std::vector<Vector> vectors;
    varnel::Info<double> info;
};

outcome lowest_with_vectors(const Matrix& a, unsigned wanted, unsigned max_iterations)
{
    boost::lagged_fibonacci607 gen;
    Space space(a.size1());
    Engine engine(a, space);
    outcome result{Lowest(max_iterations, wanted, relative_tolerance, absolute_tolerance), {}, {},
                   {}};
    engine.generate_tmatrix(result.control, gen);
    result.values = engine.eigenvalues();
    EXPECT_TRUE(all_finite(result.values));
    EXPECT_TRUE(all_finite(engine.error_bounds()));
    const auto count = std::min<std::size_t>(wanted, result.values.size());
    engine.eigenvectors(result.values.begin(), result.values.begin() + count,
                        std::back_inserter(result.vectors), result.info, gen);
    return result;
}

// The identity: every vector is an eigenvector for 1.  Depending on rounding
// the first residual is exactly zero (the recurrence ends at once, and the
// vector is the unit start vector) or tiny (it goes on, on Lanczos vectors
// made of rounding noise and far from orthogonal, so the Ritz vector is a
// true eigenvector whose norm is not 1).  Both must give the eigenvalue 1.
TEST(Degenerate, IdentityOfEveryDimensionUpTo70)
{
    for (std::size_t n = 1; n <= 70; ++n) {
        SCOPED_TRACE("dimension " + std::to_string(n));
        const auto result = lowest_with_vectors(diagonal(std::vector<double>(n, 1.0)), 1, 100);
        ASSERT_GE(result.values.size(), 1u);
        EXPECT_NEAR(result.values[0], 1.0, 1e-12);
        EXPECT_EQ(result.control.failure_code, 0) << result.control.failure_message;
        ASSERT_EQ(result.vectors.size(), 1u);
        ASSERT_EQ(result.info.error_info(0), varnel::Info<double>::ok);
        const Vector& x = result.vectors[0];
        const double norm = boost::numeric::ublas::norm_2(x);
        ASSERT_TRUE(std::isfinite(norm));
        EXPECT_GT(norm, 1e-3);
        if (result.info.ma(0) == 1) {
            EXPECT_NEAR(norm, 1.0, 1e-15);
        }
        EXPECT_LE(residual_norm(diagonal(std::vector<double>(n, 1.0)), x, 1.0), 1e-12 * norm);
    }
}

// Matrices on which the first residual is exactly zero: the answer is known
// after one step, with error bound 0, and the vector is the start vector.
TEST(Degenerate, ExhaustedAtTheFirstStep)
{
    struct Case {
        const char* name;
        Matrix a;
        double eigenvalue;
    };
    const Case cases[] = {
        {"zero 5x5", diagonal(std::vector<double>(5, 0.0)), 0.0},
        {"1x1 positive", diagonal({4.5}), 4.5},
        {"1x1 negative", diagonal({-3.0}), -3.0},
        {"1x1 zero", diagonal({0.0}), 0.0},
        {"identity 1x1", diagonal({1.0}), 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::lagged_fibonacci607 gen;
        Space space(c.a.size1());
        Engine engine(c.a, space);
        Lowest control(100, 1, relative_tolerance, absolute_tolerance);
        engine.generate_tmatrix(control, gen);
        EXPECT_EQ(engine.tmatrix_size(), 1u);
        EXPECT_TRUE(engine.krylov_exhausted());
        EXPECT_EQ(control.failure_code, 0) << control.failure_message;
        ASSERT_EQ(engine.eigenvalues().size(), 1u);
        EXPECT_EQ(engine.eigenvalues()[0], c.eigenvalue);
        EXPECT_EQ(engine.error_bounds()[0], 0.0);

        std::vector<Vector> vectors;
        varnel::Info<double> info;
        engine.eigenvectors(engine.eigenvalues().begin(), engine.eigenvalues().end(),
                            std::back_inserter(vectors), info, gen);
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info.error_info(0), varnel::Info<double>::ok);
        EXPECT_EQ(info.ma(0), 1);
        EXPECT_EQ(info.eigenvalue(0), c.eigenvalue);
        EXPECT_EQ(info.residual(0), 0.0);
        // The normalised start vector.
        Vector start(c.a.size1());
        varnel::generate(start, gen);
        start /= boost::numeric::ublas::norm_2(start);
        ASSERT_EQ(vectors.size(), 1u);
        for (std::size_t i = 0; i < start.size(); ++i)
            EXPECT_NEAR(vectors[0](i), start(i), 1e-15);

        // The fast analysis gives the same exact value at the low end.
        varnel::lanczos<Matrix, Space, varnel::fast_tmatrix<Space>> fast(c.a, space);
        varnel::fast_iteration_nlowest<double> fast_control(100, 1, relative_tolerance,
                                                            absolute_tolerance);
        fast.generate_tmatrix(fast_control, gen);
        EXPECT_EQ(fast_control.failure_code, 0) << fast_control.failure_message;
        EXPECT_EQ(fast.lowest(1).eigenvalues, std::vector<double>{c.eigenvalue});
        EXPECT_EQ(fast.highest(1).eigenvalues, std::vector<double>{c.eigenvalue});

        // Nothing more can be made of it: a continuation makes no step.
        varnel::fixed_lanczos_iteration<double> more(10);
        engine.generate_tmatrix(more);
        EXPECT_EQ(engine.tmatrix_size(), 1u);
        EXPECT_EQ(more.failure_code, 2);
        EXPECT_NE(more.failure_message.find("exhausted after 1 step:"), std::string::npos);
    }
}

// Asking for more eigenvalues than an exhausted Krylov space holds ends the
// run with failure 2 and the eigenvalues that are there, all exact.
TEST(Degenerate, WantingMoreThanTheKrylovSpaceHolds)
{
    // 2 I of dimension 7: for the default start vector the first residual
    // rounds to exactly zero.
    const auto a = diagonal(std::vector<double>(7, 2.0));
    boost::lagged_fibonacci607 gen;
    Space space(7);
    Engine engine(a, space);
    Lowest control(100, 3, relative_tolerance, absolute_tolerance);
    engine.generate_tmatrix(control, gen);
    ASSERT_TRUE(engine.krylov_exhausted());
    EXPECT_EQ(control.failure_code, 2);
    EXPECT_EQ(control.failure_message,
              "Krylov space of the start vector exhausted after 1 step: it holds only the "
              "eigenvalues found");
    EXPECT_EQ(engine.eigenvalues(), std::vector<double>{2.0});
}

// Diagonal with 3 distinct values and a rank-one matrix: a few distinct
// eigenvalues, found exactly, each with an eigenvector.
TEST(Degenerate, FewDistinctEigenvalues)
{
    Matrix three = diagonal({1, 1, 1, 5, 5, 5, 5, 9, 9, 9});
    Matrix rank_one(8, 8);
    std::vector<double> u = {1, -2, 3, 0.5, 1, 2, -1, 1};
    double u_norm2 = 0;
    for (double x : u)
        u_norm2 += x * x;
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            rank_one(i, j) = u[i] * u[j];
    struct Case {
        const char* name;
        const Matrix& a;
        std::vector<double> distinct;
    };
    const Case cases[] = {{"diagonal 1, 5, 9", three, {1, 5, 9}},
                          {"rank one", rank_one, {0, u_norm2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = lowest_with_vectors(c.a, static_cast<unsigned>(c.distinct.size()), 60);
        ASSERT_GE(result.values.size(), c.distinct.size());
        for (std::size_t i = 0; i < c.distinct.size(); ++i)
            EXPECT_NEAR(result.values[i], c.distinct[i], 1e-10 * std::max(1.0, c.distinct[i]));
        ASSERT_EQ(result.vectors.size(), c.distinct.size());
        for (std::size_t i = 0; i < c.distinct.size(); ++i) {
            ASSERT_EQ(result.info.error_info(i), varnel::Info<double>::ok) << "vector " << i;
            const double norm = boost::numeric::ublas::norm_2(result.vectors[i]);
            EXPECT_NEAR(norm, 1.0, 1e-6);
            EXPECT_LE(residual_norm(c.a, result.vectors[i], result.info.eigenvalue(i)),
                      1e-9 * std::max(1.0, c.distinct.back()));
        }
    }
}

// A NaN or infinity in the matrix stops the run with a clear error before it
// reaches the T-matrix.
TEST(Degenerate, NonFiniteMatrixEntries)
{
    for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        Matrix a = dense::random_symmetric(12, 3);
        a(7, 2) = bad;
        boost::lagged_fibonacci607 gen;
        Space space(12);
        Engine engine(a, space);
        Lowest control(100, 2, relative_tolerance, absolute_tolerance);
        try {
            engine.generate_tmatrix(control, gen);
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         "Lanczos step 1: the matrix or operator produced a NaN or infinite value");
        }
        EXPECT_EQ(engine.tmatrix_size(), 0u);
    }
}

// A matrix-free operator that turns bad after some products.
struct failing_operator {
    Matrix a;
    int good_products;
    mutable int products = 0;
};

std::size_t matrix_dimension(const failing_operator& op) { return op.a.size1(); }

void apply_matrix(const failing_operator& op, const Vector& x, Vector& y)
{
    y = boost::numeric::ublas::prod(op.a, x);
    if (++op.products > op.good_products)
        y(0) = std::numeric_limits<double>::quiet_NaN();
}

TEST(Degenerate, OperatorTurningNonFiniteStopsAtThatStep)
{
    const failing_operator op{dense::random_symmetric(30, 5), 6};
    boost::lagged_fibonacci607 gen;
    Space space(30);
    varnel::lanczos<failing_operator, Space> engine(op, space);
    varnel::fixed_lanczos_iteration<double> control(20);
    try {
        engine.generate_tmatrix(control, gen);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Lanczos step 7: the matrix or operator produced a NaN or infinite value");
    }
    // The six good steps stand, analysable, with nothing non-finite in them.
    EXPECT_EQ(engine.tmatrix_size(), 6u);
    EXPECT_EQ(control.iteration_count, 6u);
    EXPECT_TRUE(all_finite(engine.eigenvalues()));
    EXPECT_TRUE(all_finite(engine.error_bounds()));
}

} // namespace
