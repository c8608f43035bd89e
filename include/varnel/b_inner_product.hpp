// The generalized Hermitian eigenproblem A x = lambda B x, B positive
// definite, by shift-invert in the B-inner product <u, w>_B = u^H B w.
//
// The operator (A - sigma B)^-1 B is self-adjoint in that inner product, and
// its eigenvalues theta give lambda = sigma + 1/theta as in
// <varnel/shift_invert.hpp>.  The engine runs on it unchanged when its
// vectors are b_vector: every inner product and norm of the engine is then
// the B-inner product, the Lanczos vectors are B-orthonormal, and the Ritz
// vectors are the eigenvectors x themselves (no map back).  A step costs one
// solve with A - sigma B and one product with B: each vector remembers its
// product with B once the step's norm has formed it, and the next step's
// solve and inner product take it from there.  No factor of B is needed.
// Needs Eigen 3.4; includes <varnel/eigen.hpp> itself.
//
//     varnel::b_shift_invert<double> op(a, b, sigma);  // a, b: lower triangles
//     varnel::b_space<double> space(b);                // the same b; must outlive both
//     varnel::lanczos<decltype(op), decltype(space), varnel::fast_tmatrix<decltype(space)>>
//         engine(op, space);
//     ... as in <varnel/shift_invert.hpp>; each Ritz vector v (a b_vector):
//     varnel::divide_by(v, varnel::vector_norm(v));    // x^H B x = 1
//     const Eigen::VectorXd& x = v.coordinates();
//
// B must be positive definite; nothing here checks it (cholesky_factor of
// <varnel/generalized.hpp> does, at the cost of a factorisation).  A vector
// with x^H B x < 0 gives a NaN norm, which the engine refuses.
#ifndef VARNEL_B_INNER_PRODUCT_HPP
#define VARNEL_B_INNER_PRODUCT_HPP

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "eigen.hpp"
#include "sparse_shift_invert.hpp"

namespace varnel {

/// A vector x of the space with the B-inner product, and B x when it is
/// known.  The product is known only after form_product() and stays known
/// through divide_by (which divides both); every other change of x drops
/// it.  Refers to B (lower triangle stored), which must outlive it.
template <class Scalar>
class b_vector {
public:
    using value_type = Scalar;
    using matrix_type = Eigen::SparseMatrix<Scalar>;
    using plain_type = eigen_vector<Scalar>;

    b_vector() = default;

    /// x of B's dimension (unchecked here; the products check it).  O(1)
    /// beyond the move.
    b_vector(const matrix_type& b, plain_type x) : b(&b), x(std::move(x)) {}

    Eigen::Index size() const { return x.size(); }
    const Scalar& operator[](Eigen::Index i) const { return x[i]; }

    /// The coordinates x.  O(1).
    const plain_type& coordinates() const { return x; }

    /// The coordinates x, to change: drops the product with B.  O(1).
    plain_type& edit()
    {
        drop_product();
        return x;
    }

    /// True when B x is known.  O(1).
    bool product_known() const { return x.size() > 0 && product.size() == x.size(); }

    /// B x: the one known, or formed into scratch.  O(stored entries of B)
    /// when formed.  Throws std::logic_error for a vector without B.
    const plain_type& product_with_b(plain_type& scratch) const
    {
        if (product_known())
            return product;
        multiply_by_b(x, scratch);
        return scratch;
    }

    /// Forms and keeps B x.  O(stored entries of B); throws as
    /// product_with_b.
    void form_product() { multiply_by_b(x, product); }

    /// Frees B x.  O(1).
    void drop_product()
    {
        product.resize(0);
    }

    /// x_i := x_i / a, and (B x)_i := (B x)_i / a when known: true
    /// divisions.  O(n).
    void divide(double a)
    {
        divide_by(x, a);
        if (product.size() > 0)
            divide_by(product, a);
    }

    /// The matrix B.  O(1); throws std::logic_error for a vector without B.
    const matrix_type& metric() const
    {
        if (b == nullptr)
            throw std::logic_error("b_vector: this vector belongs to no space (no B)");
        return *b;
    }

private:
    void multiply_by_b(const plain_type& in, plain_type& out) const
    {
        const matrix_type& m = metric();
        if (m.rows() != in.size())
            throw std::invalid_argument("b_vector: B is " + std::to_string(m.rows()) + " x "
                                        + std::to_string(m.cols()) + " but the vector has "
                                        + std::to_string(in.size()) + " entries");
        out.noalias() = m.template selfadjointView<Eigen::Lower>() * in;
    }

