// The vector operations the engine is written in, for real and complex uBLAS
// vectors, and the by-value generator contract of generate().
#include <cmath>
#include <complex>
#include <cstddef>
#include <random>
#include <type_traits>

#include <gtest/gtest.h>

#include <boost/numeric/ublas/matrix_sparse.hpp>
#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/vectorspace.hpp>

#include "dense_reference.hpp"

namespace {

using complex = std::complex<double>;
using dense::complex_vector;
using dense::real_vector;

// The fixture holds no state. It exists so that each TYPED_TEST on it is built and run twice, with
// TypeParam as the real and then the complex vector.
template <class Vector>
class VectorOperations : public ::testing::Test {};
using VectorTypes = ::testing::Types<real_vector, complex_vector>;
TYPED_TEST_SUITE(VectorOperations, VectorTypes);

// The overload for double lets a typed test ask for the imaginary part of an element without
// knowing its scalar type.
double imaginary_part(double) { return 0.0; }
double imaginary_part(const complex& x) { return x.imag(); }

/// A vector with parts uniform in [-1, 1); real vectors take only real parts.
template <class Vector>
Vector random_vector(std::size_t n, unsigned seed)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    Vector v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Both numbers are drawn for real vectors too, so element i uses the same pair of draws
        // whichever vector type is asked for.
        const complex c(uniform(engine), uniform(engine));
        // The choice must be made at compile time, because a complex value cannot be assigned to a
        // double element.
        if constexpr (std::is_same_v<typename Vector::value_type, complex>)
            v(i) = c;
        else
            v(i) = c.real();
    }
    return v;
}

TYPED_TEST(VectorOperations, MakeVectorIsZeroOfTheSpaceDimension)
{
    // Size 0 covers the empty vector: the element loop does nothing, and the norm must still be
    // exactly 0.
    for (const std::size_t n : {0u, 1u, 7u}) {
        const varnel::vectorspace<TypeParam> space(n);
        // space_dimension and make_vector are called without varnel::, so they are found through
        // the type of their argument.
        EXPECT_EQ(space_dimension(space), n);
        const TypeParam v = make_vector(space);
        ASSERT_EQ(v.size(), n);
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(v(i), typename TypeParam::value_type(0));
        EXPECT_EQ(varnel::vector_norm(v), 0.0);
    }
}

TYPED_TEST(VectorOperations, GenerateDrawsFromACopyOfTheGenerator)
{
    boost::lagged_fibonacci607 gen;
    gen(); // any state will do, not only the default one
    const boost::lagged_fibonacci607 before = gen;
    TypeParam first(50), second(50);
    varnel::generate(first, gen);
    EXPECT_TRUE(gen == before);
    // The second call starts from the same unmoved state, so it must repeat the first vector
    // element for element.
    varnel::generate(second, gen);
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first(i), second(i));
        EXPECT_EQ(imaginary_part(first(i)), 0.0);
        EXPECT_GE(std::real(first(i)), 0.0);
        EXPECT_LT(std::real(first(i)), 1.0);
    }
    // Elements are consecutive draws, element 0 first.
    boost::lagged_fibonacci607 replay = before;
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(std::real(first(i)), replay());
    // This call is the first to advance gen since the snapshot, so it must stay after the checks
    // that rely on its state.
    EXPECT_EQ(gen(), std::real(first(0)));
}

TEST(InnerProduct, ConjugatesItsFirstArgument)
{
    complex_vector x(2), y(2);
    x(0) = complex(0, 1);
    x(1) = 0;
    y(0) = 1;
    y(1) = 0;
    // Conjugating x gives conj(i) * 1 = -i. With the arguments swapped, conj(1) * i = i.
    EXPECT_EQ(varnel::inner_product(x, y), complex(0, -1));
    EXPECT_EQ(varnel::inner_product(y, x), complex(0, 1));
}

TEST(InnerProduct, HermitianSymmetryAndNorm)
{
    const auto x = random_vector<complex_vector>(30, 11);
    const auto y = random_vector<complex_vector>(30, 12);
    EXPECT_EQ(varnel::inner_product(x, y), std::conj(varnel::inner_product(y, x)));
    const complex xx = varnel::inner_product(x, x);
    EXPECT_EQ(xx.imag(), 0.0);
    const double norm = varnel::vector_norm(x);
    // The norm is a rounded square root, so squaring it need not restore the sum exactly; hence a
    // relative tolerance here.
    EXPECT_NEAR(xx.real(), norm * norm, 1e-14 * xx.real());
}

TEST(InnerProduct, RealIsTheAscendingSumOfProducts)
{
    const auto x = random_vector<real_vector>(25, 3);
    const auto y = random_vector<real_vector>(25, 4);
    double sum = 0.0;
    for (std::size_t i = 0; i < 25; ++i)
        sum += x(i) * y(i);
    // Floating-point addition is not associative, so exact equality ties inner_product to a result
    // that rounds as this loop does, from index 0 up.
    EXPECT_EQ(varnel::inner_product(x, y), sum);
}

TEST(VectorNorm, IsExactForAPythagoreanElement)
{
    complex_vector x(4, complex(0, 0));
    x(0) = complex(3, 4);
    // sqrt(9 + 16) = 5, and below sqrt(25 + 144) = 13; all these numbers are exact in double, so
    // no tolerance is needed.
    EXPECT_EQ(varnel::vector_norm(x), 5.0);
    real_vector r(3, 0.0);
    r(2) = -12;
    r(0) = 5;
    EXPECT_EQ(varnel::vector_norm(r), 13.0);
}

