// Iteration controls for long runs on an engine with the fast_tmatrix
// analysis: they read only the wanted end of the spectrum, and only on a
// schedule that thins out as the run grows.
#ifndef VARNEL_FAST_ITERATION_HPP
#define VARNEL_FAST_ITERATION_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "exhaustion_probe.hpp"
#include "fast_tmatrix.hpp"
#include "iteration.hpp"

namespace varnel {

/// The completeness rule of the fast controls.  Without re-orthogonalisation
/// an eigenvalue whose eigenvector the start vector holds little of shows up
/// in T late, possibly after the wanted ones around it have converged.  So a
/// control does not stop when its wanted eigenvalues first converge: it
/// settles, noting the step and the set it has (the wanted eigenvalues and
/// their neighbours in T: the first accepted eigenvalue beyond the wanted
/// ones on each side), and stops only at a later test where
/// - the set is the one it settled on: as many values, each within its slack
///   (twice its tolerance plus the group width) of the settled one, and each
///   converged, and
/// - no eigenvalue in the walk that the spurious test rejected has an error
///   bound within 1000 tolerances (fast_tmatrix::hidden_levels: a level the
///   start vector holds little of, waiting for its second copy), and
/// - at least max(min_settle_steps, settle_fraction * settled step) steps
///   have passed since it settled.
/// A test that finds a different set, all converged or known (within its
/// slack of a settled value: a further copy of a converged eigenvalue
/// forming in T raises the bound of its group for a while), settles again
/// from that step; one that finds a hidden level unsettles; one that finds
/// an eigenvalue neither converged nor known only does not stop.  A test at
/// which a value of the set is beyond its tolerance never stops, however
/// long the wait: the run then goes on to the next test at which every
/// group has converged (the copy formed), or to its step limit, which
/// reports the values as they are (failure 1).  With
/// settle_fraction 0 and min_settle_steps 0 the rule is off: the first test
/// at which the wanted eigenvalues have converged stops, neighbours or not.
/// Each call is O(size of the set).
struct completeness_watch {
    /// False when both waits are 0.
    bool enabled() const { return settle_fraction > 0 || min_settle_steps > 0; }

    /// True when value lies within the slack of a value of the settled set.
    /// O(log size).
    bool known(double value) const
    {
        if (!settled || values.empty())
            return false;
        const auto above = std::lower_bound(values.begin(), values.end(), value);
        const auto near = [&](std::vector<double>::const_iterator it) {
            const auto i = static_cast<std::size_t>(it - values.begin());
            return std::fabs(value - values[i]) <= slacks[i];
        };
        return (above != values.end() && near(above))
               || (above != values.begin() && near(above - 1));
    }

    /// Called at each test.  converged: every value of the set found is
    /// converged or known; strictly: every one is converged; hidden: a
    /// hidden level was seen; found, slack: the set found, ascending, and
    /// the slack of each.  True when the run may stop: at a test where all
    /// have converged (strictly) once the wait is over.
    bool complete(bool converged, bool strictly, bool hidden, std::uint32_t step,
                  const std::vector<double>& found, const std::vector<double>& slack)
    {
        if (hidden)
            settled = false;
        if (hidden || !converged)
            return false;
        if (!settled || !same(found)) {
            settled = true;
            settled_at = step;
            values = found;
            slacks = slack;
        }
        const double waited = static_cast<double>(step) - static_cast<double>(settled_at);
        return strictly && waited >= wait_steps();
    }

    /// The first step at which the wait after settling is over (when
    /// settled): no test before it can stop the run.  O(1).
    std::uint32_t wait_over() const
    {
        return static_cast<std::uint32_t>(
            std::ceil(static_cast<double>(settled_at) + wait_steps()));
    }

    /// Steps to wait after settling, as a fraction of the settled step.
    double settle_fraction = 0.25;
    /// Steps to wait at least after settling.
    std::uint32_t min_settle_steps = 4;
    bool settled = false;
    std::uint32_t settled_at = 0;
    std::vector<double> values; // the settled set, ascending
    std::vector<double> slacks;

private:
    double wait_steps() const
    {
        return std::max(static_cast<double>(min_settle_steps),
                        settle_fraction * static_cast<double>(settled_at));
    }

