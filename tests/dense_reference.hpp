// Independent reference for the tests: dense LAPACK eigen-solves (dsyev,
// zheev) and the random test matrices they are compared on.
#ifndef VARNEL_TESTS_DENSE_REFERENCE_HPP
#define VARNEL_TESTS_DENSE_REFERENCE_HPP

#include <algorithm>
#include <complex>
#include <cstddef>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/numeric/ublas/hermitian.hpp>
#include <boost/numeric/ublas/symmetric.hpp>
#include <boost/numeric/ublas/vector.hpp>

extern "C" {
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
            double* w, double* work, const int* lwork, int* info);
void zheev_(const char* jobz, const char* uplo, const int* n, std::complex<double>* a,
            const int* lda, double* w, std::complex<double>* work, const int* lwork,
            double* rwork, int* info);
}

namespace dense {

namespace ublas = boost::numeric::ublas;
using real_matrix = ublas::symmetric_matrix<double, ublas::lower, ublas::row_major>;
using complex_matrix = ublas::hermitian_matrix<std::complex<double>, ublas::lower, ublas::row_major>;
using real_vector = ublas::vector<double>;
using complex_vector = ublas::vector<std::complex<double>>;

/// Eigenvalues (ascending) and, column by column, orthonormal eigenvectors
/// of a dense Hermitian matrix.
template <class Scalar>
struct eigensystem {
    std::vector<double> values;
    std::vector<Scalar> vectors; // column-major n x n
    std::size_t n = 0;
    Scalar vector_element(std::size_t row, std::size_t column) const
    {
        return vectors[row + column * n];
    }
};

/// Full column-major copy of a packed matrix.
template <class Matrix>
std::vector<typename Matrix::value_type> full(const Matrix& a)
{
    const std::size_t n = a.size1();
    std::vector<typename Matrix::value_type> out(n * n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i)
            out[i + j * n] = a(i, j);
    return out;
}

inline eigensystem<double> solve(const real_matrix& a)
{
    eigensystem<double> result;
    const int n = static_cast<int>(a.size1());
    result.n = a.size1();
    result.vectors = full(a);
    result.values.assign(result.n, 0.0);
    int info = 0;
    int lwork = -1;
    double query = 0;
    dsyev_("V", "L", &n, result.vectors.data(), &n, result.values.data(), &query, &lwork, &info);
    lwork = static_cast<int>(query);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dsyev_("V", "L", &n, result.vectors.data(), &n, result.values.data(), work.data(), &lwork,
           &info);
    if (info != 0)
        throw std::runtime_error("dsyev failed");
    return result;
}

inline eigensystem<std::complex<double>> solve(const complex_matrix& a)
{
    eigensystem<std::complex<double>> result;
    const int n = static_cast<int>(a.size1());
    result.n = a.size1();
    result.vectors = full(a);
    result.values.assign(result.n, 0.0);
    int info = 0;
    int lwork = -1;
    std::complex<double> query;
    std::vector<double> rwork(static_cast<std::size_t>(std::max(1, 3 * n - 2)));
    zheev_("V", "L", &n, result.vectors.data(), &n, result.values.data(), &query, &lwork,
           rwork.data(), &info);
    lwork = static_cast<int>(query.real());
    std::vector<std::complex<double>> work(static_cast<std::size_t>(lwork));
    zheev_("V", "L", &n, result.vectors.data(), &n, result.values.data(), work.data(), &lwork,
           rwork.data(), &info);
    if (info != 0)
        throw std::runtime_error("zheev failed");
    return result;
}

/// Random real symmetric matrix with entries uniform in [-1, 1).
inline real_matrix random_symmetric(std::size_t n, unsigned seed)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    real_matrix a(n, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            a(i, j) = uniform(engine);
    return a;
}

/// Random complex Hermitian matrix: parts uniform in [-1, 1), real diagonal.
inline complex_matrix random_hermitian(std::size_t n, unsigned seed)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    complex_matrix a(n, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            a(i, j) = std::complex<double>(uniform(engine), i == j ? 0.0 : uniform(engine));
    return a;
}

/// The fixed 10 x 10 matrix of the demonstration programs: packed lower
/// triangle filled with 1, 2, ..., 55.
inline real_matrix demo_matrix()
{
    real_matrix a(10, 10);
    int counter = 1;
    for (std::size_t i = 0; i < 10; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            a(i, j) = counter++;
    return a;
}

/// The real symmetric matrix of a Matrix Market coordinate file (lower
/// triangle stored, no comment lines after the banner), for test fixtures.
/// Throws std::runtime_error when the file cannot be read.
inline real_matrix read_symmetric_market(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::size_t rows = 0, columns = 0, entries = 0;
    in >> rows >> columns >> entries;
    real_matrix a(rows, rows);
    a.clear();
    for (std::size_t k = 0; k < entries; ++k) {
        std::size_t i = 0, j = 0;
        double value = 0;
        in >> i >> j >> value;
        a(i - 1, j - 1) = value;
    }
    if (!in || rows != columns)
        throw std::runtime_error("cannot read " + path);
    return a;
}

} // namespace dense

#endif
