// Iteration controls for long runs on an engine with the fast_tmatrix
// analysis: they read only the wanted end of the spectrum, and only on a
// schedule that thins out as the run grows.
#ifndef VARNEL_FAST_ITERATION_HPP
#define VARNEL_FAST_ITERATION_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fast_tmatrix.hpp"
#include "iteration.hpp"

namespace varnel {

/// Stops once the wanted_count lowest (Highest = false) or highest accepted
/// eigenvalues have error bounds within max(|lambda| * relative_tolerance,
/// absolute_tolerance), or at the step limit, with the test of
/// lanczos_iteration_nwanted.  The engine's analysis must offer lowest() and
/// highest() (fast_tmatrix).
///
/// The test runs after step k only when k has reached the scheduled step:
/// the next test follows after max(1, k / test_spacing) more steps, and the
/// step limit is always tested.  A run therefore stops at most about
/// 1/test_spacing (2% by default) later than with a test after every step.
/// Each test costs O(k) per group of copies at the wanted end.  The progress
/// callback (lanczos_iteration_base) is called at the scheduled tests only.
template <class T, bool Highest>
struct fast_iteration_nend : lanczos_iteration_nwanted<T, Highest> {
    using lanczos_iteration_nwanted<T, Highest>::lanczos_iteration_nwanted;

    template <class Engine>
    bool should_stop(const Engine& engine)
    {
        const auto k = this->iteration_count;
        if (k > 1 && (k >= next_test || k >= this->max_iterations)) {
            next_test = k + std::max<std::uint32_t>(1, k / std::max<std::uint32_t>(1, test_spacing));
            const auto end = wanted_end(engine);
            const std::size_t converged = converged_in(end);
            if (converged == this->wanted_count)
                return true;
            if (!this->continue_run(converged, this->wanted_count, &end.eigenvalues))
                return true;
        }
        return this->limit_reached();
    }

    /// The recurrence ended early: converged when the wanted eigenvalues are
    /// all there, else failure 2.
    template <class Engine>
    void exhausted(const Engine& engine)
    {
        if (converged_in(wanted_end(engine)) != this->wanted_count)
            this->record_exhausted(engine.tmatrix_size());
    }

    /// Steps between tests are the step count divided by this.
    std::uint32_t test_spacing = 50;

protected:
    /// The wanted end of the engine's spectrum, walked up to the first
    /// eigenvalue outside its tolerance (that one included).  O(k) per group.
    template <class Engine>
    spectrum_end wanted_end(const Engine& engine) const
    {
        const auto keep = [this](double value, double error) {
            return this->within_tolerance(value, error);
        };
        return Highest ? engine.highest(this->wanted_count, keep)
                       : engine.lowest(this->wanted_count, keep);
    }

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

    std::uint32_t next_test = 0;
};

/// The n-lowest control for fast_tmatrix engines.
template <class T>
using fast_iteration_nlowest = fast_iteration_nend<T, false>;

/// The n-highest control for fast_tmatrix engines.
template <class T>
using fast_iteration_nhighest = fast_iteration_nend<T, true>;

} // namespace varnel

#endif