    bool same(const std::vector<double>& found) const
    {
        if (found.size() != values.size())
            return false;
        for (std::size_t i = 0; i < found.size(); ++i)
            if (std::fabs(found[i] - values[i]) > slacks[i])
                return false;
        return true;
    }
};

/// Rounding of an eigenvalue of T beyond its Lanczos bound, in units of
/// epsilon theta_max: the recurrence's sums and the Sturm counts of T err
/// by a few roundings of the largest |theta|, whatever theta, and the
/// Lanczos bound |beta_k s_k| does not show it.  It can go down to 1e-70
/// for a value that stays simple (re-orthogonalised steps; a Krylov space
/// exhausted and run on from rounding), while the value holds to about
/// 0.4 epsilon theta_max only (repeated 7 x 7 blocks at a shift 0.012 from
/// an eigenvalue, theta_max 84: values 2e-13 from the truth, bounds 9e-15).
constexpr double tmatrix_rounding_units = 4.0;

/// The rounding in theta of every eigenvalue of a T whose largest |theta|
/// is theta_max: units (tmatrix_rounding_units by default) epsilon
/// theta_max.  In lambda it is divided by about theta^2, so it matters for
/// values far from the shift when one lies near it.  O(1).
inline double tmatrix_rounding(double theta_max, double units = tmatrix_rounding_units)
{
    return units * std::numeric_limits<double>::epsilon() * theta_max;
}

/// The same for a run on the matrix itself, where each step's product
/// rounds by a few epsilon ||A|| and no solve adds to it: the lowest 100
/// values of the 300 x 300 anisotropic Laplacian lay up to 0.4 epsilon
/// ||A|| from the closed form, their Lanczos bounds down to 2e-18 ||A||.
constexpr double product_rounding_units = 1.0;

namespace detail {
/// x with three significant digits, as messages print it.  O(1).
inline std::string short_number(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", x);
    return text;
}

/// True for an engine whose analysis tells the largest eigenvalue magnitude
/// of T (fast_tmatrix::largest_magnitude).
template <class Engine, class = void>
struct tells_magnitude : std::false_type {};
template <class Engine>
struct tells_magnitude<Engine,
                       std::void_t<decltype(std::declval<const Engine&>().largest_magnitude())>>
    : std::true_type {};
} // namespace detail

/// What a fast control remembers of convergence from test to test: each
/// value of T found alone (one copy) that met its tolerance at a test, with
/// its error bound, the residual of a Ritz pair.  An
/// eigenvalue of the matrix lies within that bound of it, so within
/// |v - value| + bound of a later value v of T.  In a long run the bound of
/// a converged eigenvalue rises for a while whenever a further copy of it
/// forms in T (the eigenvectors of the two copies mix) while its value stays
/// put; with many wanted values some are in that state at almost every
/// test.  The record carries them through it: a value counts as converged
/// when its own bound or its recorded one (bound_of) is within its
/// tolerance.  A value that moved by more than its tolerance is not covered;
/// nor is one further from the recorded value than the width within which
/// the analysis groups copies of one eigenvalue (reach): a copy forming
/// beside a converged value is a value of its own, though it may lie within
/// a loose tolerance of the record.
///
/// Nor may the record let a walk lose a value it holds: when a copy forms
/// between two eigenvalues found alone, both converged, the walk can group
/// all three, and the group's verdict is one of the two, which the record
/// certifies.  lacks() tells.
struct convergence_record {
    /// |value - v| + b for the recorded value v nearest to value and its
    /// bound b; infinity when nothing is recorded within reach of value.
    /// O(log size).
    double bound_of(double value) const
    {
        const std::size_t i = certificate_of(value);
        return i == none ? HUGE_VAL : std::fabs(value - values[i]) + bounds[i];
    }

    /// The error bound of value, whose analysis gives it bound, with what
    /// the record knows: the smaller of bound and bound_of(value), unless
    /// the two cannot both hold (value lies further than bound + b from the
    /// recorded v): then bound_of(value).  That happens to copies of a very
    /// isolated eigenvalue in a long run: they form every few steps and
    /// drift from it together, by far more than they spread, while the
    /// value certified when it was found alone stays right.  O(log size).
    double held_bound(double value, double bound) const
    {
        const std::size_t i = certificate_of(value);
        if (i == none)
            return bound;
        const double distance = std::fabs(value - values[i]);
        const double certified = distance + bounds[i];
        return distance > bound + bounds[i] ? certified : std::min(bound, certified);
    }

    /// True when a recorded value in [low, high] is one that no value of
    /// found (ascending) stands for.  A value v of found whose error bound is
    /// bound(i) stands for a recorded r, bound b, when |v - r| <= bound(i) +
    /// b + tolerance(r): the eigenvalue the record certifies at r may be the
    /// one v reports, to its tolerance (values within it are one entry, as
    /// note keeps them).  Otherwise that eigenvalue is not among found: a
    /// group of T holds it beside another, whose value it reports.  In a long
    /// run, where copies scatter too far for a walk to part two eigenvalues
    /// (copies_of_one), the ones parted before stay recorded.  O(m log size
    /// of found) for the m values recorded in [low, high]; throws what bound
    /// and tolerance throw.
    template <class Bound, class Tolerance>
    bool lacks(const std::vector<double>& found, Bound bound, Tolerance tolerance, double low,
               double high) const
    {
        const auto first = std::lower_bound(values.begin(), values.end(), low);
        const auto last = std::upper_bound(first, values.end(), high);
        for (auto it = first; it != last; ++it) {
            const double b = bounds[static_cast<std::size_t>(it - values.begin())];
            const auto above = std::lower_bound(found.begin(), found.end(), *it);
            const auto stands = [&](std::vector<double>::const_iterator v) {
                const auto i = static_cast<std::size_t>(v - found.begin());
                return std::fabs(*v - *it) <= bound(i) + b + tolerance(*it);
            };
            if (!(above != found.end() && stands(above))
                && !(above != found.begin() && stands(above - 1)))
                return true;
        }
        return false;
    }