    const matrix_type* b = nullptr;
    plain_type x;
    plain_type product; // B x, or empty
};

/// The vectors of B's dimension with the B-inner product.  Refers to B
/// (lower triangle stored, Hermitian positive definite), which must outlive
/// the space and its vectors.
template <class Scalar>
class b_space {
public:
    using vector_type = b_vector<Scalar>;
    using matrix_type = typename vector_type::matrix_type;
    using size_type = Eigen::Index;

    /// Throws std::invalid_argument for a B that is not square.  O(1).
    explicit b_space(const matrix_type& b) : b(&b)
    {
        if (b.rows() != b.cols())
            throw std::invalid_argument("b_space: B is " + std::to_string(b.rows()) + " x "
                                        + std::to_string(b.cols()) + ", not square");
    }

    size_type size() const { return b->rows(); }
    const matrix_type& metric() const { return *b; }

private:
    const matrix_type* b;
};

/// Dimension of the space.  O(1).
template <class Scalar>
Eigen::Index space_dimension(const b_space<Scalar>& space)
{
    return space.size();
}

/// The zero vector of the space.  O(n).
template <class Scalar>
b_vector<Scalar> make_vector(const b_space<Scalar>& space)
{
    return b_vector<Scalar>(space.metric(), eigen_vector<Scalar>::Zero(space.size()));
}

/// Fills x as generate() fills a plain vector (the caller's generator does
/// not advance).  O(n).
template <class Scalar, class Generator>
void generate(b_vector<Scalar>& v, Generator& gen)
{
    generate(v.edit(), gen);
}

/// <u, w>_B = u^H B w: the ascending sum of conj((B u)_i) w_i when B u is
/// known, else of conj(u_i) (B w)_i (B w formed when neither is known).
/// O(n), plus one product with B when neither product is known.
template <class Scalar>
Scalar inner_product(const b_vector<Scalar>& u, const b_vector<Scalar>& w)
{
    if (!u.product_known() && w.product_known()) {
        eigen_vector<Scalar> unused;
        return inner_product(u.coordinates(), w.product_with_b(unused));
    }
    eigen_vector<Scalar> scratch;
    return inner_product(u.product_with_b(scratch), w.coordinates());
}

namespace detail {
/// The square root of the real part of the ascending sum of
/// conj(x_i) (B x)_i: a NaN when it is negative (B not positive definite).
/// O(n).
template <class Scalar>
double b_norm(const eigen_vector<Scalar>& x, const eigen_vector<Scalar>& bx)
{
    return std::sqrt(real_part(inner_product(x, bx)));
}
} // namespace detail

/// out[k] := <u[k], w>_B for k < count as ascending sums of conj(u_i)
/// (B w)_i, B w formed once (and kept), four sums at a time (eigen.hpp's
/// inner_products): what inner_product gives when B u is not known, as for
/// the kept Lanczos vectors (for a u whose B u is known the same value in
/// another rounding).  O(count n), plus one product with B when B w is not
/// known.
template <class Scalar>
void inner_products(const b_vector<Scalar>* const* u, std::size_t count, b_vector<Scalar>& w,
                    Scalar* out)
{
    if (!w.product_known())
        w.form_product();
    eigen_vector<Scalar> unused;
    const eigen_vector<Scalar>& bw = w.product_with_b(unused);
    std::vector<const eigen_vector<Scalar>*> coordinates;
    for (std::size_t k = 0; k < count; ++k)
        coordinates.push_back(&u[k]->coordinates());
    inner_products(coordinates.data(), count, bw, out);
}

/// The B-norm sqrt(x^H B x), from the known B x or one formed.  O(n), plus
/// one product with B when B x is not known.
template <class Scalar>
double vector_norm(const b_vector<Scalar>& v)
{
    eigen_vector<Scalar> scratch;
    return detail::b_norm(v.coordinates(), v.product_with_b(scratch));
}

/// w := w - alpha v - beta u, then B w is formed and kept and the B-norm of
/// w returned: the one product with B of a Lanczos step.  B u is dropped:
/// u is the step's oldest vector, whose product the recurrence needs no
/// more, so the vectors the engine keeps (keep_lanczos_vectors) hold x
/// alone, the size its memory budget counts.  O(n) plus one product with B.
template <class Scalar>
double subtract_both_and_norm(b_vector<Scalar>& w, double alpha, const b_vector<Scalar>& v,
                              double beta, b_vector<Scalar>& u)
{
    eigen_vector<Scalar>& x = w.edit();
    subtract_scaled(x, alpha, v.coordinates());
    subtract_scaled(x, beta, u.coordinates());
    u.drop_product();
    w.form_product();
    eigen_vector<Scalar> unused;
    return detail::b_norm(x, std::as_const(w).product_with_b(unused));
}

/// y := y - a x (the product of y with B dropped).  O(n).
template <class Scalar, class Real>
void subtract_scaled(b_vector<Scalar>& y, Real a, const b_vector<Scalar>& x)
{
    subtract_scaled(y.edit(), a, x.coordinates());
}

/// y := a x + y (the product of y with B dropped).  O(n).
template <class Scalar, class Real>
void add_scaled(b_vector<Scalar>& y, Real a, const b_vector<Scalar>& x)
{
    add_scaled(y.edit(), a, x.coordinates());
}

/// x_i := x_i / a, a true division, and the same for B x when known.  O(n).
template <class Scalar>
void divide_by(b_vector<Scalar>& v, double a)
{
    v.divide(a);
}

/// a v, without its product with B.  O(n).
template <class Scalar>
b_vector<Scalar> operator*(double a, const b_vector<Scalar>& v)
{
    return b_vector<Scalar>(v.metric(), a * v.coordinates());
}

/// The operator (A - sigma B)^-1 B of A x = lambda B x, self-adjoint in the
/// B-inner product, on b_vector: its eigenvalues theta give lambda = sigma
/// + 1/theta (nearest_eigenvalues), its eigenvectors are those of the
/// problem.  Holds the factorisation of A - sigma B (sparse_shift_invert,
/// whose inertia counts the eigenvalues below sigma); refers to B, which
/// must outlive it and be the B of the vectors it is applied to.
template <class Scalar>
class b_shift_invert {
public:
    using matrix_type = Eigen::SparseMatrix<Scalar>;
    using vector_type = b_vector<Scalar>;

