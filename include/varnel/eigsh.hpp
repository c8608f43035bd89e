// The one-call entry points: the lowest or highest eigenvalues, or every
// eigenvalue in a window, and on request eigenvectors, of a Hermitian matrix,
// with the fast analysis, tolerances that scale with the matrix and a centred
// start vector.
//
//     #include <varnel/eigsh.hpp>       // after <varnel/eigen.hpp> for Eigen
//     const auto r = varnel::eigsh(A, 6, varnel::lowest);
//     if (!r.ok()) ...                  // r.outcome, r.converged, r.message
//     const auto w = varnel::eigsh_interval(A, 0.5, 1.5);   // w.count values
//
// The engine, the analyses and the controls it is built from stay available
// for callers who want the parts (<varnel/lanczos.hpp>).
#ifndef VARNEL_EIGSH_HPP
#define VARNEL_EIGSH_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/random/lagged_fibonacci.hpp>

#include "lanczos.hpp"
#include "outcome.hpp"

namespace varnel {

/// Which end of the spectrum eigsh() computes.
enum class spectrum_side { lowest, highest };
inline constexpr spectrum_side lowest = spectrum_side::lowest;
inline constexpr spectrum_side highest = spectrum_side::highest;

/// The T-matrix analysis of an eigsh() run.
enum class analysis_kind {
    fast,     ///< fast_tmatrix with the fast controls: O(k) memory, for long runs (default)
    standard, ///< Tmatrix, analysed in full after every step: O(k^3) at step k, to cross-check
};

/// The relative tolerance eigsh() uses unless told otherwise: 500 epsilon.
inline constexpr double default_relative_tolerance =
    500 * std::numeric_limits<double>::epsilon();

/// The step limit eigsh() and varnel-eigs use for an n-row matrix unless
/// told otherwise: 10 n, at least 100, and at most 50,000 or 100 per wanted
/// eigenvalue, whichever is more, for the fast analysis (which keeps O(k)
/// memory: the hundreds lowest of a large matrix take tens of steps each, the
/// 1000 lowest of a 300 x 300 grid nearly 50,000), or at most 300 for the
/// standard one, whose cost grows with the fourth power of the steps.
/// wanted is 0 where the count is not known (an interval).  O(1), nothing
/// thrown.
inline std::uint32_t default_max_steps(std::uint64_t rows,
                                       analysis_kind analysis = analysis_kind::fast,
                                       std::uint64_t wanted = 0)
{
    constexpr std::uint64_t per_row = 10, at_least = 100, fast_most = 50000, standard_most = 300;
    constexpr std::uint64_t fast_per_wanted = 100;
    constexpr std::uint64_t largest = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t fast_limit
        = std::max(fast_most, fast_per_wanted * std::min(wanted, largest / fast_per_wanted));
    const std::uint64_t at_most = analysis == analysis_kind::fast ? fast_limit : standard_most;
    return static_cast<std::uint32_t>(
        std::clamp(per_row * std::min(rows, largest), at_least, at_most));
}

/// Settings of eigsh().  New fields may be added; set the ones you need by
/// name (o.tolerance = ...), so that code keeps compiling as they come.
struct eigsh_options {
    /// An eigenvalue theta has converged when its error bound is at most
    /// tolerance * max(|theta|, s), s the magnitude of the spectrum seen so
    /// far (the largest ||A v|| over the Lanczos vectors v, which never
    /// exceeds ||A||).  Scaling A scales every tolerance with it.
    double tolerance = default_relative_tolerance;
    /// When set, a fixed absolute floor in place of tolerance * s: an error
    /// bound is then judged against max(tolerance |theta|, absolute_tolerance).
    std::optional<double> absolute_tolerance;
    /// Lanczos steps at most; 0: default_max_steps(rows, analysis, k).
    std::uint32_t max_steps = 0;
    /// Also compute the eigenvectors (a second pass of about as many steps).
    bool vectors = false;
    /// Seed of the lagged_fibonacci607 behind the start vector; unset: the
    /// default-constructed generator.  The same seed gives the same run.
    std::optional<std::uint32_t> seed;
    /// The analysis: fast unless a short run is to be cross-checked.
    analysis_kind analysis = analysis_kind::fast;
    /// When set, called at each convergence test (on the fast analysis's
    /// thinning schedule, after every step for the standard one) with the
    /// steps so far, the wanted eigenvalues converged and the number wanted
    /// (see run_progress); returning false ends the run there, with outcome
    /// cancelled.  What it throws passes out of the call.
    std::function<bool(const run_progress&)> progress;
};

/// The result of eigsh() and eigsh_interval(): everything is in ascending
/// order of eigenvalue, whichever end was asked for; eigsh() gives at most k
/// entries (fewer when the run ended without finding k), eigsh_interval()
/// every accepted eigenvalue in the window.
template <class Vector>
struct eigsh_result {
    std::vector<double> eigenvalues;  ///< ascending
    std::vector<double> error_bounds; ///< one per eigenvalue
    /// Copies of each eigenvalue in the T-matrix, a by-product of Lanczos
    /// without re-orthogonalisation.  Not a degeneracy: the degeneracy of an
    /// eigenvalue in A is not measured (one start vector finds each
    /// distinct eigenvalue once).
    std::vector<int> tmatrix_copies;
    /// Whether each error bound is within its tolerance.
    std::vector<bool> converged;
    /// With options.vectors: one vector per eigenvalue, unit norm when its
    /// outcome is ok, else all zero.  Empty otherwise.
    std::vector<Vector> eigenvectors;
    std::vector<vector_outcome> vector_outcomes; ///< one per eigenvector
    /// ||A x - theta x|| of each delivered unit eigenvector x (0 if not ok).
    std::vector<double> residuals;