    /// Records the values of end found alone whose bounds are within their
    /// tolerance (converged(value, bound)), each in place of the recorded values
    /// within tolerance(value) of it, so that one entry stands for one
    /// eigenvalue; a value the record already certifies as well
    /// (bound_of) leaves it as it is.  group_width (the analysis's, for the
    /// walk end came from) becomes the reach.  O(size + size of end).
    template <class Converged, class Tolerance>
    void note(const spectrum_end& end, Converged converged, Tolerance tolerance,
              double group_width)
    {
        std::vector<double> new_values;
        std::vector<double> new_bounds;
        std::vector<double> new_tolerances;
        for (std::size_t i = 0; i < end.eigenvalues.size(); ++i)
            if (end.multiplicities[i] == 1 && converged(end.eigenvalues[i], end.error_bounds[i])
                && end.error_bounds[i] < bound_of(end.eigenvalues[i])) {
                new_values.push_back(end.eigenvalues[i]);
                new_bounds.push_back(end.error_bounds[i]);
                new_tolerances.push_back(tolerance(end.eigenvalues[i]));
            }
        reach = group_width;
        if (new_values.empty())
            return;
        std::vector<double> merged_values;
        std::vector<double> merged_bounds;
        std::size_t j = 0; // next new value
        for (std::size_t i = 0; i <= values.size(); ++i) {
            // New values below the recorded one (all of them at the end).
            while (j < new_values.size() && (i == values.size() || new_values[j] <= values[i])) {
                merged_values.push_back(new_values[j]);
                merged_bounds.push_back(new_bounds[j]);
                ++j;
            }
            if (i == values.size())
                break;
            const bool replaced
                = (j > 0 && values[i] - new_values[j - 1] <= new_tolerances[j - 1])
                  || (j < new_values.size() && new_values[j] - values[i] <= new_tolerances[j]);
            if (!replaced) {
                merged_values.push_back(values[i]);
                merged_bounds.push_back(bounds[i]);
            }
        }
        values.swap(merged_values);
        bounds.swap(merged_bounds);
    }

    std::vector<double> values; // ascending
    std::vector<double> bounds;
    /// How far from a recorded value its record serves (NaN: nowhere).
    double reach = 0.0;

private:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    /// The recorded value within reach of value giving it the smallest
    /// bound (of the two beside it), or none.  O(log size).
    std::size_t certificate_of(double value) const
    {
        std::size_t best = none;
        double best_bound = HUGE_VAL;
        const auto above = std::lower_bound(values.begin(), values.end(), value);
        const auto consider = [&](std::vector<double>::const_iterator it) {
            const auto i = static_cast<std::size_t>(it - values.begin());
            const double distance = std::fabs(value - values[i]);
            if (distance <= reach && distance + bounds[i] < best_bound) {
                best = i;
                best_bound = distance + bounds[i];
            }
        };
        if (above != values.end())
            consider(above);
        if (above != values.begin())
            consider(above - 1);
        return best;
    }
};

/// The test schedule of the fast controls: after step k the next test
/// follows after max(1, k / test_spacing) more steps, or later when the
/// test was costly (defer); the step limit is always tested.
struct test_schedule {
    /// True when the test is due after step k (k > 1), which then schedules
    /// the next one, spacing steps dividing k.  O(1).
    bool due(std::uint32_t k, std::uint32_t max_iterations, std::uint32_t spacing)
    {
        if (k <= 1 || (k < next_test && k < max_iterations))
            return false;
        next_test = k + std::max<std::uint32_t>(1, k / std::max<std::uint32_t>(1, spacing));
        return true;
    }

    /// Puts the next test off after a test at step k whose walk visited
    /// groups groups of copies of T (accepted and spurious): until the steps
    /// since, in a space of dimension vector_length, cost 1 / share times
    /// what the test cost, by the cost model of walk_group_cost, but no
    /// further than k / sparsest_spacing steps after k.  Nothing for a test
    /// of negligible cost, or a dimension or share that is not positive.
    /// O(1).
    void defer(std::uint32_t k, std::size_t groups, double vector_length, double share,
               std::uint32_t sparsest_spacing)
    {
        const double test_cost
            = walk_group_cost * static_cast<double>(groups) * static_cast<double>(k);
        if (!(vector_length > 0) || !(share > 0) || test_cost < negligible_test_cost)
            return;
        const double steps = test_cost / (share * vector_length);
        const double furthest
            = static_cast<double>(k / std::max<std::uint32_t>(1, sparsest_spacing));
        const double wait = std::min(steps, furthest);
        if (static_cast<double>(next_test) < static_cast<double>(k) + wait)
            next_test = k + static_cast<std::uint32_t>(wait);
    }

    /// Moves the next test to step, when the run has settled and waits
    /// for it: a test before it cannot stop the run, and a set that changed
    /// meanwhile is found there as well (it then settles again).  O(1).
    void wait_for(std::uint32_t step) { next_test = step; }

