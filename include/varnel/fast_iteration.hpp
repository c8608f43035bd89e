// Iteration controls for long runs on an engine with the fast_tmatrix
// analysis: they read only the wanted end of the spectrum, and only on a
// schedule that thins out as the run grows.
#ifndef VARNEL_FAST_ITERATION_HPP
#define VARNEL_FAST_ITERATION_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <cstdint>

#include "fast_tmatrix.hpp"
#include "iteration.hpp"

namespace varnel {

/// The completeness rule of the fast controls.  Without re-orthogonalisation
/// an eigenvalue whose eigenvector the start vector holds little of shows up
/// in T late, possibly after the wanted ones around it have converged.  So a
/// control does not stop when its wanted eigenvalues first converge: it
/// settles, noting the step and the set it has (its count and its edge
/// value), and stops only at a later test where
/// - the wanted eigenvalues and their neighbours in T (the first accepted
///   eigenvalue beyond the wanted ones on each side) have converged, and no
///   eigenvalue among them that the spurious test rejected has a converged
///   error bound (fast_tmatrix::hidden_levels: a level the start vector
///   holds little of, waiting for its second copy), and
/// - the set is the one it settled on: the same count, the edge value within
///   its slack, and
/// - at least max(min_settle_steps, settle_fraction * settled step) steps
///   have passed since it settled.
/// A test that finds a different set settles again from that step; one that
/// finds an eigenvalue unconverged only does not stop.  With
/// settle_fraction 0 and min_settle_steps 0 the rule is off: the first test
/// at which the wanted eigenvalues have converged stops, neighbours or not.
/// Each call is O(1).
struct completeness_watch {
    /// False when both waits are 0.
    bool enabled() const { return settle_fraction > 0 || min_settle_steps > 0; }

    /// Called at each test.  converged: the wanted eigenvalues and their
    /// neighbours have converged; hidden: a rejected eigenvalue among them
    /// looks like a hidden level; count, edge, slack: the set found.  True
    /// when the run may stop.
    bool complete(bool converged, bool hidden, std::uint32_t step, std::size_t count,
                  double edge, double slack)
    {
        // A level hidden by the spurious test will join the set: wait for it
        // afresh.  A test in between with something unconverged (often a
        // further copy of a converged value forming) keeps the settled step:
        // only a different set starts the wait again.
        if (hidden)
            settled = false;
        if (hidden || !converged)
            return false;
        if (!settled || count != settled_count || std::fabs(edge - settled_edge) > slack) {
            settled = true;
            settled_at = step;
            settled_count = count;
            settled_edge = edge;
        }
        const double wait = std::max(static_cast<double>(min_settle_steps),
                                     settle_fraction * static_cast<double>(settled_at));
        return static_cast<double>(step) >= static_cast<double>(settled_at) + wait;
    }

    /// Steps to wait after settling, as a fraction of the settled step.
    double settle_fraction = 0.25;
    /// Steps to wait at least after settling.
    std::uint32_t min_settle_steps = 4;
    bool settled = false;
    std::uint32_t settled_at = 0;
    std::size_t settled_count = 0;
    double settled_edge = 0.0;
};

/// The test schedule of the fast controls: after step k the next test
/// follows after max(1, k / test_spacing) more steps; the step limit is
/// always tested.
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

    std::uint32_t next_test = 0;
};

/// Stops once the wanted_count lowest (Highest = false) or highest accepted
/// eigenvalues have error bounds within max(|lambda| * relative_tolerance,
/// absolute_tolerance), and the completeness rule (completeness_watch) is
/// met: the next accepted eigenvalue beyond the wanted ones has converged
/// too, and the wanted set (its edge, the wanted_count-th value, within
/// twice its tolerance plus the group width) has stayed the same over a
/// further quarter of the run.  Or at the step limit, with failure 1 also when the limit comes
/// while the control waits.  The engine's analysis must offer lowest() and
/// highest() (fast_tmatrix).
///
/// The test runs after step k only when k has reached the scheduled step
/// (test_schedule): a run therefore stops at most about 1/test_spacing (2%
/// by default) later than with a test after every step.  Each test costs
/// O(k) per group of copies at the wanted end (wanted_count + 1 groups at
/// most).  The progress callback (lanczos_iteration_base) is called at the
/// scheduled tests only.
template <class T, bool Highest>
struct fast_iteration_nend : lanczos_iteration_nwanted<T, Highest> {
    using lanczos_iteration_nwanted<T, Highest>::lanczos_iteration_nwanted;

