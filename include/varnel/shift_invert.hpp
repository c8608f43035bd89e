// Interior eigenvalues by shift-invert: the eigenvalues of A nearest a shift
// sigma from a Lanczos run on the operator (A - sigma I)^-1, whose extreme
// eigenvalues theta at both ends are those of A nearest sigma, on either side
// of it: lambda = sigma + 1 / theta.
//
// The operator needs only a solve with A - sigma I, from any factorisation
// the caller brings; <varnel/sparse_shift_invert.hpp> gives a ready one for
// Eigen sparse matrices.  Usage, with an engine on the fast analysis:
//
//     varnel::shift_invert op(n, sigma, [&](const Vector& x, Vector& y) { y = solve(x); });
//     varnel::lanczos<decltype(op), Space, varnel::fast_tmatrix<Space>> engine(op, Space(n));
//     varnel::shift_invert_iteration<double> control(max_steps, 6, sigma, 1e-10, 1e-12);
//     engine.generate_tmatrix(control, varnel::centred_generator<boost::lagged_fibonacci607>());
//     const varnel::nearest_spectrum near = control.nearest(engine);
//
// near.operator_eigenvalues are what engine.eigenvectors() takes: the Ritz
// vectors of the operator are the eigenvectors of A.
#ifndef VARNEL_SHIFT_INVERT_HPP
#define VARNEL_SHIFT_INVERT_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "callable_matrix.hpp"
#include "eigenvalue_groups.hpp"
#include "fast_iteration.hpp"

namespace varnel {

/// The operator (A - sigma I)^-1 of dimension n, given by a callable
/// solve(const V& x, V& y) that writes y := (A - sigma I)^-1 x with the
/// caller's factorisation.  A callable_matrix that also remembers the shift
/// and what the caller states of the solve's accuracy; the engine sees it
/// like any matrix.  The solve must be the inverse of a Hermitian matrix
/// (A - sigma I, or its congruent transform for the generalized problem) for
/// the Lanczos run to be meaningful.
///
/// largest_residual() is a bound on |(A - sigma I) y - x| / |x| over the
/// solves (see operator_error): the one given to the constructor, else 0,
/// which makes the error bounds of a run those of an exact solve.  A caller
/// who can form products with A measures it (sparse_shift_invert does) and
/// gives the largest, or a bound from the factorisation's backward error:
/// about c epsilon ||A - sigma I|| ||y|| / ||x|| for a stable one.
template <class Solve>
class shift_invert : public callable_matrix<Solve> {
public:
    shift_invert(std::size_t dimension, double sigma, Solve solve)
        : callable_matrix<Solve>(dimension, std::move(solve)), sigma(sigma)
    {
    }

    /// The same, with residual_bound the bound on |(A - sigma I) y - x| /
    /// |x| of every solve.  O(1).
    shift_invert(std::size_t dimension, double sigma, Solve solve, double residual_bound)
        : callable_matrix<Solve>(dimension, std::move(solve)), sigma(sigma),
          residual_bound(residual_bound)
    {
    }

    double shift() const { return sigma; }