    /// What a walk's group of copies costs in a T-matrix of size k, as
    /// walk_group_cost * k rows of vector work of a step (one row of each
    /// vector and of the product, for a sparse matrix with a few entries a
    /// row): the Sturm passes of its bisection, counts and eigenvector
    /// component, each a chain of divisions, against the streaming work of
    /// the step.  Measured on the anisotropic Laplacian of 300 x 300 (five
    /// entries a row, one thread); a costlier product makes the tests'
    /// share smaller than the model says.
    static constexpr double walk_group_cost = 6.0;
    /// A test costing less than this many rows of vector work (about a
    /// millisecond) is not put off: a small run would stop later for no
    /// time saved.
    static constexpr double negligible_test_cost = 1e6;

    std::uint32_t next_test = 0;
};

namespace detail {
template <class Engine, class = void>
struct has_vector_length : std::false_type {};
template <class Engine>
struct has_vector_length<
    Engine, std::void_t<decltype(std::declval<const Engine&>().vector_length())>>
    : std::true_type {};

/// The length of the engine's vectors, or 0 for an analysis on its own.
template <class Engine>
double vector_length_of(const Engine& engine)
{
    if constexpr (has_vector_length<Engine>::value)
        return engine.vector_length();
    else
        return 0.0;
}
} // namespace detail

/// Stops once the wanted_count lowest (Highest = false) or highest accepted
/// eigenvalues have error bounds within max(|lambda| * relative_tolerance,
/// absolute_tolerance), and the completeness rule (completeness_watch) is
/// met: the next accepted eigenvalue beyond the wanted ones has converged
/// too, and the wanted set (its edge, the wanted_count-th value, within
/// twice its tolerance plus the group width) has stayed the same over a
/// further quarter of the run.  Or at the step limit, with failure 1 also
/// when the limit comes while the control waits.  A value has converged
/// when its bound, or the one its record certifies (convergence_record,
/// reported_bound), is within its tolerance; the run does not stop while
/// the wanted values lack one the record holds (lacks_wanted).  The
/// engine's analysis must offer lowest() and highest() (fast_tmatrix).
///
/// The test runs after step k only when k has reached the scheduled step
/// (test_schedule): the test that stops a run comes at most k /
/// test_spacing + 1 steps after the first step k at which a test would have
/// passed, or k / sparsest_test_spacing + 1 when the tests are costly
/// against the steps (many values wanted in a short space: test_schedule::
/// defer, analysis_share) (not a bound on how much later than a run tested
/// after every step it stops: convergence is not monotone).  Each test costs
/// O(k) per group of copies at the wanted end (wanted_count + 1 groups at
/// most).  The progress callback (lanczos_iteration_base) is called at the
/// scheduled tests only.
namespace detail {
template <class Engine, class = void>
struct has_end_walk : std::false_type {};
template <class Engine>
struct has_end_walk<Engine, std::void_t<decltype(std::declval<const Engine&>().lowest(
                                std::size_t(1)))>> : std::true_type {};
} // namespace detail

template <class T, bool Highest>
struct fast_iteration_nend : lanczos_iteration_nwanted<T, Highest> {
    using lanczos_iteration_nwanted<T, Highest>::lanczos_iteration_nwanted;

    template <class Engine>
    bool should_stop(const Engine& engine)
    {
        static_assert(detail::has_end_walk<Engine>::value,
                      "fast_iteration_nlowest and fast_iteration_nhighest need an engine with "
                      "the fast analysis, lanczos<Matrix, Space, fast_tmatrix<Space>>; for the "
                      "default analysis (Tmatrix) use lanczos_iteration_nlowest or "
                      "lanczos_iteration_nhighest");
        if (schedule.due(this->iteration_count, this->max_iterations, test_spacing)) {
            if (this->wanted_count == 0)
                return true; // nothing wanted
            const auto end = wanted_end(engine, this->wanted_count + 1);
            defer_next_test(engine, end);
            note_converged(engine, end);
            if (out_of_reach(end))
                return true;
            const std::size_t passing = converged_in(end);
            const std::size_t converged = std::min<std::size_t>(passing, this->wanted_count);
            // All wanted ones, and the neighbour when T has one.
            const bool all = converged == this->wanted_count
                             && (!watch.enabled() || passing == end.eigenvalues.size());
            const bool hidden = hidden_level_seen(engine, end, all);
            // Without the rule, all means the wanted ones are within tolerance.
            // With it, a run whose T holds no accepted value beyond the
            // wanted ones (all of a small matrix) waits as any other: a
            // hidden level may be a wanted one not yet accepted, and a loose
            // tolerance passes values that are not yet the wanted ones (the
            // few values of a short run spread over the spectrum).  Neither
            // stops while the wanted values lack one the record holds; the
            // watch may settle on them, as it does on any converged set.
            if (!watch.enabled() && all && !lacks_wanted(end))
                return true;
            if (watch.enabled()
                && watch.complete(all, strictly_converged(end), hidden, this->iteration_count,
                                  end.eigenvalues, slacks(engine, end))
                && !lacks_wanted(end))
                return true;
            if (holds_all_there_are(engine, end))
                return true;
            skip_wait();
            const std::vector<double> read = read_values(end, passing);
            if (!this->continue_run(converged, this->wanted_count, &read))
                return true;
        }
        return this->limit_reached();
    }

