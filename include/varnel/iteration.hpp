// Iteration controls: objects that count Lanczos steps and decide when a run
// stops.  Any type with the fields and operations of lanczos_iteration_base
// and a should_stop(engine) member can drive lanczos::generate_tmatrix.
#ifndef VARNEL_ITERATION_HPP
#define VARNEL_ITERATION_HPP

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace varnel {

/// Fields and bookkeeping shared by the iteration controls.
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
        record_failure(2, "Krylov space of the start vector exhausted after "
                              + std::to_string(steps)
                              + " steps: it holds only the eigenvalues found");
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
        return this->limit_reached();
    }

    /// The recurrence ended early: failure 2 unless the limit was reached.
    template <class Engine>
    void exhausted(const Engine& engine)
    {
        if (!this->limit_reached())
            this->record_exhausted(engine.tmatrix_size());
    }
};

/// Stops once the wanted_count lowest accepted eigenvalues have error bounds
/// within max(|lambda| * relative_tolerance, absolute_tolerance), or at the
/// step limit.  Convergence is tested first, so a run converging on its last
/// permitted step ends without failure.  A T-matrix of one entry is never
/// tested.  Each test reads the engine's analysis: O(k^3) for size k.
template <class T>
struct lanczos_iteration_nlowest : lanczos_iteration_base<T> {
    lanczos_iteration_nlowest(std::uint32_t max_iterations, std::uint32_t wanted_count,
                              T relative_tolerance, T absolute_tolerance)
        : lanczos_iteration_base<T>(max_iterations, relative_tolerance, absolute_tolerance),
          wanted_count(wanted_count)
    {
    }

    template <class Engine>
    bool should_stop(const Engine& engine)
    {
        if (this->iteration_count > 1) {
            const auto& values = engine.eigenvalues();
            const auto& errors = engine.error_bounds();
            if (values.size() >= wanted_count && converged(values, errors))
                return true;
        }
        return this->limit_reached();
    }

    /// The recurrence ended early, its T-matrix's eigenvalues being exact:
    /// converged when the wanted eigenvalues are all there, else failure 2.
    template <class Engine>
    void exhausted(const Engine& engine)
    {
        const auto& values = engine.eigenvalues();
        if (!(values.size() >= wanted_count && converged(values, engine.error_bounds())))
            this->record_exhausted(engine.tmatrix_size());
    }

    std::uint32_t wanted_count;

protected:
    template <class Sequence>
    bool converged(const Sequence& values, const Sequence& errors) const
    {
        for (std::uint32_t i = 0; i < wanted_count; ++i) {
            T tolerance = std::fabs(values[i]) * this->relative_tolerance;
            // The absolute tolerance also stands in when the product is NaN.
            if (!(tolerance > this->absolute_tolerance))
                tolerance = this->absolute_tolerance;
            if (errors[i] > tolerance)
                return false;
        }
        return true;
    }
};

} // namespace varnel

#endif