    /// The stated bound on the solves' relative residual.  O(1).
    double largest_residual() const { return residual_bound; }

private:
    double sigma;
    double residual_bound = 0.0;
};

/// The eigenvalue sigma + 1 / theta of A for the eigenvalue theta of
/// (A - sigma I)^-1.  O(1); theta = 0 gives an infinity.
inline double shifted_eigenvalue(double sigma, double theta) { return sigma + 1.0 / theta; }

/// An error bound for sigma + 1 / theta from an error bound b of theta.
///
/// When some eigenvalue t of the operator lies within b of theta and
/// b < |theta|, t has the sign of theta and |t| >= |theta| - b, so
///     |1/t - 1/theta| = |t - theta| / (|t| |theta|) <= b / (|theta| (|theta| - b)).
/// The Lanczos bound |beta_k s_k| is the residual norm of the Ritz pair,
/// which (for a Hermitian operator) puts an eigenvalue within it.  For
/// b >= |theta| nothing bounds the distance: the result is an infinity.
/// b must cover the error of the operator as applied as well as the
/// Lanczos bound (see operator_error).  O(1).
inline double shifted_error_bound(double theta, double bound)
{
    if (bound == 0.0)
        return 0.0;
    const double magnitude = std::fabs(theta);
    if (!(bound < magnitude))
        return std::numeric_limits<double>::infinity();
    return bound / (magnitude * (magnitude - bound));
}

/// The error in theta that solves with largest relative residual residual
/// (|(A - sigma I) y - x| / |x| over the solves y = solve(x)) add to the
/// bound of an eigenvalue theta of T: |theta| times residual, or with
/// worst_case theta_max times residual, theta_max the largest |theta| of T
/// (about ||(A - sigma I)^-1|| once the value nearest sigma is found).
///
/// A solve exact for A - sigma I + E makes the operator (A - sigma I +
/// E)^-1, whose eigenvalue next to theta lies about theta^2 |E| from it: in
/// lambda about |E|, the backward error of the solves (what
/// shift_invert_iteration adds to the bounds on lambda when the operator
/// measures it: largest_backward_error()).  Relative to the products that
/// is at most |theta| residual (|E| |y| <= residual |x|, and |y| >= |theta|
/// |x| along the eigenvector): the default here, for operators that give
/// only the residual.  Each product is the exact one plus f = -(A - sigma
/// I)^-1 r, |f| <= theta_max |r|, and a Ritz pair's residual can grow by
/// that much when the E of every solve is another: worst_case covers it,
/// (theta_max / theta) times wider.  On the 2-D Laplacian 30 x 23 at sigma
/// = 3, 6 nearest, it gives bounds of 2e-10 for errors of 1.4e-14 (the
/// backward error: 4e-15), so a tolerance of 1e-12 is never met; it is
/// not the default.  O(1).
inline double operator_error(double theta, double theta_max, double residual, bool worst_case)
{
    if (!(residual > 0.0))
        return residual == 0.0 ? 0.0 : residual; // a NaN stays one
    return (worst_case ? theta_max : std::fabs(theta)) * residual;
}

/// The eigenvalues of A nearest the shift found by a shift-invert run,
/// ascending in lambda, each with its error bound on lambda, its
/// multiplicity (copies in the T-matrix), and the eigenvalue theta of the
/// operator (what eigenvectors() of the engine takes) and its error bound
/// in theta as the bound on lambda was mapped from.
struct nearest_spectrum {
    std::vector<double> eigenvalues;
    std::vector<double> error_bounds;
    std::vector<int> multiplicities;
    std::vector<double> operator_eigenvalues;
    std::vector<double> operator_error_bounds;
    /// The rounding of the run in theta (tmatrix_rounding) that every
    /// operator error bound includes: no step makes a bound smaller.
    double operator_rounding = 0.0;
    /// The part of each error bound on lambda that no step removes: the
    /// rounding of the run and the error of the solves (as the bound
    /// includes them), mapped to lambda.  Neither shrinks as the run goes
    /// on: a value whose tolerance is below it cannot converge.
    std::vector<double> error_floors;
};

/// The count eigenvalues of A nearest sigma (fewer when the T-matrix holds
/// fewer) from the accepted eigenvalues theta of largest magnitude: the
/// negative ones from analysis.lowest(count) (eigenvalues below sigma), the
/// positive ones from analysis.highest(count) (above sigma), the count
/// largest |theta| of both kept.  The error bound of theta is the walk's:
/// the Lanczos bound of a simple eigenvalue of T, and for one with several
/// copies in T the width the copies span about the one where they crowd
/// (see fast_tmatrix); to it is added operator_error(theta, theta_max,
/// residual, worst_case) for solves with largest relative residual residual
/// (0: exact solves) and the rounding of the run, tmatrix_rounding(theta_max),
/// and the sum is mapped by shifted_error_bound.  The analysis is one with
/// lowest() and highest() (fast_tmatrix).  O(k * count) for a T-matrix of
/// size k.
///
/// The copies' width is a bound of the T-matrix at hand; in runs of
/// thousands of steps the copies of a value can crowd a few thousand
/// roundings of ||T|| away from it (a diagonal operator shows it, so it is
/// not the solves).  shift_invert_iteration::nearest bounds copies by the
/// certificates of the run instead, which hold; use that for a run.
template <class Analysis>
nearest_spectrum nearest_eigenvalues(const Analysis& analysis, double sigma, std::size_t count,
                                     double residual = 0.0, bool worst_case = false)
{
    struct candidate {
        double theta;
        double bound;
        int multiplicity;
    };
    std::vector<candidate> found;
    const auto take = [&found](const auto& end, bool positive) {
        for (std::size_t i = 0; i < end.eigenvalues.size(); ++i)
            if (positive ? end.eigenvalues[i] > 0.0 : end.eigenvalues[i] < 0.0)
                found.push_back({end.eigenvalues[i], end.error_bounds[i], end.multiplicities[i]});
    };
    take(analysis.lowest(count), false);
    take(analysis.highest(count), true);
    // Largest |theta| first, then by lambda ascending (theta descending
    // within each sign: theta < 0 gives lambda below sigma).
    std::sort(found.begin(), found.end(), [](const candidate& a, const candidate& b) {
        return std::fabs(a.theta) > std::fabs(b.theta);
    });
    // Both ends of T were walked: the first is its largest |theta|.
    const double theta_max = found.empty() ? 0.0 : std::fabs(found.front().theta);
    const double rounding = tmatrix_rounding(theta_max);
    for (candidate& c : found)
        c.bound += operator_error(c.theta, theta_max, residual, worst_case) + rounding;
    found.resize(std::min(found.size(), count));
    std::sort(found.begin(), found.end(), [sigma](const candidate& a, const candidate& b) {
        return shifted_eigenvalue(sigma, a.theta) < shifted_eigenvalue(sigma, b.theta);
    });
    nearest_spectrum result;
    result.operator_rounding = rounding;
    for (const candidate& c : found) {
        result.error_floors.push_back(shifted_error_bound(
            c.theta, operator_error(c.theta, theta_max, residual, worst_case) + rounding));
        result.eigenvalues.push_back(shifted_eigenvalue(sigma, c.theta));
        result.error_bounds.push_back(shifted_error_bound(c.theta, c.bound));
        result.multiplicities.push_back(c.multiplicity);
        result.operator_eigenvalues.push_back(c.theta);
        result.operator_error_bounds.push_back(c.bound);
    }
    return result;
}

/// An eigenvalue of the operator shown to lie within bound of theta (by a
/// Ritz pair's residual at some step of the run).
struct certified_value {
    double theta;
    double bound;
};

/// Tightens the bounds of near with certificates from earlier steps: a
/// value theta and a certificate c give the bound |theta - c.theta| +
/// c.bound, which holds as c's does (an eigenvalue lies within c.bound of
/// c.theta).  For a simple value it replaces theta's bound when smaller.
/// For one with several copies in T it replaces it whatever its size: the
/// width of the copies is a bound of this T-matrix only (see
/// nearest_eigenvalues), and copies form only after the value converged
/// alone, when the run certified it.  Each certificate serves only the
/// value of near nearest it.  This keeps a converged value converged while
/// a further copy of it forms in the T-matrix, when its Lanczos bound grows
/// for a while though the value does not move, and keeps the bound of
/// copies honest when they drift in long runs.  O(size of near * size of
/// known).
inline void tighten_bounds(nearest_spectrum& near, const std::vector<certified_value>& known)
{
    const std::size_t none = known.size();
    // For each value its nearest certificate, and for each certificate the
    // nearest value that chose it.
    std::vector<std::size_t> choice(near.operator_eigenvalues.size(), none);
    std::vector<std::size_t> holder(known.size(), near.operator_eigenvalues.size());
    const auto distance = [&](std::size_t i, std::size_t c) {
        return std::fabs(near.operator_eigenvalues[i] - known[c].theta);
    };
    for (std::size_t i = 0; i < choice.size(); ++i) {
        for (std::size_t c = 0; c < known.size(); ++c)
            if (choice[i] == none || distance(i, c) < distance(i, choice[i]))
                choice[i] = c;
        if (choice[i] == none)
            continue;
        std::size_t& h = holder[choice[i]];
        if (h == choice.size() || distance(i, choice[i]) < distance(h, choice[i]))
            h = i;
    }
    for (std::size_t i = 0; i < choice.size(); ++i) {
        if (choice[i] == none || holder[choice[i]] != i)
            continue;
        const double bound = distance(i, choice[i]) + known[choice[i]].bound;
        if (bound < near.operator_error_bounds[i] || near.multiplicities[i] > 1) {
            near.operator_error_bounds[i] = bound;
            near.error_bounds[i] = shifted_error_bound(near.operator_eigenvalues[i], bound);
        }
    }
}

/// Adds (theta, bound) to the certificates, kept with disjoint intervals
/// [theta - bound, theta + bound]: one that meets others replaces them
/// when its bound is smaller than theirs, and is dropped otherwise.
/// O(size of known).
inline void add_certificate(std::vector<certified_value>& known, certified_value c)
{
    const auto meets = [&c](const certified_value& k) {
        return std::fabs(k.theta - c.theta) <= k.bound + c.bound;
    };
    for (const certified_value& k : known)
        if (meets(k) && k.bound <= c.bound)
            return;
    known.erase(std::remove_if(known.begin(), known.end(), meets), known.end());
    known.push_back(c);
}

/// Puts the error estimate a Ritz vector of the operator must meet on the
/// operator's scale, where the analysis's default is an absolute
/// epsilon^(2/3): near the shift theta reaches 1/distance, and 3.7e-11 would
/// ask those vectors for more than rounding allows; far from it theta is
/// small, and 3.7e-11 would pass vectors that are poor in lambda.  The
/// tolerance is epsilon^(2/3) times the smallest |theta| of near (relative
/// epsilon^(2/3) for every vector), but at least vector_rounding_margin *
/// epsilon times the largest (what an estimate can reach).  A vector with
/// estimate r has ||(A - sigma I) x - x / theta|| <= ||A - sigma I|| r / |theta|.
/// Call it before engine.eigenvectors().  O(count); nothing changes when
/// near is empty.
template <class Analysis>
void set_vector_tolerance(Analysis& analysis, const nearest_spectrum& near)
{
    constexpr double vector_rounding_margin = 1000.0;
    double largest = 0.0;
    double smallest = std::numeric_limits<double>::infinity();
    for (const double theta : near.operator_eigenvalues) {
        largest = std::max(largest, std::fabs(theta));
        smallest = std::min(smallest, std::fabs(theta));
    }
    if (largest > 0.0)
        analysis.set_error_tolerance(
            std::max(epsilon_two_thirds * smallest, vector_rounding_margin
                                                         * std::numeric_limits<double>::epsilon()
                                                         * largest));
}

namespace detail {

/// op.largest_residual() for an operator that measures or states it, else
/// 0 (exact solves).  O(1).
template <class Operator>
auto largest_residual_of(const Operator& op, int) -> decltype(double(op.largest_residual()))
{
    return op.largest_residual();
}
template <class Operator>
double largest_residual_of(const Operator&, long)
{
    return 0.0;
}
/// op.largest_backward_error() for an operator that measures it, else -1
/// (not known: the residual serves).  O(1).
template <class Operator>
auto largest_backward_error_of(const Operator& op, int)
    -> decltype(double(op.largest_backward_error()))
{
    return op.largest_backward_error();
}
template <class Operator>
double largest_backward_error_of(const Operator&, long)
{
    return -1.0;
}
} // namespace detail

/// The control of a shift-invert run on a fast_tmatrix engine: stops once
/// the wanted_count eigenvalues of A nearest the shift (nearest()) have
/// error bounds on lambda within max(|lambda| * relative_tolerance,
/// absolute_tolerance), simple values and copies alike, or at the step
/// limit (failure 1); an exhausted Krylov space without them is failure 2.
/// Tested on the schedule of fast_iteration_nend: after step k, the next
/// test follows max(1, k / test_spacing) steps later.  Each test costs
/// O(k * wanted_count) and O(wanted_count^2) for the certificates.
///
/// The bounds include the error of the solves (operator_error), as the
/// operator the engine applies (or the one given to watch(op), for an
/// engine on a wrapper of op) measures it: its largest_backward_error()
/// added to the bounds on lambda (sparse_shift_invert), else its
/// largest_residual() in theta (the generalized operators; shift_invert
/// states what its caller gave), or with worst_case_solves the worst case
/// in theta.  For an operator with neither the bounds are those of exact
/// solves.
///
/// Every simple value a test finds (with a finite bound) is kept as a certificate
/// (with remember_certified, the default), and later tests bound the
/// values with them (tighten_bounds): a value that has converged stays so
/// while a further copy of it forms in T, so the run need not wait for a
/// step at which no copy is forming among the wanted ones, and copies are
/// bounded by the certificate of the value they copy.  nearest() gives the
/// values with those bounds: report those.
template <class T>
struct shift_invert_iteration : fast_iteration_nend<T, false> {
    shift_invert_iteration(std::uint32_t max_iterations, std::uint32_t wanted_count, double sigma,
                           T relative_tolerance, T absolute_tolerance)
        : fast_iteration_nend<T, false>(max_iterations, wanted_count, relative_tolerance,
                                        absolute_tolerance),
          sigma(sigma)
    {
    }

