// Eigen vectors and matrices for the Lanczos engine.
//
// Vector spaces of Eigen::VectorXd and Eigen::VectorXcd, and y = A x for
// dense Eigen matrices, sparse Eigen matrices (full storage) and self-adjoint
// views of either (one triangle stored), together with callable_matrix for a
// matrix given as a function.  Usage:
//
//     #include <varnel/eigen.hpp>   // before, or instead of, <varnel/lanczos.hpp>
//     using Space = varnel::vectorspace<Eigen::VectorXd>;
//     Eigen::SparseMatrix<double> a = ...;           // its lower triangle
//     auto view = a.selfadjointView<Eigen::Lower>(); // (a itself when full)
//     varnel::lanczos<decltype(view), Space> engine(view, Space(a.rows()));
//
// The engine names these operations unqualified.  Eigen types lead
// argument-dependent lookup into namespace Eigen, not here, so the
// declarations below must be seen before the engine is: this header includes
// <varnel/lanczos.hpp> itself, after them, and refuses to come after it.
#ifndef VARNEL_EIGEN_HPP
#define VARNEL_EIGEN_HPP

#ifdef VARNEL_LANCZOS_HPP
#error "include <varnel/eigen.hpp> before <varnel/lanczos.hpp> (it includes that header itself)"
#endif

#include <cmath>
#include <complex>
#include <cstddef>
#include <type_traits>

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include "callable_matrix.hpp"
#include "vectorspace.hpp"

namespace varnel {

/// A dense Eigen column vector of double or std::complex<double>.
template <class Scalar>
using eigen_vector = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;

/// Fills v with consecutive values of a private copy of gen, element 0 first;
/// the caller's generator does not advance.  Complex elements get the drawn
/// value as real part and 0 as imaginary part.  O(n).
template <class Scalar, class Generator>
void generate(eigen_vector<Scalar>& v, Generator& gen)
{
    Generator copy(gen);
    for (Eigen::Index i = 0; i < v.size(); ++i)
        v[i] = Scalar(copy());
}

/// Sum over i, ascending from zero, of conj(x_i) y_i: the same arithmetic as
/// the uBLAS form (Eigen's own reductions sum in another order).  O(n).
template <class Scalar>
Scalar inner_product(const eigen_vector<Scalar>& x, const eigen_vector<Scalar>& y)
{
    Scalar sum(0);
    for (Eigen::Index i = 0; i < x.size(); ++i)
        sum += detail::conjugate(x[i]) * y[i];
    return sum;
}

/// out[k] := inner_product(*u[k], y) for k < count, four at a time: each
/// sum ascending as there, so the same bits, with four sums in flight
/// (what the Gram-Schmidt of re-orthogonalised steps spends its time on).
/// O(count n).
template <class Scalar>
void inner_products(const eigen_vector<Scalar>* const* u, std::size_t count,
                    const eigen_vector<Scalar>& y, Scalar* out)
{
    constexpr std::size_t together = 4;
    std::size_t k = 0;
    for (; k + together <= count; k += together) {
        const Scalar* a = u[k]->data();
        const Scalar* b = u[k + 1]->data();
        const Scalar* c = u[k + 2]->data();
        const Scalar* d = u[k + 3]->data();
        Scalar sa(0), sb(0), sc(0), sd(0);
        for (Eigen::Index i = 0; i < y.size(); ++i) {
            sa += detail::conjugate(a[i]) * y[i];
            sb += detail::conjugate(b[i]) * y[i];
            sc += detail::conjugate(c[i]) * y[i];
            sd += detail::conjugate(d[i]) * y[i];
        }
        out[k] = sa;
        out[k + 1] = sb;
        out[k + 2] = sc;
        out[k + 3] = sd;
    }
    for (; k < count; ++k)
        out[k] = inner_product(*u[k], y);
}

/// Square root of the ascending sum from zero of |x_i|^2, |x_i| by std::abs.
/// O(n).
template <class Scalar>
double vector_norm(const eigen_vector<Scalar>& x)
{
    double sum = 0.0;
    for (Eigen::Index i = 0; i < x.size(); ++i) {
        const double magnitude = std::abs(x[i]);
        sum += magnitude * magnitude;
    }
    return std::sqrt(sum);
}

/// x_i := x_i / a for every i, each part divided by the real a: Eigen's own
/// x /= a would divide complex elements by the complex number (a, 0), which
/// rounds differently from the uBLAS form.  O(n).
template <class Scalar>
void divide_by(eigen_vector<Scalar>& x, double a)
{
    for (Eigen::Index i = 0; i < x.size(); ++i)
        x[i] /= a;
}

/// Number of rows of any Eigen matrix: dense, sparse, a self-adjoint view
/// of either, or an expression.  O(1).
template <class Derived>
Eigen::Index matrix_dimension(const Eigen::EigenBase<Derived>& a)
{
    return a.rows();
}

/// y := a x with Eigen's own product for the kind of matrix: O(n^2) for a
/// dense matrix, O(stored entries) for a sparse one.  For a Hermitian matrix
/// with one triangle stored, pass a self-adjoint view of it
/// (m.selfadjointView<Eigen::Lower>()): half the memory of full storage.
/// Column-major sparse storage sums a(i, j) x_j in ascending j.  y may be x.
template <class Derived, class Scalar>
void apply_matrix(const Eigen::EigenBase<Derived>& a, const eigen_vector<Scalar>& x,
                  eigen_vector<Scalar>& y)
{
    if (&x == &y) {
        const eigen_vector<Scalar> copy(x);
        y.noalias() = a.derived() * copy;
    } else {
        y.noalias() = a.derived() * x;
    }
}

/// eigsh() on an Eigen matrix (dense, sparse, a self-adjoint view or an
/// expression) works in dense Eigen vectors of its scalar type.
template <class Matrix>
struct vector_for<Matrix, std::enable_if_t<std::is_base_of_v<Eigen::EigenBase<Matrix>, Matrix>>> {
    using type = eigen_vector<typename Matrix::Scalar>;
};

} // namespace varnel

#include "lanczos.hpp"

#endif
