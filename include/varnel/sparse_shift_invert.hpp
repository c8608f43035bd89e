// Shift-invert and inertia counts for Eigen sparse Hermitian matrices.
//
// sparse_shift_invert factorises A - sigma B (B the identity unless given)
// once and is the operator (A - sigma B)^-1 for the engine; count_below and
// count_between give, by Sylvester's law of inertia, the exact number of
// eigenvalues below a shift or in an interval from one LDL^T factorisation.
// Needs Eigen 3.4; includes <varnel/eigen.hpp> (and so <varnel/lanczos.hpp>)
// itself.
//
//     Eigen::SparseMatrix<double> a = ...;                 // its lower triangle is read
//     varnel::sparse_shift_invert<double> op(a, sigma);    // the factorisation
//     varnel::lanczos<decltype(op), Space, varnel::fast_tmatrix<Space>> engine(op, Space(n));
//     ... then as in <varnel/shift_invert.hpp>
//     std::size_t below = op.count_below();                // eigenvalues < sigma
//
// The factorisation: Eigen's SimplicialLDLT (fill-reducing AMD ordering,
// symmetric pivoting only), which gives the inertia; when it meets a zero
// pivot or its solve is not backward stable (checked on one solve), Eigen's
// SparseLU with partial pivoting, which serves indefinite matrices of every
// kind but gives no inertia.  The check solve also estimates the condition
// of A - sigma B; a shift within rounding of an eigenvalue (condition above
// 1e11) is refused as singular.
#ifndef VARNEL_SPARSE_SHIFT_INVERT_HPP
#define VARNEL_SPARSE_SHIFT_INVERT_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "eigen.hpp"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseLU>
#include <boost/random/lagged_fibonacci.hpp>

#include "shift_invert.hpp"
#include "start_vector.hpp"

namespace varnel {

namespace detail {
/// The lower triangle of a - sigma b (b the identity when null), compressed.
/// O(stored entries).
template <class Scalar>
Eigen::SparseMatrix<Scalar> shifted_lower(const Eigen::SparseMatrix<Scalar>& a, double sigma,
                                          const Eigen::SparseMatrix<Scalar>* b)
{
    if (a.rows() != a.cols())
        throw std::invalid_argument("shift-invert: the matrix is " + std::to_string(a.rows())
                                    + " x " + std::to_string(a.cols()) + ", not square");
    if (b && (b->rows() != a.rows() || b->cols() != a.cols()))
        throw std::invalid_argument("shift-invert: A is " + std::to_string(a.rows()) + " x "
                                    + std::to_string(a.cols()) + " but B is "
                                    + std::to_string(b->rows()) + " x "
                                    + std::to_string(b->cols()));
    Eigen::SparseMatrix<Scalar> m = a.template triangularView<Eigen::Lower>();
    if (b) {
        const Eigen::SparseMatrix<Scalar> lower_b = b->template triangularView<Eigen::Lower>();
        m -= Scalar(sigma) * lower_b;
    } else {
        Eigen::SparseMatrix<Scalar> identity(a.rows(), a.cols());
        identity.setIdentity();
        m -= Scalar(sigma) * identity;
    }
    m.makeCompressed();
    return m;
}

/// x in as few significant digits as read back the same double.  O(1).
inline std::string shortest_text(double x)
{
    std::ostringstream out;
    for (int digits = 1; digits <= 17; ++digits) {
        out.str("");
        out.precision(digits);
        out << x;
        if (std::strtod(out.str().c_str(), nullptr) == x)
            break;
    }
    return out.str();
}

inline double real_of(double x) { return x; }
inline double real_of(const std::complex<double>& x) { return x.real(); }
} // namespace detail

/// The operator (A - sigma B)^-1, B the identity unless given, for a sparse
/// Hermitian A (and B) of which the lower triangle is read.  Holds the
/// factors, not A or B.
template <class Scalar>
class sparse_shift_invert {
public:
    using matrix_type = Eigen::SparseMatrix<Scalar>;
    using vector_type = eigen_vector<Scalar>;