    template <class Engine>
    bool should_stop(const Engine& engine)
    {
        return (this->test_due() && (wanted_found(engine) || this->failure_code != 0))
               || this->limit_reached();
    }

    template <class Engine>
    void exhausted(const Engine& engine)
    {
        if (!wanted_found(engine))
            this->record_exhausted(engine.tmatrix_size());
    }

    /// The wanted_count eigenvalues nearest sigma (nearest_eigenvalues),
    /// with bounds tightened by the certificates of earlier tests.
    /// O(k * wanted_count + wanted_count^2).
    template <class Engine>
    nearest_spectrum nearest(const Engine& engine) const
    {
        const auto& op = engine.applied_matrix();
        const double backward = solves_backward_error(engine);
        const double residual
            = largest_residual ? largest_residual() : detail::largest_residual_of(op, 0);
        // In lambda when the operator measures its backward error, else in
        // theta (see operator_error).
        const bool in_lambda = !worst_case_solves && !(backward < 0.0);
        nearest_spectrum near = nearest_eigenvalues(engine, sigma, this->wanted_count,
                                                    in_lambda ? 0.0 : residual, worst_case_solves);
        if (remember_certified)
            tighten_bounds(near, certified);
        if (in_lambda) {
            for (double& bound : near.error_bounds)
                bound += backward;
            for (double& floor : near.error_floors)
                floor += backward;
        }
        return near;
    }