    run_outcome outcome = run_outcome::converged;
    int failure_code = 0;       ///< the control's code: 0, 1, 2 or 3 (cancelled)
    std::string message;        ///< the control's failure text, empty if none
    std::uint32_t steps = 0;    ///< Lanczos steps of the run
    std::uint64_t products = 0; ///< matrix-vector products, vectors included
    /// eigsh(): k, capped at the matrix dimension.  eigsh_interval(): the
    /// count once every eigenvalue in the window has converged, else the
    /// number of eigenvalues of T in the window at the last test (copies and
    /// spurious ones included, so at least the count).
    std::size_t wanted = 0;
    /// The number of eigenvalues delivered, eigenvalues.size(): for
    /// eigsh_interval() every accepted eigenvalue of T in the window, the
    /// number of eigenvalues of A in it once the run has converged.
    std::size_t count = 0;
    double absolute_tolerance = 0; ///< the floor the last convergence test used

    /// True when k eigenvalues were found, all converged, and every
    /// requested eigenvector is ok.
    bool ok() const
    {
        if (outcome != run_outcome::converged || eigenvalues.size() < wanted)
            return false;
        for (bool c : converged)
            if (!c)
                return false;
        for (vector_outcome v : vector_outcomes)
            if (v != vector_outcome::ok)
                return false;
        return true;
    }
};

/// A matrix that counts its products and otherwise forwards to the one it
/// refers to (which must outlive it).
template <class Matrix>
struct counted_matrix {
    const Matrix& matrix;
    mutable std::uint64_t products = 0;
};

/// The dimension of the matrix counted.  O(1) for the library's matrices.
template <class Matrix>
auto matrix_dimension(const counted_matrix<Matrix>& a)
{
    return matrix_dimension(a.matrix);
}

/// y := A x by the matrix counted, one more product counted.
template <class Matrix, class Vector>
void apply_matrix(const counted_matrix<Matrix>& a, const Vector& x, Vector& y)
{
    ++a.products;
    apply_matrix(a.matrix, x, y);
}

namespace detail {

/// The engine with a running estimate of the magnitude of the spectrum:
/// the largest ||A v_j|| = sqrt(alpha_j^2 + beta_j^2 + beta_(j-1)^2) over
/// the Lanczos vectors so far.  O(new steps) per call.
template <class Matrix, class Space, class Analysis>
class scaled_engine : public lanczos<Matrix, Space, Analysis> {
public:
    using lanczos<Matrix, Space, Analysis>::lanczos;

