// A T-matrix analysis for long Lanczos runs: the same results as Tmatrix
// without the eigenvector matrix of T, in O(k) memory and at most O(k^2) time.
#ifndef VARNEL_FAST_TMATRIX_HPP
#define VARNEL_FAST_TMATRIX_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "eigenvalue_groups.hpp"
#include "lapack.hpp"
#include "sturm.hpp"
#include "tmatrix_base.hpp"

namespace varnel {

/// The accepted eigenvalues at one end of the spectrum of a T-matrix,
/// ascending, with their error bounds and multiplicities.
struct spectrum_end {
    std::vector<double> eigenvalues;
    std::vector<double> error_bounds;
    std::vector<int> multiplicities;

    /// The values of the groups walked past as spurious, ascending.
    std::vector<double> rejected;

    /// Appends a group's verdict unless it is spurious (then only its value,
    /// to rejected).  O(1) amortised.
    void push(const group_verdict& verdict)
    {
        if (verdict.multiplicity == 0) {
            rejected.push_back(verdict.value);
            return;
        }
        eigenvalues.push_back(verdict.value);
        error_bounds.push_back(verdict.error);
        multiplicities.push_back(verdict.multiplicity);
    }

    /// Reverses the three sequences (a walk from the top). O(size).
    void reverse()
    {
        std::reverse(eigenvalues.begin(), eigenvalues.end());
        std::reverse(error_bounds.begin(), error_bounds.end());
        std::reverse(multiplicities.begin(), multiplicities.end());
        std::reverse(rejected.begin(), rejected.end());
    }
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
///   copies (to a sixteenth of ||T|| * epsilon), two counts of T-hat per
///   simple eigenvalue, whose last eigenvector component comes from a
///   twisted factorisation.  O(k) per group.
/// - the engine's Ritz-vector hooks: window counts of all leading blocks from
///   one pair of LDL^T passes per wanted value, and the Ritz coefficients of
///   the chosen block by bisection and inverse iteration.  O(ma) each.
///
/// Eigenvalues agree with Tmatrix's to rounding (a few units of
/// ||T|| * epsilon); an eigenvalue lying within rounding of a tolerance
/// boundary may be grouped or tested differently.
template <class VectorSpace>
class fast_tmatrix : public tmatrix_base<VectorSpace, fast_tmatrix<VectorSpace>> {
    using base = tmatrix_base<VectorSpace, fast_tmatrix<VectorSpace>>;
    friend base;

public:
    /// An empty T-matrix, or one holding given entries to be analysed on
    /// its own (see tmatrix_base).
    using base::base;

    /// Full analysis from scratch, as Tmatrix::compute but with values-only
    /// solves and inverse iteration.  O(k^2) time, O(k) memory.
    void compute() const;

    /// The count lowest accepted eigenvalues of T (fewer when T has fewer),
    /// with error bounds and multiplicities, as the full analysis would give
    /// them.  The full analysis's results, and references to them, stay as
    /// they were.  O(k * groups visited); O(groups visited) when the last
    /// walk from the bottom was on this T and went as far (the test that
    /// ended a run, then the report's walk): its verdicts are read again.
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
    /// Its size is the count.  The full analysis's results stay as they were.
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
    /// holding the highest eigenvalue of T below low, or further down when
    /// that group and the ones up to the window are spurious: at the highest
    /// group below low that holds an accepted eigenvalue (or at the bottom).
    /// It stops after the first accepted eigenvalue above high, or after the
    /// first for which keep(value, error_bound) is false (that one included).
    /// O(k * groups visited), twice that when the walk must start further
    /// down; empty when low > high.
    template <class Keep>
    spectrum_end around_interval(double low, double high, Keep keep) const
    {
        const std::size_t n = this->alphas.size();
        if (n == 0 || !(low <= high))
            return {};
        const sturm::tridiagonal t = leading_block(n);
        const double floor = sturm::pivot_floor(t);
        const auto keep_inside = [&](double value, double error) {
            return value <= high && keep(value, error);
        };
        walk_start start = start_below(t, floor, sturm::count_below(t, low, floor));
        spectrum_end around = spectrum_end_of(std::numeric_limits<std::size_t>::max(), false,
                                              keep_inside, start.index, start.value);
        if (start.index == 0 || accepted_below(around, low))
            return around;
        // The groups from the start up to the window were all spurious: step
        // down a group at a time until a walk to the first accepted
        // eigenvalue finds one below low, then walk from there.
        do {
            start = start_below(t, floor, start.index);
        } while (start.index > 0
                 && !accepted_below(spectrum_end_of(1, false, keep_all, start.index, start.value),
                                    low));
        return spectrum_end_of(std::numeric_limits<std::size_t>::max(), false, keep_inside,
                               start.index, start.value);
    }

    /// The number of eigenvalues among end.rejected (a walk's spurious
    /// groups) for which converged(value, |beta_k * last eigenvector
    /// component|) holds.  A genuine eigenvalue of the matrix that the start
    /// vector holds little of can look like this, shared by T-hat, until a
    /// second copy of it forms; a spurious one has a large bound.  A
    /// completeness test waits while any is found.  The components are
    /// made four at a time (sturm::last_components_many; last_bound's
    /// values).  O(k) per rejected value; allocates O(rejected).
    template <class Converged>
    std::size_t hidden_levels(const spectrum_end& end, Converged converged) const
    {
        const std::vector<double>& values = end.rejected;
        if (values.empty() || this->alphas.empty())
            return 0;
        const sturm::tridiagonal t = leading_block(this->alphas.size());
        std::vector<double> last(values.size());
        sturm::last_components_many(t, values.data(), values.size(), sturm::pivot_floor(t),
                                    vector_work, last.data());
        const double last_beta = std::fabs(this->betas.back());
        std::size_t hidden = 0;
        for (std::size_t j = 0; j < values.size(); ++j) {
            const double bound = std::isfinite(last[j]) ? last_beta * std::fabs(last[j])
                                                        : last_bound(values[j]);
            if (converged(values[j], bound))
                ++hidden;
        }
        return hidden;
    }

    /// The width within which the last walk or analysis grouped copies of an
    /// eigenvalue (NaN before the first).  O(1).
    double group_width() const { return this->multiplicity_tolerance; }

    /// The largest eigenvalue magnitude of T at the last walk or analysis
    /// (NaN before the first).  O(1).
    double largest_magnitude() const { return this->tmatrix_norm; }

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

    sturm::tridiagonal leading_block(std::size_t n) const
    {
        return {this->alphas.data(), this->betas.data(), n};
    }

    /// Last component of the unit eigenvector of the isolated eigenvalue
    /// lambda of T, up to sign: from a twisted factorisation
    /// (sturm::last_component), or by inverse iteration when that meets a
    /// pivot or norm that is not finite; NaN when inverse iteration does not
    /// converge either.  O(k).
    double last_component(double lambda) const
    {
        const std::size_t n = this->alphas.size();
        const sturm::tridiagonal t = leading_block(n);
        const double twisted = sturm::last_component(t, lambda, sturm::pivot_floor(t), vector_work);
        if (std::isfinite(twisted))
            return twisted;
        const int info = varnel2lapack::stein(this->alphas, this->betas, lambda, vector_work,
                                              static_cast<unsigned int>(n));
        return info == 0 ? vector_work[n - 1] : std::numeric_limits<double>::quiet_NaN();
    }

