// Bridge to the LAPACK symmetric tridiagonal eigensolver dstev.
#ifndef VARNEL_LAPACK_HPP
#define VARNEL_LAPACK_HPP

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include "fortran_matrix.hpp"

extern "C" void dstev_(const char* jobz, const int* n, double* d, double* e,
                       double* z, const int* ldz, double* work, int* info);
extern "C" void dstein_(const int* n, const double* d, const double* e, const int* m,
                        const double* w, const int* iblock, const int* isplit, double* z,
                        const int* ldz, double* work, int* iwork, int* ifail, int* info);

namespace varnel_lapack_dispatch {

/// Calls dstev with a work area of max(1, 2n - 2) doubles.  Throws
/// std::runtime_error("Error return from dstev") when info is not 0.
inline void stev(const char& jobz, const int& n, double* d, double* e,
                 double* z, const int& ldz, int& info)
{
    std::vector<double> work(static_cast<std::size_t>(std::max(1, 2 * n - 2)));
    dstev_(&jobz, &n, d, e, z, &ldz, work.data(), &info);
    if (info != 0)
        throw std::runtime_error("Error return from dstev");
}

/// Calls dstein for the m eigenvalues w[0..m-1] (ascending) of the
/// unreduced n x n matrix (d, e) with its own work areas; column j of the
/// n x m array z receives the eigenvector of w[j], and the vectors of close
/// eigenvalues are orthogonalised against each other.  info > 0 (that many
/// vectors did not converge in dstein's iteration limit; their 1-based
/// indices lead ifail) leaves the last iterates in z; info < 0 throws
/// std::runtime_error("Error return from dstein").
inline void stein(int n, const double* d, const double* e, int m, const double* w, double* z,
                  std::vector<int>& ifail, int& info)
{
    std::vector<double> work(5 * static_cast<std::size_t>(n));
    std::vector<int> iwork(static_cast<std::size_t>(n));
    const std::vector<int> iblock(static_cast<std::size_t>(m), 1);
    ifail.assign(static_cast<std::size_t>(m), 0);
    dstein_(&n, d, e, &m, w, iblock.data(), &n, z, &n, work.data(), iwork.data(), ifail.data(),
            &info);
    if (info < 0)
        throw std::runtime_error("Error return from dstein");
}

/// The single eigenvalue w: as above with m = 1.
inline void stein(int n, const double* d, const double* e, double w, double* z, int& info)
{
    std::vector<int> ifail;
    stein(n, d, e, 1, &w, z, ifail, info);
}

} // namespace varnel_lapack_dispatch

namespace varnel2lapack {

namespace detail {

template <class Sequence>
int stev(const Sequence& alpha, const Sequence& beta, Sequence& eval,
         unsigned int n, char job, double* z, int ldz)
{
    if (n == 0)
        n = static_cast<unsigned int>(alpha.size());
    std::copy(alpha.begin(), alpha.begin() + n, eval.begin());
    // dstev destroys its off-diagonal argument; the caller's must survive.
    std::vector<double> offdiagonal(beta.begin(), beta.begin() + n);
    int info = 0;
    varnel_lapack_dispatch::stev(job, static_cast<int>(n), eval.data(), offdiagonal.data(), z,
                                 ldz, info);
    return info;
}

} // namespace detail

/// Eigenvalues of the symmetric tridiagonal matrix with diagonal alpha[0..n-1]
/// and off-diagonal beta[0..n-2], ascending, into eval[0..n-1] (eval must
/// hold at least n elements; it is never resized).  n = 0 means the whole of
/// alpha.  alpha and beta are left unchanged.  O(n^2) time, O(n) memory.
template <class Sequence>
int stev(const Sequence& alpha, const Sequence& beta, Sequence& eval, unsigned int n)
{
    return detail::stev(alpha, beta, eval, n, 'N', nullptr, 1);
}

/// As above, and column j of z (at least n x n) receives the unit eigenvector
/// of eval[j].  O(n^3) time worst case, O(n^2) memory.
template <class Sequence, class Matrix>
int stev(const Sequence& alpha, const Sequence& beta, Sequence& eval, Matrix& z,
         unsigned int n)
{
    // LAPACK rejects a leading dimension below 1 even when there is nothing to do.
    const int ldz = std::max(1, static_cast<int>(z.rows()));
    return detail::stev(alpha, beta, eval, n, 'V', z.data(), ldz);
}

/// Unit eigenvector z[0..n-1] of the eigenvalue lambda of the leading n x n
/// block of (alpha, beta), by inverse iteration (dstein); lambda must be an
/// accurate eigenvalue.  z is resized to n.  O(n) time and memory.
template <class Sequence>
int stein(const Sequence& alpha, const Sequence& beta, double lambda, std::vector<double>& z,
          unsigned int n)
{
    z.assign(n, 0.0);
    int info = 0;
    if (n > 0)
        varnel_lapack_dispatch::stein(static_cast<int>(n), alpha.data(), beta.data(), lambda,
                                      z.data(), info);
    return info;
}

/// Last components of the unit eigenvectors of the eigenvalues lambdas
/// (ascending, accurate) of the leading n x n block of (alpha, beta),
/// computed together so that the eigenvectors of close eigenvalues form an
/// orthonormal basis of their joint eigenspace (dstein).  last[j] is NaN
/// where inverse iteration did not converge.  Returns dstein's info.
/// O(n m^2) time and O(n m) memory for m eigenvalues.
template <class Sequence>
int stein_last_components(const Sequence& alpha, const Sequence& beta,
                          const std::vector<double>& lambdas, std::vector<double>& last,
                          unsigned int n)
{
    const std::size_t m = lambdas.size();
    last.assign(m, 0.0);
    if (n == 0 || m == 0)
        return 0;
    std::vector<double> z(static_cast<std::size_t>(n) * m);
    std::vector<int> ifail;
    int info = 0;
    varnel_lapack_dispatch::stein(static_cast<int>(n), alpha.data(), beta.data(),
                                  static_cast<int>(m), lambdas.data(), z.data(), ifail, info);
    for (std::size_t j = 0; j < m; ++j)
        last[j] = z[(j + 1) * n - 1];
    for (int k = 0; k < info; ++k)
        last[static_cast<std::size_t>(ifail[static_cast<std::size_t>(k)] - 1)]
            = std::numeric_limits<double>::quiet_NaN();
    return info;
}

} // namespace varnel2lapack

#endif
