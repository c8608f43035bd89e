// The stop of the fast n-lowest control in long runs, where at every test
// some converged eigenvalue shows a raised error bound for a while (a further
// copy forming in T mixes with the converged one), driven by a scripted
// analysis so that each case shows one behaviour in a few hundred steps.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <varnel/fast_iteration.hpp>
#include <varnel/lanczos.hpp>

#include "dense_reference.hpp"
#include "tmatrix_fixture.hpp"

namespace {

const double tolerance = 1e-12; // relative and absolute, for values 1 .. 20
const double converged_bound = 1e-15;
const double raised_bound = 1e-9; // a converged copy mixing with one forming
const double unconverged_bound = 1e-4;

/// One value of the script: from step `from` to step `until` (exclusive)
/// it is in T at value + drift, accepted (or rejected, as a level the start
/// vector holds little of, with bound converged_bound) with an error bound
/// of unconverged_bound before step `converges`, converged_bound after.
/// From step raised_from on it takes its turn among the values whose bound
/// is raised, one value at each walk; from step drifts_from on it lies
/// drift further up.
struct scripted_value {
    double value;
    std::uint32_t converges = 20;
    std::uint32_t from = 0;
    std::uint32_t until = UINT32_MAX;
    bool rejected = false;
    std::uint32_t raised_from = 20;
    double drift = 0.0;
    std::uint32_t drifts_from = UINT32_MAX;
};

/// The wanted-end walk of a fast_tmatrix as the fast controls read it,
/// from a script: at the k-th walk the raised value is the (k mod r)-th of
/// the r values that take turns.
struct scripted_analysis {
    std::vector<scripted_value> script;
    std::uint32_t step = 0;
    mutable std::size_t walks = 0;

    double value_of(const scripted_value& v) const
    {
        return v.value + (step >= v.drifts_from ? v.drift : 0.0);
    }

    bool present(const scripted_value& v) const { return v.from <= step && step < v.until; }

    bool takes_turns(const scripted_value& v) const
    {
        return present(v) && !v.rejected && step >= v.raised_from;
    }

    template <class Keep>
    varnel::spectrum_end lowest(std::size_t count, Keep keep) const
    {
        std::size_t turns = 0;
        for (const auto& v : script)
            turns += takes_turns(v);
        const std::size_t raised_turn = turns > 0 ? walks % turns : 0;
        ++walks;
        varnel::spectrum_end end;
        std::size_t turn = 0;
        for (const auto& v : script) {
            if (end.eigenvalues.size() == count)
                break;
            if (!present(v))
                continue;
            if (v.rejected) {
                end.rejected.push_back(value_of(v));
                continue;
            }
            double bound = step >= v.converges ? converged_bound : unconverged_bound;
            if (takes_turns(v) && turn++ == raised_turn)
                bound = raised_bound;
            end.eigenvalues.push_back(value_of(v));
            end.error_bounds.push_back(bound);
            end.multiplicities.push_back(1);
            if (!keep(value_of(v), bound))
                break;
        }
        return end;
    }

    varnel::spectrum_end lowest(std::size_t count) const
    {
        return lowest(count, [](double, double) { return true; });
    }

    /// The n-lowest control names it too; the script has only a bottom end.
    template <class Keep>
    varnel::spectrum_end highest(std::size_t count, Keep keep) const
    {
        return lowest(count, keep);
    }

    template <class Converged>
    std::size_t hidden_levels(const varnel::spectrum_end& end, Converged converged) const
    {
        std::size_t hidden = 0;
        for (const auto& v : script)
            if (present(v) && v.rejected
                && std::count(end.rejected.begin(), end.rejected.end(), value_of(v)) > 0)
                hidden += converged(value_of(v), converged_bound);
        return hidden;
    }

