// Whether a run that holds fewer eigenvalues than wanted has found all the
// matrix has: a second start vector, whose Krylov space must close on the
// same eigenvalues.
#ifndef VARNEL_EXHAUSTION_PROBE_HPP
#define VARNEL_EXHAUSTION_PROBE_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "lapack.hpp"

namespace varnel {

/// A matrix with d distinct eigenvalues has a Krylov space of dimension d,
/// so Lanczos from almost any start vector closes after d steps: its
/// residual falls to rounding.  Without re-orthogonalisation the rounding
/// is then not always below the level at which the engine stops
/// (krylov_exhausted(): a sum's rounding is amplified by the lost
/// orthogonality of the steps), and the run goes on from the noise, finding
/// copies of the same d values up to its step limit.  Neither a small
/// residual nor copies prove that no eigenvalue is left: a genuine small
/// coupling to the rest of the spectrum, or an eigenvector the start vector
/// holds little of, look the same for a while.
///
/// So a control that holds fewer accepted eigenvalues than it wants, all of
/// them converged, asks for a second opinion: d steps of a separate
/// recurrence from a fresh random start vector (the engine's
/// probe_tmatrix, re-orthogonalised).  The judgement is that the matrix
/// has no eigenvalue beyond the d found when every Ritz value theta of that
/// d-step T-matrix has settled by its own bound r = beta_d |last component|
/// (within closure_tolerance of the probe's scale, max |alpha|, beta: the
/// Krylov space closed, whatever the run's tolerance) and lies within r
/// plus twice the tolerance of a value found.  A loose tolerance must not
/// pass a probe that has not closed: 2 steps on a bulk of width 14 beside
/// an eigenvalue 1e6 give bounds of about 7, within a tolerance of 1e-4.  The reason: for an eigenvalue mu of the
/// matrix at distance at least g from every theta, its eigenvector's
/// component in the unit start vector is at most sqrt(d) max r / g (each
/// Ritz vector y has |<u, y>| <= r / g, and the start vector lies in their
/// span).  A random start vector holds about 1 / sqrt(n) of every
/// eigenvector (less than 1e-3 / sqrt(n) with a chance of about 1e-3), so
/// an eigenvalue further than about 1e3 sqrt(d n) max r from the d found
/// would have kept the Ritz values from settling.  Closer to a found value
/// than that the d steps cannot tell one apart (1 + 1e-9 beside a repeated
/// 1 in a 200-row diagonal passed: their residual is that distance times
/// its share of the start vector, settled at scale 2), so
/// the probe goes on for up to d + 1 steps more: their first vector is
/// then mostly that eigenvector, and once the rounding's own steps (at most
/// d) have closed its Ritz value settles, far from every value found.  The
/// judgement also asks that every settled Ritz value of all the steps lie
/// within its bound plus twice the tolerance of a value found: a settled
/// Ritz value of re-orthogonalised steps is within its bound of an
/// eigenvalue, so this turns no true closure down.  Neither can see a
/// residual below the rounding level at which the recurrences stop.  A
/// fresh vector, not the run's own noise,
/// carries the argument: the noise after a genuine small coupling is the
/// direction of the coupling.  closure_tolerance is 100 times the default
/// relative tolerance: where the d values have close neighbours the
/// closing residual is rounding amplified by the small residuals before it
/// (a gap of 4e-3 in a spectrum of width 2 left bounds of 3 to 7 default
/// tolerances with re-orthogonalised steps).
///
/// The probe runs at the first test where the control holds fewer values
/// than wanted, all converged, and again only once the run has doubled
/// since the last one (each with another seed): its cost, at most 2 d + 1
/// products, stays small beside the run's.
struct exhaustion_probe {
    /// True when a probe may run at step: the first time, and then once the
    /// run has doubled since the last probe.  O(1).
    bool due(std::uint32_t step) const { return step >= next_step; }

    /// Runs a probe on the engine (probe_tmatrix) for the d values found,
    /// the accepted eigenvalues of T, each converged, and judges it: its
    /// first d steps must repeat them (repeats), and the further d + 1
    /// must settle on nothing else (settles_on_nothing_else).  Those further
    /// steps see an eigenvalue near a found one that the d steps passed: its
    /// part of the start vector is what their residual holds, and it is
    /// the next step's vector but for rounding; once the rounding's own
    /// steps (at most d) have closed, its Ritz value settles.  tolerance(
    /// value) is the control's tolerance at value.  Counts the probe and
    /// schedules the next one.  O(d) products and O(d^3) for the probe's
    /// T-matrix; throws what the engine throws.
    template <class Engine, class Tolerance>
    bool confirms(const Engine& engine, const std::vector<double>& found, std::uint32_t step,
                  Tolerance tolerance)
    {
        next_step = step > 0 ? 2 * step : 1;
        ++probes;
        const std::size_t d = found.size();
        const auto t = engine.probe_tmatrix(2 * d + 1, first_seed + probes);
        const auto leading = static_cast<std::ptrdiff_t>(std::min(d, t.first.size()));
        const std::vector<double> alphas(t.first.begin(), t.first.begin() + leading);
        const std::vector<double> betas(t.second.begin(), t.second.begin() + leading);
        return repeats(alphas, betas, found, tolerance)
               && settles_on_nothing_else(t.first, t.second, found, tolerance);
    }