    /// Last components of the unit eigenvectors of the eigenvalues lambdas of
    /// T (ascending), an orthonormal set; NaN where inverse iteration does
    /// not converge.  O(k m^2) time, O(k m) memory for m eigenvalues.
    std::vector<double> last_components(const std::vector<double>& lambdas) const
    {
        std::vector<double> last;
        varnel2lapack::stein_last_components(this->alphas, this->betas, lambdas, last,
                                             static_cast<unsigned int>(this->alphas.size()));
        return last;
    }

    /// Error bound of the eigenvalue lambda of T: |beta_k| times the last
    /// component of its eigenvector, or |beta_k| (which bounds every such
    /// product) when the eigenvector cannot be computed.  O(k).
    double last_bound(double lambda) const
    {
        const double last_beta = std::fabs(this->betas.back());
        const double component = last_component(lambda);
        return std::isfinite(component) ? last_beta * std::fabs(component) : last_beta;
    }

    static bool keep_all(double, double) { return true; }

    /// Copies of a converged eigenvalue scatter about it in a long run, by
    /// a few hundred epsilon ||T|| after some thousands of steps, growing
    /// like the square root of the run, most of them within a few roundings
    /// of it and a tail on either side.  A group of copies that agree to
    /// rounding therefore reports the copy where they crowd most, not its
    /// smallest: the middle member of the densest of copy_bins equal bins,
    /// across copy_span (the width within which copies agree to rounding,
    /// rounded up) when the copies are found by counts, across their span
    /// when they are bisected.  Its bound is the furthest any copy lies from
    /// it (known to a bin when found by counts), and no less than a bin of
    /// copy_span.
    static constexpr std::size_t copy_bins = sturm::count_batch - 1;

    /// Steps of copy_span per power of two.
    static constexpr double copy_span_steps = 2;

    /// The spurious width rounded up to a power of 2^(1 / copy_span_steps):
    /// the span of the bins of copy_bins.  The spurious width grows with
    /// the square root of the run, by a few percent from one test to the
    /// next; bins over the rounded span keep their ends, and the counts
    /// there repeat the last walk's (sturm::count_memo), for about seven
    /// tests at a time, while a bin stays within sqrt(2) of the spurious
    /// one's.  (Quarter powers repeat for half as many tests: 6% more rows
    /// counted at the 1000 lowest of the 300 x 300 anisotropic grid; whole
    /// powers 1.6% fewer, with bins up to twice as wide.)  O(1).
    static double copy_span(const group_tolerances& tolerances)
    {
        const double spurious = tolerances.spurious;
        if (!(spurious > 0) || !std::isfinite(spurious))
            return spurious;
        double step = std::ceil(std::log2(spurious) * copy_span_steps);
        double span = std::exp2(step / copy_span_steps);
        while (span < spurious)
            span = std::exp2(++step / copy_span_steps);
        return span;
    }

    /// The fraction of a bin of copy_bins to which the copy where copies
    /// crowd is bisected: its bound is a bin or more.
    static constexpr double crowd_precision = 16;

    /// The width of a bin of copy_bins.  O(1).
    static double copy_bin_width(const group_tolerances& tolerances)
    {
        return copy_span(tolerances) / copy_bins;
    }

    /// The densest of the copy_bins bins whose ends have below[j] values
    /// below them (bin j runs from end j to end j + 1): the first of equals.
    /// O(copy_bins).
    static std::size_t densest_bin(const std::size_t (&below)[copy_bins + 1])
    {
        std::size_t densest = 0;
        for (std::size_t j = 1; j < copy_bins; ++j)
            if (below[j + 1] - below[j] > below[densest + 1] - below[densest])
                densest = j;
        return densest;
    }

    /// The member of the ascending range [first, last) where the members
    /// crowd most (see copy_bins).  O(last - first).
    template <class Iterator>
    static double crowded_member(Iterator first, Iterator last)
    {
        const double low = *first;
        const double span = *(last - 1) - low;
        if (!(span > 0))
            return low;
        std::size_t below[copy_bins + 1] = {};
        for (Iterator it = first; it != last; ++it)
            ++below[1 + std::min(copy_bins - 1,
                                 static_cast<std::size_t>((*it - low) / span * copy_bins))];
        for (std::size_t j = 1; j <= copy_bins; ++j)
            below[j] += below[j - 1];
        const std::size_t densest = densest_bin(below);
        const std::size_t in_bin = below[densest + 1] - below[densest];
        return *(first + static_cast<std::ptrdiff_t>(below[densest] + (in_bin - 1) / 2));
    }

    /// A group of copies that all lie in the spurious width from edge, its
    /// smallest (from_top: its largest) member, size of them.
    struct crowd {
        double edge;
        std::size_t size;
    };

    /// Appends the copy_bins + 1 ascending ends of the bins of a group of
    /// crowded copies with edge member edge: from the edge's side (width
    /// beyond it) to copy_span and width beyond it on the other, the ends
    /// between on the multiples of a bin, so that they keep their bits
    /// while the edge moves less than a bin from one walk to the next (the
    /// bin at the edge is then up to twice as wide).  O(copy_bins).
    static void bin_ends(double edge, bool from_top, double span, double bin, double width,
                         std::vector<double>& ends)
    {
        if (!from_top) {
            const double near = bin > 0 ? bin * std::floor((edge - width) / bin) : edge - width;
            for (std::size_t j = 0; j < copy_bins; ++j)
                ends.push_back(near + bin * static_cast<double>(j));
            ends.push_back(edge + span + width);
            return;
        }
        const double above = std::nextafter(edge + width, HUGE_VAL);
        const double near = bin > 0 ? std::max(bin * std::ceil(above / bin), above) : above;
        ends.push_back(edge - span - width);
        for (std::size_t j = 1; j <= copy_bins; ++j)
            ends.push_back(near - bin * static_cast<double>(copy_bins - j));
    }

    /// The verdict of each group of crowds: where its copies crowd (see
    /// copy_bins) and its bound, from Sturm counts at the bins' ends and a
    /// bisection within the densest bin, the counts and the bisections of
    /// all groups made together (count_below_many, eigenvalues_in_brackets):
    /// the same verdicts as one group at a time.  O(k) per pass, about two
    /// passes per group and count_batch / 3 groups per pass for one group.
    static std::vector<group_verdict> crowded_copies(const sturm::tridiagonal& t,
                                                     const std::vector<crowd>& crowds,
                                                     bool from_top,
                                                     const group_tolerances& tolerances,
                                                     double floor, double width)
    {
        constexpr std::size_t ends_per_group = copy_bins + 1;
        const double bin = copy_bin_width(tolerances);
        const double span = copy_span(tolerances);
        std::vector<double> ends;
        for (const crowd& c : crowds)
            bin_ends(c.edge, from_top, span, bin, width, ends);
        std::vector<std::size_t> counts(ends.size());
        sturm::count_below_many(t, ends.data(), ends.size(), floor, counts.data());
        std::vector<group_verdict> verdicts(crowds.size());
        std::vector<sturm::bracket> brackets;
        std::vector<std::size_t> bisected; // the groups a bracket belongs to
        std::vector<std::pair<double, double>> spans;
        for (std::size_t i = 0; i < crowds.size(); ++i) {
            const double* end = ends.data() + ends_per_group * i;
            std::size_t below[ends_per_group];
            std::copy(counts.begin() + static_cast<std::ptrdiff_t>(ends_per_group * i),
                      counts.begin() + static_cast<std::ptrdiff_t>(ends_per_group * (i + 1)),
                      below);
            const auto in_bin = [&](std::size_t j) { return below[j + 1] - below[j]; };
            const std::size_t densest = densest_bin(below);
            std::size_t lowest = copy_bins;
            std::size_t highest = 0;
            for (std::size_t j = 0; j < copy_bins; ++j) {
                if (in_bin(j) > 0) {
                    lowest = std::min(lowest, j);
                    highest = j;
                }
            }
            const double edge = crowds[i].edge;
            const int size = static_cast<int>(crowds[i].size);
            // Counts that disagree with the walk's: no crowd found.
            verdicts[i] = {edge, tolerances.spurious, size};
            if (lowest == copy_bins)
                continue;
            brackets.push_back(
                {below[densest] + (in_bin(densest) + 1) / 2, end[densest], end[densest + 1]});
            bisected.push_back(i);
            // The copies span from edge to the far end of the last bin
            // holding one (from the top: from the near end of the first).
            spans.emplace_back(from_top ? end[lowest] : edge, from_top ? edge : end[highest + 1]);
        }
        // The value need not be known closer than its bound, a bin at least.
        const std::vector<double> values = sturm::eigenvalues_in_brackets(
            t, brackets, floor, std::max(width, bin / crowd_precision));
        for (std::size_t b = 0; b < bisected.size(); ++b) {
            group_verdict& verdict = verdicts[bisected[b]];
            verdict.value = values[b];
            verdict.error
                = std::max({bin, values[b] - spans[b].first, spans[b].second - values[b]});
        }
        return verdicts;
    }