    double group_width() const { return 1e-10; }
    std::size_t tmatrix_size() const { return step; }
};

struct stop_case {
    std::string name;
    std::vector<scripted_value> script;
    std::uint32_t wanted;
    int failure;                 // expected failure code
    std::uint32_t earliest_stop; // the run may not end before this step
};

/// values 1 .. count, converging at step 20, each taking its turn with a
/// raised bound.
std::vector<scripted_value> ladder(std::size_t count)
{
    std::vector<scripted_value> values;
    for (std::size_t i = 1; i <= count; ++i)
        values.push_back({static_cast<double>(i)});
    return values;
}

void PrintTo(const stop_case& c, std::ostream* out) { *out << c.name; }

std::vector<stop_case> stop_cases()
{
    std::vector<stop_case> cases;
    // Every value converged once; at each test one shows a raised bound.
    cases.push_back({"raised_bounds_take_turns", ladder(11), 10, 0, 20});
    // Between the raised bounds one value is late: a level the start vector
    // holds little of, rejected until step 400, then accepted.
    {
        auto script = ladder(11);
        const scripted_value hidden{2.5, 400, 0, 400, true, UINT32_MAX};
        const scripted_value found{2.5, 400, 400, UINT32_MAX, false, 400};
        script.insert(script.begin() + 2, {hidden, found});
        cases.push_back({"late_level_is_waited_for", script, 10, 0, 400});
    }
    // The same late level when every accepted value is wanted: T then has no
    // neighbour beyond the wanted ones, and the rejected level must still
    // hold the run (a matrix of 150 rows whose largest eigenvalue, 1e9, lies
    // far from the others lost one of its 149 lowest that way).
    {
        auto script = ladder(10);
        const scripted_value hidden{2.5, 400, 0, 400, true, UINT32_MAX};
        const scripted_value found{2.5, 400, 400, UINT32_MAX, false, 400};
        script.insert(script.begin() + 2, {hidden, found});
        cases.push_back({"late_level_is_waited_for_without_neighbour", script, 10, 0, 400});
    }
    // A T-matrix that holds only as many eigenvalues as are wanted, each
    // within its tolerance (a loose one, or a few steps on a matrix with one
    // far eigenvalue): nothing shows that the Krylov space is spent, and the
    // lowest ones may not be in T yet (varnel-eigs --lowest 3 --tol 1e-4 on
    // a matrix of norm 1e6 listed 1e6 as the third lowest after 3 steps).
    {
        std::vector<scripted_value> script
            = {{1.0, 0, 3}, {1.5, 0, 3}, {2.5, 0, 0}, {100.0, 0, 0}};
        for (auto& v : script)
            v.raised_from = UINT32_MAX;
        cases.push_back({"values_as_many_as_wanted_are_not_all_of_them", script, 2, 0, 3});
    }
    // A value that converged alone leaves T's walk at step 22 (a copy forming
    // beside it puts it in the group of a neighbour, whose value the group
    // reports): the record still holds it, so the ten values left are not
    // the ten lowest, however long they stay.
    {
        auto script = ladder(11);
        scripted_value lost{1.5, 20, 0, 22};
        lost.raised_from = UINT32_MAX;
        script.insert(script.begin() + 1, lost);
        cases.push_back({"value_lost_from_the_walk_holds_the_run", script, 10, 1, 0});
    }
    // The neighbour (11th) does not converge before step 300.
    {
        auto script = ladder(11);
        script.back().converges = 300;
        script.back().raised_from = 300;
        cases.push_back({"neighbour_is_waited_for", script, 10, 0, 300});
    }
    // A value that moves off its converged value by ten tolerances (within
    // the slack of a settled set) while its bound is raised holds the run: it
    // is no longer the value that converged.  Its bound stays raised: once
    // the neighbour has converged (step 300) the run still goes on, to its
    // limit.
    {
        auto script = ladder(11);
        for (auto& v : script)
            v.raised_from = UINT32_MAX;
        script[4].drift = 10 * tolerance * script[4].value;
        script[4].drifts_from = 100;
        script[4].raised_from = 100;
        script.back().converges = 300;
        cases.push_back({"moved_value_is_not_taken_as_converged", script, 10, 1, 0});
    }
    return cases;
}

class LongRunStop : public ::testing::TestWithParam<stop_case> {};

TEST_P(LongRunStop, StopsOnceCompleteAndReportsHonestBounds)
{
    const stop_case& c = GetParam();
    scripted_analysis analysis{c.script};
    const std::uint32_t limit = 2000;
    varnel::fast_iteration_nlowest<double> control(limit, c.wanted, tolerance, tolerance);
    bool stopped = false;
    while (!stopped) {
        control.next_iteration();
        analysis.step = control.iteration_count;
        stopped = control.should_stop(analysis);
    }
    EXPECT_EQ(control.failure_code, c.failure) << control.failure_message;
    if (c.failure != 0) {
        EXPECT_EQ(control.iteration_count, limit);
        return;
    }
    EXPECT_GE(control.iteration_count, c.earliest_stop);
    EXPECT_LT(control.iteration_count, limit);
    // The values reported after the run: every wanted one is there, each
    // with a bound within its tolerance once the control's record of its
    // convergence is taken into account.
    const auto end = analysis.lowest(c.wanted);
    ASSERT_EQ(end.eigenvalues.size(), c.wanted);
    std::vector<double> expected;
    for (const auto& v : c.script)
        if (!v.rejected && analysis.present(v))
            expected.push_back(analysis.value_of(v));
    std::sort(expected.begin(), expected.end());
    for (std::size_t i = 0; i < c.wanted; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(end.eigenvalues[i], expected[i]);
        const double bound = varnel::run_error_bound(control, end.eigenvalues[i],
                                                     end.error_bounds[i]);
        EXPECT_TRUE(control.within_tolerance(end.eigenvalues[i], bound)) << bound;
        EXPECT_LE(bound, std::max(end.error_bounds[i], converged_bound) + 1e-300);
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, LongRunStop, ::testing::ValuesIn(stop_cases()),
                         [](const auto& info) { return info.param.name; });

// With a loose tolerance, wider than the group width, a copy forming next to
// a converged value lies within the tolerance of its record long before it
// joins its group.  The record does not certify it: it is a value of its own
// (the second lowest here) with its own large bound, so the run cannot end
// converged with it in the list of the ten lowest.
TEST(LongRunStop, RecordDoesNotCertifyAFormingCopyBesideIt)
{
    const double loose = 1e-6;
    auto script = ladder(11);
    scripted_value copy{1 + 5e-7, UINT32_MAX, 10};
    copy.raised_from = UINT32_MAX;
    script.insert(script.begin() + 1, copy);
    scripted_analysis analysis{script};
    const std::uint32_t limit = 600;
    varnel::fast_iteration_nlowest<double> control(limit, 10, loose, loose);
    bool stopped = false;
    while (!stopped) {
        control.next_iteration();
        analysis.step = control.iteration_count;
        stopped = control.should_stop(analysis);
    }
    EXPECT_EQ(control.failure_code, 1);
    const auto end = analysis.lowest(10);
    ASSERT_GE(end.eigenvalues.size(), 2u);
    EXPECT_EQ(end.eigenvalues[1], copy.value);
    EXPECT_FALSE(control.within_tolerance(
        end.eigenvalues[1], varnel::run_error_bound(control, end.eigenvalues[1], end.error_bounds[1])));
}

// The 12926-step run on the 300 x 300 anisotropic Laplacian (see
// TrustFixture.Anisotropic300CopyLeavingAGroupIsNotReported): among its
// eigenvalues of ranks 84 to 94 some show raised bounds at every one of
// the sizes from 12126, each within 1e-14 of the closed form.  Rank 91
// converged alone by size 10000, and from 12126 on its bound is raised or
// it lies 1.6e-12 from a copy forming beside it: only the record of the
// earlier test certifies it.  The interval control, tested at these sizes
// with a short wait, used to end at its limit with 5 of the 11 converged; it
// stops converged, every value right and converged with the bound it
// reports.
TEST(LongRunStopFixture, Anisotropic300WindowStopsOnceComplete)
{
    std::vector<double> alphas, betas;
    ASSERT_TRUE(read_tmatrix("aniso300-tmatrix-12926.bin", 12926, alphas, betas));
    const std::vector<double> exact = anisotropic_laplacian_spectrum(300);
    const std::size_t first = 84, last = 94;
    const double low = (exact[first - 1] + exact[first]) / 2;
    const double high = (exact[last] + exact[last + 1]) / 2;
    // varnel-eigs' tolerances for this matrix: 500 eps, and 500 eps times
    // the largest row sum as the floor.
    const double relative = 500 * std::numeric_limits<double>::epsilon();
    const double absolute = relative * (4 + 4 * std::sqrt(2.0));

    using Space = varnel::vectorspace<dense::real_vector>;
    const std::uint32_t sizes[] = {10000, 12126, 12326, 12526, 12726};
    varnel::fast_iteration_interval<double> control(sizes[4], low, high, relative, absolute);
    control.test_spacing = 1000;          // a test at each size
    control.watch.settle_fraction = 0.01; // the wait: 1% of the run
    bool stopped = false;
    for (const std::uint32_t k : sizes) {
        if (stopped)
            break;
        const varnel::fast_tmatrix<Space> t(
            std::vector<double>(alphas.begin(), alphas.begin() + k),
            std::vector<double>(betas.begin(), betas.begin() + k));
        control.iteration_count = k;
        stopped = control.should_stop(t);
        if (stopped || k == sizes[4]) {
            EXPECT_EQ(control.failure_code, 0) << control.failure_message;
            const auto inside = t.interval(low, high);
            ASSERT_EQ(inside.eigenvalues.size(), last - first + 1);
            for (std::size_t i = 0; i < inside.eigenvalues.size(); ++i) {
                SCOPED_TRACE(first + i);
                const double value = inside.eigenvalues[i];
                const double bound = varnel::run_error_bound(control, value, inside.error_bounds[i]);
                EXPECT_TRUE(control.within_tolerance(value, bound)) << bound;
                EXPECT_NEAR(value, exact[first + i], bound + 1e-13);
            }
        }
    }
    EXPECT_TRUE(stopped);
}

} // namespace
