// The n-highest iteration control: its stop test looks at the top of the
// ascending eigenvalues, and its runs give the highest eigenvalues of a dense
// solve, stopping at the first step at which they have converged.
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/lanczos.hpp>

#include "dense_reference.hpp"

namespace {

using Highest = varnel::lanczos_iteration_nhighest<double>;

const double relative_tolerance = 500 * std::numeric_limits<double>::epsilon();
const double absolute_tolerance = varnel::epsilon_two_thirds;

Highest highest(std::uint32_t max_iterations, std::uint32_t wanted)
{
    return Highest(max_iterations, wanted, relative_tolerance, absolute_tolerance);
}

/// The two results the stop test reads.
struct fake_engine {
    std::vector<double> values;
    std::vector<double> errors;
    const std::vector<double>& eigenvalues() const { return values; }
    const std::vector<double>& error_bounds() const { return errors; }
    std::size_t tmatrix_size() const { return values.size(); }
};

struct stop_case {
    const char* name;
    std::vector<double> values;
    std::vector<double> errors;
    std::uint32_t wanted;
    std::uint32_t iteration_count;
    bool stops;
    int failure_code;
};

const stop_case stop_cases[] = {
    {"one entry is never tested", {1}, {0}, 1, 1, false, 0},
    {"wanted 0 stops at the first test", {}, {}, 0, 2, true, 0},
    {"the lowest values do not count", {1, 2, 3}, {1, 1, 0}, 1, 5, true, 0},
    {"an unconverged highest value holds the run", {1, 2, 3}, {0, 0, 1}, 2, 5, false, 0},
    {"an unconverged second highest holds the run", {1, 2, 3}, {0, 1, 0}, 2, 5, false, 0},
    {"too few eigenvalues", {1, 2}, {0, 0}, 3, 5, false, 0},
    {"too few eigenvalues at the limit", {1, 2}, {0, 0}, 3, 100, true, 1},
    {"converged at the limit", {1, 2}, {1, 0}, 1, 100, true, 0},
    // The tolerance is that of the highest value's magnitude, not the lowest's.
    {"judged by its own magnitude", {-1000, 1}, {0, 1e-10}, 1, 5, false, 0},
    {"a large highest value is judged relatively", {1, 1000}, {1, 1e-10}, 1, 5, true, 0},
};

TEST(NhighestStopTest, Cases)
{
    for (const auto& c : stop_cases) {
        SCOPED_TRACE(c.name);
        Highest control = highest(100, c.wanted);
        control.iteration_count = c.iteration_count;
        const fake_engine engine{c.values, c.errors};
        EXPECT_EQ(control.should_stop(engine), c.stops);
        EXPECT_EQ(control.failure_code, c.failure_code);
    }
}

template <class Matrix>
using space_of = varnel::vectorspace<boost::numeric::ublas::vector<typename Matrix::value_type>>;
template <class Matrix>
using engine_of = varnel::lanczos<Matrix, space_of<Matrix>>;

/// True when the wanted highest accepted eigenvalues of the engine are all
/// there and within the control's tolerances.
template <class Engine>
bool highest_converged(const Engine& engine, const Highest& control)
{
    const auto& values = engine.eigenvalues();
    const auto& errors = engine.error_bounds();
    if (values.size() < control.wanted_count)
        return false;
    for (std::size_t k = 1; k <= control.wanted_count; ++k)
        if (!control.within_tolerance(values[values.size() - k], errors[values.size() - k]))
            return false;
    return true;
}

template <class Matrix>
void check_highest(const Matrix& a)
{
    const auto expected = dense::solve(a);
    const std::uint32_t wanted = 3;
    const space_of<Matrix> space(a.size1());
    engine_of<Matrix> engine(a, space);
    Highest control = highest(1000, wanted);
    engine.generate_tmatrix(control, boost::lagged_fibonacci607());
    ASSERT_EQ(control.failure_code, 0);
    ASSERT_TRUE(highest_converged(engine, control));
    const auto& values = engine.eigenvalues();
    for (std::size_t k = 1; k <= wanted; ++k)
        EXPECT_NEAR(values[values.size() - k], expected.values[expected.values.size() - k], 1e-10)
            << k << "th highest";

    // One step fewer had not converged: the run stopped at the first chance.
    engine_of<Matrix> shorter(a, space);
    varnel::fixed_lanczos_iteration<double> fixed(control.iteration_count - 1);
    shorter.generate_tmatrix(fixed, boost::lagged_fibonacci607());
    EXPECT_FALSE(highest_converged(shorter, control));

    // A new control for what has converged makes no step.
    Highest again = highest(1000, wanted);
    engine.generate_tmatrix(again);
    EXPECT_EQ(again.iteration_count, control.iteration_count);
    EXPECT_EQ(again.failure_code, 0);
    EXPECT_EQ(engine.tmatrix_size(), control.iteration_count);
}

TEST(NhighestRun, GivesTheHighestOfTheDenseSolveAtTheFirstChance)
{
    {
        SCOPED_TRACE("real symmetric");
        check_highest(dense::random_symmetric(100, 3));
    }
    {
        SCOPED_TRACE("complex Hermitian");
        check_highest(dense::random_hermitian(80, 4));
    }
}

// The zero matrix exhausts the Krylov space at the first step: its one
// eigenvalue, 0, is exact, so one wanted value has converged and two cannot.
TEST(NhighestRun, ExhaustedKrylovSpace)
{
    dense::real_matrix zero(5, 5);
    zero.clear();
    const space_of<dense::real_matrix> space(5);
    for (std::uint32_t wanted : {1u, 2u}) {
        SCOPED_TRACE(wanted);
        engine_of<dense::real_matrix> engine(zero, space);
        Highest control = highest(100, wanted);
        engine.generate_tmatrix(control, boost::lagged_fibonacci607());
        EXPECT_EQ(control.failure_code, wanted == 1 ? 0 : 2);
        EXPECT_EQ(engine.eigenvalues(), std::vector<double>{0.0});
        EXPECT_EQ(engine.tmatrix_size(), 1u);
    }
}

} // namespace