    /// Revises the verdict of a group whose copies judge_group reports as
    /// agreeing to rounding (bound 0), members the group's (ascending) and
    /// bound(j) the error bound of members[j]: the copies are the members
    /// chained to the value within the spurious width.  A value alone there
    /// (a settled group of single members) keeps its value, its bound the
    /// smaller of its own and the group's width about it (its eigenvector
    /// mixes with that of a copy forming beside it); copies report the
    /// member where they crowd and the width they agree over.  O(size)
    /// besides bound's cost.
    template <class Bound>
    static void settle_copies(group_verdict& verdict, const std::vector<double>& members,
                              Bound bound, const group_tolerances& tolerances)
    {
        const auto first = std::lower_bound(members.begin(), members.end(), verdict.value);
        auto last = first + 1;
        while (last != members.end() && *last - *(last - 1) <= tolerances.spurious)
            ++last;
        if (last - first == 1) {
            const double width
                = std::max({copy_bin_width(tolerances), verdict.value - members.front(),
                            members.back() - verdict.value});
            verdict.error
                = std::min(width, bound(static_cast<std::size_t>(first - members.begin())));
            return;
        }
        verdict.value = crowded_member(first, last);
        verdict.error = std::max({copy_bin_width(tolerances), verdict.value - *first,
                                  *(last - 1) - verdict.value});
    }

    /// Where a walk from inside the spectrum begins: index eigenvalues of T
    /// lie below value.
    struct walk_start {
        std::size_t index = 0;
        double value = -HUGE_VAL;
    };

    /// The start of a walk whose first group holds eigenvalue below (from
    /// 1) of t, its highest below the value sought; the bottom when below is
    /// 0.  Sets the walk's tolerances.  O(k) per bisection.
    walk_start start_below(const sturm::tridiagonal& t, double floor, std::size_t below) const
    {
        if (below == 0)
            return {};
        const auto bounds = sturm::spectrum_bounds(t);
        const double value = sturm::eigenvalue_by_newton(t, below, bounds.first, bounds.second,
                                                         floor, bisection_width(bounds));
        // The walk's own tolerances, from the norm of T.
        const double coarse = norm_width(bounds);
        const double top
            = sturm::eigenvalue_by_newton(t, t.n, bounds.first, bounds.second, floor, coarse);
        const double bottom
            = sturm::eigenvalue_by_newton(t, 1, bounds.first, bounds.second, floor, coarse);
        this->set_tolerances(std::max(std::fabs(bottom), std::fabs(top)));
        const double start_value = value - this->multiplicity_tolerance;
        return {sturm::count_below(t, start_value, floor), start_value};
    }

    /// True when end holds an accepted eigenvalue below low.  O(1).
    static bool accepted_below(const spectrum_end& end, double low)
    {
        return !end.eigenvalues.empty() && end.eigenvalues.front() < low;
    }

    /// Records a group's verdict in end, counting it in accepted unless it
    /// is spurious.  False when the walk stops there: an accepted value for
    /// which keep(value, error) is false.  O(1) amortised.
    template <class Keep>
    static bool accept(spectrum_end& end, const group_verdict& verdict, std::size_t& accepted,
                       Keep& keep)
    {
        end.push(verdict);
        if (verdict.multiplicity == 0)
            return true;
        ++accepted;
        return keep(verdict.value, verdict.error);
    }

    /// What a walk from one end leaves for the next: bisection guesses.
    struct walk_memory {
        /// [0] the largest eigenvalue of T, [1] the smallest.
        std::vector<double> ends;
        /// The edge members (those a group is measured from) of the groups
        /// walked, ascending.
        std::vector<double> edges;
        /// The groups the last walk visited.
        std::size_t groups = 0;
    };

    /// The walk behind lowest() and highest().  The values of the last walk
    /// from each end serve as bisection guesses for the next, matched by
    /// value: the eigenvalue a walk looks for next is the first one beyond
    /// the groups it has passed, so the guess is the first edge of the last
    /// walk beyond them.  A walk from the bottom may begin at a later group:
    /// start_index eigenvalues of T lie below start_value, where the first
    /// group walked begins (its memory is then window_walk).  A walk from
    /// either end that the record of the last one from there holds is read
    /// from it (replay), the values the same to the bit as that walk's.
    template <class Keep>
    spectrum_end spectrum_end_of(std::size_t count, bool from_top, Keep keep,
                                 std::size_t start_index = 0,
                                 double start_value = -HUGE_VAL) const;

    /// Bisection for eigenvalue index of t in [low, high] down to width,
    /// starting near guesses[ordinal] when there is one, which then becomes
    /// value.
    static double guided_eigenvalue(const sturm::tridiagonal& t, std::size_t index, double low,
                                    double high, double floor, double width,
                                    std::vector<double>& guesses, std::size_t ordinal)
    {
        const double value
            = ordinal < guesses.size()
                  ? sturm::eigenvalue_near(t, index, low, high, floor, guesses[ordinal], width)
                  : sturm::eigenvalue_by_newton(t, index, low, high, floor, width);
        guesses.resize(std::max(guesses.size(), ordinal + 1));
        guesses[ordinal] = value;
        return value;
    }

    /// Bisection for eigenvalue index of t in [low, high] down to width,
    /// trying as guesses the values from first on, in turn while the eigenvalue lies beyond
    /// them (up to guess_tries of them): ascending values when rising, else
    /// descending; each in a tight bracket (reach on each side), then in the wider one of
    /// sturm::locate.  The first guess that brackets it, or the side of the
    /// last tried on which it lies (narrowed by sturm::widen_around), narrows
    /// the search.  O(k) per pass.
    template <class Iterator>
    static double eigenvalue_from(const sturm::tridiagonal& t, std::size_t index, double low,
                                  double high, double floor, double width, double reach,
                                  Iterator first, Iterator last, bool rising)
    {
        for (std::size_t tries = 0; first != last && tries < guess_tries; ++first, ++tries) {
            // A converged eigenvalue moves by far less than the tight bracket
            // between two walks; one still converging may need the wide one.
            sturm::located where = sturm::locate_within(t, index, low, high, floor,
                                                        tight_centre(*first, reach), reach);
            if (where.side != 0)
                where = sturm::locate(t, index, where.low, where.high, floor, *first);
            // Before this guess, or beyond the last one tried: it has moved
            // from the guess, seldom far.
            const bool last_try = std::next(first) == last || tries + 1 == guess_tries;
            if (where.side == (rising ? -1 : 1) || (where.side != 0 && last_try))
                where = sturm::widen_around(t, index, where, floor, *first);
            low = where.low;
            high = where.high;
            if (where.side == 0 || where.side == (rising ? -1 : 1))
                break;
        }
        return sturm::eigenvalue_by_newton(t, index, low, high, floor, width);
    }