    /// A solve with a normwise backward error above this falls back to LU.
    static constexpr double backward_error_limit = 1e-11;
    /// Solves take one step of iterative refinement when the check solve's
    /// residual exceeds this many roundings, epsilon times the largest row
    /// sum of |M| times the solution: LDL^T without pivoting of an
    /// indefinite A - sigma B can be that far from backward stable, and
    /// the solves' backward error bounds every eigenvalue a run finds.
    static constexpr double refinement_roundings = 16;
    /// A - sigma B counts as singular when the check solve shows a condition
    /// number above this (sigma within about 1e-11 ||A|| of an eigenvalue):
    /// the inverse would then dwarf every other eigenvalue of the operator,
    /// and each solve's own error moves the others by far more than their
    /// bounds say (a shift 4e-13 ||A|| from an eigenvalue, a condition of
    /// 2.2e12 by the check, gave a value 2.7e-9 from every eigenvalue with a
    /// bound of 1e-15).
    static constexpr double condition_limit = 1e11;

    /// Factorises A - sigma B: LDL^T, else LU (see the file comment).
    /// Cost: one sparse factorisation (its fill decides time and memory;
    /// O(n^1.5) and O(n log n) fill for 2-D grids, more in 3-D), one check
    /// solve and one product; LU doubles both when LDL^T falls through.
    /// Throws std::invalid_argument for a non-square A or a B of another
    /// size, std::runtime_error when A - sigma B is singular to working
    /// precision (sigma an eigenvalue) or its factors are not finite.
    sparse_shift_invert(const matrix_type& a, double sigma, const matrix_type* b = nullptr)
        : sigma(sigma), lower(detail::shifted_lower(a, sigma, b))
    {
        ldlt = std::make_unique<ldlt_type>(lower);
        if (ldlt->info() == Eigen::Success && check_solve())
            return;
        ldlt.reset();
        const matrix_type full = lower.template selfadjointView<Eigen::Lower>();
        lu = std::make_unique<lu_type>(full);
        if (lu->info() != Eigen::Success || !check_solve())
            throw std::runtime_error(
                "shift-invert: A - sigma" + std::string(b ? " B" : " I") + " is singular to "
                "working precision for sigma = " + detail::shortest_text(sigma)
                + ": sigma is an eigenvalue (or next to one); choose a shift beside it");
    }

    Eigen::Index size() const { return lower.rows(); }
    double shift() const { return sigma; }

    /// True when the factorisation is LDL^T, so that count_below() is known.
    bool has_inertia() const { return ldlt != nullptr; }

    /// Normwise backward error of the check solve: ||M x - r|| / (||M||_F
    /// ||x|| + ||r||) for M = A - sigma B and a random r.
    double backward_error() const { return checked_error; }

    /// The lower bound ||M||_F ||x|| / ||r|| on the condition number of M
    /// from the check solve.
    double condition_estimate() const { return checked_condition; }

    /// The largest relative residual (|M y - x| + rounding) / |x| of the
    /// solves y = M^-1 x so far (not the check solve), M = A - sigma B:
    /// what shift_invert_iteration::watch reads for the error of the
    /// operator as applied (operator_error).  Each solve measures its own
    /// with one product with M (cheap beside the solve: M has far fewer
    /// entries than its factors); the rounding of that product, epsilon
    /// (max row sum of |M| |y| + |x|), is added, as the measured residual
    /// can miss about that much.  For the generalized operators x is the
    /// right-hand side they form (B x, or P^T L x); see there.  O(1).
    double largest_residual() const { return residual_seen; }

    /// The largest (|M y - x| + rounding) / |y| of the solves so far: the
    /// norm of the smallest E for which each solve was exact for M + E
    /// (the normwise backward error times ||M||).  Without B it bounds, to
    /// first order, how far the solves move each lambda (see
    /// operator_error), and shift_invert_iteration adds it to the bounds;
    /// with B, lambda moves by up to ||E|| / lambda_min(B), which is not
    /// known here: the generalized operators give largest_residual() only.
    /// O(1).
    double largest_backward_error() const { return backward_seen; }