    /// The largest backward error of the solves so far, in lambda (see
    /// operator_error), when the operator measures it; else negative.  O(1).
    template <class Engine>
    double solves_backward_error(const Engine& engine) const
    {
        if (largest_backward_error)
            return largest_backward_error();
        if (largest_residual)
            return -1.0;
        return detail::largest_backward_error_of(engine.applied_matrix(), 0);
    }

    /// The index of a value of near out of reach of its tolerance
    /// (out_of_reach), once all wanted ones are there, each with a bound
    /// within its tolerance or within reach_slack times what no step can
    /// remove from it (near.error_floors: about as near as the solves and
    /// the rounding let them come, so that they are the nearest ones, in
    /// order); else near.eigenvalues.size().  For every operator: the
    /// floors hold the solves' error as the bounds do, in lambda or in
    /// theta.  O(wanted_count).
    std::size_t beyond_reach(const nearest_spectrum& near) const
    {
        const std::size_t none = near.eigenvalues.size();
        if (none < this->wanted_count || near.error_floors.size() != none)
            return none;
        std::size_t found = none;
        for (std::size_t i = 0; i < none; ++i) {
            if (!(near.error_bounds[i] <= reach_slack * near.error_floors[i])
                && !this->within_tolerance(near.eigenvalues[i], near.error_bounds[i]))
                return none;
            if (found == none && out_of_reach(near, i))
                found = i;
        }
        return found;
    }