    /// The recurrence ended early, its eigenvalues exact: converged when the
    /// wanted eigenvalues are all there, else failure 2; failure 2 too when
    /// a probe from a second start vector finds an eigenvalue the run's
    /// space lacks (second_start_finds_more).
    template <class Engine>
    void exhausted(const Engine& engine)
    {
        const std::size_t steps = engine.tmatrix_size();
        const spectrum_end end = wanted_end(engine, this->wanted_count);
        note_rounding(engine);
        if (converged_in(end) != this->wanted_count)
            this->record_exhausted(steps);
        else if (second_start_finds_more(engine))
            this->record_failure(2, this->exhausted_after(steps)
                                        + ", but that of a second start vector holds an "
                                          "eigenvalue it lacks");
    }

    /// The error bound to report for value after the run, whose analysis
    /// gives it bound: the smaller of bound and the bound the control's
    /// record of converged values certifies, or the record's alone when
    /// the two cannot both hold (convergence_record::held_bound).  A value
    /// that ended the run as converged meets its tolerance with it.
    /// O(log of the values recorded).
    T reported_bound(T value, T bound) const
    {
        return record.held_bound(value, bound) + rounding;
    }

    /// The rounding of the run in every eigenvalue of T at the last test
    /// (tmatrix_rounding of T's largest eigenvalue magnitude), which
    /// reported_bound adds: the Lanczos bound does not show it, and falls
    /// far below it for well separated values.
    T rounding = 0;

    /// Steps between tests are the step count divided by this, or more
    /// when a test is costly against the steps (test_schedule::defer).
    std::uint32_t test_spacing = 50;
    /// The share of the steps' cost the tests may take, by the cost model
    /// of test_schedule::defer; 0 tests every k / test_spacing steps.
    double analysis_share = 0.2;
    /// Costly tests are put off by no more than the step count divided by
    /// this: a run stops at most that much later than at test_spacing.
    std::uint32_t sparsest_test_spacing = 10;
    /// The completeness rule; watch.settle_fraction = 0 and
    /// watch.min_settle_steps = 0 stop at the first converged test.
    completeness_watch watch;

    /// The second opinion asked when T holds fewer accepted values than
    /// wanted, all converged (exhaustion_probe).
    exhaustion_probe probe;

protected:
    /// True, with failure 2 recorded, when T holds fewer accepted values
    /// than wanted (the whole of end), all converged, no hidden level
    /// beside them, and a probe from a second start vector finds only
    /// them (exhaustion_probe): the matrix has no other eigenvalue, and the
    /// run ends as an exhausted Krylov space does.  Nothing for an engine
    /// that cannot probe, or for more values than the probe may hold
    /// vectors for (probe.max_vectors).  At most O(size of end) products,
    /// O(size^2 n) vector work and 2 size + 2 vectors while it runs, and
    /// O(size^3), when a probe is due.
    template <class Engine>
    bool holds_all_there_are(const Engine& engine, const spectrum_end& end)
    {
        if constexpr (detail::can_probe<Engine>::value) {
            const std::uint32_t step = this->iteration_count;
            if (end.eigenvalues.empty() || end.eigenvalues.size() >= this->wanted_count
                || !probe.fits(end.eigenvalues.size()) || !probe.due(step)
                || !strictly_converged(end) || hidden_levels(engine, end) > 0)
                return false;
            return probe_confirms_closure(engine, end.eigenvalues, tolerance_at());
        } else {
            (void)engine;
            (void)end;
            return false;
        }
    }

    /// True, with failure 2 recorded, when a probe is due (probe.fits and
    /// probe.due) and confirms that the matrix has no eigenvalue beyond
    /// found, the accepted eigenvalues of T, all converged, fewer than
    /// wanted (exhaustion_probe::confirms; tolerance(value) the tolerance at
    /// a value of found).  At most O(size of found) products, O(size^2 n)
    /// vector work and 2 size + 2 vectors while it runs, and O(size^3);
    /// throws what the engine throws.
    template <class Engine, class Tolerance>
    bool probe_confirms_closure(const Engine& engine, const std::vector<double>& found,
                                Tolerance tolerance)
    {
        const std::uint32_t step = this->iteration_count;
        if (!probe.fits(found.size()) || !probe.due(step)
            || !probe.confirms(engine, found, step, tolerance))
            return false;
        this->record_failure(2, this->exhausted_after(step)
                                    + ": it holds only the eigenvalues found, and so does "
                                      "that of a second start vector");
        return true;
    }

    /// True when the run's recurrence ended as exhausted on the accepted
    /// eigenvalues of T and a probe from a second start vector settles on
    /// one they lack (exhaustion_probe::finds_another): the residual the
    /// engine took for rounding held a level its start vector holds little
    /// of.  False for an engine that cannot probe, for a residual of
    /// exactly zero and for more values than the probe may hold vectors
    /// for.  The walk over all of T can move the last bits of the values
    /// reported after it (within the bisection's width).  O(size of T)
    /// products, O(size^2 n) vector work and 2 size + 2 vectors while it
    /// runs.
    template <class Engine>
    bool second_start_finds_more(const Engine& engine)
    {
        if constexpr (detail::can_probe<Engine>::value) {
            // A residual of exactly zero: the space is invariant, no
            // rounding can hide a level in it.
            const std::vector<double>& betas = engine.off_diagonal();
            if (betas.empty() || betas.back() == 0.0)
                return false;
            const spectrum_end all = engine.lowest(engine.tmatrix_size());
            if (all.eigenvalues.empty() || !probe.fits(all.eigenvalues.size()))
                return false;
            return probe.finds_another(engine, all.eigenvalues, tolerance_at());
        } else {
            (void)engine;
            return false;
        }
    }

