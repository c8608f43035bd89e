// Iteration controls: objects that count Lanczos steps and decide when a run
// stops.  Any type with the fields and operations of lanczos_iteration_base
// and a should_stop(engine) member can drive lanczos::generate_tmatrix.
#ifndef VARNEL_ITERATION_HPP
#define VARNEL_ITERATION_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varnel {

/// What a control reports to its progress callback at each of its tests.
struct run_progress {
    std::uint32_t steps = 0;     ///< steps counted so far (iteration_count)
    std::size_t converged = 0;   ///< wanted eigenvalues converged, from the wanted end inwards
    std::size_t wanted = 0;      ///< eigenvalues the control waits for (0: it only counts)
    /// The accepted eigenvalues at the wanted end that the test read,
    /// ascending (the fast controls: those up to and including the first not
    /// converged), or null when the test had no such list at hand.  Valid
    /// only during the call.
    const std::vector<double>* estimates = nullptr;
};

/// Failure code of a run that the progress callback ended.
constexpr int cancelled_failure = 3;

/// Failure code of a run ended because the error of its products (solves)
/// alone exceeds the tolerance of a wanted eigenvalue, which so can never
/// converge (shift_invert_iteration).
constexpr int out_of_reach_failure = 4;

/// Fields and bookkeeping shared by the iteration controls.
///
/// Progress and cancelling: when progress is set, the control calls it at
/// each of its tests (after every step for the fixed and standard controls,
/// on the thinning schedule of the fast ones) with a run_progress.  A
/// callback that returns false ends the run at that test: should_stop
/// returns true with failure cancelled_failure (3) and the message "run
/// cancelled by the progress callback after N steps" recorded, unless the
/// same test found the run converged.  The T-matrix keeps every step made
/// and can be analysed and continued with a control as after a step limit.
/// An empty progress (the default) costs one test per stop test.  Whatever
/// the callback throws passes out of generate_tmatrix, the run standing at
/// its last complete step.
template <class T>
struct lanczos_iteration_base {
    lanczos_iteration_base(std::uint32_t max_iterations, T relative_tolerance,
                           T absolute_tolerance)
        : max_iterations(max_iterations), relative_tolerance(relative_tolerance),
          absolute_tolerance(absolute_tolerance)
    {
    }

    /// Counts one step.
    void next_iteration() { ++iteration_count; }

    /// Stores a failure code and its message.
    void record_failure(int code, const std::string& message)
    {
        failure_code = code;
        failure_message = message;
    }

    /// Failure 2: the recurrence ended on an exactly zero residual before the
    /// control got what it wanted.
    void record_exhausted(std::size_t steps)
    {
        record_failure(2, exhausted_after(steps) + ": it holds only the eigenvalues found");
    }

    /// "Krylov space of the start vector exhausted after N steps" (or
    /// "1 step"), the beginning of every failure-2 message.  O(1).
    static std::string exhausted_after(std::size_t steps)
    {
        return "Krylov space of the start vector exhausted after " + std::to_string(steps)
               + (steps == 1 ? " step" : " steps");
    }

    /// Calls progress, when set, with the step count and the given counts;
    /// false, with failure 3 recorded, when it asks to end the run.  O(1)
    /// plus the callback.
    bool continue_run(std::size_t converged, std::size_t wanted,
                      const std::vector<double>* estimates = nullptr)
    {
        if (!progress)
            return true;
        run_progress report;
        report.steps = iteration_count;
        report.converged = converged;
        report.wanted = wanted;
        report.estimates = estimates;
        if (progress(report))
            return true;
        record_failure(cancelled_failure,
                       "run cancelled by the progress callback after "
                           + std::to_string(iteration_count)
                           + (iteration_count == 1 ? " step" : " steps"));
        return false;
    }

    /// True, with failure 1 recorded, once iteration_count has reached
    /// max_iterations.
    bool limit_reached()
    {
        if (iteration_count < max_iterations)
            return false;
        record_failure(1, "maximum number of iterations exceeded");
        return true;
    }

    int failure_code = 0;
    std::uint32_t iteration_count = 0;
    std::uint32_t max_iterations;
    T relative_tolerance;
    T absolute_tolerance;
    std::string failure_message;
    /// Called at each test with the run's progress; false ends the run
    /// (failure 3).  Empty by default.
    std::function<bool(const run_progress&)> progress;
};