    /// The width, in units of ||T|| * epsilon, at which the walk's bisections
    /// stop unless the relative precision of the value itself stops them
    /// first: far below what counts of T can resolve, so the eigenvalues of
    /// the size of ||T|| come out as bisection to full precision gives them,
    /// and those far smaller without its last passes.
    static constexpr double bisection_ulps = 1.0 / 16;
    /// The relative precision of the norm of T from which a walk sets its
    /// tolerances: they need no more.
    static constexpr double norm_precision = 1e-8;

    /// The absolute width at which a walk's bisections stop, from the
    /// Gershgorin bounds of T (which bound ||T|| within a factor of 3).
    /// O(1).
    static double bisection_width(const std::pair<double, double>& bounds)
    {
        return bisection_ulps * std::numeric_limits<double>::epsilon() * spectrum_scale(bounds);
    }

    /// The power of two above the magnitude of the Gershgorin bounds of T,
    /// 0 for none: the walk's widths and tight brackets come from it, so
    /// that they keep their bits while the bounds move a little as T grows,
    /// and a walk's counts repeat the walk's before (sturm::count_memo).
    /// O(1).
    static double spectrum_scale(const std::pair<double, double>& bounds)
    {
        const double magnitude = std::max(std::fabs(bounds.first), std::fabs(bounds.second));
        return magnitude > 0 ? std::ldexp(1.0, std::ilogb(magnitude) + 1) : 0.0;
    }

    /// The centre of the tight bracket around guess, of half-width reach:
    /// guess rounded to a multiple of reach / tight_grid, so that a value
    /// that moves less than that between two walks gets the same bracket,
    /// the same bisection and the same counts.  O(1).
    static double tight_centre(double guess, double reach)
    {
        const double step = reach / tight_grid;
        return step > 0 ? std::nearbyint(guess / step) * step : guess;
    }

    /// The absolute width to which the ends of the spectrum are bisected when
    /// they only give the norm of T.  O(1).
    static double norm_width(const std::pair<double, double>& bounds)
    {
        return norm_precision * std::max(std::fabs(bounds.first), std::fabs(bounds.second));
    }
    /// Guesses tried at most for one eigenvalue: a value appears or leaves
    /// between two walks now and then, seldom several at once.
    static constexpr std::size_t guess_tries = 3;
    /// The half-width of the first bracket tried around a guess, relative to
    /// the magnitude of the spectrum.
    static constexpr double tight_guess = 1e-15;
    /// The multiples of reach / tight_grid on which tight brackets are
    /// centred (tight_centre).
    static constexpr double tight_grid = 8;
    /// Groups whose edges a walk finds ahead in one batch (look_ahead): two
    /// batches of counts per pass, few enough that a walk stopping early
    /// wastes little.
    static constexpr std::size_t lookahead_groups = 2 * sturm::count_batch;
    /// Eigenvalues a walk finds in one batch where the lookahead holds
    /// none of them (sturm::eigenvalues_near_end): three counts each fill
    /// a pass.  The walks of a run that converge further each time go a
    /// few groups beyond the last, seldom one.
    static constexpr std::size_t gap_batch = sturm::count_batch / 3;
    /// Fewer eigenvalues than this there are found one at a time: for one
    /// alone the Newton steps of eigenvalue_from cost fewer passes.
    static constexpr std::size_t gap_batch_from = 2;

    /// A group edge found ahead of the walk for one guess (look_ahead), with
    /// what the walk reads of it: the walk takes it when it looks for the
    /// eigenvalue found (the lowest in the bracket from the bottom, the
    /// highest from the top), and then computes nothing of this again.
    struct edge_ahead {
        double low = 0.0; // the ends of its tight bracket
        double high = 0.0;
        std::size_t below_low = 0; // eigenvalues of T below them
        std::size_t below_high = 0;
        bool found = false; // it holds one, bisected (no Newton step needed):
        double value = 0.0; // the lowest in it (from the top: the highest)
        std::size_t counts[2] = {0, 0}; // T below the group's far edge and spurious width
        bool shared = false;            // T-hat has an eigenvalue within the spurious width
        bool crowded = false; // its group's copies all lie in the spurious width from it:
        std::size_t size = 0; // then their number (or a group's bisected, below),
        group_verdict verdict; // and the group's verdict (crowded_copies)
        // A group of size members not crowded: the bisections of its members
        // but the edge one (member_brackets), ascending by index.
        bool bisected = false;
        std::vector<double> others;
        // A group of one that T-hat does not share: its error bound
        // (last_bound), once made ahead (bound_alone).
        bool bounded = false;
        double bound = 0.0;
    };

    /// The brackets in which the walk bisects the members of a group other
    /// than its edge member (edge, size members from eigenvalue first_index
    /// of T): each in the group's window, widened by the group width on
    /// either side.  O(size).
    static std::vector<sturm::bracket> member_brackets(double edge, std::size_t size,
                                                       std::size_t first_index,
                                                       double group_width, bool from_top)
    {
        const double window_low = from_top ? edge - group_width : edge;
        const double window_high = from_top ? edge : edge + group_width;
        std::vector<sturm::bracket> others;
        for (std::size_t j = 0; j < size; ++j)
            if (!((from_top && j + 1 == size) || (!from_top && j == 0)))
                others.push_back({first_index + j, window_low - group_width,
                                  window_high + group_width});
        return others;
    }

    /// The edges found ahead at the guesses from position first of the
    /// last walk's edges: ascending positions from the bottom, descending
    /// from the top; and those found beyond the guesses' tight brackets.
    struct lookahead {
        std::size_t first = 0;
        std::vector<edge_ahead> edges;
        /// Edges that left their guess's tight bracket, or appeared between
        /// two guesses, found for the eigenvalue index a walk would look for
        /// there (see look_ahead): ascending indices, with their edge.
        std::vector<std::pair<std::size_t, edge_ahead>> beyond;

        /// The edge found beyond the tight brackets for eigenvalue index, or
        /// nullptr.  O(log size).
        const edge_ahead* of_index(std::size_t index) const
        {
            const auto it = std::lower_bound(
                beyond.begin(), beyond.end(), index,
                [](const std::pair<std::size_t, edge_ahead>& e, std::size_t i) { return e.first < i; });
            return it != beyond.end() && it->first == index ? &it->second : nullptr;
        }

        /// The edge found at guess position, or nullptr.  O(1).
        const edge_ahead* at(std::size_t position, bool from_top) const
        {
            const std::size_t offset = from_top ? first - position : position - first;
            if ((from_top ? position > first : position < first) || offset >= edges.size())
                return nullptr;
            return &edges[offset];
        }
    };