    /// tolerance_of as a function of the value, for the probe.  O(1).
    auto tolerance_at() const
    {
        return [this](double value) { return tolerance_of(value); };
    }

    /// max(|value| * relative_tolerance, absolute_tolerance).
    T tolerance_of(T value) const
    {
        const T tolerance = std::fabs(value) * this->relative_tolerance;
        return tolerance > this->absolute_tolerance ? tolerance : this->absolute_tolerance;
    }

    /// True when value has converged (reported_bound) or is known to the
    /// completeness watch.  O(log size of the record and the set).
    bool passes(double value, double error) const
    {
        return has_converged(value, error) || (watch.enabled() && watch.known(value));
    }

    /// The values of end from the wanted end inwards up to the first that
    /// does not pass (passing of them pass), ascending: what the progress
    /// callback is shown.  O(size of end).
    std::vector<double> read_values(const spectrum_end& end, std::size_t passing) const
    {
        const std::size_t n = std::min(end.eigenvalues.size(), passing + 1);
        const auto first = end.eigenvalues.begin();
        const auto last = end.eigenvalues.end();
        return Highest ? std::vector<double>(last - static_cast<std::ptrdiff_t>(n), last)
                       : std::vector<double>(first, first + static_cast<std::ptrdiff_t>(n));
    }

    /// True when a walk goes on beyond value: it passes, or its bound is
    /// within hidden_level_margin tolerances.  In a long run a converged
    /// value's bound is raised, for a while, to a few hundred tolerances
    /// when a further copy forms; the walk reads the values beyond it, so
    /// that the record learns them.  O(log size of the record and the set).
    bool walks_past(double value, double error) const
    {
        return passes(value, error) || this->within_tolerance(value, error / hidden_level_margin);
    }

    /// True when value is within its tolerance by its own error bound or by
    /// the convergence record.  O(log size of the record).
    bool has_converged(double value, double error) const
    {
        return this->within_tolerance(value, reported_bound(value, error));
    }

    /// True when every value of end has converged.  O(size).
    bool strictly_converged(const spectrum_end& end) const
    {
        for (std::size_t i = 0; i < end.eigenvalues.size(); ++i)
            if (!has_converged(end.eigenvalues[i], end.error_bounds[i]))
                return false;
        return true;
    }

    /// Records the values of end within tolerance by their own bounds, to
    /// serve within the engine's group width.  O(size of end and of the
    /// record).
    template <class Engine>
    void note_converged(const Engine& engine, const spectrum_end& end)
    {
        note_rounding(engine);
        record.note(
            end, [this](double value, double error) { return this->within_tolerance(value, error); },
            [this](double value) { return tolerance_of(value); }, engine.group_width());
    }

    /// True when the record holds a value in [low, high] that no value of
    /// end stands for by its reported bound (convergence_record::lacks).
    /// O(m log size of end) for the m values recorded there; throws nothing.
    bool lacks_recorded(const spectrum_end& end, double low, double high) const
    {
        const auto bound = [&](std::size_t i) {
            return reported_bound(end.eigenvalues[i], end.error_bounds[i]);
        };
        return record.lacks(end.eigenvalues, bound, tolerance_at(), low, high);
    }

    /// lacks_recorded on the wanted side of the wanted edge of end (its
    /// wanted_count-th value from the wanted end, or its last): the wanted
    /// values of end are not the wanted eigenvalues.  False for an empty
    /// end.  O(m log size of end); throws nothing.
    bool lacks_wanted(const spectrum_end& end) const
    {
        const std::vector<double>& found = end.eigenvalues;
        const std::size_t n = std::min<std::size_t>(found.size(), this->wanted_count);
        if (n == 0)
            return false;
        return Highest ? lacks_recorded(end, found[found.size() - n], HUGE_VAL)
                       : lacks_recorded(end, -HUGE_VAL, found[n - 1]);
    }

    convergence_record record;

    /// True, with failure out_of_reach_failure recorded, when every wanted
    /// value of end would have converged by its own bound but the tolerance
    /// of one is below the rounding of the run, which no step removes from
    /// its reported bound: the run cannot converge, and ends rather than
    /// run to its step limit.  O(wanted_count).
    bool out_of_reach(const spectrum_end& end)
    {
        const std::size_t n = end.eigenvalues.size();
        if (n < this->wanted_count)
            return false;
        std::size_t beyond = n;
        for (std::size_t k = 0; k < this->wanted_count; ++k) {
            const std::size_t i = Highest ? n - 1 - k : k;
            const T value = end.eigenvalues[i];
            if (!this->within_tolerance(value, record.held_bound(value, end.error_bounds[i])))
                return false;
            if (beyond == n && rounding > tolerance_of(value))
                beyond = i;
        }
        if (beyond == n)
            return false;
        this->record_failure(out_of_reach_failure,
                             "the rounding of the run, " + detail::short_number(rounding)
                                 + ", exceeds the tolerance of the eigenvalue "
                                 + detail::short_number(end.eigenvalues[beyond])
                                 + ": it cannot converge; a larger tolerance is needed");
        return true;
    }

