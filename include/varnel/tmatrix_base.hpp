// What every T-matrix analysis shares: the tridiagonal T-matrix a Lanczos
// run builds, its read-only view, the cached results and the rule that turns
// the eigenvalues of T into them.
#ifndef VARNEL_TMATRIX_BASE_HPP
#define VARNEL_TMATRIX_BASE_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include "eigenvalue_groups.hpp"
#include "lapack.hpp"

namespace varnel {

/// The storage and the shared rule of the T-matrix analyses: Tmatrix (the
/// standard analysis: one solve with eigenvectors, O(k^3)) and fast_tmatrix
/// (Sturm counts and inverse iteration, O(k) memory) derive from it side by
/// side, Analysis being the derived class, so that the accessors here run
/// that analysis and no other.
///
/// The contract an engine's Analysis meets (what lanczos uses):
/// - the storage members alphas, betas (one entry per step; betas[k-1] the
///   last residual norm), largest_alpha, largest_beta and append_step();
/// - compute() const, which fills the result sequences through classify();
/// - leading_window_sizes(first, last, m1, m2) const: for each wanted value
///   the smallest leading blocks holding one and two eigenvalues within
///   multiplicity_tolerance of it (record_window does the bookkeeping);
/// - leading_block_ritz(ma, lambda, theta, coefficients, estimate) const:
///   the eigenpair of the leading ma x ma block nearest lambda in that window
///   and its error estimate;
/// - multiplicity_tolerance and error_tolerance, read by the Ritz vectors.
///
/// T is real for real and complex problems alike; VectorSpace only ties a
/// T-matrix to its engine.
template <class VectorSpace, class Analysis>
class tmatrix_base {
public:
    tmatrix_base() = default;

    /// A T-matrix holding the given entries (diagonal alphas, off-diagonal
    /// betas, betas.back() the last residual norm), to be analysed on its
    /// own.  Throws std::invalid_argument when the lengths differ.  O(k).
    tmatrix_base(const std::vector<double>& diagonal, const std::vector<double>& off_diagonal)
    {
        if (diagonal.size() != off_diagonal.size())
            throw std::invalid_argument("tmatrix: the diagonal and off-diagonal differ in length");
        for (std::size_t i = 0; i < diagonal.size(); ++i)
            append_step(diagonal[i], off_diagonal[i]);
    }

    /// Number of Lanczos steps the T-matrix holds.  O(1).
    std::size_t tmatrix_size() const { return alphas.size(); }

    /// The diagonal of T, alphas[j] = T(j, j).  O(1).
    const std::vector<double>& diagonal() const { return alphas; }

    /// The off-diagonal of T, betas[j] = T(j, j+1), and betas.back() the norm
    /// of the residual the last step left.  O(1).
    const std::vector<double>& off_diagonal() const { return betas; }

    /// Accepted eigenvalues of T, ascending.  Runs the analysis when T changed
    /// since the last one; throws what it throws.  The reference stays valid
    /// as long as the T-matrix; its contents change with the next analysis.
    const std::vector<double>& eigenvalues() const
    {
        ensure_results();
        return accepted_eigenvalues;
    }

    /// Error bound of each accepted eigenvalue (see judge_group): |beta_k|
    /// times the last component of its eigenvector of T, 0 for copies that
    /// agree to rounding.  As eigenvalues().
    const std::vector<double>& error_bounds() const
    {
        ensure_results();
        return accepted_errors;
    }

    /// Number of copies of each accepted eigenvalue in T (at least 1): not a
    /// degeneracy of the matrix.  As eigenvalues().
    const std::vector<int>& multiplicities() const
    {
        ensure_results();
        return accepted_multiplicities;
    }

    /// Sets error_tolerance, the bound a Ritz vector's error estimate must
    /// meet (eigenvectors()); by default epsilon^(2/3), an absolute figure
    /// meant for matrices of norm about 1: a caller whose matrix is far from
    /// that scale, or who asks for another accuracy, sets it, say to the
    /// relative tolerance times the norm.  The grouping of copies does not
    /// depend on it.  O(1); nothing throws.
    void set_error_tolerance(double tolerance) { error_tolerance = tolerance; }