    /// Runs a probe (probe_tmatrix, 2 d + 1 steps) for the d values found
    /// where the run's own recurrence has ended on them as exhausted (its
    /// residual below the rounding level, which a level the start vector
    /// holds little of can pass), and says whether it finds an eigenvalue
    /// they lack: a Ritz value that settles far from every value found
    /// (settles_on_nothing_else false).  A probe that does not settle proves
    /// nothing here and finds nothing.  Counts the probe.  O(d) products,
    /// O(d^2 n) vector work, O(d^3); throws what the engine throws.
    template <class Engine, class Tolerance>
    bool finds_another(const Engine& engine, const std::vector<double>& found,
                       Tolerance tolerance)
    {
        ++probes;
        const auto t = engine.probe_tmatrix(2 * found.size() + 1, first_seed + probes);
        return !settles_on_nothing_else(t.first, t.second, found, tolerance);
    }

    /// True when the tridiagonal matrix (alphas, betas: the last entry of
    /// betas the residual of the last step) has only Ritz values settled by
    /// their own bound within closure_tolerance times its scale (the
    /// largest |alpha| and beta), each within its bound plus twice its
    /// tolerance of a value of found.  O(k^3) for k steps; false when
    /// LAPACK fails.
    template <class Tolerance>
    static bool repeats(const std::vector<double>& alphas, const std::vector<double>& betas,
                        const std::vector<double>& found, Tolerance tolerance)
    {
        return judge(alphas, betas, found, tolerance, true);
    }

    /// True when every Ritz value of the tridiagonal matrix (as for repeats)
    /// settled by its own bound within closure_tolerance times its scale
    /// lies within its bound plus twice its tolerance of a value of found;
    /// those not settled (the start of the rounding's own steps) are not
    /// judged.  A settled Ritz value of re-orthogonalised steps is within
    /// its bound of an eigenvalue, so one far from every value found is an
    /// eigenvalue the run has not found.  O(k^3) for k steps; false when
    /// LAPACK fails.
    template <class Tolerance>
    static bool settles_on_nothing_else(const std::vector<double>& alphas,
                                        const std::vector<double>& betas,
                                        const std::vector<double>& found, Tolerance tolerance)
    {
        return judge(alphas, betas, found, tolerance, false);
    }

    /// The bound, relative to the probe's scale, within which its Ritz
    /// values have settled: 100 times the default tolerance, 500 epsilon.
    static constexpr double closure_tolerance = 100 * 500 * 2.220446049250313e-16;

    /// The seed of the first probe's start vector is this plus one; each
    /// probe takes the next.
    static constexpr std::uint32_t first_seed = 90901;

    /// The most vectors a probe may hold by default: about ten times the
    /// run's own three.
    static constexpr std::size_t default_max_vectors = 32;

    /// A probe for d values holds up to 2 d + 2 vectors of the matrix's
    /// size; a run with more values than this allows is not probed, and
    /// goes on as a run short of values does (to its step limit, where its
    /// space has closed).  Raising it seldom helps: where the values are
    /// evenly spaced, the probe's residual after 24 or more steps is
    /// rounding amplified far beyond the level it must settle at (1e-4 for
    /// 40 values 1, ..., 40), and the probe cannot confirm them.
    std::size_t max_vectors = default_max_vectors;

    /// True when a probe of found values fits in max_vectors.  O(1).
    bool fits(std::size_t found) const { return 2 * found + 2 <= max_vectors; }

    std::uint32_t next_step = 0;
    std::uint32_t probes = 0;

private:
    /// repeats (every_settled) or settles_on_nothing_else (not
    /// every_settled).  O(k^3) for k steps; false when LAPACK fails.
    template <class Tolerance>
    static bool judge(const std::vector<double>& alphas, const std::vector<double>& betas,
                      const std::vector<double>& found, Tolerance tolerance, bool every_settled)
    {
        const auto k = static_cast<unsigned int>(alphas.size());
        if (k == 0 || betas.size() != alphas.size())
            return false;
        std::vector<double> thetas(k);
        if (varnel2lapack::stev(alphas, betas, thetas, k) != 0)
            return false;
        std::vector<double> last;
        if (varnel2lapack::stein_last_components(alphas, betas, thetas, last, k) != 0)
            return false;
        double scale = 0.0;
        for (std::size_t i = 0; i < alphas.size(); ++i)
            scale = std::max({scale, std::fabs(alphas[i]), betas[i]});
        for (unsigned int i = 0; i < k; ++i) {
            const double bound = betas.back() * std::fabs(last[i]);
            if (!(bound <= closure_tolerance * scale)) {
                if (every_settled)
                    return false;
                continue;
            }
            bool known = false;
            for (const double value : found)
                known = known
                        || std::fabs(thetas[i] - value) <= bound + 2 * tolerance(value);
            if (!known)
                return false;
        }
        return true;
    }
};

namespace detail {
/// True for an engine that can run a probe (lanczos: probe_tmatrix); an
/// analysis on its own cannot.
template <class Engine, class = void>
struct can_probe : std::false_type {};
template <class Engine>
struct can_probe<Engine, std::void_t<decltype(std::declval<const Engine&>().probe_tmatrix(
                             std::size_t(1), std::uint32_t(1)))>> : std::true_type {};
} // namespace detail

} // namespace varnel

#endif
