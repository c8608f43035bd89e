// The tridiagonal T-matrix of a Lanczos run and its eigen-analysis.
#ifndef VARNEL_TMATRIX_HPP
#define VARNEL_TMATRIX_HPP

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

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

    /// The width within which copies of an eigenvalue count as one group
    /// (their value the smallest), as the last analysis set it; NaN before
    /// any.  A multiple eigenvalue's error bound is 0 by convention; the
    /// copies lie within this width of it.
    double copy_tolerance() const { return multiplicity_tolerance; }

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

    /// Sets spurious_tolerance from the T-matrix's size and largest entries,
    /// and multiplicity_tolerance from it and top, the largest eigenvalue.
    void set_tolerances(double top) const;

    /// The analysis once the eigenvalues eval of T (ascending, all n of them)
    /// are known: tolerances, groups with their error bounds (last_component(i)
    /// is the last component of the unit eigenvector of eval[i], asked for
    /// simple eigenvalues only), the T-hat solve, the spurious test and the
    /// accepted sequences.  O(n^2) besides the calls of last_component.
    template <class LastComponent>
    void classify(const std::vector<double>& eval, LastComponent last_component) const;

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
    classify(eval, [&](std::size_t i) { return z(n - 1, i); });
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
void Tmatrix<VectorSpace>::set_tolerances(double top) const
{
    const double epsilon = std::numeric_limits<double>::epsilon();
    const std::size_t n = alphas.size();
    spurious_tolerance = std::max(largest_alpha, largest_beta) * 2 * epsilon
                         * static_cast<double>(static_cast<long>(n) + 1000);
    multiplicity_tolerance = std::max(5 * spurious_tolerance, error_tolerance * top);
}

template <class VectorSpace>
template <class LastComponent>
void Tmatrix<VectorSpace>::classify(const std::vector<double>& eval,
                                    LastComponent last_component) const
{
    const std::size_t n = alphas.size();
    set_tolerances(std::max(eval[0], eval[n - 1]));

    // Group in one ascending pass; a group is measured from its first member.
    const double last_beta = betas[n - 1];
    auto close_group = [&](int count, std::size_t last_index) {
        distinct_multiplicities.push_back(count);
        distinct_errors.push_back(count == 1 ? std::fabs(last_beta * last_component(last_index))
                                             : 0.0);
    };
    double lambda = eval[0];
    distinct_eigenvalues.push_back(lambda);
    int count = 1;
    for (std::size_t i = 1; i < n; ++i) {
        if (eval[i] - lambda > multiplicity_tolerance) {
            close_group(count, i - 1);
            lambda = eval[i];
            distinct_eigenvalues.push_back(lambda);
            count = 1;
        } else {
            ++count;
        }
    }
    close_group(count, n - 1);

    // Eigenvalues of T-hat.
    std::vector<double> hat_alphas(alphas.begin() + 1, alphas.end());
    std::vector<double> hat_betas(betas.begin() + 1, betas.end());
    std::vector<double> ehat(n - 1, 0.0);
    varnel2lapack::stev(hat_alphas, hat_betas, ehat, static_cast<unsigned int>(n - 1));

    // A simple eigenvalue of T that T-hat shares is spurious.  One cursor
    // walks ehat for all groups.
    std::size_t k = 0;
    for (std::size_t i = 0; i < distinct_eigenvalues.size(); ++i) {
        if (distinct_multiplicities[i] != 1)
            continue;
        const double value = distinct_eigenvalues[i];
        while (k < n - 1 && ehat[k] - value < spurious_tolerance) {
            if (std::fabs(value - ehat[k]) < spurious_tolerance) {
                distinct_multiplicities[i] = 0;
                distinct_errors[i] = 0.0;
                ++k;
                break;
            }
            ++k;
        }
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
