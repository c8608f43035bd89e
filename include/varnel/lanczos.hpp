// The Lanczos engine: the three-term recurrence without re-orthogonalisation,
// runs under an iteration control, and Ritz vectors rebuilt by re-running the
// recurrence from the same start vector.
//
// Including this header gives everything the library offers for uBLAS types.
#ifndef VARNEL_LANCZOS_HPP
#define VARNEL_LANCZOS_HPP

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "callable_matrix.hpp"
#include "fast_iteration.hpp"
#include "fast_tmatrix.hpp"
#include "fortran_matrix.hpp"
#include "info.hpp"
#include "iteration.hpp"
#include "lapack.hpp"
#include "start_vector.hpp"
#include "tmatrix.hpp"
#include "vectorspace.hpp"

namespace varnel {

namespace detail {

template <class Control, class Engine, class = void>
struct has_exhausted : std::false_type {};
template <class Control, class Engine>
struct has_exhausted<Control, Engine,
                     std::void_t<decltype(std::declval<Control&>().exhausted(
                         std::declval<const Engine&>()))>> : std::true_type {};

/// Tells a control that the recurrence has ended, if it wants to know.
template <class Control, class Engine>
void notify_exhausted(Control& control, const Engine& engine)
{
    if constexpr (has_exhausted<Control, Engine>::value)
        control.exhausted(engine);
}

inline double real_part(double x) { return x; }
template <class Real>
Real real_part(const std::complex<Real>& x)
{
    return x.real();
}
} // namespace detail

/// Lanczos engine for a Hermitian matrix seen only through apply_matrix.
///
/// Keeps two Lanczos vectors and the T-matrix (two doubles per step), never
/// the Lanczos basis.  The matrix is referred to, not copied, and must
/// outlive the engine.  Every operation that draws random numbers takes the
/// generator by value, so the caller's generator never advances and the same
/// generator object always yields the same start vector.
///
/// Analysis is the T-matrix class the engine derives from: Tmatrix (the
/// default) or another with its storage members and analysis hooks, such as
/// fast_tmatrix for long runs.
template <class Matrix, class VectorSpace, class Analysis = Tmatrix<VectorSpace>>
class lanczos : public Analysis {
public:
    using vector_type = typename VectorSpace::vector_type;
    using magnitude_type = double;

    /// Throws std::invalid_argument when the matrix size differs from the
    /// dimension of the space.
    lanczos(const Matrix& matrix, const VectorSpace& space)
        : matrix(matrix), space(space), previous_vector(make_vector(space)),
          current_vector(make_vector(space))
    {
        const auto rows = matrix_dimension(matrix);
        const auto dimension = space_dimension(space);
        if (static_cast<std::size_t>(rows) != static_cast<std::size_t>(dimension))
            throw std::invalid_argument("lanczos: the matrix has " + std::to_string(rows)
                                        + " rows but the vector space has dimension "
                                        + std::to_string(dimension));
    }

    /// Draws the start vector from gen, normalises it into previous_vector
    /// (v1) and performs the first step into current_vector (v2).  Returns
    /// (alpha, beta) of T-matrix entry 0; appends nothing.  One product.
    /// Throws std::runtime_error when alpha or beta is not finite.
    template <class Generator>
    std::pair<double, double> make_first_step(Generator gen)
    {
        generate(previous_vector, gen);
        divide_by(previous_vector, vector_norm(previous_vector));
        apply_matrix(matrix, previous_vector, current_vector);
        const double alpha = detail::real_part(inner_product(previous_vector, current_vector));
        subtract_scaled(current_vector, alpha, previous_vector);
        const double beta = vector_norm(current_vector);
        check_finite(alpha, beta, 0);
        // An exactly zero residual ends the recurrence: nothing to normalise.
        if (beta != 0.0)
            divide_by(current_vector, beta);
        return {alpha, beta};
    }

