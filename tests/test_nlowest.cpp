// The n-lowest iteration control: its stop test on a stand-in engine, its
// runs on real engines, and the eigenvalues of the demonstration runs, all
// checked against dense solves.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/lanczos.hpp>

#include "dense_reference.hpp"

namespace {

using Lowest = varnel::lanczos_iteration_nlowest<double>;

const double relative_tolerance = 500 * std::numeric_limits<double>::epsilon();
const double absolute_tolerance = varnel::epsilon_two_thirds;
const double nan = std::numeric_limits<double>::quiet_NaN();

/// Stands in for the engine: the two results the stop test reads, and a
/// count of the reads.
struct fake_engine {
    std::vector<double> values;
    std::vector<double> errors;
    mutable int reads = 0;
    const std::vector<double>& eigenvalues() const
    {
        ++reads;
        return values;
    }
    const std::vector<double>& error_bounds() const
    {
        ++reads;
        return errors;
    }
};

struct stop_case {
    const char* name;
    std::vector<double> values;
    std::vector<double> errors;
    std::uint32_t wanted;
    std::uint32_t iteration_count;
    std::uint32_t max_iterations;
    bool stops;
    int failure_code;
};

// The tolerance is max(|lambda| * 500 eps, eps^(2/3)); it switches from the
// absolute to the relative part between |lambda| = 330 and 331.
const stop_case stop_cases[] = {
    {"one entry is never tested", {1}, {0}, 1, 1, 100, false, 0},
    {"wanted 0 stops at the first test", {}, {}, 0, 2, 100, true, 0},
    {"too few eigenvalues below the limit", {1}, {0}, 2, 50, 100, false, 0},
    {"too few eigenvalues at the limit", {1}, {0}, 2, 100, 100, true, 1},
    {"converged at the limit", {1, 2}, {0, 0}, 2, 100, 100, true, 0},
    {"unconverged at the limit", {1, 2}, {0, 1}, 2, 100, 100, true, 1},
    {"an unconverged second value holds the run", {1, 2}, {0, 1}, 2, 5, 100, false, 0},
    {"values beyond the wanted ones do not count", {1, 2}, {0, 1}, 1, 5, 100, true, 0},
    {"bound equal to the absolute tolerance", {1}, {absolute_tolerance}, 1, 5, 100, true, 0},
    {"bound just above the absolute tolerance", {1},
     {std::nextafter(absolute_tolerance, 1.0)}, 1, 5, 100, false, 0},
    {"magnitude 330 is judged absolutely", {330}, {3.67e-11}, 1, 5, 100, false, 0},
    {"magnitude 331 is judged relatively", {331}, {3.67e-11}, 1, 5, 100, true, 0},
    {"bound equal to the relative tolerance", {1000}, {1000 * relative_tolerance}, 1, 5, 100,
     true, 0},
    {"negative value judged by its magnitude", {-1000}, {1e-10}, 1, 5, 100, true, 0},
    {"negative value above its tolerance", {-1000}, {1.2e-10}, 1, 5, 100, false, 0},
    {"NaN product: absolute tolerance, within", {nan}, {absolute_tolerance}, 1, 5, 100, true, 0},
    {"NaN product: absolute tolerance, above", {nan}, {2 * absolute_tolerance}, 1, 5, 100, false,
     0},
    {"NaN error bound is not converged", {1}, {nan}, 1, 5, 100, false, 0},
    {"NaN error bound at the limit", {1}, {nan}, 1, 100, 100, true, 1},
};

TEST(NlowestStopTest, Cases)
{
    for (const auto& c : stop_cases) {
        SCOPED_TRACE(c.name);
        Lowest control(c.max_iterations, c.wanted, relative_tolerance, absolute_tolerance);
        control.iteration_count = c.iteration_count;
        const fake_engine results{c.values, c.errors};
        EXPECT_EQ(control.should_stop(results), c.stops);
        EXPECT_EQ(control.failure_code, c.failure_code);
        EXPECT_EQ(control.failure_message,
                  c.failure_code == 1 ? "maximum number of iterations exceeded" : "");
        EXPECT_EQ(control.iteration_count, c.iteration_count);
        if (c.iteration_count <= 1) {
            EXPECT_EQ(results.reads, 0);
        }
    }
}

template <class Matrix>
using vector_of = boost::numeric::ublas::vector<typename Matrix::value_type>;

/// The engine, on its own vector space, with its step count opened to the tests.
template <class Matrix>
struct engine : varnel::lanczos<Matrix, varnel::vectorspace<vector_of<Matrix>>> {
    using base = varnel::lanczos<Matrix, varnel::vectorspace<vector_of<Matrix>>>;
    explicit engine(const Matrix& a) : base(a, varnel::vectorspace<vector_of<Matrix>>(a.size1())) {}
    using base::alphas;
    using base::step_count;
};

Lowest lowest(std::uint32_t max_iterations, std::uint32_t wanted)
{
    return Lowest(max_iterations, wanted, relative_tolerance, absolute_tolerance);
}

/// The first wanted accepted eigenvalues are the wanted lowest of the dense
/// solve, in order and to 1e-10 relative, and within the control's tolerances.
void expect_lowest_of(const std::vector<double>& values, const std::vector<double>& errors,
                      const std::vector<double>& reference, std::uint32_t wanted)
{
    ASSERT_GE(values.size(), wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        SCOPED_TRACE(testing::Message() << "eigenvalue " << i);
        EXPECT_NEAR(values[i], reference[i], 1e-10 * std::fabs(reference[i]));
        EXPECT_LE(errors[i], std::max(std::fabs(values[i]) * relative_tolerance,
                                      absolute_tolerance));
    }
}

// Runs on one engine each: the stop count and failure for a wanted count and
// limit, including a limit equal to the count at which the free run converges.
TEST(NlowestRun, LimitsAndWantedCounts)
{
    const auto a = dense::random_symmetric(100, 11);
    auto run = [&a](std::uint32_t max_iterations, std::uint32_t wanted) {
        engine<dense::real_matrix> e(a);
        Lowest control = lowest(max_iterations, wanted);
        e.generate_tmatrix(control, boost::lagged_fibonacci607());
        EXPECT_EQ(control.iteration_count, e.step_count);
        EXPECT_EQ(e.alphas.size(), e.step_count);
        return control;
    };
    const std::uint32_t converged_at = run(1000, 3).iteration_count;
    ASSERT_GT(converged_at, 2u);

    struct limit_case {
        std::uint32_t max_iterations;
        std::uint32_t wanted;
        std::uint32_t iteration_count;
        int failure_code;
    };
    const limit_case cases[] = {
        {100, 0, 2, 0},                             // stops at the first test, T of size 2
        {30, 1000, 30, 1},                          // a count never reached
        {converged_at, 3, converged_at, 0},         // convergence on the last permitted step
        {converged_at - 1, 3, converged_at - 1, 1}, // one step short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "max " << c.max_iterations << ", wanted " << c.wanted);
        const Lowest control = run(c.max_iterations, c.wanted);
        EXPECT_EQ(control.iteration_count, c.iteration_count);
        EXPECT_EQ(control.failure_code, c.failure_code);
    }
}

// A continuation whose wanted eigenvalues have converged already makes no step.
TEST(NlowestRun, ConvergedContinuationMakesNoStep)
{
    const auto a = dense::random_symmetric(100, 12);
    engine<dense::real_matrix> e(a);
    Lowest first = lowest(1000, 4);
    e.generate_tmatrix(first, boost::lagged_fibonacci607());
    ASSERT_EQ(first.failure_code, 0);
    const std::uint32_t steps = e.step_count;
    for (std::uint32_t wanted : {4u, 2u}) {
        SCOPED_TRACE(testing::Message() << "wanted " << wanted);
        Lowest more = lowest(1000, wanted);
        e.generate_tmatrix(more);
        EXPECT_EQ(e.step_count, steps);
        EXPECT_EQ(more.iteration_count, steps);
        EXPECT_EQ(more.failure_code, 0);
    }
}

// The two runs of the lowest-eigenvalues demonstration on the 10 x 10 matrix.
TEST(DemoRuns, LowestTwoThenSeven)
{
    const auto a = dense::demo_matrix();
    const auto reference = dense::solve(a).values;
    const boost::lagged_fibonacci607 gen;
    engine<dense::real_matrix> e(a);

    Lowest first = lowest(100, 2);
    e.generate_tmatrix(first, gen);
    EXPECT_EQ(first.failure_code, 0);
    expect_lowest_of(e.eigenvalues(), e.error_bounds(), reference, 2);

    Lowest more = lowest(100, 7);
    e.generate_tmatrix(more);
    EXPECT_EQ(more.failure_code, 0);
    EXPECT_GE(more.iteration_count, first.iteration_count);
    expect_lowest_of(e.eigenvalues(), e.error_bounds(), reference, 7);
}

// The complex Hermitian demonstration matrix and its start vector are real, so
// the complex 20-step run reproduces the real one exactly.
TEST(DemoRuns, FixedRealAndComplexTablesAgree)
{
    const auto a = dense::demo_matrix();
    dense::complex_matrix h(a.size1(), a.size1());
    for (std::size_t i = 0; i < a.size1(); ++i)
        for (std::size_t j = 0; j <= i; ++j)
            h(i, j) = a(i, j);

    engine<dense::real_matrix> real_engine(a);
    engine<dense::complex_matrix> complex_engine(h);
    varnel::fixed_lanczos_iteration<double> real_control(20);
    varnel::fixed_lanczos_iteration<double> complex_control(20);
    real_engine.generate_tmatrix(real_control, boost::lagged_fibonacci607());
    complex_engine.generate_tmatrix(complex_control, boost::lagged_fibonacci607());
    ASSERT_EQ(real_engine.alphas.size(), 20u);
    EXPECT_EQ(complex_engine.eigenvalues(), real_engine.eigenvalues());
    EXPECT_EQ(complex_engine.error_bounds(), real_engine.error_bounds());
    EXPECT_EQ(complex_engine.multiplicities(), real_engine.multiplicities());
}

// The n lowest eigenvalues of random matrices against the dense solve: no
// spurious or unconverged value slips in among the wanted ones.  The last case
// runs long enough for copies of the lowest eigenvalues to appear.
template <class Matrix>
void expect_finds_lowest(const Matrix& a, std::uint32_t wanted)
{
    const auto reference = dense::solve(a).values;
    engine<Matrix> e(a);
    Lowest control = lowest(static_cast<std::uint32_t>(3 * a.size1()), wanted);
    e.generate_tmatrix(control, boost::lagged_fibonacci607());
    EXPECT_EQ(control.failure_code, 0);
    expect_lowest_of(e.eigenvalues(), e.error_bounds(), reference, wanted);
}

TEST(NlowestRun, FindsTheLowestOfRandomMatrices)
{
    struct dense_case {
        bool complex;
        std::size_t dimension;
        unsigned seed;
        std::uint32_t wanted;
    };
    const dense_case cases[] = {{false, 100, 21, 5}, {false, 300, 22, 5}, {true, 150, 23, 5},
                                {true, 250, 24, 5},  {false, 100, 25, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.complex ? "complex " : "real ") << c.dimension
                                        << ", seed " << c.seed << ", wanted " << c.wanted);
        if (c.complex)
            expect_finds_lowest(dense::random_hermitian(c.dimension, c.seed), c.wanted);
        else
            expect_finds_lowest(dense::random_symmetric(c.dimension, c.seed), c.wanted);
    }
}

} // namespace
