// The tridiagonal T-matrix of a Lanczos run and its eigen-analysis.
#ifndef VARNEL_TMATRIX_HPP
#define VARNEL_TMATRIX_HPP

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "eigenvalue_groups.hpp"
#include "fortran_matrix.hpp"
#include "lapack.hpp"

namespace varnel {

/// The real symmetric tridiagonal matrix T built by the Lanczos recurrence,
/// diagonal alphas and off-diagonal betas, together with its analysis:
/// the distinct eigenvalues of T in ascending order, each with a
/// multiplicity (eigenvalues within multiplicity_tolerance of a group's
/// smallest member count as one) and an error bound, with spurious copies
/// removed by the Cullum-Willoughby test against T-hat (T without its first
/// row and column).  The analysis is cached until the next appended step.
///
/// T is real for real and complex problems alike; the template parameter is
/// the vector space only to tie a T-matrix to its engine.
template <class VectorSpace>
class Tmatrix {
public:
    Tmatrix() = default;

    /// Number of Lanczos steps the T-matrix holds.
    std::size_t tmatrix_size() const { return alphas.size(); }

    /// Accepted eigenvalues of T, ascending.  Runs compute() when T changed
    /// since the last analysis.
    const std::vector<double>& eigenvalues() const
    {
        ensure_results();
        return accepted_eigenvalues;
    }

    /// Error bound of each accepted eigenvalue: |beta_n| times the last
    /// component of its eigenvector of T; 0 for multiple eigenvalues.
    const std::vector<double>& error_bounds() const
    {
        ensure_results();
        return accepted_errors;
    }

    /// Number of copies of each accepted eigenvalue in T (at least 1).
    const std::vector<int>& multiplicities() const
    {
        ensure_results();
        return accepted_multiplicities;
    }

    /// Analyses T from scratch: one tridiagonal solve of T with eigenvectors
    /// and one of T-hat without.  O(n^3) time worst case and O(n^2) memory
    /// for a T-matrix of size n.  Throws std::runtime_error("Error return
    /// from dstev") when LAPACK fails; the cache then stays marked valid.
    void compute() const;

protected:
    /// Appends the entries of one Lanczos step.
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

    void ensure_results() const
    {
        if (!results_valid)
            compute();
    }

    /// Empties the six result sequences.
    void clear_results() const;

    /// Sets spurious_tolerance, multiplicity_tolerance and settled_tolerance
    /// from the T-matrix's size and norm, the largest eigenvalue magnitude
    /// (make_group_tolerances).  O(1).
    void set_tolerances(double norm) const;

    /// The analysis once the eigenvalues eval of T (ascending, all n of them)
    /// are known: tolerances, groups with their error bounds, the T-hat
    /// solve, the spurious test, the groups' verdicts (judge_group) and the
    /// accepted sequences.  last_components(first, count) returns the last
    /// components of the unit eigenvectors of eval[first .. first + count),
    /// an orthonormal set, NaN where one could not be computed; it is asked
    /// once per simple eigenvalue and once per group of copies.  O(n^2)
    /// besides its calls.
    template <class LastComponents>
    void classify(const std::vector<double>& eval, LastComponents last_components) const;

    /// Appends the distinct entries of non-zero multiplicity to the accepted
    /// sequences.
    void accept() const;

    /// The window counts behind the engine's find_m1m2: for each wanted value
    /// the smallest leading blocks holding one (m1) and two (m2) eigenvalues
    /// within multiplicity_tolerance of it, 0 when none.  One values-only
    /// solve per block size from 2 up, until every m2 is known: O(N^3) worst.
    template <class Iterator>
    void leading_window_sizes(Iterator first, Iterator last, std::vector<int>& m1_sizes,
                              std::vector<int>& m2_sizes) const;

    /// The eigen-solve of the leading ma x ma block behind the engine's Ritz
    /// vectors: the highest eigenvalue theta of the block within
    /// multiplicity_tolerance of lambda, its unit eigenvector in coefficients
    /// (ma entries) and the error estimate |betas[ma-1] * last component|.
    /// False, with nothing written, when the block has no such eigenvalue.
    /// One solve with eigenvectors: O(ma^3) time, O(ma^2) memory.
    bool leading_block_ritz(int ma, double lambda, double& theta,
                            std::vector<double>& coefficients, double& estimate) const;

