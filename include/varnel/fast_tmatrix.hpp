// A T-matrix analysis for long Lanczos runs: the same results as Tmatrix
// without the eigenvector matrix of T, in O(k) memory and at most O(k^2) time.
#ifndef VARNEL_FAST_TMATRIX_HPP
#define VARNEL_FAST_TMATRIX_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "lapack.hpp"
#include "sturm.hpp"
#include "tmatrix.hpp"

namespace varnel {

/// The accepted eigenvalues at one end of the spectrum of a T-matrix,
/// ascending, with their error bounds and multiplicities.
struct spectrum_end {
    std::vector<double> eigenvalues;
    std::vector<double> error_bounds;
    std::vector<int> multiplicities;
};

/// Tmatrix's storage and the meaning of its results (accepted eigenvalues
/// ascending, multiplicities, error bounds, spurious copies removed by the
/// T-hat test, the same tolerances), computed without eigenvector matrices:
///
/// - compute(): eigenvalues of T and T-hat by dstev without vectors, the last
///   eigenvector component of each simple eigenvalue by inverse iteration
///   (dstein).  O(k^2) time, O(k) memory for a T-matrix of size k.
/// - lowest(count), highest(count): only the count accepted eigenvalues at
///   one end, by Sturm counts and bisection: one bisection per group of
///   copies, two counts of T-hat per simple eigenvalue.  O(k) per group.
/// - the engine's Ritz-vector hooks: window counts of all leading blocks from
///   one pair of LDL^T passes per wanted value, and the Ritz coefficients of
///   the chosen block by bisection and inverse iteration.  O(ma) each.
///
/// Eigenvalues agree with Tmatrix's to rounding (a few units of
/// ||T|| * epsilon); an eigenvalue lying within rounding of a tolerance
/// boundary may be grouped or tested differently.
template <class VectorSpace>
class fast_tmatrix : public Tmatrix<VectorSpace> {
public:
    fast_tmatrix() = default;

    /// Accepted eigenvalues of T, ascending.  Runs compute() when T changed
    /// since the last full analysis.
    const std::vector<double>& eigenvalues() const
    {
        ensure_results();
        return this->accepted_eigenvalues;
    }

    /// Error bound of each accepted eigenvalue (0 for multiple ones).
    const std::vector<double>& error_bounds() const
    {
        ensure_results();
        return this->accepted_errors;
    }

    /// Number of copies of each accepted eigenvalue in T.
    const std::vector<int>& multiplicities() const
    {
        ensure_results();
        return this->accepted_multiplicities;
    }

    /// Full analysis from scratch, as Tmatrix::compute but with values-only
    /// solves and inverse iteration.  O(k^2) time, O(k) memory.
    void compute() const;

    /// The count lowest accepted eigenvalues of T (fewer when T has fewer),
    /// with error bounds and multiplicities, as the full analysis would give
    /// them.  Leaves the cached full results stale.  O(k * groups visited).
    spectrum_end lowest(std::size_t count) const { return spectrum_end_of(count, false, keep_all); }

    /// As lowest(count), but the walk from the bottom stops after the first
    /// accepted eigenvalue for which keep(value, error_bound) is false (that
    /// one included): what a convergence test needs.
    template <class Keep>
    spectrum_end lowest(std::size_t count, Keep keep) const
    {
        return spectrum_end_of(count, false, keep);
    }

    /// The count highest accepted eigenvalues of T, ascending.  Groups are
    /// formed from the top down (each measured from its largest member, its
    /// value still its smallest member); they differ from the full
    /// analysis's only for chains of eigenvalues wider than the
    /// multiplicity tolerance.  O(k * groups visited).
    spectrum_end highest(std::size_t count) const { return spectrum_end_of(count, true, keep_all); }

    /// As highest(count), stopping as lowest(count, keep) does.
    template <class Keep>
    spectrum_end highest(std::size_t count, Keep keep) const
    {
        return spectrum_end_of(count, true, keep);
    }

    /// The accepted eigenvalues of T in [low, high], ascending, with error
    /// bounds and multiplicities as the full analysis groups them: lowest()'s
    /// counterpart for a window, walking only from the Sturm count at low.
    /// Its size is the count.  Leaves the cached full results stale.
    /// O(k * (groups in the window + 2)); nothing when low > high.
    spectrum_end interval(double low, double high) const
    {
        spectrum_end around = around_interval(low, high, keep_all);
        spectrum_end inside;
        for (std::size_t i = 0; i < around.eigenvalues.size(); ++i)
            if (low <= around.eigenvalues[i] && around.eigenvalues[i] <= high) {
                inside.eigenvalues.push_back(around.eigenvalues[i]);
                inside.error_bounds.push_back(around.error_bounds[i]);
                inside.multiplicities.push_back(around.multiplicities[i]);
            }
        return inside;
    }