TEST(VectorNorm, OfZeroThenDivisionGivesNaNNotAnException)
{
    real_vector x(3, 0.0);
    // The norm is 0, and 0.0 / 0.0 is NaN in IEEE arithmetic.
    x /= varnel::vector_norm(x);
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_TRUE(std::isnan(x(i)));
}

TEST(ApplyMatrix, ReadsTheUpperTriangleAsTheConjugateOfTheStoredLower)
{
    dense::complex_matrix a(2, 2);
    a(0, 0) = 0;
    a(1, 1) = 0;
    a(1, 0) = complex(0, 1);
    complex_vector x(2);
    x(0) = 0;
    x(1) = 1;
    complex_vector y(5); // apply_matrix gives y the matrix size
    varnel::apply_matrix(a, x, y);
    ASSERT_EQ(y.size(), 2u);
    // y(0) = conj(a(1, 0)) * x(1) = conj(i) * 1 = -i. Row 1 gives i * 0 + 0 * 1 = 0.
    EXPECT_EQ(y(0), complex(0, -1));
    EXPECT_EQ(y(1), complex(0, 0));
}

// y := A x against a product written out from the full matrix, also when y
// is x itself.
template <class Matrix, class Vector>
void check_product(const Matrix& a)
{
    const std::size_t n = a.size1();
    // The full matrix is stored by columns: element (i, j) is at i + j * n.
    const auto full = dense::full(a);
    Vector x = random_vector<Vector>(n, 7);
    Vector expected(n);
    for (std::size_t i = 0; i < n; ++i) {
        typename Vector::value_type sum(0);
        for (std::size_t j = 0; j < n; ++j)
            sum += full[i + j * n] * x(j);
        expected(i) = sum;
    }
    // y starts empty, so the product has to size it.
    Vector y;
    varnel::apply_matrix(a, x, y);
    // This overwrites x, so it must come after expected and y have been formed from the original
    // values.
    varnel::apply_matrix(a, x, x);
    ASSERT_EQ(y.size(), n);
    ASSERT_EQ(x.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(y(i), expected(i)) << i;
        EXPECT_EQ(x(i), expected(i)) << i;
    }
}

TEST(ApplyMatrix, MatchesTheFullProductAndAllowsAliasing)
{
    check_product<dense::real_matrix, real_vector>(dense::random_symmetric(13, 5));
    check_product<dense::complex_matrix, complex_vector>(dense::random_hermitian(13, 6));
    EXPECT_EQ(varnel::matrix_dimension(dense::demo_matrix()), 10u);
}

/// A sparse matrix whose rows hold 0 to 3 entries, the last rows empty (so
/// that its storage is filled only part of the way down).
template <class Scalar>
boost::numeric::ublas::compressed_matrix<Scalar> sparse_matrix(std::size_t n, unsigned seed)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    boost::numeric::ublas::compressed_matrix<Scalar> a(n, n);
    // The bound leaves the last three rows empty. Within a row one column in five is a candidate,
    // e.g. 0, 5, 10 in row 0 and 1, 6, 11 in row 1, and a random draw drops some of them.
    for (std::size_t i = 0; i + 3 < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if ((i * 7 + j * 3) % 5 == 0 && uniform(engine) > -0.5)
                a(i, j) = Scalar(uniform(engine));
    return a;
}

// The storage-level product of compressed_matrix gives uBLAS's own product
// bit for bit, x and y apart or the same, with empty rows within and after.
TEST(ApplyMatrix, CompressedStorageMatchesUblasProduct)
{
    // x is taken by value because the aliased product overwrites it. A failed ASSERT returns from
    // the lambda only, so later checks still run.
    const auto check = [](const auto& a, auto x) {
        // prod returns an unevaluated expression. Naming the vector type evaluates it here; with
        // auto it would be read again after x has changed.
        const decltype(x) expected = boost::numeric::ublas::prod(a, x);
        decltype(x) y(3); // resized by the product
        varnel::apply_matrix(a, x, y);
        ASSERT_EQ(y.size(), expected.size());
        for (std::size_t i = 0; i < y.size(); ++i)
            EXPECT_EQ(y(i), expected(i)) << i;
        varnel::apply_matrix(a, x, x);
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_EQ(x(i), expected(i)) << i;
    };
    const std::size_t n = 40;
    real_vector x(n);
    complex_vector z(n);
    for (std::size_t i = 0; i < n; ++i) {
        x(i) = std::sin(static_cast<double>(i) + 0.5);
        z(i) = complex(x(i), std::cos(static_cast<double>(i)));
    }
    check(sparse_matrix<double>(n, 1), x);
    check(sparse_matrix<complex>(n, 2), z);
    check(boost::numeric::ublas::compressed_matrix<double>(n, n), x); // nothing stored
}

TYPED_TEST(VectorOperations, ScaledUpdatesAreElementWise)
{
    const auto x = random_vector<TypeParam>(9, 8);
    const auto y = random_vector<TypeParam>(9, 9);
    const double s = 0.7315;
    // Both updates work in place, so each gets its own copy and y stays available for the expected
    // values.
    TypeParam down = y, up = y;
    varnel::subtract_scaled(down, s, x);
    varnel::add_scaled(up, s, x);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(down(i), y(i) - s * x(i));
        EXPECT_EQ(up(i), s * x(i) + y(i));
    }
}

} // namespace