    /// Sets rounding from the engine's last walk, when its analysis tells
    /// T's norm (fast_tmatrix::largest_magnitude).  O(1).
    template <class Engine>
    void note_rounding(const Engine& engine)
    {
        if constexpr (detail::tells_magnitude<Engine>::value) {
            const double norm = engine.largest_magnitude();
            if (std::isfinite(norm))
                rounding = static_cast<T>(tmatrix_rounding(norm, product_rounding_units));
        } else {
            (void)engine;
        }
    }

    /// The slack of each value of end: twice its tolerance plus the group
    /// width, within which a copy joining its group may move it.  O(size).
    template <class Engine>
    std::vector<double> slacks(const Engine& engine, const spectrum_end& end) const
    {
        std::vector<double> slack;
        for (const double value : end.eigenvalues)
            slack.push_back(2 * tolerance_of(value) + engine.group_width());
        return slack;
    }

    /// The count eigenvalues at the wanted end of the engine's spectrum,
    /// walked up to the first one that neither passes nor is nearly
    /// converged (that one included).  O(k) per group.
    template <class Engine>
    spectrum_end wanted_end(const Engine& engine, std::size_t count) const
    {
        const auto keep = [this](double value, double error) { return walks_past(value, error); };
        return Highest ? engine.highest(count, keep) : engine.lowest(count, keep);
    }

    /// True when the watch is on and end shows a hidden level
    /// (hidden_levels), looked for only where it can change what the watch
    /// does: at a test where all have converged, or once the watch has
    /// settled (completeness_watch::complete ignores it otherwise).  Before
    /// a long run first converges, this saves a last eigenvector component
    /// per rejected value at each test.  O(k) per rejected value of end
    /// when looked for.
    template <class Engine>
    bool hidden_level_seen(const Engine& engine, const spectrum_end& end, bool all) const
    {
        return watch.enabled() && (all || watch.settled) && hidden_levels(engine, end) > 0;
    }

    /// Rejected but converged eigenvalues of the walk end
    /// (fast_tmatrix::hidden_levels).  O(k) per rejected one.
    template <class Engine>
    std::size_t hidden_levels(const Engine& engine, const spectrum_end& end) const
    {
        return engine.hidden_levels(end, [this](double value, double error) {
            return this->within_tolerance(value, error / hidden_level_margin);
        });
    }

    /// A rejected eigenvalue counts as a hidden level when its error bound
    /// is within this many tolerances: the bounds of genuine spurious values
    /// are many orders of magnitude larger.
    static constexpr T hidden_level_margin = 1000;

    /// The number of eigenvalues of end that pass, from the wanted end inwards
    /// up to the first that does not.  O(size of end).
    std::size_t converged_in(const spectrum_end& end) const
    {
        const std::size_t n = end.eigenvalues.size();
        std::size_t k = 0;
        while (k < n) {
            const std::size_t i = Highest ? n - 1 - k : k;
            if (!passes(end.eigenvalues[i], end.error_bounds[i]))
                break;
            ++k;
        }
        return k;
    }

    /// Puts the next test off by the cost of the walk end came from
    /// (test_schedule::defer), when the engine tells the length of its
    /// vectors.  O(1).
    template <class Engine>
    void defer_next_test(const Engine& engine, const spectrum_end& end)
    {
        schedule.defer(this->iteration_count, end.eigenvalues.size() + end.rejected.size(),
                       detail::vector_length_of(engine), analysis_share, sparsest_test_spacing);
    }

    /// After a test that did not stop a settled run: the next test comes
    /// when the wait is over, as no test before can stop the run
    /// (completeness_watch).  O(1).
    void skip_wait()
    {
        if (watch.enabled() && watch.settled && watch.wait_over() > this->iteration_count)
            schedule.wait_for(watch.wait_over());
    }

    /// True when the schedule tests after this step (test_schedule); for
    /// controls built on this one.  O(1).
    bool test_due() { return schedule.due(this->iteration_count, this->max_iterations, test_spacing); }

    test_schedule schedule;
};

/// Stops once every accepted eigenvalue in [low, high] has an error bound
/// within max(|lambda| * relative_tolerance, absolute_tolerance), with the
/// completeness rule of fast_iteration_nend: the accepted eigenvalue next
/// below low and next above high (when T has them) have converged too, no
/// rejected eigenvalue among them looks like a hidden level, and the count in
/// the window has stayed the same over a further quarter of the run.  Or at
/// the step limit (failure 1).  A window that holds no eigenvalue ends, as
/// converged with count 0, once its two neighbours have converged and the
/// wait is over.  The engine's analysis must offer around_interval() and
/// interval() (fast_tmatrix); read the result with engine.interval(low,
/// high).
///
/// wanted_count follows the test: the number of eigenvalues of T in the
/// window (copies and spurious ones included) while some are unconverged,
/// the count once all have converged; the progress callback sees it.  Tests
/// are scheduled as for fast_iteration_nend.  Each test costs O(k) per group
/// of copies walked: the window's, and two neighbours.
template <class T>
struct fast_iteration_interval : fast_iteration_nend<T, false> {
    fast_iteration_interval(std::uint32_t max_iterations, T low, T high, T relative_tolerance,
                            T absolute_tolerance)
        : fast_iteration_nend<T, false>(max_iterations, 0, relative_tolerance,
                                        absolute_tolerance),
          low(low), high(high)
    {
    }

