// The standard eigen-analysis of the T-matrix of a Lanczos run.
#ifndef VARNEL_TMATRIX_HPP
#define VARNEL_TMATRIX_HPP

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "fortran_matrix.hpp"
#include "lapack.hpp"
#include "tmatrix_base.hpp"

namespace varnel {

/// The standard analysis of the T-matrix built by the Lanczos recurrence:
/// the distinct eigenvalues of T in ascending order, each with a
/// multiplicity (copies within multiplicity_tolerance of a group's first
/// member count as one) and an error bound, with spurious eigenvalues
/// removed by the Cullum-Willoughby test against T-hat (T without its first
/// row and column), from one solve of T with eigenvectors: O(k^3) time and
/// O(k^2) memory at k steps, for short runs and as the reference of the fast
/// analysis (fast_tmatrix), its sibling.  The analysis is cached until the
/// next appended step.
template <class VectorSpace>
class Tmatrix : public tmatrix_base<VectorSpace, Tmatrix<VectorSpace>> {
    using base = tmatrix_base<VectorSpace, Tmatrix<VectorSpace>>;
    friend base;

public:
    /// An empty T-matrix, or one holding given entries to be analysed on
    /// its own (see tmatrix_base).
    using base::base;

    /// Analyses T from scratch: one tridiagonal solve of T with eigenvectors
    /// and one of T-hat without.  O(n^3) time worst case and O(n^2) memory
    /// for a T-matrix of size n.  Throws std::runtime_error("Error return
    /// from dstev") when LAPACK fails; the cache then stays marked valid.
    void compute() const;

protected:
    using base::alphas;
    using base::betas;
    using base::multiplicity_tolerance;

    /// The window counts behind the engine's find_m1m2: for each wanted value
    /// the smallest leading blocks holding one (m1) and two (m2) eigenvalues
    /// within multiplicity_tolerance of it, 0 when none.  One values-only
    /// solve per block size from 2 up, until every m2 is known: O(N^3) worst.
    template <class Iterator>
    void leading_window_sizes(Iterator first, Iterator last, std::vector<int>& m1_sizes,
                              std::vector<int>& m2_sizes) const;

    /// The eigen-solve of the leading ma x ma block behind the engine's Ritz
    /// vectors: the eigenvalue theta of the block nearest lambda, within
    /// multiplicity_tolerance of it (of two as near, the higher; the window
    /// may hold another eigenvalue of the matrix than lambda's, as the
    /// analysis cuts groups: copies_of_one), its unit eigenvector in coefficients
    /// (ma entries) and the error estimate |betas[ma-1] * last component|.
    /// False, with nothing written, when the block has no such eigenvalue.
    /// One solve with eigenvectors: O(ma^3) time, O(ma^2) memory.
    bool leading_block_ritz(int ma, double lambda, double& theta,
                            std::vector<double>& coefficients, double& estimate) const;
};

template <class VectorSpace>
void Tmatrix<VectorSpace>::compute() const
{
    this->clear_results();
    this->results_valid = true;

    const std::size_t n = alphas.size();
    if (n == 0)
        return;

    std::vector<double> eval(n, 0.0);
    FortranMatrix<double> z(n, n);
    varnel2lapack::stev(alphas, betas, eval, z, static_cast<unsigned int>(n));
    this->classify(eval, [&](std::size_t first, std::size_t count) {
        std::vector<double> last(count);
        for (std::size_t j = 0; j < count; ++j)
            last[j] = z(n - 1, first + j);
        return last;
    });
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
            const auto inside = static_cast<std::size_t>(above - below);
            if (!base::record_window(m, inside, m1_sizes[j], m2_sizes[j]))
                ++known;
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
    int k = -1;
    for (int i = ma - 1; i >= 0; --i) {
        const double distance = std::fabs(eval[static_cast<std::size_t>(i)] - lambda);
        if (distance <= multiplicity_tolerance
            && (k < 0 || distance < std::fabs(eval[static_cast<std::size_t>(k)] - lambda)))
            k = i;
    }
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
