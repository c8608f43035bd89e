// The progress callback of the iteration controls: what it is told, and a
// run it cancels, which must leave a T-matrix that a later run continues as
// if nothing had happened.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/lanczos.hpp>

#include "dense_reference.hpp"

namespace {

using Generator = boost::lagged_fibonacci607;
using Space = varnel::vectorspace<dense::real_vector>;
using standard_engine = varnel::lanczos<dense::real_matrix, Space>;
using fast_engine = varnel::lanczos<dense::real_matrix, Space, varnel::fast_tmatrix<Space>>;

const double relative_tolerance = 1e-10;
const double absolute_tolerance = 1e-14;

/// Records every report and asks to stop once the step count reaches
/// stop_at.
struct recorder {
    std::vector<varnel::run_progress> reports;
    std::vector<std::size_t> estimate_counts;
    std::uint32_t stop_at = 0;

    std::function<bool(const varnel::run_progress&)> callback()
    {
        return [this](const varnel::run_progress& p) {
            reports.push_back(p);
            estimate_counts.push_back(p.estimates ? p.estimates->size() : 0);
            reports.back().estimates = nullptr;
            return stop_at == 0 || p.steps < stop_at;
        };
    }
};

template <class Control>
void expect_cancelled_at(const Control& control, std::uint32_t steps)
{
    EXPECT_EQ(control.failure_code, varnel::cancelled_failure);
    EXPECT_EQ(control.failure_message,
              "run cancelled by the progress callback after " + std::to_string(steps) + " steps");
    EXPECT_EQ(control.iteration_count, steps);
}

TEST(Progress, FixedControlReportsEveryStepAndCancels)
{
    const auto a = dense::random_symmetric(60, 1);
    standard_engine engine(a, Space(60));
    recorder r;
    r.stop_at = 7;
    varnel::fixed_lanczos_iteration<double> control(20);
    control.progress = r.callback();
    engine.generate_tmatrix(control, Generator());
    expect_cancelled_at(control, 7);
    EXPECT_EQ(engine.tmatrix_size(), 7u);
    ASSERT_EQ(r.reports.size(), 7u);
    for (std::size_t i = 0; i < r.reports.size(); ++i) {
        EXPECT_EQ(r.reports[i].steps, i + 1);
        EXPECT_EQ(r.reports[i].wanted, 0u);
    }

    // Continuing gives the T-matrix of an uninterrupted run.
    varnel::fixed_lanczos_iteration<double> rest(20);
    engine.generate_tmatrix(rest);
    standard_engine whole(a, Space(60));
    varnel::fixed_lanczos_iteration<double> once(20);
    whole.generate_tmatrix(once, Generator());
    EXPECT_EQ(engine.tmatrix_size(), 20u);
    EXPECT_EQ(engine.eigenvalues(), whole.eigenvalues());
}

/// A cancelled n-lowest run, continued under a fresh control, stops where an
/// uninterrupted run stops (for the fast controls, whose schedule and wait
/// start afresh, near it), with the same eigenvalues.
template <class Engine, class Control>
void expect_cancel_then_continue(std::uint32_t wanted, bool same_step)
{
    const auto a = dense::random_symmetric(150, 3);
    Engine whole(a, Space(150));
    Control once(2000, wanted, relative_tolerance, absolute_tolerance);
    recorder all;
    once.progress = all.callback();
    whole.generate_tmatrix(once, Generator());
    ASSERT_EQ(once.failure_code, 0);
    ASSERT_FALSE(all.reports.empty());
    // Converged counts never exceed the wanted count, and the final test
    // (which stopped the run) is not reported.
    std::vector<std::uint32_t> unconverged_steps;
    for (const auto& p : all.reports) {
        EXPECT_EQ(p.wanted, wanted);
        EXPECT_LE(p.converged, wanted);
        EXPECT_LT(p.steps, once.iteration_count);
        if (p.converged < wanted)
            unconverged_steps.push_back(p.steps);
    }
    ASSERT_FALSE(unconverged_steps.empty());

    Engine engine(a, Space(150));
    Control first(2000, wanted, relative_tolerance, absolute_tolerance);
    recorder r;
    r.stop_at = unconverged_steps[unconverged_steps.size() / 2];
    first.progress = r.callback();
    engine.generate_tmatrix(first, Generator());
    expect_cancelled_at(first, r.stop_at);

    Control rest(2000, wanted, relative_tolerance, absolute_tolerance);
    engine.generate_tmatrix(rest);
    EXPECT_EQ(rest.failure_code, 0);
    if (same_step) {
        EXPECT_EQ(rest.iteration_count, once.iteration_count);
        EXPECT_EQ(engine.eigenvalues(), whole.eigenvalues());
        return;
    }
    EXPECT_NEAR(rest.iteration_count, once.iteration_count, once.iteration_count / 10.0);
    const auto& values = engine.eigenvalues();
    const auto& expected = whole.eigenvalues();
    ASSERT_GE(values.size(), wanted);
    ASSERT_GE(expected.size(), wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        const bool top = Control::highest_end;
        const double v = top ? values[values.size() - 1 - i] : values[i];
        const double e = top ? expected[expected.size() - 1 - i] : expected[i];
        EXPECT_NEAR(v, e, 1e-12 * std::max(1.0, std::fabs(e))) << "eigenvalue " << i;
    }
}

TEST(Progress, StandardControlCancelsAndContinues)
{
    expect_cancel_then_continue<standard_engine, varnel::lanczos_iteration_nlowest<double>>(4, true);
}

TEST(Progress, FastControlCancelsAndContinues)
{
    expect_cancel_then_continue<fast_engine, varnel::fast_iteration_nlowest<double>>(6, false);
    expect_cancel_then_continue<fast_engine, varnel::fast_iteration_nhighest<double>>(6, false);
}

TEST(Progress, FastControlReportsTheValuesItRead)
{
    const auto a = dense::random_symmetric(150, 4);
    fast_engine engine(a, Space(150));
    varnel::fast_iteration_nlowest<double> control(2000, 5, relative_tolerance,
                                                   absolute_tolerance);
    recorder r;
    control.progress = r.callback();
    engine.generate_tmatrix(control, Generator());
    ASSERT_EQ(control.failure_code, 0);
    ASSERT_FALSE(r.reports.empty());
    for (std::size_t i = 0; i < r.reports.size(); ++i) {
        // The walk reads the converged values and the first one that is not.
        EXPECT_GE(r.estimate_counts[i], r.reports[i].converged);
        EXPECT_LE(r.estimate_counts[i], r.reports[i].converged + 1);
        if (i > 0) {
            EXPECT_GT(r.reports[i].steps, r.reports[i - 1].steps);
        }
    }
}

} // namespace