    /// One step from previous_vector = v(j), current_vector = v(j+1), with
    /// 1 <= j <= betas.size().  Returns (alpha, beta) of entry j and leaves
    /// v(j+1), v(j+2) in the two vectors; work_vector receives v(j).
    /// Appends nothing.  One product and O(n) vector work.  Throws
    /// std::runtime_error, with the two held vectors unchanged, when alpha or
    /// beta is not finite.
    std::pair<double, double> make_step(int j, vector_type& work_vector)
    {
        const double b = this->betas[static_cast<std::size_t>(j) - 1];
        apply_matrix(matrix, current_vector, work_vector);
        const double alpha = detail::real_part(inner_product(current_vector, work_vector));
        subtract_scaled(work_vector, alpha, current_vector);
        subtract_scaled(work_vector, b, previous_vector);
        const double beta = vector_norm(work_vector);
        check_finite(alpha, beta, j);
        if (beta != 0.0)
            divide_by(work_vector, beta);
        using std::swap;
        swap(previous_vector, current_vector);
        swap(current_vector, work_vector);
        return {alpha, beta};
    }

    /// Starts a run from a start vector drawn from gen when the T-matrix is
    /// empty, then continues it as generate_tmatrix(control).
    template <class Control, class Generator>
    void generate_tmatrix(Control& control, Generator gen)
    {
        if (this->alphas.empty()) {
            const auto step = make_first_step(gen);
            append(step.first, step.second);
            step_count = 1;
        }
        generate_tmatrix(control);
    }

    /// Continues a run until control.should_stop(*this).  The control is first
    /// advanced once per step the engine holds.  Steps the T-matrix already
    /// covers (after eigenvectors() rewound the engine) are recomputed without
    /// being appended.  Throws std::runtime_error on an empty T-matrix.
    ///
    /// A step whose residual is exactly zero ends the recurrence: the Krylov
    /// space of the start vector is invariant and the T-matrix's eigenvalues
    /// are exact.  No further step is made, in this run or a later one; the
    /// control is told through control.exhausted(*this) when it has such a
    /// member (the controls of this library then record failure 2 unless
    /// what they wanted has been found).
    template <class Control>
    void generate_tmatrix(Control& control)
    {
        vector_type work_vector = make_vector(space);
        for (std::uint32_t i = 0; i < step_count; ++i)
            control.next_iteration();
        if (this->alphas.empty())
            throw std::runtime_error("T matrix error, size of T matrix is zero, "
                                     "generate_tmatrix(control) cannot continue it: start the "
                                     "run with generate_tmatrix(control, generator).");
        for (;;) {
            if (step_count == this->alphas.size() && krylov_exhausted()) {
                detail::notify_exhausted(control, *this);
                break;
            }
            if (control.should_stop(*this))
                break;
            const auto step = make_step(static_cast<int>(step_count), work_vector);
            if (step_count == this->alphas.size())
                append(step.first, step.second);
            control.next_iteration();
            ++step_count;
        }
    }

    /// Sizes m1 and m2 of each wanted value: the smallest leading blocks of T
    /// holding one, and two, eigenvalues within multiplicity_tolerance of it
    /// (0 when none up to the T-matrix length).  With Tmatrix one values-only
    /// solve per block size from 2 up, stopping once every m2 is known:
    /// O(N^3) worst; the analysis's leading_window_sizes does the work.
    template <class Iterator>
    void find_m1m2(Iterator first, Iterator last)
    {
        this->leading_window_sizes(first, last, m1_sizes, m2_sizes);
    }

