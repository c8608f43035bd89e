// The generalized Hermitian eigenproblem A x = lambda B x, B positive
// definite, for Eigen sparse matrices, through a sparse Cholesky factor of B.
//
// With P B P^T = L L^H (P the fill-reducing permutation), the problem is the
// standard one C y = lambda y for the Hermitian C = L^-1 P A P^T L^-H, and
// x = P^T L^-H y.  The engine runs on C (generalized_operator: two
// triangular solves and one product with A per step) or, for the
// eigenvalues nearest sigma, on (C - sigma I)^-1 = L^H P (A - sigma B)^-1
// P^T L (generalized_shift_invert: one solve with A - sigma B and two
// triangular products).  Orthonormal Ritz vectors y give B-orthonormal x:
// x^H B x = y^H y.  Needs Eigen 3.4; includes <varnel/eigen.hpp> itself.
//
//     varnel::cholesky_factor<double> b_factor(b);          // throws unless B > 0
//     varnel::generalized_operator<double> c(a, b_factor);  // A and b_factor must outlive c
//     varnel::lanczos<decltype(c), Space, varnel::fast_tmatrix<Space>> engine(c, Space(n));
//     ... eigenvalues as for any matrix; for each Ritz vector y (unit norm):
//     Eigen::VectorXd x = b_factor.eigenvector(y);           // x^H B x = 1
#ifndef VARNEL_GENERALIZED_HPP
#define VARNEL_GENERALIZED_HPP

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "eigen.hpp"

#include <Eigen/SparseCholesky>

#include "sparse_shift_invert.hpp"

namespace varnel {

/// The sparse Cholesky factorisation P B P^T = L L^H of a Hermitian
/// positive definite B (lower triangle read), by Eigen's SimplicialLLT with
/// its AMD ordering, and the maps between the generalized and the standard
/// problem.
template <class Scalar>
class cholesky_factor {
public:
    using matrix_type = Eigen::SparseMatrix<Scalar>;
    using vector_type = eigen_vector<Scalar>;

    /// One sparse Cholesky factorisation (time and memory as its fill).
    /// Throws std::invalid_argument for a non-square B and
    /// std::domain_error when B is not positive definite (a pivot <= 0).
    explicit cholesky_factor(const matrix_type& b) : dimension(b.rows())
    {
        if (b.rows() != b.cols())
            throw std::invalid_argument("B is " + std::to_string(b.rows()) + " x "
                                        + std::to_string(b.cols()) + ", not square");
        const matrix_type lower_b = b.template triangularView<Eigen::Lower>();
        llt.compute(lower_b);
        if (llt.info() != Eigen::Success)
            throw std::domain_error("B is not positive definite (its Cholesky factorisation "
                                    "met a pivot that is not positive)");
        factor = llt.matrixL();
    }

    Eigen::Index size() const { return dimension; }

    /// y := L^-1 P v.  O(stored entries of L).
    vector_type lower_solve(const vector_type& v) const
    {
        vector_type w = llt.permutationP() * v;
        llt.matrixL().solveInPlace(w);
        return w;
    }

    /// x := P^T L^-H y: the eigenvector of A x = lambda B x for the
    /// eigenvector y of the standard problem; B-norm of x = norm of y.
    /// O(stored entries of L).
    vector_type eigenvector(const vector_type& y) const
    {
        vector_type w = y;
        llt.matrixU().solveInPlace(w);
        return llt.permutationPinv() * w;
    }

    /// y := L^H P x, the inverse of eigenvector().  O(stored entries of L).
    vector_type upper_product(const vector_type& x) const
    {
        const vector_type w = llt.permutationP() * x;
        return factor.adjoint() * w;
    }

    /// y := P^T L v.  O(stored entries of L).
    vector_type lower_product(const vector_type& v) const
    {
        const vector_type w = factor * v;
        return llt.permutationPinv() * w;
    }

    using permutation_type = Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int>;

    /// The fill-reducing permutation P.  O(1).
    const permutation_type& permutation() const { return llt.permutationP(); }

    /// The factor L itself.  O(1).
    const matrix_type& lower_factor() const { return factor; }

private:
    Eigen::Index dimension;
    Eigen::SimplicialLLT<matrix_type, Eigen::Lower> llt;
    matrix_type factor; // L itself, for the products
};

/// The standard operator C = L^-1 P A P^T L^-H of A x = lambda B x, A
/// sparse Hermitian (lower triangle read).  Refers to A and the factor of B,
/// which must outlive it.
template <class Scalar>
class generalized_operator {
public:
    using matrix_type = Eigen::SparseMatrix<Scalar>;
    using vector_type = eigen_vector<Scalar>;

    /// Throws std::invalid_argument when A is not square or its size is not
    /// that of B.  O(1).
    generalized_operator(const matrix_type& a, const cholesky_factor<Scalar>& b)
        : a(a), b(b)
    {
        if (a.rows() != a.cols() || a.rows() != b.size())
            throw std::invalid_argument("A is " + std::to_string(a.rows()) + " x "
                                        + std::to_string(a.cols()) + " but B is "
                                        + std::to_string(b.size()) + " x "
                                        + std::to_string(b.size()));
    }

    Eigen::Index size() const { return a.rows(); }