    std::vector<double> alphas;
    std::vector<double> betas;
    double error_tolerance = 3.666852862501036e-11; // (2^-52)^(2/3)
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
};

template <class VectorSpace>
void Tmatrix<VectorSpace>::compute() const
{
    clear_results();
    results_valid = true;

    const std::size_t n = alphas.size();
    if (n == 0)
        return;

    std::vector<double> eval(n, 0.0);
    FortranMatrix<double> z(n, n);
    varnel2lapack::stev(alphas, betas, eval, z, static_cast<unsigned int>(n));
    classify(eval, [&](std::size_t first, std::size_t count) {
        std::vector<double> last(count);
        for (std::size_t j = 0; j < count; ++j)
            last[j] = z(n - 1, first + j);
        return last;
    });
}

template <class VectorSpace>
void Tmatrix<VectorSpace>::clear_results() const
{
    distinct_errors.clear();
    accepted_errors.clear();
    distinct_eigenvalues.clear();
    accepted_eigenvalues.clear();
    distinct_multiplicities.clear();
    accepted_multiplicities.clear();
}

template <class VectorSpace>
void Tmatrix<VectorSpace>::set_tolerances(double norm) const
{
    const group_tolerances t = make_group_tolerances(alphas.size(), norm, error_tolerance);
    spurious_tolerance = t.spurious;
    multiplicity_tolerance = t.multiplicity;
    settled_tolerance = t.settled;
}

template <class VectorSpace>
template <class LastComponents>
void Tmatrix<VectorSpace>::classify(const std::vector<double>& eval,
                                    LastComponents last_components) const
{
    const std::size_t n = alphas.size();
    set_tolerances(std::max(std::fabs(eval[0]), std::fabs(eval[n - 1])));

    // Group in one ascending pass; a group is measured from its first member.
    // The entries are first those of the plain rule (first member, bound 0
    // for copies); the verdicts below revise them once T-hat is known.
    const double last_beta = betas[n - 1];
    const auto bound = [&](double component) {
        // An eigenvector that could not be computed bounds nothing better
        // than |beta|, which bounds every last component.
        return std::isfinite(component) ? std::fabs(last_beta * component) : std::fabs(last_beta);
    };
    std::vector<std::size_t> starts; // first eigenvalue index of each group
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || eval[i] - eval[starts.back()] > multiplicity_tolerance) {
            starts.push_back(i);
            distinct_eigenvalues.push_back(eval[i]);
            distinct_multiplicities.push_back(1);
            distinct_errors.push_back(0.0);
        } else {
            ++distinct_multiplicities.back();
        }
    }
    for (std::size_t g = 0; g < starts.size(); ++g)
        if (distinct_multiplicities[g] == 1)
            distinct_errors[g] = bound(last_components(starts[g], 1)[0]);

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
    const group_tolerances tolerances{spurious_tolerance, multiplicity_tolerance,
                                      settled_tolerance};
    for (std::size_t g = 0; g < starts.size(); ++g) {
        const std::size_t first = starts[g];
        const auto count = static_cast<std::size_t>(distinct_multiplicities[g]);
        const double simple_bound = distinct_errors[g];
        const std::vector<double> components
            = count == 1 ? std::vector<double>() : last_components(first, count);
        const group_verdict verdict = judge_group(
            count, [&](std::size_t j) { return eval[first + j]; }, shared,
            [&](std::size_t j) { return count == 1 ? simple_bound : bound(components[j]); },
            tolerances);
        distinct_eigenvalues[g] = verdict.value;
        distinct_multiplicities[g] = verdict.multiplicity;
        distinct_errors[g] = verdict.error;
    }
    accept();
}

template <class VectorSpace>
void Tmatrix<VectorSpace>::accept() const
{
    for (std::size_t i = 0; i < distinct_eigenvalues.size(); ++i) {
        if (distinct_multiplicities[i] == 0)
            continue;
        accepted_eigenvalues.push_back(distinct_eigenvalues[i]);
        accepted_multiplicities.push_back(distinct_multiplicities[i]);
        accepted_errors.push_back(distinct_errors[i]);
    }
}

template <class VectorSpace>
template <class Iterator>
void Tmatrix<VectorSpace>::leading_window_sizes(Iterator first, Iterator last,
                                                std::vector<int>& m1_sizes,
                                                std::vector<int>& m2_sizes) const
{
    const std::size_t wanted = static_cast<std::size_t>(last - first);
    const std::size_t length = alphas.size();
    const double t = multiplicity_tolerance;
    m1_sizes.assign(wanted, 0);
    m2_sizes.assign(wanted, 0);
    std::size_t known = 0;
    for (std::size_t m = 2; m <= length && known < wanted; ++m) {
        std::vector<double> eval(m, 0.0);
        varnel2lapack::stev(alphas, betas, eval, static_cast<unsigned int>(m));
        for (std::size_t j = 0; j < wanted; ++j) {
            if (m2_sizes[j] != 0)
                continue;
            const double lambda = first[static_cast<std::ptrdiff_t>(j)];
            const auto above = std::lower_bound(eval.begin(), eval.end(), lambda + t);
            const auto below = std::upper_bound(eval.begin(), eval.end(), lambda - t);
            const auto count = above - below;
            if (m1_sizes[j] == 0 && count >= 1)
                m1_sizes[j] = static_cast<int>(m);
            if (count >= 2) {
                m2_sizes[j] = static_cast<int>(m);
                ++known;
            }
        }
    }
}

template <class VectorSpace>
bool Tmatrix<VectorSpace>::leading_block_ritz(int ma, double lambda, double& theta,
                                              std::vector<double>& coefficients,
                                              double& estimate) const
{
    const auto size = static_cast<std::size_t>(ma);
    std::vector<double> eval(size, 0.0);
    FortranMatrix<double> z(size, size);
    varnel2lapack::stev(alphas, betas, eval, z, static_cast<unsigned int>(ma));
    int k = ma - 1;
    while (k >= 0
           && !(std::fabs(eval[static_cast<std::size_t>(k)] - lambda) <= multiplicity_tolerance))
        --k;
    if (k < 0)
        return false;
    const auto row = size - 1;
    const auto column = static_cast<std::size_t>(k);
    estimate = std::fabs(betas[row] * z(row, column));
    theta = eval[column];
    coefficients.resize(size);
    for (std::size_t i = 0; i < size; ++i)
        coefficients[i] = z(i, column);
    return true;
}

} // namespace varnel

#endif