    /// The number of eigenvalues below sigma: the negative pivots of the
    /// LDL^T factors (Sylvester's law of inertia; for B positive definite
    /// those of A x = lambda B x).  Exact for the matrix the factors belong
    /// to, A - sigma B + E with E as small as backward_error() shows; an
    /// eigenvalue within ||E|| of sigma may be counted on either side.
    /// O(n).  Throws std::logic_error when the factorisation is LU.
    std::size_t count_below() const
    {
        if (!ldlt)
            throw std::logic_error(
                "count_below: A - sigma B needed a pivoted LU factorisation, which gives no "
                "inertia; choose a shift beside this one");
        std::size_t negative = 0;
        const auto d = ldlt->vectorD();
        for (Eigen::Index i = 0; i < d.size(); ++i)
            negative += detail::real_of(d[i]) < 0.0;
        return negative;
    }

    /// y := (A - sigma B)^-1 x; y may be x.  O(stored entries of the
    /// factors).  With LDL^T factors, unrefined, the same arithmetic as Eigen's solve,
    /// but both permutations out of place (Eigen applies the second in
    /// place, following its cycles, which costs about a tenth of the solve).
    /// Also measures the solve's residual (largest_residual()): one
    /// product with A - sigma B more; with refinement (refined()), one
    /// solve and one product more again.
    void solve(const vector_type& x, vector_type& y) const
    {
        if (!ldlt) {
            vector_type solution = lu->solve(x);
            const matrix_type& m = full_matrix();
            vector_type product = m * solution;
            if (refine) {
                solution += lu->solve(vector_type(x - product));
                product = m * solution;
            }
            record_residual(product, x, solution);
            y.swap(solution);
            return;
        }
        const auto& order = ldlt->permutationP().indices();
        vector_type permuted(x.size());
        if (order.size() == 0)
            permuted = x;
        else
            for (Eigen::Index i = 0; i < x.size(); ++i)
                permuted[order[i]] = x[i];
        solve_permuted(permuted);
        y.resize(x.size());
        if (order.size() == 0)
            y = permuted;
        else
            for (Eigen::Index i = 0; i < x.size(); ++i)
                y[i] = permuted[order[i]];
    }

    using permutation_type = Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int>;

    /// The fill-reducing permutation P of the LDL^T factors,
    /// P (A - sigma B) P^T = L D L^H.  O(1).  Throws std::logic_error when
    /// the factorisation is LU.
    const permutation_type& permutation() const
    {
        if (!ldlt)
            throw std::logic_error("permutation: A - sigma B has LU factors, not LDL^T");
        return ldlt->permutationP();
    }

    /// v := (P (A - sigma B) P^T)^-1 v = L^-H D^-1 L^-1 v in place: solve()
    /// without its two permutations, for an operator that composes them
    /// with its own; the same arithmetic as solve() otherwise.  O(stored
    /// entries of L).  Throws std::logic_error when the factorisation is LU.
    /// Measures the residual as solve() does, in the permuted order (the
    /// permuted M is formed at the first call: as many entries as M).
    void solve_permuted(vector_type& v) const
    {
        if (!ldlt)
            throw std::logic_error("solve_permuted: A - sigma B has LU factors, not LDL^T");
        const vector_type rhs = v;
        apply_ldlt(v);
        const matrix_type& m = full_matrix();
        vector_type product = m * v;
        if (refine) {
            vector_type correction = rhs - product;
            apply_ldlt(correction);
            v += correction;
            product = m * v;
        }
        record_residual(product, rhs, v);
    }

    /// True when the solves are refined (see refinement_roundings).  O(1).
    bool refined() const { return refine; }

    /// The entries the factors store (L for LDL^T, L and U for LU): what a
    /// solve's two triangular sweeps read, each once (twice when refined).
    /// O(1).
    std::size_t factor_entries() const
    {
        if (ldlt)
            return static_cast<std::size_t>(ldlt->matrixL().nestedExpression().nonZeros());
        return static_cast<std::size_t>(lu->nnzL() + lu->nnzU());
    }