    /// The width within which copies of an eigenvalue count as one group
    /// (their value the smallest), as the last analysis set it; NaN before
    /// any.  A multiple eigenvalue's error bound is 0 by convention; the
    /// copies lie within this width of it.  O(1).
    double copy_tolerance() const { return multiplicity_tolerance; }

protected:
    /// Appends the entries of one Lanczos step.  O(1) amortised.
    void append_step(double alpha, double beta)
    {
        results_valid = false;
        alphas.push_back(alpha);
        betas.push_back(beta);
        if (alphas.size() == 1) {
            largest_alpha = alpha;
            largest_beta = beta;
        } else {
            if (alpha > largest_alpha)
                largest_alpha = alpha;
            if (beta > largest_beta)
                largest_beta = beta;
        }
    }

    /// Runs the derived analysis's compute() when the results are stale.
    void ensure_results() const
    {
        if (!results_valid)
            static_cast<const Analysis&>(*this).compute();
    }

    /// Empties the six result sequences.  O(1).
    void clear_results() const;

    /// Sets spurious_tolerance, multiplicity_tolerance, settled_tolerance
    /// and scatter_tolerance from the T-matrix's size and norm, the largest
    /// eigenvalue magnitude (make_group_tolerances).  O(1).
    void set_tolerances(double norm) const;

    /// The tolerances the last set_tolerances set.  O(1).
    group_tolerances current_tolerances() const
    {
        group_tolerances t;
        t.spurious = spurious_tolerance;
        t.multiplicity = multiplicity_tolerance;
        t.settled = settled_tolerance;
        t.scatter = scatter_tolerance;
        return t;
    }

    /// The analysis once the eigenvalues eval of T (ascending, all n of them)
    /// are known: tolerances, the T-hat solve, groups (cut where they hold
    /// two eigenvalues: copies_of_one) with their error bounds, the spurious
    /// test, the groups' verdicts (judge_group) and the accepted sequences.
    /// last_components(first, count) returns the last components of the
    /// unit eigenvectors of eval[first .. first + count), an orthonormal
    /// set, NaN where one could not be computed; it is asked once per group
    /// as formed (a simple eigenvalue is a group of one), and again for the
    /// rest of a group that is cut.  O(n^2) besides its calls; throws what
    /// stev throws.
    template <class LastComponents>
    void classify(const std::vector<double>& eval, LastComponents last_components) const;

    /// Appends the distinct entries of non-zero multiplicity to the accepted
    /// sequences.  O(groups).
    void accept() const;

    /// The bookkeeping of leading_window_sizes for one wanted value: the
    /// leading m x m block holds inside eigenvalues in its window; m1 is the
    /// first block with one, m2 the first with two.  False once m2 is known
    /// (nothing more to learn).  Blocks of size 1 are not counted.  O(1).
    static bool record_window(std::size_t m, std::size_t inside, int& m1, int& m2)
    {
        if (m < 2)
            return true;
        if (m1 == 0 && inside >= 1)
            m1 = static_cast<int>(m);
        if (inside >= 2) {
            m2 = static_cast<int>(m);
            return false;
        }
        return true;
    }