    /// Ritz vectors of the wanted eigenvalues [first, last), written to out
    /// in input order, with a report in info.  gen must be in the state the
    /// generator was in when the run started: pass the same generator object
    /// (it is taken by value and never advanced); another one gives another
    /// start vector and fails with "T-matrix problem at first step".  The
    /// vectors are not normalised: their norm is 1 only as far as the
    /// Lanczos vectors stayed orthonormal (divide_by(v, vector_norm(v))
    /// makes them unit; eigsh() delivers them so).  The T-matrix may be extended;
    /// the recurrence is re-run once up to the largest block used, checking
    /// every step against the stored entries.  Memory: one accumulator per
    /// wanted value plus the engine's vectors and one work vector.
    /// max_extra_steps > 0 bounds the tries of values without an m2
    /// (max_extra_steps / size step of them).  With every_value set it also
    /// lets the tries of values with an m2 go on past their usual 10, up to
    /// the same bound: a caller that needs a vector for every converged
    /// eigenvalue sets it.
    template <class Iterator, class OutputIterator, class Generator>
    void eigenvectors(Iterator first, Iterator last, OutputIterator out,
                      Info<magnitude_type>& info, Generator gen, int max_extra_steps = 0,
                      bool every_value = false);

    /// True when the last step had an exactly zero residual, so that the
    /// recurrence cannot go on.
    bool krylov_exhausted() const { return !this->betas.empty() && this->betas.back() == 0.0; }

protected:
    /// Refuses a NaN or infinite step before it reaches the T-matrix.
    static void check_finite(double alpha, double beta, int entry)
    {
        if (std::isfinite(alpha) && std::isfinite(beta))
            return;
        throw std::runtime_error("Lanczos step " + std::to_string(entry + 1)
                                 + ": the matrix or operator produced a NaN or infinite value");
    }

    void append(double alpha, double beta)
    {
        this->append_step(alpha, beta);
        if (this->alphas.size() == 1 || beta < smallest_beta)
            smallest_beta = beta;
    }