    /// See beyond_reach: the bounds the copies of a long run keep are tens
    /// of times the solves' backward error.
    static constexpr double reach_slack = 64;

    /// True when the part of its bound no step removes (near.error_floors:
    /// the solves' error and the rounding of the run) exceeds the largest
    /// tolerance value i of near could have: max((|lambda| + bound)
    /// relative_tolerance, absolute_tolerance), the eigenvalue lying within
    /// its bound of lambda.  Such a value never converges, whatever the
    /// steps.  One within its tolerance is not out of reach: a certificate
    /// from an earlier step, when theta_max and with it the rounding were
    /// smaller, can hold it below the floor.  O(1).
    bool out_of_reach(const nearest_spectrum& near, std::size_t i) const
    {
        const double bound = near.error_bounds[i];
        if (i >= near.error_floors.size() || !std::isfinite(bound)
            || this->within_tolerance(near.eigenvalues[i], bound))
            return false;
        const double largest = (std::fabs(near.eigenvalues[i]) + bound) * this->relative_tolerance;
        return near.error_floors[i] > std::max(largest, static_cast<double>(this->absolute_tolerance));
    }

    /// True when the wanted_count nearest eigenvalues (nearest()) are all
    /// within tolerance; keeps each simple one as a certificate.  When all
    /// wanted ones are there, as near as the solves let them come, and one
    /// is out of reach of its tolerance (beyond_reach), records failure
    /// out_of_reach_failure instead: the run cannot converge, and ends
    /// rather than run to its step limit.
    /// O(k * wanted_count + wanted_count^2).
    template <class Engine>
    bool wanted_found(const Engine& engine)
    {
        const nearest_spectrum near = nearest(engine);
        const double backward = worst_case_solves ? -1.0 : solves_backward_error(engine);
        if (const std::size_t i = beyond_reach(near); i < near.eigenvalues.size()) {
            const double floor = near.error_floors[i];
            const std::string what
                = backward > 0.0 && !(floor > 2 * backward)
                      ? "the solves' backward error " + detail::short_number(backward)
                            + " exceeds"
                      : "the solves' error and the rounding of the run in this eigenvalue, "
                            + detail::short_number(floor) + ", exceed";
            this->record_failure(out_of_reach_failure,
                                 what + " the tolerance of the eigenvalue "
                                     + detail::short_number(near.eigenvalues[i])
                                     + ": it cannot converge; a larger tolerance is needed");
            return false;
        }
        bool each = true;
        for (std::size_t i = 0; i < near.eigenvalues.size(); ++i) {
            if (!converged(near, i))
                each = false;
            // Every simple value with a finite bound certifies, converged or
            // not: copies formed later are bounded by it.
            if (remember_certified && near.multiplicities[i] == 1
                && std::isfinite(near.error_bounds[i]))
                add_certificate(certified,
                                {near.operator_eigenvalues[i], near.operator_error_bounds[i]});
        }
        if (each && near.eigenvalues.size() < this->wanted_count)
            holds_all_there_are(engine, near);
        return each && near.eigenvalues.size() >= this->wanted_count;
    }