    /// The walk's edges at guesses guesses[position], ... (groups of them
    /// at most, towards the top from the bottom, else downwards), as the
    /// walk would find them from each guess in its tight bracket, within
    /// [low, high]: their bracket counts, bisections, far-edge and T-hat
    /// counts made together, count_batch per pass (count_below_many,
    /// eigenvalues_in_brackets).  Then, all together as well, the edges the
    /// walk would look for next where they are not in a tight bracket (see
    /// beyond_brackets): a new copy below a group's old edge, a value that
    /// moved, one that appeared.  Last, for the groups of more than one
    /// these edges begin, what the walk computes of them: the verdicts of
    /// crowded copies (crowded_copies), the other members' bisections of
    /// the rest (member_brackets), each kind in one batch.  O(k) per pass,
    /// about 1.5 passes per edge in a tight bracket, a few per edge beyond.
    lookahead look_ahead(const sturm::tridiagonal& t, const sturm::tridiagonal& hat, double floor,
                         double hat_floor, const std::vector<double>& guesses,
                         std::size_t position, std::size_t groups, double low, double high,
                         double reach, double width, const group_tolerances& tolerances,
                         bool from_top) const;

    /// The far-edge and spurious-width counts of T, and whether T-hat
    /// shares the value, of each edge found (edge_ahead), all in batches.
    /// O(k) per count_batch counts.
    static void read_edges(const sturm::tridiagonal& t, const sturm::tridiagonal& hat, double floor,
                           double hat_floor, const std::vector<edge_ahead*>& found,
                           const group_tolerances& tolerances, bool from_top);

    /// The brackets of the edges a walk looks for after each group of a
    /// lookahead whose edge its tight bracket holds (entries edges, tight
    /// brackets' ends points, below[] eigenvalues of t below each, in the
    /// order of look_ahead), and after each tight bracket that holds no
    /// eigenvalue: from the group's far edge (from the bracket) to the next
    /// point of the lookahead beyond it that has the eigenvalue sought
    /// below it (from the top: not below it), else to the end of [low,
    /// high], which holds the rest of the spectrum.  Left out: an index a
    /// tight bracket holds as its edge, beyond the spectrum, or sought
    /// twice (the narrower bracket is kept).  Ascending indices.
    /// O(size of points) per entry.
    static std::vector<sturm::bracket>
    beyond_brackets(std::size_t n, const std::vector<edge_ahead>& edges,
                    const std::vector<double>& points, const std::vector<std::size_t>& below,
                    double low, double high, const group_tolerances& tolerances, bool from_top);

    /// The error bounds (last_bound) of the edges alone, groups of one
    /// member that T-hat does not share, as the walk reads them: their last
    /// eigenvector components four at a time (sturm::last_components_many),
    /// the same values as one at a time.  An edge whose component is not
    /// finite is left to the walk (last_bound's inverse iteration).  O(k)
    /// per edge; allocates O(edges).
    void bound_alone(const sturm::tridiagonal& t, double floor,
                     const std::vector<edge_ahead*>& alone) const;

    /// Narrows each bracket of brackets by counts at 64, 64^2 and 64^3 times
    /// reach inside each end, as sturm::widen_around does beside a guess,
    /// all in one batch of passes: an edge that has moved a little from a
    /// guess, or a copy that formed just below a group's old edge, is then
    /// bisected in a bracket not much wider than its move.  O(k) per
    /// count_batch counts.
    static void narrow_brackets(const sturm::tridiagonal& t, double floor, double reach,
                                std::vector<sturm::bracket>& brackets);

    mutable walk_memory low_walk;
    mutable walk_memory high_walk;

    /// The last walk from one end of T (not one from inside the spectrum):
    /// its verdicts in the order walked, so that a later walk on the same T
    /// that ends within them (a stop test's walk, then the walk of the
    /// report after the run) reads them instead of walking again.
    struct walk_record {
        std::size_t size = 0; // of T when walked; 0 before the first walk
        double norm = 0.0;    // from which it set the tolerances
        bool whole = false;   // it walked all of T
        std::size_t accepted = 0;
        std::vector<group_verdict> verdicts;
    };

    /// The walk of count values as the walk of record gives it, with its
    /// tolerances, when record was walked on T as it is and goes as far:
    /// it holds count accepted values or all of T.  False, end untouched,
    /// when it cannot tell.  O(groups of end).
    template <class Keep>
    bool replay(const walk_record& record, std::size_t count, bool from_top, Keep& keep,
                spectrum_end& end) const
    {
        if (record.size != this->alphas.size() || !(record.whole || record.accepted >= count))
            return false;
        this->set_tolerances(record.norm);
        std::size_t accepted = 0;
        for (const group_verdict& verdict : record.verdicts)
            if (accepted == count || !accept(end, verdict, accepted, keep))
                break;
        if (from_top)
            end.reverse();
        return true;
    }