    /// Factorises A - sigma B (lower triangles read).  Costs and throws as
    /// sparse_shift_invert.
    b_shift_invert(const matrix_type& a, const matrix_type& b, double sigma)
        : b(b), inverse(a, sigma, &b)
    {
    }

    Eigen::Index size() const { return b.rows(); }
    double shift() const { return inverse.shift(); }

    /// The factorisation of A - sigma B, for its inertia: count_below() is
    /// the number of eigenvalues of A x = lambda B x below sigma.
    const sparse_shift_invert<Scalar>& factorisation() const { return inverse; }

    /// The largest relative residual |(A - sigma B) y - B x| / |B x| of the
    /// solves so far (see sparse_shift_invert::largest_residual).  In the
    /// B-inner product the operator's error needs |r|_B^-1 / |x|_B, which
    /// this equals up to the square root of the condition number of B: the
    /// bounds that use it assume B well conditioned, as the mass matrices of
    /// finite elements are (exact for B = I).  O(1).
    double largest_residual() const { return inverse.largest_residual(); }

    /// y := (A - sigma B)^-1 B x; y may be x.  One solve, and one product
    /// with B when x does not know B x.  Throws std::invalid_argument when
    /// x is not of the operator's dimension.
    void multiply(const vector_type& x, vector_type& y) const
    {
        if (x.size() != size())
            throw std::invalid_argument("b_shift_invert: the operator is " + std::to_string(size())
                                        + " x " + std::to_string(size()) + " but the vector has "
                                        + std::to_string(x.size()) + " entries");
        // B x copied first: y may be x, and editing y drops its B x.
        eigen_vector<Scalar> rhs;
        if (x.product_known())
            rhs = x.product_with_b(rhs);
        else
            x.product_with_b(rhs);
        inverse.solve(rhs, y.edit());
    }

private:
    const matrix_type& b;
    sparse_shift_invert<Scalar> inverse;
};

/// The dimension of the operator.  O(1).
template <class Scalar>
Eigen::Index matrix_dimension(const b_shift_invert<Scalar>& op)
{
    return op.size();
}

/// The steps worth re-orthogonalising on op: those of its factorisation
/// of A - sigma B (sparse_shift_invert::reorthogonalisation_steps).  O(1).
template <class Scalar>
std::uint32_t reorthogonalisation_steps(const b_shift_invert<Scalar>& op)
{
    return op.factorisation().reorthogonalisation_steps();
}

/// y := (A - sigma B)^-1 B x.  y may be x.
template <class Scalar>
void apply_matrix(const b_shift_invert<Scalar>& op, const b_vector<Scalar>& x,
                  b_vector<Scalar>& y)
{
    op.multiply(x, y);
}

} // namespace varnel

#endif