    /// The accepted eigenvalues of T from the highest one below low (when
    /// there is one) up to the lowest one above high (when there is one),
    /// ascending: the window [low, high] with its two neighbours, what a
    /// completeness test needs.  The walk starts at the group of copies
    /// holding the highest eigenvalue of T below low and stops after the
    /// first accepted eigenvalue above high, or after the first for which
    /// keep(value, error_bound) is false (that one included).
    /// O(k * groups visited); empty when low > high.
    template <class Keep>
    spectrum_end around_interval(double low, double high, Keep keep) const
    {
        const std::size_t n = this->alphas.size();
        if (n == 0 || !(low <= high)) {
            this->clear_results();
            this->results_valid = false;
            return {};
        }
        const sturm::tridiagonal t = leading_block(n);
        const double floor = sturm::pivot_floor(t);
        const std::size_t below = sturm::count_below(t, low, floor);
        std::size_t start = 0;
        double start_value = -HUGE_VAL;
        if (below > 0) {
            // Begin at the group holding the highest eigenvalue below low.
            const auto bounds = sturm::spectrum_bounds(t);
            const double neighbour = sturm::eigenvalue(t, below, bounds.first, low, floor);
            // The walk's own tolerances, from the largest eigenvalue of T.
            this->set_tolerances(sturm::eigenvalue(t, n, bounds.first, bounds.second, floor));
            start_value = neighbour - this->multiplicity_tolerance;
            start = sturm::count_below(t, start_value, floor);
        }
        const auto keep_inside = [&](double value, double error) {
            return value <= high && keep(value, error);
        };
        return spectrum_end_of(std::numeric_limits<std::size_t>::max(), false, keep_inside,
                               start, start_value);
    }

    /// The number of eigenvalues of the last walk (lowest, highest,
    /// interval, around_interval) that the T-hat test rejected although
    /// converged(value, |beta_k * last eigenvector component|) holds.  A
    /// genuine eigenvalue of the matrix that the start vector holds little of
    /// looks like this, shared by T-hat, until a second copy of it forms; a
    /// spurious one has a large bound.  A completeness test waits while any
    /// is found.  O(k) per rejected eigenvalue walked.
    template <class Converged>
    std::size_t hidden_levels(Converged converged) const
    {
        const std::size_t n = this->alphas.size();
        std::size_t hidden = 0;
        for (std::size_t i = 0; i < this->distinct_eigenvalues.size(); ++i) {
            if (this->distinct_multiplicities[i] != 0)
                continue;
            const double value = this->distinct_eigenvalues[i];
            if (converged(value, std::fabs(this->betas[n - 1] * last_component(value))))
                ++hidden;
        }
        return hidden;
    }

    /// The width within which the last walk or analysis grouped copies of an
    /// eigenvalue (NaN before the first).  O(1).
    double group_width() const { return this->multiplicity_tolerance; }

    /// The number of eigenvalues of T in [low, high], copies and spurious
    /// ones included: an upper bound of interval(low, high).size().  Two
    /// Sturm counts, O(k).
    std::size_t tmatrix_count(double low, double high) const
    {
        if (this->alphas.empty() || !(low <= high))
            return 0;
        const sturm::tridiagonal t = leading_block(this->alphas.size());
        const double floor = sturm::pivot_floor(t);
        const double above = std::nextafter(high, HUGE_VAL);
        return sturm::count_below(t, above, floor) - sturm::count_below(t, low, floor);
    }

protected:
    void ensure_results() const
    {
        if (!this->results_valid)
            compute();
    }

    sturm::tridiagonal leading_block(std::size_t n) const
    {
        return {this->alphas.data(), this->betas.data(), n};
    }

    /// Last component of the unit eigenvector of the eigenvalue lambda of T.
    /// O(k).
    double last_component(double lambda) const
    {
        const std::size_t n = this->alphas.size();
        varnel2lapack::stein(this->alphas, this->betas, lambda, vector_work,
                             static_cast<unsigned int>(n));
        return vector_work[n - 1];
    }

    static bool keep_all(double, double) { return true; }

    /// The walk behind lowest() and highest().  The group values of the last
    /// walk from each end serve as bisection guesses for the next.  A walk
    /// from the bottom may begin at a later group: start_index eigenvalues of
    /// T lie below start_value, where the first group walked begins (the
    /// bisection guesses are then window_guesses).
    template <class Keep>
    spectrum_end spectrum_end_of(std::size_t count, bool from_top, Keep keep,
                                 std::size_t start_index = 0,
                                 double start_value = -HUGE_VAL) const;