/// Stops after a fixed number of steps, always with failure 1 recorded.
template <class T>
struct fixed_lanczos_iteration : lanczos_iteration_base<T> {
    explicit fixed_lanczos_iteration(std::uint32_t max_iterations)
        : lanczos_iteration_base<T>(max_iterations, T(0), T(0))
    {
    }

    template <class Engine>
    bool should_stop(const Engine&)
    {
        return !this->continue_run(0, 0) || this->limit_reached();
    }

    /// The recurrence ended early: failure 2 unless the limit was reached.
    template <class Engine>
    void exhausted(const Engine& engine)
    {
        if (!this->limit_reached())
            this->record_exhausted(engine.tmatrix_size());
    }
};

/// The stop test of the controls that wait for the wanted_count lowest
/// (Highest false) or highest (Highest true) accepted eigenvalues: it stops
/// once each of them has an error bound within max(|lambda| *
/// relative_tolerance, absolute_tolerance), or at the step limit.
/// Convergence is tested first, so a run converging on its last permitted
/// step ends without failure.  A T-matrix of one entry is never tested.
/// Each test reads the engine's analysis: O(k^3) for size k.
template <class T, bool Highest>
struct lanczos_iteration_nwanted : lanczos_iteration_base<T> {
    lanczos_iteration_nwanted(std::uint32_t max_iterations, std::uint32_t wanted_count,
                              T relative_tolerance, T absolute_tolerance)
        : lanczos_iteration_base<T>(max_iterations, relative_tolerance, absolute_tolerance),
          wanted_count(wanted_count)
    {
    }

    template <class Engine>
    bool should_stop(const Engine& engine)
    {
        if (this->iteration_count > 1) {
            const std::size_t converged = converged_count(engine);
            if (converged == this->wanted_count)
                return true;
            if (!this->continue_run(converged, this->wanted_count))
                return true;
        }
        return this->limit_reached();
    }

    /// The recurrence ended early, its T-matrix's eigenvalues being exact:
    /// converged when the wanted eigenvalues are all there, else failure 2.
    template <class Engine>
    void exhausted(const Engine& engine)
    {
        if (converged_count(engine) != wanted_count)
            this->record_exhausted(engine.tmatrix_size());
    }

    /// True when error is within the tolerance of value: at most
    /// max(|value| * relative_tolerance, absolute_tolerance), the absolute
    /// tolerance standing in when the product is NaN.  A NaN error fails: an
    /// error bound that is not a number bounds nothing.  O(1).
    bool within_tolerance(T value, T error) const
    {
        T tolerance = std::fabs(value) * this->relative_tolerance;
        if (!(tolerance > this->absolute_tolerance))
            tolerance = this->absolute_tolerance;
        return error <= tolerance;
    }

    std::uint32_t wanted_count;
    /// True for the controls of the highest end.
    static constexpr bool highest_end = Highest;

protected:
    /// The number of wanted eigenvalues within tolerance, counted from the
    /// wanted end inwards up to the first that is not: wanted_count when the
    /// run has converged (at least wanted_count accepted eigenvalues, all
    /// wanted ones within tolerance).
    template <class Engine>
    std::size_t converged_count(const Engine& engine) const
    {
        const auto& values = engine.eigenvalues();
        const auto& errors = engine.error_bounds();
        const std::size_t present = std::min<std::size_t>(values.size(), wanted_count);
        std::size_t k = 0;
        while (k < present) {
            const std::size_t i = Highest ? values.size() - 1 - k : k;
            if (!within_tolerance(values[i], errors[i]))
                break;
            ++k;
        }
        return k;
    }
};

/// Stops once the wanted_count lowest accepted eigenvalues have converged
/// (lanczos_iteration_nwanted), or at the step limit.
template <class T>
struct lanczos_iteration_nlowest : lanczos_iteration_nwanted<T, false> {
    using lanczos_iteration_nwanted<T, false>::lanczos_iteration_nwanted;
};

/// The mirror of lanczos_iteration_nlowest: stops once the wanted_count
/// highest accepted eigenvalues have converged, or at the step limit.  Same
/// fields, tolerances, limit and catch-up.
template <class T>
struct lanczos_iteration_nhighest : lanczos_iteration_nwanted<T, true> {
    using lanczos_iteration_nwanted<T, true>::lanczos_iteration_nwanted;
};

} // namespace varnel

#endif
