// A matrix given only as a function that multiplies a vector.
#ifndef VARNEL_CALLABLE_MATRIX_HPP
#define VARNEL_CALLABLE_MATRIX_HPP

#include <cstddef>
#include <utility>

namespace varnel {

/// A Hermitian matrix of dimension n known only through a callable
/// f(const V& x, V& y) that writes y := A x.  The engine sees it like any
/// matrix; y arrives already of dimension n, and f never sees y and x as the
/// same object.  The callable is held by value (wrap a reference with
/// std::ref to share one).
template <class Function>
class callable_matrix {
public:
    callable_matrix(std::size_t dimension, Function function)
        : function(std::move(function)), dimension(dimension)
    {
    }

    std::size_t size() const { return dimension; }

    /// y := A x through the callable, with a copy of x when y is x.
    /// Costs what the callable costs, plus O(n) when y is x.
    template <class Vector>
    void multiply(const Vector& x, Vector& y) const
    {
        if (&x == &y) {
            const Vector copy(x);
            function(copy, y);
        } else {
            function(x, y);
        }
    }

protected:
    Function function;
    std::size_t dimension;
};

/// The dimension n the matrix was made with.  O(1).
template <class Function>
std::size_t matrix_dimension(const callable_matrix<Function>& a)
{
    return a.size();
}

/// y := a x.  y may be x itself.
template <class Function, class Vector>
void apply_matrix(const callable_matrix<Function>& a, const Vector& x, Vector& y)
{
    a.multiply(x, y);
}

} // namespace varnel

#endif