    /// The group values of one walk, in walk order, kept as bisection
    /// guesses for the next walk from the same place.
    struct walk_guesses {
        double top = 0.0;
        bool has_top = false;
        std::vector<double> previous; // the last walk's values, in walk order
        std::vector<double> current;  // this walk's, so far
        std::size_t cursor = 0;       // first entry of previous not yet passed
    };

    /// Bisection for eigenvalue index of t in [low, high].  Ordinal 0 is the
    /// largest eigenvalue of T, the first search of each walk, which begins
    /// a new walk.  Later ordinals start near the first of the last walk's
    /// values, not yet passed, that lies in [low, high]: the value of the
    /// same group when it was there before, found however many groups
    /// appeared or went away before it.  O(k) per bisection pass.
    static double guided_eigenvalue(const sturm::tridiagonal& t, std::size_t index, double low,
                                    double high, double floor, walk_guesses& guesses,
                                    std::size_t ordinal)
    {
        if (ordinal == 0) {
            const double top = guesses.has_top
                                   ? sturm::eigenvalue_near(t, index, low, high, floor, guesses.top)
                                   : sturm::eigenvalue(t, index, low, high, floor);
            guesses.top = top;
            guesses.has_top = true;
            guesses.previous.swap(guesses.current);
            guesses.current.clear();
            guesses.cursor = 0;
            return top;
        }
        auto& previous = guesses.previous;
        std::size_t& cursor = guesses.cursor;
        while (cursor < previous.size() && !(low <= previous[cursor] && previous[cursor] <= high))
            ++cursor;
        double value = 0.0;
        if (cursor < previous.size()) {
            const double guess = previous[cursor];
            value = sturm::eigenvalue_near(t, index, low, high, floor, guess);
            if (value == guess || std::fabs(value - guess) <= 1e-11 * std::fabs(guess))
                ++cursor; // the same group: its guess is used up
        } else {
            value = sturm::eigenvalue(t, index, low, high, floor);
        }
        guesses.current.push_back(value);
        return value;
    }

    mutable walk_guesses low_guesses;    // walks from the bottom
    mutable walk_guesses high_guesses;   // walks from the top
    mutable walk_guesses window_guesses; // walks from inside the spectrum

    /// Window counts for find_m1m2 (see Tmatrix): one pair of LDL^T passes
    /// through all leading blocks per wanted value.  O(N) per value.
    template <class Iterator>
    void leading_window_sizes(Iterator first, Iterator last, std::vector<int>& m1_sizes,
                              std::vector<int>& m2_sizes) const;

    /// The block solve for the Ritz vectors (see Tmatrix): the eigenvalue by
    /// bisection, its eigenvector by inverse iteration.  O(ma).
    bool leading_block_ritz(int ma, double lambda, double& theta,
                            std::vector<double>& coefficients, double& estimate) const;