    /// Where T holds fewer accepted values than wanted (all of them in
    /// near), each converged, asks a probe from a second start vector
    /// whether the operator has any other (probe_confirms_closure, in
    /// theta): when not, records failure 2, as an exhausted Krylov space
    /// does, rather than find copies of the same values up to the step
    /// limit.  Nothing for an engine that cannot probe.  At most O(size of
    /// near) solves, O(size^2 n) vector work and 2 size + 2 vectors while
    /// it runs, when a probe is due; throws what the engine throws.
    template <class Engine>
    void holds_all_there_are(const Engine& engine, const nearest_spectrum& near)
    {
        if constexpr (detail::can_probe<Engine>::value) {
            if (near.operator_eigenvalues.empty())
                return;
            // A bound in lambda is theta^2 times it in theta; the values
            // found and the probe's hold to the rounding of the run only.
            const double rounding = near.operator_rounding;
            this->probe_confirms_closure(engine, near.operator_eigenvalues,
                                         [this, rounding](double theta) {
                                             return theta * theta
                                                        * this->tolerance_of(sigma + 1 / theta)
                                                    + rounding;
                                         });
        } else {
            (void)engine;
            (void)near;
        }
    }

    /// True when eigenvalue i of near has converged: its mapped error bound
    /// is within tolerance.  O(1).
    bool converged(const nearest_spectrum& near, std::size_t i) const
    {
        return this->within_tolerance(near.eigenvalues[i], near.error_bounds[i]);
    }

    /// Reads the largest relative residual of op's solves at every test,
    /// op.largest_residual() (see operator_error), instead of that of the
    /// engine's own operator: for an engine on a wrapper of op.  op must
    /// outlive the run and the calls to nearest().  O(1).
    template <class Operator>
    void watch(const Operator& op)
    {
        largest_residual = [&op] { return detail::largest_residual_of(op, 0); };
        largest_backward_error = [&op] { return detail::largest_backward_error_of(op, 0); };
    }

    double sigma;
    /// Whether converged values are kept as certificates (see above).
    bool remember_certified = true;
    /// Whether the solves' error is bounded for the worst case (see
    /// operator_error): far wider bounds, which hold whatever the solves.
    bool worst_case_solves = false;
    /// The certificates so far, with disjoint intervals.
    std::vector<certified_value> certified;
    /// The largest relative residual and backward error of the solves so
    /// far (a negative one: not known), when set (by watch); else the
    /// engine's operator's.
    std::function<double()> largest_residual;
    std::function<double()> largest_backward_error;
};

} // namespace varnel

#endif
