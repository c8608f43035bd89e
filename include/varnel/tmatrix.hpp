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
    distinct_errors.clear();
    accepted_errors.clear();
    distinct_eigenvalues.clear();
    accepted_eigenvalues.clear();
    distinct_multiplicities.clear();
    accepted_multiplicities.clear();
    results_valid = true;

    const std::size_t n = alphas.size();
    if (n == 0)
        return;

    const double epsilon = std::numeric_limits<double>::epsilon();
    std::vector<double> eval(n, 0.0);
    FortranMatrix<double> z(n, n);
    varnel2lapack::stev(alphas, betas, eval, z, static_cast<unsigned int>(n));

    spurious_tolerance = std::max(largest_alpha, largest_beta) * 2 * epsilon
                         * static_cast<double>(static_cast<long>(n) + 1000);
    multiplicity_tolerance = std::max(5 * spurious_tolerance,
                                      error_tolerance * std::max(eval[0], eval[n - 1]));

    // Group in one ascending pass; a group is measured from its first member.
    const double last_beta = betas[n - 1];
    auto close_group = [&](int count, std::size_t last_index) {
        distinct_multiplicities.push_back(count);
        distinct_errors.push_back(count == 1 ? std::fabs(last_beta * z(n - 1, last_index)) : 0.0);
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