    template <class Engine>
    bool should_stop(const Engine& engine)
    {
        if (schedule.due(this->iteration_count, this->max_iterations, test_spacing)) {
            if (this->wanted_count == 0)
                return true; // nothing wanted
            const auto end = wanted_end(engine, this->wanted_count + 1);
            const std::size_t converged = std::min<std::size_t>(converged_in(end), this->wanted_count);
            const std::size_t size = end.eigenvalues.size();
            // All wanted ones, and the neighbour when T has one.
            const bool all = converged == this->wanted_count
                             && (!watch.enabled() || converged_in(end) == size);
            const bool hidden = watch.enabled() && hidden_levels(engine) > 0;
            double edge = 0.0;
            double slack = 0.0;
            if (all) {
                edge = end.eigenvalues[Highest ? size - this->wanted_count : this->wanted_count - 1];
                // A copy joining the edge's group may move its value.
                slack = 2 * tolerance_of(edge) + engine.group_width();
            }
            if (watch.complete(all, hidden, this->iteration_count, converged, edge, slack))
                return true;
            if (!this->continue_run(converged, this->wanted_count, &end.eigenvalues))
                return true;
        }
        return this->limit_reached();
    }

    /// The recurrence ended early, its eigenvalues exact: converged when the
    /// wanted eigenvalues are all there, else failure 2.
    template <class Engine>
    void exhausted(const Engine& engine)
    {
        if (converged_in(wanted_end(engine, this->wanted_count)) != this->wanted_count)
            this->record_exhausted(engine.tmatrix_size());
    }

    /// Steps between tests are the step count divided by this.
    std::uint32_t test_spacing = 50;
    /// The completeness rule; watch.settle_fraction = 0 and
    /// watch.min_settle_steps = 0 stop at the first converged test.
    completeness_watch watch;

protected:
    /// max(|value| * relative_tolerance, absolute_tolerance).
    T tolerance_of(T value) const
    {
        const T tolerance = std::fabs(value) * this->relative_tolerance;
        return tolerance > this->absolute_tolerance ? tolerance : this->absolute_tolerance;
    }

    /// The count eigenvalues at the wanted end of the engine's spectrum,
    /// walked up to the first eigenvalue outside its tolerance (that one
    /// included).  O(k) per group.
    template <class Engine>
    spectrum_end wanted_end(const Engine& engine, std::size_t count) const
    {
        const auto keep = [this](double value, double error) {
            return this->within_tolerance(value, error);
        };
        return Highest ? engine.highest(count, keep) : engine.lowest(count, keep);
    }

    /// Rejected but converged eigenvalues in the engine's last walk
    /// (fast_tmatrix::hidden_levels).  O(k) per rejected one.
    template <class Engine>
    std::size_t hidden_levels(const Engine& engine) const
    {
        return engine.hidden_levels([this](double value, double error) {
            return this->within_tolerance(value, error / hidden_level_margin);
        });
    }

    /// A rejected eigenvalue counts as a hidden level when its error bound
    /// is within this many tolerances: the bounds of genuine spurious values
    /// are many orders of magnitude larger.
    static constexpr T hidden_level_margin = 1000;

    /// The number of eigenvalues of end within tolerance, from the wanted end
    /// inwards up to the first that is not.  O(size of end).
    std::size_t converged_in(const spectrum_end& end) const
    {
        const std::size_t n = end.eigenvalues.size();
        std::size_t k = 0;
        while (k < n) {
            const std::size_t i = Highest ? n - 1 - k : k;
            if (!this->within_tolerance(end.eigenvalues[i], end.error_bounds[i]))
                break;
            ++k;
        }
        return k;
    }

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
            const std::size_t walked = around.eigenvalues.size();
            const bool all = this->converged_in(around) == walked;
            const bool hidden = this->watch.enabled() && this->hidden_levels(engine) > 0;
            const std::size_t inside = count_inside(around);
            count = inside;
            this->wanted_count = static_cast<std::uint32_t>(
                all ? inside : std::max(inside, engine.tmatrix_count(low, high)));
            if (this->watch.complete(all, hidden, this->iteration_count, inside, 0.0, 0.0))
                return true;
            std::size_t converged = 0;
            for (std::size_t i = 0; i < walked && this->within_tolerance(around.eigenvalues[i],
                                                                        around.error_bounds[i]);
                 ++i)
                converged += low <= around.eigenvalues[i] && around.eigenvalues[i] <= high;
            if (!this->continue_run(converged, this->wanted_count, &around.eigenvalues))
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
        count = count_inside(around);
        this->wanted_count = static_cast<std::uint32_t>(count);
        if (this->converged_in(around) != around.eigenvalues.size())
            this->record_exhausted(engine.tmatrix_size());
    }

    T low;
    T high;
    /// The accepted eigenvalues in the window at the last test.
    std::size_t count = 0;

protected:
    template <class Engine>
    spectrum_end window_end(const Engine& engine) const
    {
        return engine.around_interval(low, high, [this](double value, double error) {
            return this->within_tolerance(value, error);
        });
    }

    std::size_t count_inside(const spectrum_end& around) const
    {
        return static_cast<std::size_t>(
            std::count_if(around.eigenvalues.begin(), around.eigenvalues.end(),
                          [this](double v) { return low <= v && v <= high; }));
    }
};

/// The n-lowest control for fast_tmatrix engines.
template <class T>
using fast_iteration_nlowest = fast_iteration_nend<T, false>;

/// The n-highest control for fast_tmatrix engines.
template <class T>
using fast_iteration_nhighest = fast_iteration_nend<T, true>;

} // namespace varnel

#endif