    double spectral_scale() const
    {
        for (; scanned < this->alphas.size(); ++scanned) {
            const double below = scanned > 0 ? this->betas[scanned - 1] : 0.0;
            const double a = this->alphas[scanned], b = this->betas[scanned];
            scale = std::max(scale, std::sqrt(a * a + b * b + below * below));
        }
        return scale;
    }

private:
    mutable std::size_t scanned = 0;
    mutable double scale = 0.0;
};

/// A control (fast_iteration_nend, fast_iteration_interval or
/// lanczos_iteration_nwanted) with its absolute tolerance set from the scale
/// of scale_source before every test (unless fixed by the caller).
template <class Control, class Scaled>
struct scaled_control : Control {
    /// The control built from args, its absolute tolerance among them
    /// fixed_floor or 0 (replaced before the first test).
    template <class... Args>
    explicit scaled_control(std::optional<double> fixed_floor, Args&&... args)
        : Control(std::forward<Args>(args)...), fixed_floor(fixed_floor)
    {
    }

    template <class Engine>
    bool should_stop(const Engine& engine)
    {
        rescale(engine);
        return Control::should_stop(engine);
    }

    template <class Engine>
    void exhausted(const Engine& engine)
    {
        rescale(engine);
        Control::exhausted(engine);
    }

    template <class Engine>
    void rescale(const Engine&)
    {
        if (!fixed_floor)
            this->absolute_tolerance = this->relative_tolerance * scale_source->spectral_scale();
    }