    template <class Engine>
    bool should_stop(const Engine& engine)
    {
        if (this->schedule.due(this->iteration_count, this->max_iterations, this->test_spacing)) {
            const auto around = window_end(engine);
            this->defer_next_test(engine, around);
            this->note_converged(engine, around);
            const std::size_t walked = around.eigenvalues.size();
            const bool all = this->converged_in(around) == walked;
            const bool hidden = this->hidden_level_seen(engine, around, all);
            const std::size_t inside = count_inside(around);
            count = inside;
            this->wanted_count = static_cast<std::uint32_t>(
                expected_count ? *expected_count
                : all          ? inside
                               : std::max(inside, engine.tmatrix_count(low, high)));
            // Short of a count known beforehand, a level is still missing.
            const bool short_of_count = expected_count && inside < *expected_count;
            if (!this->watch.enabled() && all && !short_of_count)
                return true;
            // The set watched leaves out the neighbour below low: the walk
            // holds it only while the group of T next below low is genuine,
            // and a set that changed with it would settle again and again.
            std::vector<double> watched;
            std::vector<double> watched_slacks;
            const auto slack = this->slacks(engine, around);
            for (std::size_t i = 0; i < walked; ++i)
                if (around.eigenvalues[i] >= low) {
                    watched.push_back(around.eigenvalues[i]);
                    watched_slacks.push_back(slack[i]);
                }
            if (this->watch.enabled()
                && this->watch.complete(all, this->strictly_converged(around), hidden,
                                        this->iteration_count, watched, watched_slacks)
                && !short_of_count)
                return true;
            this->skip_wait();
            std::size_t converged = 0;
            std::size_t passing = 0;
            for (; passing < walked
                   && this->passes(around.eigenvalues[passing], around.error_bounds[passing]);
                 ++passing)
                converged += low <= around.eigenvalues[passing] && around.eigenvalues[passing] <= high;
            const std::vector<double> read = this->read_values(around, passing);
            if (!this->continue_run(converged, this->wanted_count, &read))
                return true;
        }
        return this->limit_reached();
    }

    /// The recurrence ended early, its eigenvalues exact: converged when all
    /// in the window are, else failure 2.
    template <class Engine>
    void exhausted(const Engine& engine)
    {
        const auto around = window_end(engine);
        this->note_rounding(engine);
        count = count_inside(around);
        this->wanted_count = static_cast<std::uint32_t>(expected_count ? *expected_count : count);
        if (this->converged_in(around) != around.eigenvalues.size()
            || (expected_count && count < *expected_count))
            this->record_exhausted(engine.tmatrix_size());
    }

    T low;
    T high;
    /// The accepted eigenvalues in the window at the last test.
    std::size_t count = 0;
    /// The number of eigenvalues in the window when known beforehand (from
    /// an inertia count, for instance): the run does not stop while fewer
    /// are accepted, short of the step limit, and ends exhausted (failure 2)
    /// when the Krylov space gives out first.  A degenerate eigenvalue counts
    /// once in T, so a window holding one cannot reach such a count.  It is
    /// also the wanted count of the progress callback.
    std::optional<std::size_t> expected_count;

protected:
    template <class Engine>
    spectrum_end window_end(const Engine& engine) const
    {
        return engine.around_interval(low, high, [this](double value, double error) {
            return this->walks_past(value, error);
        });
    }

    std::size_t count_inside(const spectrum_end& around) const
    {
        return static_cast<std::size_t>(
            std::count_if(around.eigenvalues.begin(), around.eigenvalues.end(),
                          [this](double v) { return low <= v && v <= high; }));
    }
};

namespace detail {
template <class Control, class = void>
struct has_reported_bound : std::false_type {};
template <class Control>
struct has_reported_bound<Control, std::void_t<decltype(std::declval<const Control&>().reported_bound(
                                       0.0, 0.0))>> : std::true_type {};
} // namespace detail

/// The error bound to report for value, with bound from the engine's
/// analysis, after a run under control: control.reported_bound(value,
/// bound) for the fast controls (their record of converged values), bound
/// for any other.  O(log of the values recorded); throws nothing.
template <class Control>
double run_error_bound(const Control& control, double value, double bound)
{
    if constexpr (detail::has_reported_bound<Control>::value)
        return control.reported_bound(value, bound);
    else
        return bound;
}

/// The n-lowest control for fast_tmatrix engines.
template <class T>
using fast_iteration_nlowest = fast_iteration_nend<T, false>;

/// The n-highest control for fast_tmatrix engines.
template <class T>
using fast_iteration_nhighest = fast_iteration_nend<T, true>;

} // namespace varnel

#endif