    double smallest_beta = 0.0;
    const Matrix& matrix;
    VectorSpace space;
    vector_type previous_vector;
    vector_type current_vector;
    std::uint32_t step_count = 0;
    std::vector<int> m1_sizes;
    std::vector<int> m2_sizes;
    std::vector<int> ma_sizes;
};

template <class Matrix, class VectorSpace, class Analysis>
template <class Iterator, class OutputIterator, class Generator>
void lanczos<Matrix, VectorSpace, Analysis>::eigenvectors(Iterator first, Iterator last,
                                                 OutputIterator out,
                                                 Info<magnitude_type>& info, Generator gen,
                                                 int max_extra_steps, bool every_value)
{
    using info_type = Info<magnitude_type>;
    if (this->alphas.empty())
        throw std::runtime_error("eigenvectors() needs a T-matrix: run generate_tmatrix() "
                                 "first, the T-matrix is empty");
    // The windows below need the tolerance of an analysis.
    if (std::isnan(this->multiplicity_tolerance))
        this->compute();

    // Phase A: for each wanted value, the block size and its Ritz coefficients.
    const int length = static_cast<int>(this->alphas.size());
    const int size_cap = (11 * length) / 8 + 12;
    ma_sizes.clear();
    int largest_ma = 0;
    vector_type work_vector = make_vector(space);

    find_m1m2(first, last);

    const std::size_t wanted = static_cast<std::size_t>(last - first);
    std::vector<magnitude_type> ritz_values;
    std::vector<typename info_type::errorinfo> outcomes;
    std::vector<std::vector<double>> coefficients(wanted);
    std::vector<vector_type> accumulators;
    for (std::size_t j = 0; j < wanted; ++j) {
        const double lambda = first[static_cast<std::ptrdiff_t>(j)];
        const int m1 = m1_sizes[j];
        const int m2 = m2_sizes[j];
        auto outcome = info_type::ok;
        double theta = 0.0;
        accumulators.push_back(make_vector(space));

        int ma = 0;
        int size_step = 0;
        int try_limit = 10;
        if (this->krylov_exhausted()) {
            // After an exactly zero residual the T-matrix cannot grow, and its
            // eigenvalues are exact: every wanted value that T holds takes its
            // vector from the whole T-matrix, whose error estimates are 0.
            ma = length;
        } else if (m1 == 0) {
            outcome = info_type::no_eigenvalue;
        } else if (m2 == 0) {
            ma = (5 * m1) / 4 + 1;
            const int upper = std::min((13 * m1) / 8 + 1, size_cap);
            size_step = (upper - ma) / 10 + 1;
            if (max_extra_steps > 0)
                try_limit = max_extra_steps / size_step;
        } else {
            ma = (3 * m1 + m2) / 4 + 1;
            const int upper = (3 * m1 + 5 * m2) / 8 + 1;
            size_step = (upper - ma) / 10 + 1;
            if (every_value && max_extra_steps > 0)
                try_limit = std::max(try_limit, max_extra_steps / size_step);
        }

        if (ma > 0) {
            int tries = 0;
            for (;;) {
                if (ma > static_cast<int>(this->alphas.size())) {
                    fixed_lanczos_iteration<double> extension(static_cast<std::uint32_t>(ma));
                    generate_tmatrix(extension, gen);
                    // An extension that exhausted the Krylov space stops short.
                    if (ma > static_cast<int>(this->alphas.size()))
                        ma = static_cast<int>(this->alphas.size());
                }
                ++tries;
                double estimate = 0.0;
                const bool found
                    = this->leading_block_ritz(ma, lambda, theta, coefficients[j], estimate);
                // A larger block can lose the value for a while, as a further
                // copy of it forms; with every_value the search goes on.
                if (!found && !(every_value && tries > 1)) {
                    outcome = info_type::no_eigenvalue;
                    ma = 0;
                    break;
                }
                if (found && estimate <= this->error_tolerance) {
                    largest_ma = std::max(largest_ma, ma);
                    break;
                }
                coefficients[j].clear();
                ma += size_step;
                if (tries >= try_limit) {
                    outcome = info_type::not_converged;
                    break;
                }
            }
        }
        ritz_values.push_back(outcome == info_type::ok ? theta : 0.0);
        ma_sizes.push_back(ma);
        outcomes.push_back(outcome);
    }

    // Phase B: re-run the recurrence from the same start vector and
    // accumulate the Ritz vectors.
    const auto start = make_first_step(gen);
    if (!(start.first == this->alphas[0] && start.second == this->betas[0]))
        throw std::runtime_error("T-matrix problem at first step");
    for (std::size_t j = 0; j < wanted; ++j) {
        const auto& s = coefficients[j];
        if (!s.empty()) {
            accumulators[j] = s[0] * previous_vector;
            // Only a T-matrix exhausted at its first step gives one coefficient.
            if (s.size() > 1)
                add_scaled(accumulators[j], s[1], current_vector);
        }
    }
    step_count = 1;
    for (int i = 2; i < largest_ma; ++i) {
        const auto step = make_step(i - 1, work_vector);
        const auto entry = static_cast<std::size_t>(i - 1);
        if (!(step.first == this->alphas[entry] && step.second == this->betas[entry]))
            throw std::runtime_error("T-matrix problem");
        ++step_count;
        for (std::size_t j = 0; j < wanted; ++j) {
            const auto& s = coefficients[j];
            if (s.size() > static_cast<std::size_t>(i))
                add_scaled(accumulators[j], s[static_cast<std::size_t>(i)], current_vector);
        }
    }

    // Phase C: delivery, residuals and the report.
    std::vector<magnitude_type> residuals;
    for (std::size_t j = 0; j < wanted; ++j) {
        // A vector from a whole exhausted T-matrix is an exact eigenvector;
        // rounding in a long recurrence is kept from shrinking its norm.
        if (this->krylov_exhausted() && coefficients[j].size() == this->alphas.size())
            divide_by(accumulators[j], vector_norm(accumulators[j]));
        *out = accumulators[j];
        ++out;
        apply_matrix(matrix, accumulators[j], work_vector);
        subtract_scaled(work_vector, ritz_values[j], accumulators[j]);
        residuals.push_back(vector_norm(work_vector));
    }
    info = info_type(m1_sizes, m2_sizes, ma_sizes, ritz_values, residuals, outcomes);
}

} // namespace varnel

#endif