    /// y := C x; y may be x.  Two triangular solves and one product with A.
    void multiply(const vector_type& x, vector_type& y) const
    {
        const vector_type w = b.eigenvector(x);
        const vector_type v = a.template selfadjointView<Eigen::Lower>() * w;
        y = b.lower_solve(v);
    }

private:
    const matrix_type& a;
    const cholesky_factor<Scalar>& b;
};

/// The operator (C - sigma I)^-1 = L^H P (A - sigma B)^-1 P^T L of the
/// generalized problem: its eigenvalues theta give lambda = sigma + 1/theta
/// (nearest_eigenvalues), its eigenvectors y the x of
/// cholesky_factor::eigenvector.  Refers to the factor of B, which must
/// outlive it; holds the factorisation of A - sigma B.
template <class Scalar>
class generalized_shift_invert {
public:
    using matrix_type = Eigen::SparseMatrix<Scalar>;
    using vector_type = eigen_vector<Scalar>;

    /// Factorises A - sigma B (see sparse_shift_invert).  B is given both
    /// as the matrix, for A - sigma B, and as its factor.  Throws as
    /// sparse_shift_invert, and std::invalid_argument when the factor has
    /// another size.
    generalized_shift_invert(const matrix_type& a, const matrix_type& b_matrix,
                             const cholesky_factor<Scalar>& b, double sigma)
        : b(b), inverse(a, sigma, &b_matrix)
    {
        if (b.size() != a.rows())
            throw std::invalid_argument("A is " + std::to_string(a.rows()) + " x "
                                        + std::to_string(a.cols()) + " but the factor of B is "
                                        + std::to_string(b.size()) + " x "
                                        + std::to_string(b.size()));
        if (inverse.has_inertia()) {
            between = inverse.permutation() * b.permutation().inverse();
            between_back = between.inverse();
        }
    }

    Eigen::Index size() const { return b.size(); }
    double shift() const { return inverse.shift(); }

    /// The factorisation of A - sigma B, for its inertia: count_below() is
    /// the number of eigenvalues of A x = lambda B x below sigma.
    const sparse_shift_invert<Scalar>& factorisation() const { return inverse; }

    /// The largest relative residual |(A - sigma B) z - w| / |w| of the
    /// solves so far, w = P^T L x the right-hand side formed from x (see
    /// sparse_shift_invert::largest_residual).  What the operator's error
    /// needs is |L^-1 P r| / |x|, which this equals up to the condition
    /// number of L, the square root of that of B: the bounds that use it
    /// assume B well conditioned, as the mass matrices of finite elements
    /// are.  O(1).
    double largest_residual() const { return inverse.largest_residual(); }

    /// y := (C - sigma I)^-1 x; y may be x.  One solve with A - sigma B and
    /// two triangular products.  With LDL^T factors the permutation of B's
    /// factor and that of A - sigma B are applied as one each way, and the
    /// work vectors are the operator's own: the same arithmetic, but two
    /// permutations and every allocation fewer per call (so one operator
    /// serves one caller at a time).
    void multiply(const vector_type& x, vector_type& y) const
    {
        if (!inverse.has_inertia()) {
            vector_type v = b.lower_product(x);
            inverse.solve(v, v);
            y = b.upper_product(v);
            return;
        }
        work.noalias() = b.lower_factor() * x;
        ordered.noalias() = between * work;
        inverse.solve_permuted(ordered);
        work.noalias() = between_back * ordered;
        y.noalias() = b.lower_factor().adjoint() * work;
    }

private:
    using permutation_type = typename sparse_shift_invert<Scalar>::permutation_type;

    const cholesky_factor<Scalar>& b;
    sparse_shift_invert<Scalar> inverse;
    // From the order of B's factor to that of A - sigma B's, and back.
    permutation_type between;
    permutation_type between_back;
    mutable vector_type work;
    mutable vector_type ordered;
};

/// The dimension of a generalized operator.  O(1).
template <class Scalar>
Eigen::Index matrix_dimension(const generalized_operator<Scalar>& c)
{
    return c.size();
}
template <class Scalar>
Eigen::Index matrix_dimension(const generalized_shift_invert<Scalar>& c)
{
    return c.size();
}

/// None for the standard operator: its runs go after extreme eigenvalues,
/// often for thousands of steps, where Gram-Schmidt would cost O(k^2 n).
/// O(1).
template <class Scalar>
std::uint32_t reorthogonalisation_steps(const generalized_operator<Scalar>&)
{
    return 0;
}

/// The steps worth re-orthogonalising on op: those of its factorisation
/// of A - sigma B (sparse_shift_invert::reorthogonalisation_steps).  O(1).
template <class Scalar>
std::uint32_t reorthogonalisation_steps(const generalized_shift_invert<Scalar>& op)
{
    return op.factorisation().reorthogonalisation_steps();
}

/// y := C x, or (C - sigma I)^-1 x; y may be x.
template <class Scalar>
void apply_matrix(const generalized_operator<Scalar>& c, const eigen_vector<Scalar>& x,
                  eigen_vector<Scalar>& y)
{
    c.multiply(x, y);
}
template <class Scalar>
void apply_matrix(const generalized_shift_invert<Scalar>& c, const eigen_vector<Scalar>& x,
                  eigen_vector<Scalar>& y)
{
    c.multiply(x, y);
}

} // namespace varnel

#endif
