// Vector spaces and the vector operations the Lanczos engine is written in.
//
// The engine touches vectors, matrices and random numbers only through the
// free functions declared here, called unqualified so that argument-dependent
// lookup also finds overloads a user writes for their own types.  This header
// provides them for dense uBLAS vectors of double or std::complex<double> and
// for any uBLAS matrix expression (in particular the packed symmetric and
// Hermitian matrices).
#ifndef VARNEL_VECTORSPACE_HPP
#define VARNEL_VECTORSPACE_HPP

#include <algorithm>
#include <complex>
#include <cstddef>
#include <type_traits>
#include <utility>

#include <boost/numeric/ublas/matrix_expression.hpp>
#include <boost/numeric/ublas/vector.hpp>

namespace varnel {

/// The space of vectors of one fixed dimension.  A small value type: the
/// engine keeps its own copy.  Vector needs only a size() member; its type is
/// the space's size_type.
template <class Vector>
class vectorspace {
public:
    using vector_type = Vector;
    using size_type = decltype(std::declval<const Vector&>().size());

    explicit vectorspace(size_type dimension) : dimension(dimension) {}

    size_type size() const { return dimension; }

protected:
    size_type dimension;
};

/// The magnitude type of a scalar: double for double and complex<double>.
template <class Scalar>
struct magnitude {
    using type = Scalar;
};
template <class Real>
struct magnitude<std::complex<Real>> {
    using type = Real;
};
template <class Scalar>
using magnitude_t = typename magnitude<Scalar>::type;

/// Dimension of every vector of the space.  O(1).
template <class Vector>
typename vectorspace<Vector>::size_type space_dimension(const vectorspace<Vector>& space)
{
    return space.size();
}

/// A new vector of the space with every element zero.  O(n).
template <class Vector>
Vector make_vector(const vectorspace<Vector>& space)
{
    Vector v(space_dimension(space));
    std::fill(v.begin(), v.end(), typename Vector::value_type());
    return v;
}

/// Fills v with consecutive values of a private copy of gen, element 0 first.
/// The caller's generator does not advance, so the same generator object
/// always yields the same vector.  Complex elements get the drawn value as
/// real part and 0 as imaginary part.  O(n).
template <class T, class Generator>
void generate(boost::numeric::ublas::vector<T>& v, Generator& gen)
{
    // std::generate takes the generator by value: it draws from a copy.
    std::generate(v.begin(), v.end(), gen);
}

/// Sum over i, ascending, of conj(x_i) y_i (plain x_i y_i for real vectors).
/// O(n).
template <class T>
T inner_product(const boost::numeric::ublas::vector<T>& x,
                const boost::numeric::ublas::vector<T>& y)
{
    return boost::numeric::ublas::inner_prod(boost::numeric::ublas::conj(x), y);
}

/// Euclidean norm: square root of the ascending sum of |x_i|^2, with |x_i|
/// taken by std::abs (overflow-safe for complex elements).  O(n).
template <class T>
magnitude_t<T> vector_norm(const boost::numeric::ublas::vector<T>& x)
{
    return boost::numeric::ublas::norm_2(x);
}

/// Number of rows of a uBLAS matrix.
template <class E>
std::size_t matrix_dimension(const boost::numeric::ublas::matrix_expression<E>& a)
{
    return a().size1();
}

/// The vector type the one-call eigsh() uses for a matrix type: the dense
/// vector of the matrix's scalar type.  Given here for uBLAS matrices,
/// in <varnel/eigen.hpp> for Eigen ones; other matrices (matrix-free types,
/// callable_matrix) name their vector type in the call instead.
template <class Matrix, class = void>
struct vector_for {};

template <class Matrix>
struct vector_for<Matrix, std::enable_if_t<std::is_base_of_v<
                              boost::numeric::ublas::matrix_expression<Matrix>, Matrix>>> {
    using type = boost::numeric::ublas::vector<typename Matrix::value_type>;
};

/// y := a x, y taking the number of rows of a.  Element i sums a(i, j) x_j
/// for ascending j; packed matrices are read in place, never expanded.  The
/// sums go straight into y's storage; when y is x itself the product is
/// formed apart and then replaces it.  O(n^2) for dense storage.
template <class E, class T>
void apply_matrix(const boost::numeric::ublas::matrix_expression<E>& a,
                  const boost::numeric::ublas::vector<T>& x,
                  boost::numeric::ublas::vector<T>& y)
{
    if (&x == &y) {
        y = boost::numeric::ublas::prod(a(), x);
        return;
    }
    // Into y's own storage: the same sums, without a new vector per product.
    if (y.size() != a().size1())
        y.resize(a().size1(), false);
    noalias(y) = boost::numeric::ublas::prod(a(), x);
}

/// y := y - a x, element by element.  The general form uses the vector
/// type's own operators.
template <class Vector, class Real>
void subtract_scaled(Vector& y, Real a, const Vector& x)
{
    y -= a * x;
}

/// y := a x + y, element by element.
template <class Vector, class Real>
void add_scaled(Vector& y, Real a, const Vector& x)
{
    y += a * x;
}

/// x_i := x_i / a for every i, a true division by the real number a (not a
/// multiplication by 1 / a), real and imaginary parts alike.
template <class Vector, class Real>
void divide_by(Vector& x, Real a)
{
    x /= a;
}

/// uBLAS forms: updated in place, without the temporary that plain uBLAS
/// compound assignment makes.  y and x must be distinct.
template <class T, class Real>
void subtract_scaled(boost::numeric::ublas::vector<T>& y, Real a,
                     const boost::numeric::ublas::vector<T>& x)
{
    noalias(y) -= a * x;
}

template <class T, class Real>
void add_scaled(boost::numeric::ublas::vector<T>& y, Real a,
                const boost::numeric::ublas::vector<T>& x)
{
    noalias(y) += a * x;
}

} // namespace varnel

#endif