    std::optional<double> fixed_floor;
    const Scaled* scale_source = nullptr;
};

template <class Matrix, class = void>
struct has_vector_for : std::false_type {};
template <class Matrix>
struct has_vector_for<Matrix, std::void_t<typename vector_for<Matrix>::type>> : std::true_type {};

/// Stands in for the vector type when none is known, so that eigsh()'s
/// static_assert, not a failed deduction, reports it.
struct unknown_vector {};

template <class Vector, class Matrix, class = void>
struct eigsh_vector {
    using type = Vector;
};
template <class Matrix>
struct eigsh_vector<void, Matrix, std::enable_if_t<!has_vector_for<Matrix>::value>> {
    using type = unknown_vector;
};
template <class Matrix>
struct eigsh_vector<void, Matrix, std::enable_if_t<has_vector_for<Matrix>::value>> {
    using type = typename vector_for<Matrix>::type;
};
template <class Vector, class Matrix>
using eigsh_vector_t = typename eigsh_vector<Vector, Matrix>::type;

template <bool Highest, bool Fast, class Vector, class Matrix, class Generator>
eigsh_result<Vector> eigsh_end(const Matrix& a, std::size_t k, const eigsh_options& options,
                               Generator gen);

template <class Vector, class Matrix, class Generator>
eigsh_result<Vector> eigsh_window(const Matrix& a, double low, double high,
                                  const eigsh_options& options, Generator gen);

} // namespace detail

/// The generator eigsh(a, k, side, options) draws its start vector from:
/// lagged_fibonacci607, seeded with options.seed when set, centred on zero.
/// O(1), nothing thrown.
inline centred_generator<boost::lagged_fibonacci607>
eigsh_start_generator(const eigsh_options& options)
{
    boost::lagged_fibonacci607 base;
    if (options.seed)
        base.seed(*options.seed);
    return centred_generator<boost::lagged_fibonacci607>(base);
}

/// As eigsh(a, k, side, options) below, with the start vector drawn from gen
/// instead (options.seed is then not used): any generator the engine takes.
/// It is taken by value and copied for the run and for the eigenvectors'
/// re-run, so that both start from the same vector.
template <class Vector = void, class Matrix, class Generator>
eigsh_result<detail::eigsh_vector_t<Vector, Matrix>>
eigsh(const Matrix& a, std::size_t k, spectrum_side side, const eigsh_options& options,
      Generator gen)
{
    static_assert(!std::is_void_v<Vector> || detail::has_vector_for<Matrix>::value,
                  "eigsh() cannot tell the vector type of this matrix: name it, as "
                  "varnel::eigsh<Vector>(a, k, side), or for Eigen matrices include "
                  "<varnel/eigen.hpp> before <varnel/eigsh.hpp>");
    using V = detail::eigsh_vector_t<Vector, Matrix>;
    if constexpr (std::is_same_v<V, detail::unknown_vector>)
        return {};
    else
        return options.analysis == analysis_kind::standard
                   ? (side == spectrum_side::highest
                          ? detail::eigsh_end<true, false, V>(a, k, options, gen)
                          : detail::eigsh_end<false, false, V>(a, k, options, gen))
                   : (side == spectrum_side::highest
                          ? detail::eigsh_end<true, true, V>(a, k, options, gen)
                          : detail::eigsh_end<false, true, V>(a, k, options, gen));
}

/// The k lowest (side = lowest) or highest distinct eigenvalues of the
/// Hermitian matrix a, and with options.vectors their eigenvectors, by
/// Lanczos with the fast analysis (fast_tmatrix, fast_iteration_nlowest or
/// _nhighest; options.analysis = standard: Tmatrix with
/// lanczos_iteration_nlowest or _nhighest) from a start vector centred on
/// zero.
///
/// a is any matrix the engine takes: a uBLAS matrix, an Eigen matrix or
/// self-adjoint view (include <varnel/eigen.hpp> first), a callable_matrix
/// or a matrix-free type with matrix_dimension and apply_matrix.  For the
/// last two, name the vector type: eigsh<Vector>(a, k, side).  a is read,
/// never copied, during the call only.
///
/// Nothing is thrown for an unconverged run: read result.ok(),
/// result.outcome and result.converged.  Throws std::invalid_argument for
/// k = 0 or an empty matrix, std::runtime_error when a product gives a NaN
/// or infinity or LAPACK fails, std::bad_alloc.
///
/// Cost: one product and O(n) vector work per step, convergence tests of
/// O(steps) on a thinning schedule (standard analysis: O(k^3) after every
/// step k); memory three vectors and two doubles per step (a run that
/// holds fewer distinct values than k, at most 15, checks them with a
/// probe of two vectors per value: exhaustion_probe).  Vectors: about as
/// many products again, one vector per value, plus
/// one product each for the residuals.
template <class Vector = void, class Matrix>
eigsh_result<detail::eigsh_vector_t<Vector, Matrix>>
eigsh(const Matrix& a, std::size_t k, spectrum_side side, const eigsh_options& options = {})
{
    return eigsh<Vector>(a, k, side, options, eigsh_start_generator(options));
}

/// As eigsh_interval(a, low, high, options) below, with the start vector
/// drawn from gen instead (options.seed is then not used), as for eigsh().
template <class Vector = void, class Matrix, class Generator>
eigsh_result<detail::eigsh_vector_t<Vector, Matrix>>
eigsh_interval(const Matrix& a, double low, double high, const eigsh_options& options,
               Generator gen)
{
    static_assert(!std::is_void_v<Vector> || detail::has_vector_for<Matrix>::value,
                  "eigsh_interval() cannot tell the vector type of this matrix: name it, as "
                  "varnel::eigsh_interval<Vector>(a, low, high), or for Eigen matrices "
                  "include <varnel/eigen.hpp> before <varnel/eigsh.hpp>");
    using V = detail::eigsh_vector_t<Vector, Matrix>;
    if constexpr (std::is_same_v<V, detail::unknown_vector>)
        return {};
    else
        return detail::eigsh_window<V>(a, low, high, options, gen);
}

/// Every distinct eigenvalue of the Hermitian matrix a in [low, high],
/// ascending, and with options.vectors their eigenvectors, by Lanczos with
/// the fast analysis and the interval control (fast_iteration_interval:
/// the run goes on until every accepted eigenvalue in the window and its
/// nearest neighbour on each side have converged and the count has stayed
/// the same over a further quarter of the run) from a start vector centred
/// on zero.  result.count is the number found; a window that holds no
/// eigenvalue gives count 0 and ok().  a is taken as by eigsh(); the options
/// mean what they mean there.
///
/// Nothing is thrown for an unconverged run (read result.ok()).  Throws
/// std::invalid_argument when low or high is not finite, low > high, a is
/// empty or options.analysis is standard (which has no interval control),
/// std::runtime_error when a product gives a NaN or infinity or LAPACK
/// fails, std::bad_alloc.
///
/// Cost: one product and O(n) vector work per step; each test O(steps) per
/// group of copies in the window and beside it, on a thinning schedule;
/// memory three vectors and two doubles per step.  The run takes as many
/// steps as the slowest eigenvalue in the window needs (interior ones
/// converge later than those at the ends).  Vectors: about as many products
/// again, one vector per value, plus one product each for the residuals.
template <class Vector = void, class Matrix>
eigsh_result<detail::eigsh_vector_t<Vector, Matrix>>
eigsh_interval(const Matrix& a, double low, double high, const eigsh_options& options = {})
{
    return eigsh_interval<Vector>(a, low, high, options, eigsh_start_generator(options));
}

namespace detail {


/// The wanted end of an engine's analysis after a run, ascending: the fast
/// walk for the fast analysis, the full results for the standard one.
template <bool Highest, bool Fast, class Engine>
spectrum_end wanted_end(const Engine& engine, std::size_t count)
{
    if constexpr (Fast) {
        return Highest ? engine.highest(count) : engine.lowest(count);
    } else {
        const auto& values = engine.eigenvalues();
        const std::size_t found = std::min(count, values.size());
        const std::size_t first = Highest ? values.size() - found : 0;
        const auto from = [&](const auto& all) {
            return std::vector<typename std::decay_t<decltype(all)>::value_type>(
                all.begin() + static_cast<std::ptrdiff_t>(first),
                all.begin() + static_cast<std::ptrdiff_t>(first + found));
        };
        return {from(values), from(engine.error_bounds()), from(engine.multiplicities()), {}};
    }
}

/// The run's counts and outcome, and the values of end with their bounds
/// (the analysis's, or the smaller ones the control recorded:
/// run_error_bound) and whether each has converged, into result.
/// O(size of end times the log of the values the control recorded).
template <class Vector, class Control>
void record_run(const Control& control, const spectrum_end& end, eigsh_result<Vector>& result)
{
    result.steps = control.iteration_count;
    result.failure_code = control.failure_code;
    result.message = control.failure_message;
    result.outcome = outcome_of(control.failure_code);
    result.absolute_tolerance = control.absolute_tolerance;
    result.eigenvalues = end.eigenvalues;
    result.tmatrix_copies = end.multiplicities;
    result.count = end.eigenvalues.size();
    for (std::size_t i = 0; i < end.eigenvalues.size(); ++i) {
        const double bound = run_error_bound(control, end.eigenvalues[i], end.error_bounds[i]);
        result.error_bounds.push_back(bound);
        result.converged.push_back(control.within_tolerance(end.eigenvalues[i], bound));
    }
}

/// The unit eigenvectors of result.eigenvalues from a re-run of engine's
/// recurrence from gen's start, their outcomes and residuals, into result.
/// About as many products as the run, one more per vector.
template <class Space, class Engine, class Counted, class Vector, class Generator>
void add_vectors(Engine& engine, const Counted& counted, Generator gen,
                 eigsh_result<Vector>& result)
{
    if (result.eigenvalues.empty())
        return;
    const auto rows = static_cast<typename Space::size_type>(matrix_dimension(counted));
    Info<double> info;
    // A converged eigenvalue may need a block well beyond the first sizes
    // tried: let the tries grow by up to twice the T-matrix length.
    constexpr std::size_t largest_extra = std::size_t(1) << 30;
    const int extra = static_cast<int>(std::min(2 * engine.tmatrix_size(), largest_extra));
    // A vector is ok when its error estimate meets the tolerance asked
    // for, at the matrix's scale.
    engine.set_error_tolerance(result.absolute_tolerance);
    engine.eigenvectors(result.eigenvalues.begin(), result.eigenvalues.end(),
                        std::back_inserter(result.eigenvectors), info, gen, extra, true);
    Vector residual = make_vector(Space(rows));
    for (std::size_t i = 0; i < result.eigenvectors.size(); ++i) {
        Vector& x = result.eigenvectors[i];
        result.vector_outcomes.push_back(outcome_of(info.error_info(i)));
        if (result.vector_outcomes.back() != vector_outcome::ok) {
            x = make_vector(Space(rows));
            result.residuals.push_back(0.0);
            continue;
        }
        divide_by(x, vector_norm(x));
        apply_matrix(counted, x, residual);
        // The residual of the pair delivered: with the eigenvalue of the
        // result, not the Rayleigh quotient of the T-matrix block that made
        // the vector (in a cluster they may differ by far more than the
        // residual with the latter).
        subtract_scaled(residual, result.eigenvalues[i], x);
        result.residuals.push_back(vector_norm(residual));
    }
}

/// The dimension of a, as the step counts take it; std::invalid_argument
/// for an empty matrix.
template <class Matrix>
std::uint64_t checked_rows(const Matrix& a, const char* caller)
{
    const auto rows = static_cast<std::uint64_t>(matrix_dimension(a));
    if (rows == 0)
        throw std::invalid_argument(std::string(caller) + ": the matrix has no rows");
    return rows;
}

/// The step limit of options for an n-row matrix and wanted eigenvalues (0
/// for an interval).
inline std::uint32_t step_limit(const eigsh_options& options, std::uint64_t rows,
                                std::uint64_t wanted)
{
    return options.max_steps != 0 ? options.max_steps
                                  : default_max_steps(rows, options.analysis, wanted);
}

/// eigsh() for one end of the spectrum and one analysis.
template <bool Highest, bool Fast, class Vector, class Matrix, class Generator>
eigsh_result<Vector> eigsh_end(const Matrix& a, std::size_t k, const eigsh_options& options,
                               Generator gen)
{
    using Space = vectorspace<Vector>;
    const counted_matrix<Matrix> counted{a};
    if (k == 0)
        throw std::invalid_argument("eigsh: k = 0, ask for at least one eigenvalue");
    const std::uint64_t rows = checked_rows(a, "eigsh");

    eigsh_result<Vector> result;
    result.wanted = static_cast<std::size_t>(std::min<std::uint64_t>(k, rows));
    using analysis_type = std::conditional_t<Fast, fast_tmatrix<Space>, Tmatrix<Space>>;
    using control_type = std::conditional_t<Fast, fast_iteration_nend<double, Highest>,
                                            lanczos_iteration_nwanted<double, Highest>>;
    using engine_type = scaled_engine<counted_matrix<Matrix>, Space, analysis_type>;
    engine_type engine(counted, Space(static_cast<typename Space::size_type>(rows)));

    scaled_control<control_type, engine_type> control(
        options.absolute_tolerance, step_limit(options, rows, result.wanted),
        static_cast<std::uint32_t>(result.wanted), options.tolerance,
        options.absolute_tolerance.value_or(0.0));
    control.scale_source = &engine;
    control.progress = options.progress;
    engine.generate_tmatrix(control, gen);
    control.rescale(engine);

    record_run(control, wanted_end<Highest, Fast>(engine, result.wanted), result);
    if (options.vectors)
        add_vectors<Space>(engine, counted, gen, result);
    result.products = counted.products;
    return result;
}

/// eigsh_interval().
template <class Vector, class Matrix, class Generator>
eigsh_result<Vector> eigsh_window(const Matrix& a, double low, double high,
                                  const eigsh_options& options, Generator gen)
{
    using Space = vectorspace<Vector>;
    const counted_matrix<Matrix> counted{a};
    if (!std::isfinite(low) || !std::isfinite(high) || !(low <= high))
        throw std::invalid_argument("eigsh_interval: [" + std::to_string(low) + ", "
                                    + std::to_string(high)
                                    + "] is not a window: give finite ends, low <= high");
    if (options.analysis != analysis_kind::fast)
        throw std::invalid_argument(
            "eigsh_interval: only the fast analysis has an interval control");
    const std::uint64_t rows = checked_rows(a, "eigsh_interval");

    using engine_type = scaled_engine<counted_matrix<Matrix>, Space, fast_tmatrix<Space>>;
    engine_type engine(counted, Space(static_cast<typename Space::size_type>(rows)));
    scaled_control<fast_iteration_interval<double>, engine_type> control(
        options.absolute_tolerance, step_limit(options, rows, 0), low, high, options.tolerance,
        options.absolute_tolerance.value_or(0.0));
    control.scale_source = &engine;
    control.progress = options.progress;
    engine.generate_tmatrix(control, gen);
    control.rescale(engine);

    eigsh_result<Vector> result;
    record_run(control, engine.interval(low, high), result);
    result.wanted = std::max<std::size_t>(control.wanted_count, result.count);
    if (result.outcome == run_outcome::converged)
        result.wanted = result.count;
    if (options.vectors)
        add_vectors<Space>(engine, counted, gen, result);
    result.products = counted.products;
    return result;
}

} // namespace detail

} // namespace varnel

#endif
