// Iteration controls for long runs on an engine with the fast_tmatrix
// analysis: they read only the wanted end of the spectrum, and only on a
// schedule that thins out as the run grows.
#ifndef VARNEL_FAST_ITERATION_HPP
#define VARNEL_FAST_ITERATION_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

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
/// Each test costs O(k) per group of copies at the wanted end.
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
        if (test_due() && wanted_found(engine))
            return true;
        return this->limit_reached();
    }

    /// The recurrence ended early: converged when the wanted eigenvalues are
    /// all there, else failure 2.
    template <class Engine>
    void exhausted(const Engine& engine)
    {
        if (!wanted_found(engine))
            this->record_exhausted(engine.tmatrix_size());
    }

    /// Steps between tests are the step count divided by this.
    std::uint32_t test_spacing = 50;

protected:
    /// True when the schedule tests after this step; then schedules the
    /// next test.  O(1).
    bool test_due()
    {
        const auto k = this->iteration_count;
        if (!(k > 1 && (k >= next_test || k >= this->max_iterations)))
            return false;
        next_test = k + std::max<std::uint32_t>(1, k / std::max<std::uint32_t>(1, test_spacing));
        return true;
    }

    template <class Engine>
    bool wanted_found(const Engine& engine) const
    {
        // The walk stops at the first wanted eigenvalue outside its tolerance.
        const auto keep = [this](double value, double error) {
            return this->within_tolerance(value, error);
        };
        const auto end = Highest ? engine.highest(this->wanted_count, keep)
                                 : engine.lowest(this->wanted_count, keep);
        if (end.eigenvalues.size() < this->wanted_count)
            return false; // too few, or one not converged
        for (std::size_t i = 0; i < end.eigenvalues.size(); ++i)
            if (!this->within_tolerance(end.eigenvalues[i], end.error_bounds[i]))
                return false;
        return true;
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