    mutable walk_record low_record;
    mutable walk_record high_record;
    mutable walk_memory window_walk; // walks from inside the spectrum
    mutable sturm::count_memo counts_before; // the walks' counts on the last T walked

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
    this->classify(eval, [&](std::size_t first, std::size_t count) {
        return last_components(std::vector<double>(eval.begin() + first,
                                                   eval.begin() + first + count));
    });
    std::vector<double>().swap(vector_work);
}

template <class VectorSpace>
template <class Keep>
spectrum_end fast_tmatrix<VectorSpace>::spectrum_end_of(std::size_t count, bool from_top,
                                                        Keep keep, std::size_t start_index,
                                                        double start_value) const
{
    const std::size_t n = this->alphas.size();
    spectrum_end end;
    if (n == 0 || count == 0)
        return end;

    walk_record* record = start_index > 0 ? nullptr : from_top ? &high_record : &low_record;
    if (record != nullptr && replay(*record, count, from_top, keep, end))
        return end;

    sturm::tridiagonal t = leading_block(n);
    const sturm::tridiagonal hat = t.without_first();
    const double floor = sturm::pivot_floor(t);
    const double hat_floor = sturm::pivot_floor(hat);
    const auto bounds = sturm::spectrum_bounds(t);
    // The counts of the walks on T before continue on its new rows.
    counts_before.begin(t, floor);
    t.memo = &counts_before;
    walk_memory& memory = from_top ? high_walk : start_index > 0 ? window_walk : low_walk;
    const double width = bisection_width(bounds);
    // The end the walk starts from is its first edge; the other one only
    // gives the norm of T.
    const bool bottom_first = !from_top && start_index == 0;
    const double top = guided_eigenvalue(t, n, bounds.first, bounds.second, floor,
                                         from_top ? width : norm_width(bounds), memory.ends, 0);
    const double bottom
        = guided_eigenvalue(t, 1, bounds.first, bounds.second, floor,
                            bottom_first ? width : norm_width(bounds), memory.ends, 1);
    const std::vector<double>& previous = memory.edges;
    std::vector<double> edges; // this walk's, in the order walked
    const double norm = std::max(std::fabs(bottom), std::fabs(top));
    this->set_tolerances(norm);
    const group_tolerances tolerances = this->current_tolerances();
    const double group_width = tolerances.multiplicity;
    const double spurious_width = tolerances.spurious;
    // The edge whose T-hat count the lookahead made, and its answer.
    double known_edge = std::numeric_limits<double>::quiet_NaN();
    bool known_shared = false;
    const auto shared = [&](double value) {
        if (value == known_edge)
            return known_shared;
        if (hat.n == 0)
            return false;
        const double ends[2] = {value - spurious_width, value + spurious_width};
        std::size_t below[2];
        sturm::count_below_each(hat, ends, hat_floor, below);
        return below[1] > below[0];
    };

    // Walk the groups from one end: each group's first (from the top: last)
    // member by bisection, its size by one count at the group's far edge,
    // further members by bisection only when the verdict needs them.
    std::size_t passed = from_top ? 0 : start_index; // eigenvalues in the groups walked so far
    std::size_t accepted = 0;
    double low = from_top ? bounds.first : std::max(bounds.first, start_value);
    double high = bounds.second;
    const double reach = tight_guess * spectrum_scale(bounds);
    std::size_t groups = 0; // visited so far
    std::vector<group_verdict> verdicts; // in the order walked, for the record
    const auto take = [&](const group_verdict& verdict) {
        if (record != nullptr)
            verdicts.push_back(verdict);
        return accept(end, verdict, accepted, keep);
    };
    lookahead ahead;
    // The position of the first guess eigenvalue_from tries; false when no
    // guess is left.
    const auto first_guess = [&](std::size_t& position) {
        const auto beyond = from_top ? std::upper_bound(previous.begin(), previous.end(), high)
                                     : std::lower_bound(previous.begin(), previous.end(), low);
        if (from_top ? beyond == previous.begin() : beyond == previous.end())
            return false;
        position = static_cast<std::size_t>(beyond - previous.begin()) - (from_top ? 1 : 0);
        return true;
    };
    // An edge found ahead for the eigenvalue index the walk looks for, from
    // the guess it tries first on (see edge_ahead); nullptr when none holds
    // it, and the walk bisects it itself.
    const auto edge_found_ahead = [&](std::size_t index) -> const edge_ahead* {
        std::size_t position = 0;
        if (!first_guess(position))
            return nullptr;
        if (ahead.at(position, from_top) == nullptr) {
            // As many groups as the last walk visited beyond this one's, when
            // more than lookahead_groups and not far more than are wanted.
            const std::size_t expected = memory.groups > groups ? memory.groups - groups : 0;
            const std::size_t wanted = count - accepted;
            const std::size_t batch = std::max(
                lookahead_groups,
                std::min(expected, wanted > n ? expected : 2 * wanted + lookahead_groups));
            ahead = look_ahead(t, hat, floor, hat_floor, previous, position, batch, low, high,
                               reach, width, tolerances, from_top);
        }
        // From that guess on, the first bracket holding the eigenvalue sought
        // as its lowest (from the top: highest): it is the one eigenvalue_from
        // finds when its first guess brackets it, else another bracket of it,
        // the value the same to the bisection's width.
        for (std::size_t offset = 0;; ++offset) {
            const edge_ahead* e = ahead.at(from_top ? position - offset : position + offset,
                                           from_top);
            if (e == nullptr || (from_top ? e->below_high < index : e->below_low >= index))
                return ahead.of_index(index);
            if (e->found && (from_top ? e->below_high == index : e->below_low + 1 == index))
                return e;
        }
    };
    // The eigenvalues sought where the lookahead holds none: between the
    // groups walked and the tight bracket of the first guess beyond them
    // (values that moved past it, or that no walk before reached but an
    // older one went beyond), or beyond the last guess.  When that gap
    // holds gap_batch_from of them or more, they are found gap_batch at a
    // time (sturm::eigenvalues_near_end): indices gap_first on, ascending.
    // False for one alone, which eigenvalue_from finds.
    std::size_t gap_first = 0;
    std::vector<double> gap;
    const auto in_gap = [&](std::size_t index, double& value) {
        if (gap.empty() || index < gap_first || index >= gap_first + gap.size()) {
            // The gap's far end and the number of eigenvalues sought in it.
            double far = from_top ? low : high;
            std::size_t inside = from_top ? index : n - index + 1;
            std::size_t position = 0;
            if (first_guess(position)) {
                const edge_ahead* e = ahead.at(position, from_top);
                if (e == nullptr || (from_top ? e->below_high >= index : e->below_low < index))
                    return false;
                far = from_top ? e->high : e->low;
                inside = from_top ? index - e->below_high : e->below_low + 1 - index;
            }
            if (inside < gap_batch_from)
                return false;
            const std::size_t m = std::min(gap_batch, inside);
            gap_first = from_top ? index - m + 1 : index;
            gap = sturm::eigenvalues_near_end(t, gap_first, m, from_top ? far : low,
                                              from_top ? high : far, floor, width, !from_top);
        }
        value = gap[index - gap_first];
        return true;
    };
    while (accepted < count && passed < n) {
        double edge = 0.0;    // the member the group is measured from
        std::size_t size = 0; // its members: indices first_index .. first_index + size - 1
        std::size_t first_index = 0;
        // Counts at the group's far edge and at the spurious width from its
        // edge member, in one pass.
        std::size_t counts[2] = {0, 0};
        const bool at_end = from_top ? passed == 0 : passed == 0 && bottom_first;
        const edge_ahead* found
            = at_end ? nullptr : edge_found_ahead(from_top ? n - passed : passed + 1);
        if (found != nullptr) {
            edge = found->value;
            counts[0] = found->counts[0];
            counts[1] = found->counts[1];
            known_edge = edge;
            known_shared = found->shared;
        }
        if (!from_top) {
            if (found == nullptr) {
                if (at_end)
                    edge = bottom;
                else if (!in_gap(passed + 1, edge))
                    edge = eigenvalue_from(t, passed + 1, low, high, floor, width, reach,
                                           std::lower_bound(previous.begin(), previous.end(), low),
                                           previous.end(), true);
                const double ends[2] = {edge + group_width, edge + tolerances.spurious};
                sturm::count_below_each(t, ends, floor, counts);
            }
            const std::size_t below = counts[0];
            size = std::max(below, passed + 1) - passed;
            first_index = passed + 1;
            low = edge + group_width;
        } else {
            if (found == nullptr) {
                if (at_end)
                    edge = top;
                else if (!in_gap(n - passed, edge))
                    edge = eigenvalue_from(t, n - passed, low, high, floor, width, reach,
                                           std::make_reverse_iterator(std::upper_bound(
                                               previous.begin(), previous.end(), high)),
                                           previous.rend(), false);
                const double ends[2] = {edge - group_width, edge - tolerances.spurious};
                sturm::count_below_each(t, ends, floor, counts);
            }
            const std::size_t below = counts[0];
            size = n - passed - std::min(below, n - passed - 1);
            first_index = n - passed - size + 1;
            high = edge - group_width;
        }
        passed += size;
        ++groups;
        edges.push_back(edge);

        // Copies that all lie within the spurious width of the edge member
        // agree to rounding: judge_group reports such a group as one run of
        // converged copies without reading a bound.  One count tells; the
        // copy where they crowd is the value and the width they span its
        // bound (crowded_copies), and no other member needs a bisection.
        // This is the common case for an eigenvalue with many copies.
        if (size > 1) {
            if ((!from_top && counts[1] >= first_index + size - 1)
                || (from_top && counts[1] < first_index)) {
                const group_verdict verdict
                    = found != nullptr && found->crowded && found->size == size
                          ? found->verdict
                          : crowded_copies(t, {{edge, size}}, from_top, tolerances, floor, width)
                                .front();
                if (!take(verdict))
                    break;
                continue;
            }
        }

        // Members ascending; the edge member is known, the others are found
        // by bisection in the group's window, side by side (or were, ahead).
        std::vector<double> members(size, edge);
        const std::vector<double> bisected
            = found != nullptr && found->bisected && found->size == size
                  ? found->others
                  : sturm::eigenvalues_in_brackets(
                      t, member_brackets(edge, size, first_index, group_width, from_top), floor,
                      width);
        std::copy(bisected.begin(), bisected.end(), members.begin() + (from_top ? 0 : 1));
        // Separate bisections may order members within rounding of each other
        // differently; inverse iteration wants them ascending.
        std::sort(members.begin(), members.end());
        // The members' last components, by inverse iteration only when the
        // verdict reads a bound of a group of copies.
        std::vector<double> components;
        const auto member_bound = [&](std::size_t j) {
            if (size == 1)
                return found != nullptr && found->bounded ? found->bound : last_bound(edge);
            if (components.empty())
                components = last_components(members);
            const double last_beta = std::fabs(this->betas.back());
            return std::isfinite(components[j]) ? last_beta * std::fabs(components[j]) : last_beta;
        };
        // A group holding two eigenvalues is cut (copies_of_one): the walk
        // keeps the members from its edge that may be copies of one, and the
        // next group begins at the first member left.
        const std::size_t kept = copies_of_one(
            size, [&](std::size_t j) { return members[j]; }, member_bound, tolerances, from_top);
        const std::size_t offset = from_top ? size - kept : 0; // of the kept members
        if (kept < size) {
            passed -= size - kept;
            if (from_top)
                high = members[offset];
            else
                low = members[kept - 1];
        }
        const std::vector<double> piece(members.begin() + static_cast<std::ptrdiff_t>(offset),
                                        members.begin()
                                            + static_cast<std::ptrdiff_t>(offset + kept));
        const auto bound = [&](std::size_t j) { return member_bound(offset + j); };
        group_verdict verdict = judge_group(
            kept, [&](std::size_t j) { return piece[j]; }, shared, bound, tolerances);
        if (verdict.multiplicity > 1 && verdict.error == 0.0)
            settle_copies(verdict, piece, bound, tolerances);
        if (!take(verdict))
            break;
    }
    // Keep the last walk's edges beyond this one's for a longer walk later.
    if (!from_top) {
        edges.insert(edges.end(), std::lower_bound(previous.begin(), previous.end(), low),
                     previous.end());
    } else {
        std::reverse(edges.begin(), edges.end());
        edges.insert(edges.begin(), previous.begin(),
                     std::upper_bound(previous.begin(), previous.end(), high));
    }
    memory.edges.swap(edges);
    memory.groups = groups;
    if (record != nullptr) {
        record->size = n;
        record->norm = norm;
        record->whole = passed >= n;
        record->accepted = accepted;
        record->verdicts.swap(verdicts);
    }
    if (from_top)
        end.reverse();
    return end;
}

template <class VectorSpace>
typename fast_tmatrix<VectorSpace>::lookahead fast_tmatrix<VectorSpace>::look_ahead(
    const sturm::tridiagonal& t, const sturm::tridiagonal& hat, double floor, double hat_floor,
    const std::vector<double>& guesses, std::size_t position, std::size_t groups, double low,
    double high, double reach, double width, const group_tolerances& tolerances,
    bool from_top) const
{
    lookahead ahead;
    ahead.first = position;
    const std::size_t size
        = std::min(groups, from_top ? position + 1 : guesses.size() - position);
    ahead.edges.resize(size);
    // The tight brackets, and the counts at their ends.
    std::vector<double> points;
    for (std::size_t j = 0; j < size; ++j) {
        const double guess = tight_centre(guesses[from_top ? position - j : position + j], reach);
        points.push_back(std::max(low, guess - reach));
        points.push_back(std::min(high, guess + reach));
    }
    std::vector<std::size_t> below(points.size());
    sturm::count_below_many(t, points.data(), points.size(), floor, below.data());
    // The bisections of those holding an eigenvalue, where eigenvalue_from
    // would take no Newton step.
    std::vector<sturm::bracket> brackets;
    std::vector<edge_ahead*> searched;
    for (std::size_t j = 0; j < size; ++j) {
        edge_ahead& e = ahead.edges[j];
        e.below_low = below[2 * j];
        e.below_high = below[2 * j + 1];
        e.low = points[2 * j];
        e.high = points[2 * j + 1];
        const double near_low = points[2 * j];
        const double near_high = points[2 * j + 1];
        if (near_low < near_high && e.below_high > e.below_low
            && sturm::quadrisection_only(t, near_low, near_high, floor, width)) {
            const std::size_t index = from_top ? e.below_high : e.below_low + 1;
            brackets.push_back({index, near_low, near_high});
            searched.push_back(&e);
        }
    }
    const std::vector<double> values = sturm::eigenvalues_in_brackets(t, brackets, floor, width);
    for (std::size_t j = 0; j < searched.size(); ++j) {
        searched[j]->found = true;
        searched[j]->value = values[j];
    }
    read_edges(t, hat, floor, hat_floor, searched, tolerances, from_top);

    // The edges the walk looks for next where no tight bracket holds them.
    std::vector<sturm::bracket> further
        = beyond_brackets(t.n, ahead.edges, points, below, low, high, tolerances, from_top);
    narrow_brackets(t, floor, reach, further);
    const std::vector<double> further_values
        = sturm::eigenvalues_by_newton(t, further, floor, width);
    ahead.beyond.resize(further.size());
    std::vector<edge_ahead*> found_beyond;
    for (std::size_t j = 0; j < further.size(); ++j) {
        ahead.beyond[j].first = further[j].index;
        edge_ahead& e = ahead.beyond[j].second;
        e.found = true;
        e.value = further_values[j];
        found_beyond.push_back(&e);
    }
    read_edges(t, hat, floor, hat_floor, found_beyond, tolerances, from_top);

    // The verdicts of the groups of crowded copies the walk forms from these
    // edges (as spectrum_end_of forms them), together.
    std::vector<std::pair<edge_ahead*, std::size_t>> found; // with the index found for
    for (edge_ahead& e : ahead.edges)
        if (e.found)
            found.emplace_back(&e, from_top ? e.below_high : e.below_low + 1);
    for (auto& e : ahead.beyond)
        found.emplace_back(&e.second, e.first);
    // The members of the other groups of more than one, bisected together.
    std::vector<crowd> crowds;
    std::vector<edge_ahead*> crowded;
    std::vector<sturm::bracket> members;
    std::vector<edge_ahead*> bisected;
    std::vector<edge_ahead*> alone;
    for (const auto& [e, index] : found) {
        const std::size_t size = from_top ? index - std::min(e->counts[0], index - 1)
                                          : std::max(e->counts[0], index) - (index - 1);
        const std::size_t first_index = from_top ? index - size + 1 : index;
        if (size == 1 && !e->shared)
            alone.push_back(e);
        if (size <= 1)
            continue;
        e->size = size;
        if (from_top ? e->counts[1] < first_index : e->counts[1] >= first_index + size - 1) {
            crowds.push_back({e->value, size});
            crowded.push_back(e);
        } else {
            const std::vector<sturm::bracket> others = member_brackets(
                e->value, size, first_index, tolerances.multiplicity, from_top);
            members.insert(members.end(), others.begin(), others.end());
            bisected.push_back(e);
        }
    }
    const std::vector<group_verdict> verdicts
        = crowded_copies(t, crowds, from_top, tolerances, floor, width);
    for (std::size_t j = 0; j < crowded.size(); ++j) {
        crowded[j]->crowded = true;
        crowded[j]->verdict = verdicts[j];
    }
    const std::vector<double> values_of_members
        = sturm::eigenvalues_in_brackets(t, members, floor, width);
    auto next = values_of_members.begin();
    for (edge_ahead* e : bisected) {
        e->bisected = true;
        e->others.assign(next, next + static_cast<std::ptrdiff_t>(e->size - 1));
        next += static_cast<std::ptrdiff_t>(e->size - 1);
    }
    bound_alone(t, floor, alone);
    return ahead;
}

template <class VectorSpace>
void fast_tmatrix<VectorSpace>::bound_alone(const sturm::tridiagonal& t, double floor,
                                            const std::vector<edge_ahead*>& alone) const
{
    std::vector<double> values;
    for (const edge_ahead* e : alone)
        values.push_back(e->value);
    std::vector<double> last(values.size());
    sturm::last_components_many(t, values.data(), values.size(), floor, vector_work, last.data());
    const double last_beta = std::fabs(this->betas.back());
    for (std::size_t j = 0; j < alone.size(); ++j) {
        if (std::isfinite(last[j])) {
            alone[j]->bounded = true;
            alone[j]->bound = last_beta * std::fabs(last[j]);
        }
    }
}

template <class VectorSpace>
void fast_tmatrix<VectorSpace>::read_edges(const sturm::tridiagonal& t,
                                           const sturm::tridiagonal& hat, double floor,
                                           double hat_floor, const std::vector<edge_ahead*>& found,
                                           const group_tolerances& tolerances, bool from_top)
{
    // The far-edge and spurious-width counts of T, and T-hat's two counts.
    const double direction = from_top ? -1.0 : 1.0;
    std::vector<double> edge_points;
    std::vector<double> hat_points;
    for (const edge_ahead* e : found) {
        edge_points.push_back(e->value + direction * tolerances.multiplicity);
        edge_points.push_back(e->value + direction * tolerances.spurious);
        hat_points.push_back(e->value - tolerances.spurious);
        hat_points.push_back(e->value + tolerances.spurious);
    }
    std::vector<std::size_t> edge_counts(edge_points.size());
    std::vector<std::size_t> hat_counts(hat_points.size());
    sturm::count_below_many(t, edge_points.data(), edge_points.size(), floor, edge_counts.data());
    if (hat.n > 0)
        sturm::count_below_many(hat, hat_points.data(), hat_points.size(), hat_floor,
                                hat_counts.data());
    for (std::size_t j = 0; j < found.size(); ++j) {
        found[j]->counts[0] = edge_counts[2 * j];
        found[j]->counts[1] = edge_counts[2 * j + 1];
        found[j]->shared = hat.n > 0 && hat_counts[2 * j + 1] > hat_counts[2 * j];
    }
}

template <class VectorSpace>
std::vector<sturm::bracket> fast_tmatrix<VectorSpace>::beyond_brackets(
    std::size_t n, const std::vector<edge_ahead>& edges, const std::vector<double>& points,
    const std::vector<std::size_t>& below, double low, double high,
    const group_tolerances& tolerances, bool from_top)
{
    // Eigenvalue index lies beyond a point (in the walk's direction) that
    // does not have it below it (from the top: that has it below it), and
    // before one that does (does not).
    const auto holds = [&](std::size_t count, std::size_t index) {
        return from_top ? count < index : count >= index;
    };
    // The points in the walk's order: a bracket's near end first.
    const auto point = [&](std::size_t m) { return from_top ? m ^ 1 : m; };
    std::vector<std::size_t> tight; // the indices the tight brackets hold as edges
    for (const edge_ahead& e : edges)
        if (e.found)
            tight.push_back(from_top ? e.below_high : e.below_low + 1);
    std::sort(tight.begin(), tight.end());
    std::vector<sturm::bracket> found;
    for (std::size_t j = 0; j < edges.size(); ++j) {
        const edge_ahead& e = edges[j];
        std::size_t index = 0;
        double near = 0.0;
        if (e.found) {
            // After the group: the first eigenvalue beyond its members.
            const std::size_t edge = from_top ? e.below_high : e.below_low + 1;
            if (from_top ? std::min(e.counts[0], edge - 1) == 0
                         : std::max(e.counts[0], edge) >= n)
                continue;
            index = from_top ? std::min(e.counts[0], edge - 1) : std::max(e.counts[0], edge) + 1;
            near = from_top ? e.value - tolerances.multiplicity
                            : e.value + tolerances.multiplicity;
        } else if (points[2 * j] < points[2 * j + 1] && e.below_low == e.below_high) {
            // The edge that left this bracket: the first eigenvalue beyond it.
            if (from_top ? e.below_low == 0 : e.below_high >= n)
                continue;
            index = from_top ? e.below_low : e.below_high + 1;
            near = from_top ? points[2 * j] : points[2 * j + 1];
        } else {
            continue;
        }
        if (std::binary_search(tight.begin(), tight.end(), index))
            continue;
        double far = from_top ? low : high;
        for (std::size_t m = 2 * j + 2; m < points.size(); ++m) {
            const std::size_t q = point(m);
            if (holds(below[q], index)) {
                far = points[q];
                break;
            }
            near = from_top ? std::min(near, points[q]) : std::max(near, points[q]);
        }
        const sturm::bracket b{index, from_top ? far : near, from_top ? near : far};
        if (b.low < b.high)
            found.push_back(b);
    }
    // One bracket per index, the narrowest.
    std::sort(found.begin(), found.end(), [](const sturm::bracket& a, const sturm::bracket& b) {
        return a.index != b.index ? a.index < b.index : a.high - a.low < b.high - b.low;
    });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const sturm::bracket& a, const sturm::bracket& b) {
                                return a.index == b.index;
                            }),
                found.end());
    return found;
}