    mutable std::vector<double> vector_work;
};

template <class VectorSpace>
void fast_tmatrix<VectorSpace>::compute() const
{
    this->clear_results();
    this->results_valid = true;
    const std::size_t n = this->alphas.size();
    if (n == 0)
        return;
    std::vector<double> eval(n, 0.0);
    varnel2lapack::stev(this->alphas, this->betas, eval, static_cast<unsigned int>(n));
    this->classify(eval, [&](std::size_t i) { return last_component(eval[i]); });
    std::vector<double>().swap(vector_work);
}

template <class VectorSpace>
template <class Keep>
spectrum_end fast_tmatrix<VectorSpace>::spectrum_end_of(std::size_t count, bool from_top,
                                                        Keep keep, std::size_t start_index,
                                                        double start_value) const
{
    const std::size_t n = this->alphas.size();
    this->clear_results();
    this->results_valid = false;
    if (n == 0 || count == 0)
        return {};

    const sturm::tridiagonal t = leading_block(n);
    const sturm::tridiagonal hat = t.without_first();
    const double floor = sturm::pivot_floor(t);
    const double hat_floor = sturm::pivot_floor(hat);
    const auto bounds = sturm::spectrum_bounds(t);
    walk_guesses& guesses
        = from_top ? high_guesses : start_index > 0 ? window_guesses : low_guesses;
    const double top = guided_eigenvalue(t, n, bounds.first, bounds.second, floor, guesses, 0);
    this->set_tolerances(top);
    const double group_width = this->multiplicity_tolerance;
    const double spurious_width = this->spurious_tolerance;
    const double last_beta = this->betas[n - 1];

    // Walk the groups from one end: each group's first member by bisection,
    // its size by one count at the group's far edge.
    std::size_t passed = from_top ? 0 : start_index; // eigenvalues in the groups walked so far
    std::size_t accepted = 0;
    double low = from_top ? bounds.first : std::max(bounds.first, start_value);
    double high = bounds.second;
    while (accepted < count && passed < n) {
        double value = 0.0;
        std::size_t size = 0;
        if (!from_top) {
            value = guided_eigenvalue(t, passed + 1, low, high, floor, guesses,
                                      this->distinct_eigenvalues.size() + 1);
            const std::size_t below = sturm::count_below(t, value + group_width, floor);
            size = std::max(below, passed + 1) - passed;
            low = value + group_width;
        } else {
            const double largest = passed == 0 ? top
                                   : guided_eigenvalue(t, n - passed, low, high, floor, guesses,
                                                       this->distinct_eigenvalues.size() + 1);
            const std::size_t below = sturm::count_below(t, largest - group_width, floor);
            size = n - passed - std::min(below, n - passed - 1);
            value = size == 1 ? largest
                              : sturm::eigenvalue(t, n - passed - size + 1,
                                                  largest - group_width, largest, floor);
            high = largest - group_width;
        }
        passed += size;

        int multiplicity = static_cast<int>(size);
        double error = 0.0;
        if (size == 1) {
            const bool spurious = hat.n > 0
                                  && sturm::count_below(hat, value + spurious_width, hat_floor)
                                         > sturm::count_below(hat, value - spurious_width,
                                                              hat_floor);
            if (spurious)
                multiplicity = 0;
            else
                error = std::fabs(last_beta * last_component(value));
        }
        this->distinct_eigenvalues.push_back(value);
        this->distinct_multiplicities.push_back(multiplicity);
        this->distinct_errors.push_back(error);
        if (multiplicity != 0) {
            ++accepted;
            if (!keep(value, error))
                break;
        }
    }
    if (from_top) {
        std::reverse(this->distinct_eigenvalues.begin(), this->distinct_eigenvalues.end());
        std::reverse(this->distinct_multiplicities.begin(), this->distinct_multiplicities.end());
        std::reverse(this->distinct_errors.begin(), this->distinct_errors.end());
    }
    this->accept();
    return {this->accepted_eigenvalues, this->accepted_errors, this->accepted_multiplicities};
}

template <class VectorSpace>
template <class Iterator>
void fast_tmatrix<VectorSpace>::leading_window_sizes(Iterator first, Iterator last,
                                                     std::vector<int>& m1_sizes,
                                                     std::vector<int>& m2_sizes) const
{
    const std::size_t wanted = static_cast<std::size_t>(last - first);
    const double t = this->multiplicity_tolerance;
    m1_sizes.assign(wanted, 0);
    m2_sizes.assign(wanted, 0);
    for (std::size_t j = 0; j < wanted; ++j) {
        const double lambda = first[static_cast<std::ptrdiff_t>(j)];
        int& m1 = m1_sizes[j];
        int& m2 = m2_sizes[j];
        sturm::count_in_leading_blocks(leading_block(this->alphas.size()), lambda - t,
                                       lambda + t, [&](std::size_t m, std::size_t inside) {
                                           if (m < 2)
                                               return true;
                                           if (m1 == 0 && inside >= 1)
                                               m1 = static_cast<int>(m);
                                           if (inside >= 2) {
                                               m2 = static_cast<int>(m);
                                               return false;
                                           }
                                           return true;
                                       });
    }
}

template <class VectorSpace>
bool fast_tmatrix<VectorSpace>::leading_block_ritz(int ma, double lambda, double& theta,
                                                   std::vector<double>& coefficients,
                                                   double& estimate) const
{
    const auto size = static_cast<std::size_t>(ma);
    const sturm::tridiagonal block = leading_block(size);
    const double floor = sturm::pivot_floor(block);
    const double t = this->multiplicity_tolerance;
    // The highest eigenvalue of the block in the window around lambda.
    const std::size_t below_top = sturm::count_below(block, lambda + t, floor);
    if (below_top == sturm::count_below(block, lambda - t, floor))
        return false;
    theta = sturm::eigenvalue(block, below_top, lambda - t, lambda + t, floor);
    varnel2lapack::stein(this->alphas, this->betas, theta, coefficients,
                         static_cast<unsigned int>(ma));
    estimate = std::fabs(this->betas[size - 1] * coefficients[size - 1]);
    return true;
}

} // namespace varnel

#endif
