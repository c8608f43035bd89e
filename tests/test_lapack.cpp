// The dstev bridge checked against a dense symmetric solve (dsyev) of the same
// tridiagonal matrix, and the column-major matrix that receives eigenvectors.
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <varnel/fortran_matrix.hpp>
#include <varnel/lapack.hpp>

#include "dense_reference.hpp"

namespace {

using varnel::FortranMatrix;
using sequence = std::vector<double>;

// Both overloads of stev, with and without eigenvectors, run on the same small inputs, and the
// results are judged by properties rather than stored output. Random blocks get their reference
// values from dense_tridiagonal and dense::solve, while eigenvectors are judged by orthonormality
// and by the residual of T z = lambda z, because an eigenvector's sign is arbitrary. Fixed cases
// then cover orders two, one and zero, and NaN input that must end in an exception. The matrix
// test comes first because the stev tests read their vectors through the same element access.
static_assert(!std::is_copy_constructible_v<FortranMatrix<double>>);
static_assert(!std::is_copy_assignable_v<FortranMatrix<double>>);

TEST(FortranMatrix, IsColumnMajorAndResizes)
{
    // The first shape in the list equals this one, so the constructor's own layout is checked
    // before any resize.
    FortranMatrix<double> m(3, 4);
    for (const auto& [rows, columns] : {std::pair<std::size_t, std::size_t>{3, 4}, {5, 2}, {1, 7}}) {
        if (rows != m.rows() || columns != m.columns())
            m.resize(rows, columns);
        ASSERT_EQ(m.rows(), rows);
        ASSERT_EQ(m.columns(), columns);
        // With i below 5 and j below 7, 10 * i + j differs for each entry, so a swapped or
        // misplaced element shows. In the 5 x 2 shape, (3, 1) holds 31 and must sit at data()[3 +
        // 1 * 5], which is index 8.
        for (std::size_t j = 0; j < columns; ++j)
            for (std::size_t i = 0; i < rows; ++i)
                m(i, j) = static_cast<double>(10 * i + j);
        const FortranMatrix<double>& view = m;
        for (std::size_t j = 0; j < columns; ++j)
            for (std::size_t i = 0; i < rows; ++i)
                EXPECT_EQ(view.data()[i + j * rows], static_cast<double>(10 * i + j));
    }
}

/// Dense copy of the leading n x n block of the tridiagonal (alpha, beta).
dense::real_matrix dense_tridiagonal(const sequence& alpha, const sequence& beta, std::size_t n)
{
    dense::real_matrix a(n, n);
    // Only the diagonal and the part below it are written. beta[j] couples rows j and j + 1, so
    // entry (2, 1) is beta[1], and beta[n-1] is never read.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            a(i, j) = i == j ? alpha[i] : i == j + 1 ? beta[j] : 0.0;
    return a;
}

struct solve_case {
    std::size_t n;      // order of the block solved
    std::size_t length; // length of alpha and beta
    bool whole;         // pass n = 0 (only when length == n)
    unsigned seed;
};

// Random tridiagonals, solved whole (n = 0) and as leading blocks of longer
// sequences whose tail, beta[n-1] included, is made large so that any use of
// it shows.
TEST(Stev, AgreesWithADenseSolveInBothForms)
{
    // The last case passes n = 6 explicitly although it equals the length, so the explicit form is
    // also tried without a tail.
    const solve_case cases[] = {
        {1, 1, true, 1},   {2, 2, true, 2},   {6, 6, true, 3},     {31, 31, true, 4},
        {1, 4, false, 5},  {2, 3, false, 6},  {9, 14, false, 7},   {31, 40, false, 8},
        {6, 6, false, 9},
    };
    const double sentinel = 1234.5;
    for (const auto& c : cases) {
        std::mt19937 engine(c.seed);
        std::uniform_real_distribution<double> uniform(-1.0, 1.0);
        sequence alpha(c.length), beta(c.length);
        for (std::size_t i = 0; i < c.length; ++i) {
            alpha[i] = uniform(engine);
            // For n = 2 and length 3, beta[0] is random while beta[1], beta[2] and alpha[2] are
            // 1e3. The block's entries lie within [-1, 1], so its eigenvalues stay within [-3, 3]
            // and a stray 1e3 cannot pass as rounding.
            beta[i] = i + 1 < c.n ? uniform(engine) : 1e3;
            if (i >= c.n)
                alpha[i] = 1e3;
        }
        // LAPACK's dstev overwrites the diagonals it is given, so these copies let the test prove
        // that the caller's sequences survive.
        const sequence alpha_before = alpha, beta_before = beta;
        const auto reference = dense::solve(dense_tridiagonal(alpha, beta, c.n));
        const unsigned n_argument = c.whole ? 0u : static_cast<unsigned>(c.n);

        for (const bool with_vectors : {false, true}) {
            SCOPED_TRACE("n " + std::to_string(c.n) + " length " + std::to_string(c.length)
                         + (with_vectors ? " with vectors" : " values only"));
            // Two entries more than length, so writes past either n or length are caught. For n =
            // 2 and length 3, entries 2 to 4 must still hold the sentinel.
            sequence eval(c.length + 2, sentinel);
            // More rows than n: the leading dimension is the row count.
            FortranMatrix<double> z(c.n + (c.whole ? 0 : 2), c.n);
            const int info = with_vectors ? varnel2lapack::stev(alpha, beta, eval, z, n_argument)
                                          : varnel2lapack::stev(alpha, beta, eval, n_argument);
            EXPECT_EQ(info, 0);
            EXPECT_EQ(alpha, alpha_before);
            EXPECT_EQ(beta, beta_before);
            for (std::size_t i = c.n; i < eval.size(); ++i)
                EXPECT_EQ(eval[i], sentinel) << i;
            // Values are compared index by index, which relies on both solvers returning them in
            // the same ascending order.
            for (std::size_t j = 0; j < c.n; ++j)
                EXPECT_NEAR(eval[j], reference.values[j], 1e-14) << j;
            if (!with_vectors)
                continue;
            for (std::size_t j = 0; j < c.n; ++j) {
                // The dot product is symmetric, so k <= j covers each pair once, with k == j
                // checking unit length.
                for (std::size_t k = 0; k <= j; ++k) {
                    double dot = 0.0;
                    for (std::size_t i = 0; i < c.n; ++i)
                        dot += z(i, j) * z(i, k);
                    EXPECT_NEAR(dot, j == k ? 1.0 : 0.0, 1e-14) << j << " " << k;
                }
                for (std::size_t i = 0; i < c.n; ++i) {
                    // Row i of T z for column j. The first and last rows lack one neighbour, hence
                    // the two guards.
                    double tz = alpha[i] * z(i, j);
                    if (i > 0)
                        tz += beta[i - 1] * z(i - 1, j);
                    if (i + 1 < c.n)
                        tz += beta[i] * z(i + 1, j);
                    EXPECT_NEAR(tz, eval[j] * z(i, j), 1e-14) << i << " " << j;
                }
            }
        }
    }
}

TEST(Stev, TwoByTwoExample)
{
    // The matrix has 2 on the diagonal and 1 beside it, so its eigenvalues are 2 - 1 = 1 and 2 + 1
    // = 3. beta[1] lies past the last coupling.
    const sequence alpha{2, 2}, beta{1, 0};
    sequence eval(2);
    FortranMatrix<double> z(2, 2);
    varnel2lapack::stev(alpha, beta, eval, z, 0);
    EXPECT_NEAR(eval[0], 1.0, 1e-15);
    EXPECT_NEAR(eval[1], 3.0, 1e-15);
    EXPECT_NEAR(z(0, 0) * z(0, 0) + z(1, 0) * z(1, 0), 1.0, 1e-15);
    EXPECT_NEAR(z(0, 1) * z(0, 1) + z(1, 1) * z(1, 1), 1.0, 1e-15);
    EXPECT_NEAR(z(0, 0) * z(0, 1) + z(1, 0) * z(1, 1), 0.0, 1e-15);
    sequence values_only(2);
    varnel2lapack::stev(alpha, beta, values_only, 0);
    // Exact comparison, with no tolerance between the two forms.
    EXPECT_EQ(values_only, eval);
}

TEST(Stev, OrderOneIsExact)
{
    // A single row has no neighbour, so beta's 9.0 must not influence the result, which is
    // alpha[0] itself.
    const sequence alpha{-2.5}, beta{9.0};
    sequence eval(1), eval_values(1);
    FortranMatrix<double> z(1, 1);
    EXPECT_EQ(varnel2lapack::stev(alpha, beta, eval, z, 1), 0);
    EXPECT_EQ(eval[0], -2.5);
    EXPECT_EQ(z(0, 0), 1.0);
    EXPECT_EQ(varnel2lapack::stev(alpha, beta, eval_values, 0), 0);
    EXPECT_EQ(eval_values[0], -2.5);
}

TEST(Stev, EmptyAlphaComputesNothing)
{
    const sequence alpha, beta;
    // eval is deliberately longer than the empty problem, so its old contents must come through
    // both calls untouched.
    sequence eval{7.0, 8.0};
    FortranMatrix<double> z(0, 0);
    EXPECT_EQ(varnel2lapack::stev(alpha, beta, eval, 0), 0);
    EXPECT_EQ(varnel2lapack::stev(alpha, beta, eval, z, 0), 0);
    EXPECT_EQ(eval, (sequence{7.0, 8.0}));
}

// A NaN on either diagonal keeps dstev's QL/QR iteration from converging
// (info > 0); the bridge turns that into the exception.
TEST(Stev, LapackFailureThrows)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        sequence alpha, beta;
    } cases[] = {{{1, nan, 3}, {1, 1, 0}}, {{1, 2, 3}, {nan, 1, 0}}};
    for (const auto& c : cases) {
        for (const bool with_vectors : {false, true}) {
            sequence eval(3);
            FortranMatrix<double> z(3, 3);
            try {
                if (with_vectors)
                    varnel2lapack::stev(c.alpha, c.beta, eval, z, 0);
                else
                    varnel2lapack::stev(c.alpha, c.beta, eval, 0);
                // ADD_FAILURE records the failure without throwing, so the remaining combinations
                // still run.
                ADD_FAILURE() << "no exception, with_vectors " << with_vectors;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Error return from dstev");
            }
        }
    }
}

} // namespace