template <class VectorSpace>
void fast_tmatrix<VectorSpace>::narrow_brackets(const sturm::tridiagonal& t, double floor,
                                                double reach,
                                                std::vector<sturm::bracket>& brackets)
{
    constexpr double growth = 64;
    constexpr std::size_t steps = 3;
    std::vector<double> points;
    for (const sturm::bracket& b : brackets) {
        double distance = reach;
        for (std::size_t s = 0; s < steps; ++s) {
            distance *= growth;
            points.push_back(std::min(b.low + distance, b.high));
            points.push_back(std::max(b.high - distance, b.low));
        }
    }
    std::vector<std::size_t> below(points.size());
    sturm::count_below_many(t, points.data(), points.size(), floor, below.data());
    for (std::size_t i = 0; i < brackets.size(); ++i) {
        sturm::bracket narrowed = brackets[i];
        for (std::size_t s = 0; s < 2 * steps; ++s) {
            const double p = points[2 * steps * i + s];
            if (below[2 * steps * i + s] >= narrowed.index)
                narrowed.high = std::min(narrowed.high, p);
            else
                narrowed.low = std::max(narrowed.low, p);
        }
        // Counts that disagree with the bracket's leave it as it was.
        if (narrowed.low < narrowed.high)
            brackets[i] = narrowed;
    }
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
        sturm::count_in_leading_blocks(
            leading_block(this->alphas.size()), lambda - t, lambda + t,
            [&](std::size_t m, std::size_t inside) { return base::record_window(m, inside, m1, m2); });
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
    // The eigenvalue of the block in the window around lambda nearest it
    // (of two as near, the higher): the lowest at or above lambda, or the
    // highest below it, each bisected in the whole window.
    const double ends[3] = {lambda - t, lambda, lambda + t};
    std::size_t below[3];
    sturm::count_below_3(block, ends, floor, below);
    if (below[2] == below[0])
        return false;
    const bool above = below[2] > below[1];
    if (above)
        theta = sturm::eigenvalue(block, below[1] + 1, lambda - t, lambda + t, floor);
    if (below[1] > below[0]) {
        const double under = sturm::eigenvalue(block, below[1], lambda - t, lambda + t, floor);
        if (!above || lambda - under < theta - lambda)
            theta = under;
    }
    const int info = varnel2lapack::stein(this->alphas, this->betas, theta, coefficients,
                                          static_cast<unsigned int>(ma));
    // An eigenvector inverse iteration could not converge to is no Ritz
    // vector: its estimate fails every tolerance, so it is never accepted.
    estimate = info == 0 ? std::fabs(this->betas[size - 1] * coefficients[size - 1])
                         : std::numeric_limits<double>::infinity();
    return true;
}

} // namespace varnel

#endif