    std::vector<double> alphas;
    std::vector<double> betas;
    double error_tolerance = epsilon_two_thirds;
    mutable double multiplicity_tolerance = std::numeric_limits<double>::quiet_NaN();
    mutable bool results_valid = false;
    mutable double spurious_tolerance = std::numeric_limits<double>::quiet_NaN();
    mutable std::vector<double> distinct_errors;
    mutable std::vector<double> accepted_errors;
    mutable std::vector<double> distinct_eigenvalues;
    mutable std::vector<double> accepted_eigenvalues;
    mutable std::vector<int> distinct_multiplicities;
    mutable std::vector<int> accepted_multiplicities;
    double largest_alpha = 0.0;
    double largest_beta = 0.0;
    /// Width within which a group's copies agree to rounding (see
    /// judge_group); written with the other tolerances.
    mutable double settled_tolerance = std::numeric_limits<double>::quiet_NaN();
    /// The largest eigenvalue magnitude of T the tolerances were set from.
    mutable double tmatrix_norm = std::numeric_limits<double>::quiet_NaN();
    /// How far a member may stray beyond its bound (copies_of_one).
    mutable double scatter_tolerance = std::numeric_limits<double>::quiet_NaN();
};

template <class VectorSpace, class Analysis>
void tmatrix_base<VectorSpace, Analysis>::clear_results() const
{
    distinct_errors.clear();
    accepted_errors.clear();
    distinct_eigenvalues.clear();
    accepted_eigenvalues.clear();
    distinct_multiplicities.clear();
    accepted_multiplicities.clear();
}

template <class VectorSpace, class Analysis>
void tmatrix_base<VectorSpace, Analysis>::set_tolerances(double norm) const
{
    const group_tolerances t = make_group_tolerances(alphas.size(), norm);
    spurious_tolerance = t.spurious;
    multiplicity_tolerance = t.multiplicity;
    settled_tolerance = t.settled;
    tmatrix_norm = norm;
    scatter_tolerance = t.scatter;
}

template <class VectorSpace, class Analysis>
template <class LastComponents>
void tmatrix_base<VectorSpace, Analysis>::classify(const std::vector<double>& eval,
                                                  LastComponents last_components) const
{
    const std::size_t n = alphas.size();
    set_tolerances(std::max(std::fabs(eval[0]), std::fabs(eval[n - 1])));

    // Eigenvalues of T-hat.
    std::vector<double> hat_alphas(alphas.begin() + 1, alphas.end());
    std::vector<double> hat_betas(betas.begin() + 1, betas.end());
    std::vector<double> ehat(n - 1, 0.0);
    varnel2lapack::stev(hat_alphas, hat_betas, ehat, static_cast<unsigned int>(n - 1));

    // T-hat has an eigenvalue strictly within spurious_tolerance of value.
    const auto shared = [&](double value) {
        const auto above = std::upper_bound(ehat.begin(), ehat.end(), value - spurious_tolerance);
        return above != ehat.end() && *above < value + spurious_tolerance;
    };
    const group_tolerances group = current_tolerances();
    const double last_beta = betas[n - 1];
    const auto bound = [&](double component) {
        // An eigenvector that could not be computed bounds nothing better
        // than |beta|, which bounds every last component.
        return std::isfinite(component) ? std::fabs(last_beta * component) : std::fabs(last_beta);
    };
    // Group in one ascending pass; a group is measured from its first
    // member, and cut where it holds two eigenvalues (copies_of_one).
    std::size_t first = 0;
    while (first < n) {
        std::size_t count = 1;
        while (first + count < n && eval[first + count] - eval[first] <= multiplicity_tolerance)
            ++count;
        const std::vector<double> components = last_components(first, count);
        const auto member = [&](std::size_t j) { return eval[first + j]; };
        const auto member_bound = [&](std::size_t j) { return bound(components[j]); };
        count = copies_of_one(count, member, member_bound, group, false);
        const group_verdict verdict = judge_group(count, member, shared, member_bound, group);
        distinct_eigenvalues.push_back(verdict.value);
        distinct_multiplicities.push_back(verdict.multiplicity);
        distinct_errors.push_back(verdict.error);
        first += count;
    }
    accept();
}

template <class VectorSpace, class Analysis>
void tmatrix_base<VectorSpace, Analysis>::accept() const
{
    for (std::size_t i = 0; i < distinct_eigenvalues.size(); ++i) {
        if (distinct_multiplicities[i] == 0)
            continue;
        accepted_eigenvalues.push_back(distinct_eigenvalues[i]);
        accepted_multiplicities.push_back(distinct_multiplicities[i]);
        accepted_errors.push_back(distinct_errors[i]);
    }
}

} // namespace varnel

#endif
