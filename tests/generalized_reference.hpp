// Independent reference for the generalized problem A x = lambda B x (B
// positive definite): dense LAPACK dsygv and zhegv, eigenvalues only.
#ifndef VARNEL_TESTS_GENERALIZED_REFERENCE_HPP
#define VARNEL_TESTS_GENERALIZED_REFERENCE_HPP

#include <algorithm>
#include <complex>
#include <stdexcept>
#include <vector>

extern "C" {
void dsygv_(const int* itype, const char* jobz, const char* uplo, const int* n, double* a,
            const int* lda, double* b, const int* ldb, double* w, double* work, const int* lwork,
            int* info);
void zhegv_(const int* itype, const char* jobz, const char* uplo, const int* n,
            std::complex<double>* a, const int* lda, std::complex<double>* b, const int* ldb,
            double* w, std::complex<double>* work, const int* lwork, double* rwork, int* info);
}

namespace dense {

/// Eigenvalues, ascending, of A x = lambda B x for full column-major n x n
/// A and B (lower triangles read).  Throws std::runtime_error when LAPACK
/// fails (B not positive definite among others).
inline std::vector<double> generalized_eigenvalues(std::vector<double> a, std::vector<double> b,
                                                   int n)
{
    const int itype = 1;
    int info = 0;
    std::vector<double> w(static_cast<std::size_t>(n));
    int lwork = std::max(1, 3 * n);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dsygv_(&itype, "N", "L", &n, a.data(), &n, b.data(), &n, w.data(), work.data(), &lwork,
           &info);
    if (info != 0)
        throw std::runtime_error("dsygv failed");
    return w;
}

inline std::vector<double> generalized_eigenvalues(std::vector<std::complex<double>> a,
                                                   std::vector<std::complex<double>> b, int n)
{
    const int itype = 1;
    int info = 0;
    std::vector<double> w(static_cast<std::size_t>(n));
    int lwork = std::max(1, 2 * n);
    std::vector<std::complex<double>> work(static_cast<std::size_t>(lwork));
    std::vector<double> rwork(static_cast<std::size_t>(std::max(1, 3 * n - 2)));
    zhegv_(&itype, "N", "L", &n, a.data(), &n, b.data(), &n, w.data(), work.data(), &lwork,
           rwork.data(), &info);
    if (info != 0)
        throw std::runtime_error("zhegv failed");
    return w;
}

} // namespace dense

#endif