    /// The steps of a run on this operator worth re-orthogonalising
    /// (lanczos::reorthogonalise): those at which the Gram-Schmidt pass of
    /// step j, 2 j n entries of vectors read, costs no more than about
    /// reorthogonalisation_share solves (two sweeps over the factors, four
    /// when refined): 2 j n <= share * 2 * factor_entries(), measured at
    /// about a solve's time for 1.7 factor entries a row on the benchmark's
    /// finite-element pair.  O(1).
    std::uint32_t reorthogonalisation_steps() const
    {
        // Near an eigenvalue the Gram-Schmidt components the step drops are
        // eps theta_max, which the Lanczos bounds of the small theta do not
        // cover (a shift with condition 1e8 gave values 1e-10 beyond their
        // bounds): plain steps there.
        if (!(checked_condition <= reorthogonalisation_condition_limit))
            return 0;
        const double rows = static_cast<double>(lower.rows());
        const double sweeps = refine ? 2.0 : 1.0;
        const double steps
            = reorthogonalisation_share * sweeps * static_cast<double>(factor_entries()) / rows;
        return static_cast<std::uint32_t>(
            std::min(steps, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
    }

    /// See reorthogonalisation_steps: Gram-Schmidt up to about twice the
    /// cost of a solve per step, so at most about as much as the solves in
    /// all.
    static constexpr double reorthogonalisation_share = 2.0;
    /// No step is worth re-orthogonalising when the check solve shows a
    /// condition above this (see reorthogonalisation_steps); a condition of
    /// 7e4 showed errors at rounding.
    static constexpr double reorthogonalisation_condition_limit = 1e6;

private:
    using ldlt_type = Eigen::SimplicialLDLT<matrix_type, Eigen::Lower>;
    using lu_type = Eigen::SparseLU<matrix_type>;

    /// v := (L D L^H)^-1 v in place.  O(stored entries of L).
    void apply_ldlt(vector_type& v) const
    {
        ldlt->matrixL().solveInPlace(v);
        v = ldlt->vectorD().asDiagonal().inverse() * v;
        ldlt->matrixU().solveInPlace(v);
    }

    /// M in full, in the order of the factors (P M P^T for LDL^T), formed at
    /// the first call: as many entries as M.
    const matrix_type& full_matrix() const
    {
        if (permuted_full.size() == 0) {
            if (ldlt && ldlt->permutationP().size() != 0)
                permuted_full
                    = lower.template selfadjointView<Eigen::Lower>().twistedBy(ldlt->permutationP());
            else
                permuted_full = lower.template selfadjointView<Eigen::Lower>();
        }
        return permuted_full;
    }

    /// One solve with a random right-hand side r: true when its backward
    /// error and the condition it shows are within the limits.  Sets
    /// whether later solves are refined.
    bool check_solve()
    {
        refine = false;
        permuted_full = matrix_type();
        vector_type r(lower.rows());
        centred_generator<boost::lagged_fibonacci607> gen;
        generate(r, gen);
        vector_type x;
        solve(r, x);
        const vector_type residual = lower.template selfadjointView<Eigen::Lower>() * x - r;
        const double norm = std::sqrt(2.0) * lower.norm(); // >= ||M||_F
        checked_error = vector_norm(residual) / (norm * vector_norm(x) + vector_norm(r));
        checked_condition = norm * vector_norm(x) / vector_norm(r);
        refine = vector_norm(residual) > refinement_roundings
                                             * std::numeric_limits<double>::epsilon() * row_sum
                                             * vector_norm(x);
        // The residuals are those of the caller's solves.
        residual_seen = 0.0;
        backward_seen = 0.0;
        return checked_error <= backward_error_limit && checked_condition <= condition_limit;
    }

    /// Records (|product - rhs| + epsilon (row_sum |solution| + |rhs|)),
    /// product = M solution, over |rhs| in largest_residual() and over
    /// |solution| in largest_backward_error().  O(n).
    void record_residual(const vector_type& product, const vector_type& rhs,
                         const vector_type& solution) const
    {
        const double rhs_norm = vector_norm(rhs);
        if (!(rhs_norm > 0.0))
            return;
        const double rounding = std::numeric_limits<double>::epsilon()
                                * (row_sum * vector_norm(solution) + rhs_norm);
        const double measured = vector_norm(vector_type(product - rhs)) + rounding;
        const double residual = measured / rhs_norm;
        if (!(residual <= residual_seen)) // a NaN is kept: it fails every tolerance
            residual_seen = residual;
        const double backward = measured / vector_norm(solution);
        if (!(backward <= backward_seen))
            backward_seen = backward;
    }

    /// The largest row sum of |M| (M Hermitian, its lower triangle stored).
    /// O(stored entries).
    static double largest_row_sum(const matrix_type& lower)
    {
        std::vector<double> sums(static_cast<std::size_t>(lower.rows()), 0.0);
        for (Eigen::Index j = 0; j < lower.outerSize(); ++j)
            for (typename matrix_type::InnerIterator it(lower, j); it; ++it) {
                const double size = std::abs(it.value());
                sums[static_cast<std::size_t>(it.row())] += size;
                if (it.row() != it.col())
                    sums[static_cast<std::size_t>(it.col())] += size;
            }
        return sums.empty() ? 0.0 : *std::max_element(sums.begin(), sums.end());
    }

    double sigma;
    matrix_type lower;
    double row_sum = largest_row_sum(lower);
    mutable double residual_seen = 0.0;
    mutable double backward_seen = 0.0;
    mutable matrix_type permuted_full; // P M P^T (M for LU), full, for the residuals
    bool refine = false;
    std::unique_ptr<ldlt_type> ldlt; // the factors in use: one of the two
    std::unique_ptr<lu_type> lu;
    double checked_error = 0.0;
    double checked_condition = 0.0;
};

/// The dimension of the operator.  O(1).
template <class Scalar>
Eigen::Index matrix_dimension(const sparse_shift_invert<Scalar>& op)
{
    return op.size();
}

/// The steps worth re-orthogonalising on op (its
/// reorthogonalisation_steps()), as for the operators that solve with it.
/// O(1).
template <class Scalar>
std::uint32_t reorthogonalisation_steps(const sparse_shift_invert<Scalar>& op)
{
    return op.reorthogonalisation_steps();
}

/// y := (A - sigma B)^-1 x.  y may be x.
template <class Scalar>
void apply_matrix(const sparse_shift_invert<Scalar>& op, const eigen_vector<Scalar>& x,
                  eigen_vector<Scalar>& y)
{
    op.solve(x, y);
}

/// The number of eigenvalues of the sparse Hermitian a (lower triangle read)
/// below sigma, by the inertia of an LDL^T factorisation of a - sigma I.
/// Costs that factorisation (see sparse_shift_invert).  Throws as
/// sparse_shift_invert does, and std::logic_error when only a pivoted LU
/// factorisation succeeds (move sigma a little).
template <class Scalar>
std::size_t count_below(const Eigen::SparseMatrix<Scalar>& a, double sigma)
{
    return sparse_shift_invert<Scalar>(a, sigma).count_below();
}

/// The number of eigenvalues lambda of a x = lambda b x (b positive
/// definite, lower triangles read) below sigma: the inertia of a - sigma b.
template <class Scalar>
std::size_t count_below(const Eigen::SparseMatrix<Scalar>& a, const Eigen::SparseMatrix<Scalar>& b,
                        double sigma)
{
    return sparse_shift_invert<Scalar>(a, sigma, &b).count_below();
}

/// The number of eigenvalues in [low, high): two factorisations.  Throws as
/// count_below, and std::invalid_argument when low > high.
template <class Scalar>
std::size_t count_between(const Eigen::SparseMatrix<Scalar>& a, double low, double high)
{
    if (low > high)
        throw std::invalid_argument("count_between: the interval is empty");
    const std::size_t below_high = count_below(a, high);
    const std::size_t below_low = count_below(a, low);
    return below_high > below_low ? below_high - below_low : 0;
}

/// The same for a x = lambda b x.
template <class Scalar>
std::size_t count_between(const Eigen::SparseMatrix<Scalar>& a,
                          const Eigen::SparseMatrix<Scalar>& b,
                          double low, double high)
{
    if (low > high)
        throw std::invalid_argument("count_between: the interval is empty");
    const std::size_t below_high = count_below(a, b, high);
    const std::size_t below_low = count_below(a, b, low);
    return below_high > below_low ? below_high - below_low : 0;
}

} // namespace varnel

#endif
