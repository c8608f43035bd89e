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
#include <limits>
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
#include "ritz_search.hpp"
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

/// y := a x and the inner product of x and y: what a Lanczos step begins
/// with.  This general form calls apply_matrix and inner_product; a matrix
/// and vector type may provide a faster overload (parallel_csr does) that
/// gives the same bits.  Costs and throws what the two calls do.
template <class Matrix, class Vector>
auto apply_and_inner_product(const Matrix& a, const Vector& x, Vector& y)
{
    apply_matrix(a, x, y);
    return inner_product(x, y);
}

/// w := w - alpha v - beta u, then the norm of w: the rest of a Lanczos
/// step's vector work before the division.  This general form calls
/// subtract_scaled twice and vector_norm; a vector type may provide a
/// faster overload (parallel_vector does) that gives the same bits.  Costs
/// and throws what the three calls do.
template <class Vector>
double subtract_both_and_norm(Vector& w, double alpha, const Vector& v, double beta,
                              const Vector& u)
{
    subtract_scaled(w, alpha, v);
    subtract_scaled(w, beta, u);
    return vector_norm(w);
}

/// out[k] := inner_product(*u[k], y) for k < count: one at a time here; a
/// vector type may provide a faster overload with the same bits (eigen.hpp,
/// b_inner_product.hpp do).  O(count n).
template <class Vector, class Scalar>
void inner_products(const Vector* const* u, std::size_t count, const Vector& y, Scalar* out)
{
    for (std::size_t k = 0; k < count; ++k)
        out[k] = inner_product(*u[k], y);
}

namespace detail {

/// Forms and keeps the product with B of a vector of the B-inner product
/// when it is not known (b_vector::form_product), so that inner products
/// with it cost O(n); nothing for other vectors.  O(stored entries of B)
/// or O(1).
template <class Vector>
auto keep_product_of(Vector& v, int) -> decltype(v.form_product(), void())
{
    if (!v.product_known())
        v.form_product();
}
template <class Vector>
void keep_product_of(Vector&, long)
{
}

/// Adds coefficients[j][i] v(i+1) to accumulators[j] (the first one
/// assigned, times v1) for i = 0, 1, ... below the size of
/// coefficients[j], where vector_at(i) gives v(i+1) and is called once for
/// each i below count, ascending (count >= 1).  O(n) per coefficient;
/// throws what vector_at throws, std::bad_alloc.
template <class Vector, class VectorAt>
void accumulate_in_order(const std::vector<std::vector<double>>& coefficients,
                         std::vector<Vector>& accumulators, int count, VectorAt vector_at)
{
    const Vector& first = vector_at(0);
    for (std::size_t j = 0; j < coefficients.size(); ++j)
        if (!coefficients[j].empty())
            accumulators[j] = coefficients[j][0] * first;
    // Only a T-matrix exhausted at its first step gives one coefficient.
    for (int i = 1; i < count; ++i) {
        const Vector& v = vector_at(i);
        for (std::size_t j = 0; j < coefficients.size(); ++j) {
            const auto& s = coefficients[j];
            if (s.size() > static_cast<std::size_t>(i))
                add_scaled(accumulators[j], s[static_cast<std::size_t>(i)], v);
        }
    }
}

} // namespace detail

/// accumulators[j] := the sum of coefficients[j][i] *sources[i] over i below
/// the size of coefficients[j] (untouched when it is empty), formed as
/// coefficients[j][0] * sources[0], then add_scaled of each further term in
/// ascending i.  This general form makes one pass over a vector per term; a
/// vector type may provide an overload (parallel_vector does) that does the
/// same operations on each element in one pass over the sources.  O(n) per
/// coefficient; throws std::bad_alloc.
template <class Vector>
void combine_vectors(const std::vector<std::vector<double>>& coefficients,
                     const std::vector<const Vector*>& sources, std::vector<Vector>& accumulators)
{
    if (sources.empty())
        return;
    detail::accumulate_in_order(coefficients, accumulators, static_cast<int>(sources.size()),
                                [&sources](int i) -> const Vector& {
                                    return *sources[static_cast<std::size_t>(i)];
                                });
}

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

    /// The matrix (or operator) the engine applies.  O(1).
    const Matrix& applied_matrix() const { return matrix; }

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
        double alpha = detail::real_part(
            apply_and_inner_product(matrix, current_vector, work_vector));
        double beta
            = subtract_both_and_norm(work_vector, alpha, current_vector, b, previous_vector);
        if (reorthogonal_step()) {
            alpha += orthogonalise_against_kept(work_vector, beta);
            beta = vector_norm(work_vector);
            reorthogonalised = true;
        }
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
            keep_step_vector(nullptr);
            step_count = 1;
        }
        generate_tmatrix(control);
    }

    /// Continues a run until control.should_stop(*this).  The control is first
    /// advanced once per step the engine holds.  Steps the T-matrix already
    /// covers (after eigenvectors() rewound the engine) are recomputed without
    /// being appended.  Throws std::runtime_error on an empty T-matrix.
    ///
    /// A step whose residual is zero or at rounding level (see
    /// krylov_exhausted()) ends the recurrence: the Krylov space of the start
    /// vector is invariant and the T-matrix's eigenvalues are exact to
    /// rounding.  No further step is made, in this run or a later one; the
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
            if (step_count == this->alphas.size()) {
                append(step.first, step.second);
                keep_step_vector(&work_vector);
            }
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
    /// eigenvalue sets it.  The residuals of the report cost one
    /// application of the operator per vector, unless
    /// options.operator_residuals is off (they are NaN then).
    template <class Iterator, class OutputIterator, class Generator>
    void eigenvectors(Iterator first, Iterator last, OutputIterator out,
                      Info<magnitude_type>& info, Generator gen, const ritz_options& options);

    /// As above with ritz_options{max_extra_steps, every_value}.
    template <class Iterator, class OutputIterator, class Generator>
    void eigenvectors(Iterator first, Iterator last, OutputIterator out,
                      Info<magnitude_type>& info, Generator gen, int max_extra_steps = 0,
                      bool every_value = false)
    {
        eigenvectors(first, last, out, info, gen, ritz_options{max_extra_steps, every_value});
    }

    /// Keeps the Lanczos vector of every step of the coming run, as long as
    /// they fit in memory_budget bytes (one vector: dimension x the size of
    /// an element), so that eigenvectors() forms the Ritz vectors from them
    /// instead of re-running the recurrence: the same sums of the same
    /// vectors in the same order, so the same bits.  A run that outgrows the
    /// budget keeps the vectors it holds then, copies the two of the
    /// recurrence (two vectors beyond the budget) and goes on without
    /// keeping more; eigenvectors() then takes the leading vectors from the
    /// basis and re-runs the recurrence only from there, to the same bits as
    /// a re-run from the start.  0 turns keeping off.  O(1) (O(vectors kept)
    /// to drop those of an earlier choice).  Throws
    /// std::logic_error when the run has begun (its first vectors are gone)
    /// and std::invalid_argument when a budget other than 0 cannot hold one
    /// vector; the engine is unchanged then.
    void keep_lanczos_vectors(std::size_t memory_budget)
    {
        if (!this->alphas.empty())
            throw std::logic_error("keep_lanczos_vectors: the run has begun; keep the vectors "
                                   "from its first step");
        const std::size_t bytes = static_cast<std::size_t>(space_dimension(space))
                                  * sizeof(typename vector_type::value_type);
        if (memory_budget != 0 && memory_budget < bytes)
            throw std::invalid_argument("keep_lanczos_vectors: a budget of "
                                        + std::to_string(memory_budget)
                                        + " bytes cannot hold one Lanczos vector of "
                                        + std::to_string(bytes) + " bytes");
        basis_budget = memory_budget;
        basis_vector_bytes = bytes;
        drop_kept_vectors();
        basis_within_budget = true;
    }

    /// Makes every step of the coming run orthogonal to all earlier Lanczos
    /// vectors, while they are kept (keep_lanczos_vectors): after the
    /// three-term step, classical Gram-Schmidt against v1, ..., v(j+1) (a
    /// second pass when the first cancels much, see
    /// orthogonalise_against_kept), the correction along v(j+1) added to
    /// alpha.  The T-matrix is
    /// then that of a Lanczos run in exact arithmetic as far as the kept
    /// vectors stay orthonormal: no copies of converged eigenvalues form, so
    /// a run whose products are costly (a solve each, as in shift-invert)
    /// needs fewer of them.  Step j costs O(j n) more vector work (in the
    /// B-inner product one more product with B a pass); memory is the kept
    /// vectors'.  A run that outgrows the budget goes on with plain steps;
    /// eigenvectors() re-runs only those, from the vectors kept.  With steps
    /// given, only the first steps steps are
    /// re-orthogonalised (those whose Gram-Schmidt costs less than the
    /// product, say), the later ones plain.  Throws std::logic_error when
    /// the run has begun.
    void reorthogonalise(bool on,
                         std::uint32_t steps = std::numeric_limits<std::uint32_t>::max())
    {
        if (!this->alphas.empty())
            throw std::logic_error("reorthogonalise: the run has begun; choose before its first "
                                   "step");
        reorthogonalising = on;
        reorthogonal_steps = steps;
    }

    /// True when some step of the run was re-orthogonalised (reorthogonalise).
    /// O(1), throws nothing.
    bool steps_reorthogonalised() const { return reorthogonalised; }

    /// True when every step of the T-matrix was re-orthogonalised against
    /// all earlier Lanczos vectors, kept still.  O(1), throws nothing.
    bool every_step_reorthogonalised() const
    {
        return reorthogonalised && lanczos_vectors_kept()
               && this->alphas.size() <= reorthogonal_steps;
    }

    /// The length of the run's vectors, the dimension of its space: what a
    /// step's vector work grows with.  O(1), throws nothing.
    double vector_length() const { return static_cast<double>(space_dimension(space)); }

    /// True when the engine holds the Lanczos vector of every step of the
    /// T-matrix, within its budget.  O(1), throws nothing.
    bool lanczos_vectors_kept() const
    {
        return basis_budget != 0 && basis_within_budget && !this->alphas.empty()
               && basis.size() + 1 == this->alphas.size();
    }

    /// True when the run outgrew the budget of keep_lanczos_vectors and the
    /// engine holds the leading Lanczos vectors and the recurrence's state
    /// after them: eigenvectors() re-runs only the later steps.  O(1),
    /// throws nothing.
    bool leading_vectors_kept() const { return !resume_vectors.empty(); }

    /// The steps the last eigenvectors() re-ran (0 when every vector came
    /// from the kept basis).  O(1), throws nothing.
    std::uint32_t steps_rerun() const { return rerun_steps; }

    /// True when the last step's residual beta is zero or at rounding level,
    /// beta <= n epsilon ||A|| for dimension n, with ||A|| estimated by the
    /// largest |alpha| and beta of the run (at most the true norm).  A sum of
    /// n terms, such as a norm, rounds by up to n epsilon / 2 of its size, and
    /// on an invariant Krylov space the residual is made of such roundings:
    /// about sqrt(n) epsilon ||A|| on the identity, nearer n epsilon ||A|| for
    /// a start vector almost orthogonal to it.  After such a step every
    /// further Lanczos vector would be rounding noise, so the recurrence
    /// cannot go on.  O(1).
    bool krylov_exhausted() const
    {
        if (this->betas.empty())
            return false;
        const double dimension = static_cast<double>(space_dimension(space));
        const double rounding
            = dimension * std::numeric_limits<double>::epsilon() * norm_estimate;
        return this->betas.back() <= rounding;
    }

protected:
    /// The search for one wanted value lambda along its block plan: each
    /// block's eigenpair in the window (extending the T-matrix when a block
    /// outgrows it), until an error estimate is within error_tolerance.
    /// Writes the coefficients, theta and the block size ma (0 when no block
    /// held the value); returns the outcome.  O(ma) per try with the fast
    /// analysis, O(ma^3) with the standard one, plus the products of an
    /// extension; throws what they throw.
    template <class Generator>
    typename Info<double>::errorinfo search_block(double lambda, const block_plan& plan,
                                                  bool every_value, Generator gen,
                                                  std::vector<double>& coefficients,
                                                  double& theta, int& ma);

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
        norm_estimate = std::max({norm_estimate, std::fabs(alpha), beta});
    }

    /// Keeps the Lanczos vectors while keeping is on and the budget holds
    /// the T-matrix's: after a step, work_vector holds the vector before
    /// previous_vector, no longer needed by the recurrence; it is swapped
    /// into the basis, and work_vector receives a new vector (null after the
    /// first step: v1 stays in previous_vector).  So the basis holds
    /// v1, ..., v(m-1) of an m-step T-matrix and previous_vector is v(m),
    /// and no vector is copied.  Outgrowing the budget drops the basis.
    /// O(n) to make the new vector; throws std::bad_alloc.
    /// Outgrowing the budget ends the keeping: the basis then holds v1, ...,
    /// v(m-1) of the m-step T-matrix, and copies of v(m) and v(m+1) (with
    /// what they carry, such as a product with B) are where a re-run of the
    /// later steps starts.  O(n) to make the new vector, O(n) twice when
    /// outgrowing; throws std::bad_alloc.
    void keep_step_vector(vector_type* work_vector)
    {
        if (basis_budget == 0 || !basis_within_budget)
            return;
        const bool outgrown = this->alphas.size() > basis_budget / basis_vector_bytes;
        if (work_vector != nullptr) {
            basis.push_back(make_vector(space));
            using std::swap;
            swap(basis.back(), *work_vector);
        }
        if (outgrown) {
            basis_within_budget = false;
            resume_vectors = {previous_vector, current_vector};
        }
    }

    /// True when the coming step is re-orthogonalised: keeping is on and the
    /// basis holds every vector before the two of the recurrence.  O(1).
    bool reorthogonal_step() const
    {
        return reorthogonalising && this->alphas.size() < reorthogonal_steps && basis_budget != 0
               && basis_within_budget && basis.size() + 1 == this->alphas.size();
    }

    /// w := w minus its components along the kept vectors v1, ..., v(j-1),
    /// previous_vector v(j) and current_vector v(j+1), by classical
    /// Gram-Schmidt: each pass forms all its coefficients before it
    /// subtracts (in the B-inner product B w is then formed once a pass), and
    /// a second pass follows only when the first took away more than
    /// second_pass_loss of w's norm ("twice is enough").  Returns the real
    /// part of the components along v(j+1).  O(j n) a pass.
    double orthogonalise_against_kept(vector_type& w, double norm) const
    {
        double along_current = 0.0;
        std::vector<const vector_type*> earlier;
        for (const vector_type& v : basis)
            earlier.push_back(&v);
        earlier.push_back(&previous_vector);
        earlier.push_back(&current_vector);
        std::vector<decltype(inner_product(w, w))> components(earlier.size());
        for (int pass = 0; pass < 2; ++pass) {
            detail::keep_product_of(w, 0);
            inner_products(earlier.data(), earlier.size(), w, components.data());
            for (std::size_t i = 0; i < earlier.size(); ++i)
                subtract_scaled(w, components[i], *earlier[i]);
            along_current += detail::real_part(components.back());
            detail::keep_product_of(w, 0);
            const double after = vector_norm(w);
            if (after >= second_pass_loss * norm)
                break;
            norm = after;
        }
        return along_current;
    }

    /// A Gram-Schmidt pass that leaves more than this share of the norm
    /// leaves w orthogonal to working precision; after more cancellation a
    /// second pass is needed, and enough.
    static constexpr double second_pass_loss = 0.7071067811865476;

    void drop_kept_vectors()
    {
        basis.clear();
        basis.shrink_to_fit();
        resume_vectors.clear();
    }

    /// The Ritz vectors by re-running the recurrence from the start vector
    /// of gen, every step checked against the stored T-matrix; after a run
    /// that outgrew its budget, the leading vectors come from the basis and
    /// the re-run starts from the copies kept after them.  Up to largest_ma
    /// - 1 products; throws std::runtime_error when a step differs from the
    /// stored one.
    template <class Generator>
    void rerun_and_accumulate(Generator gen, const std::vector<std::vector<double>>& coefficients,
                              std::vector<vector_type>& accumulators, int largest_ma,
                              vector_type& work_vector)
    {
        // With resume vectors the basis holds v1, ..., v(m-1), the copies v(m)
        // and v(m+1) (m = kept + 1).
        const int kept = leading_vectors_kept() ? static_cast<int>(basis.size()) : 0;
        rerun_steps = 0;
        detail::accumulate_in_order(coefficients, accumulators, largest_ma,
                                    [&](int i) -> const vector_type& {
                                    if (i < kept)
                                        return basis[static_cast<std::size_t>(i)];
                                    if (kept > 0 && i <= kept + 1) {
                                        if (i == kept) {
                                            previous_vector = resume_vectors[0];
                                            current_vector = resume_vectors[1];
                                            step_count = static_cast<std::uint32_t>(kept + 1);
                                            return previous_vector;
                                        }
                                        return current_vector;
                                    }
                                    if (i == 0) {
                                        const auto start = make_first_step(gen);
                                        if (!(start.first == this->alphas[0]
                                              && start.second == this->betas[0]))
                                            throw std::runtime_error(
                                                "T-matrix problem at first step");
                                        step_count = 1;
                                        ++rerun_steps;
                                        return previous_vector;
                                    }
                                    if (i >= 2) {
                                        const auto step = make_step(i - 1, work_vector);
                                        const auto entry = static_cast<std::size_t>(i - 1);
                                        if (!(step.first == this->alphas[entry]
                                              && step.second == this->betas[entry]))
                                            throw std::runtime_error("T-matrix problem");
                                        ++step_count;
                                        ++rerun_steps;
                                    }
                                    return current_vector; // v(i + 1)
                                });
    }

    double smallest_beta = 0.0;
    double norm_estimate = 0.0; // the largest |alpha| and beta appended
    const Matrix& matrix;
    VectorSpace space;
    vector_type previous_vector;
    vector_type current_vector;
    std::uint32_t step_count = 0;
    std::vector<int> m1_sizes;
    std::vector<int> m2_sizes;
    std::vector<int> ma_sizes;
    // The kept Lanczos vectors v1, v2, ... but the last (see
    // keep_lanczos_vectors and keep_step_vector).
    std::size_t basis_budget = 0;
    std::size_t basis_vector_bytes = 1;
    bool basis_within_budget = true;
    std::vector<vector_type> basis;
    // v(m) and v(m+1) when the run outgrew the budget at m steps, else empty.
    std::vector<vector_type> resume_vectors;
    std::uint32_t rerun_steps = 0; // by the last eigenvectors()
    bool reorthogonalising = false;
    std::uint32_t reorthogonal_steps = 0; // the steps to re-orthogonalise, when on
    bool reorthogonalised = false;
};

template <class Matrix, class VectorSpace, class Analysis>
template <class Generator>
typename Info<double>::errorinfo
lanczos<Matrix, VectorSpace, Analysis>::search_block(double lambda, const block_plan& plan,
                                                     bool every_value, Generator gen,
                                                     std::vector<double>& coefficients,
                                                     double& theta, int& ma)
{
    using info_type = Info<magnitude_type>;
    ma = plan.first_size;
    if (ma == 0)
        return info_type::no_eigenvalue;
    bool ever_found = false;
    for (int tries = 1;; ++tries) {
        if (ma > static_cast<int>(this->alphas.size())) {
            fixed_lanczos_iteration<double> extension(static_cast<std::uint32_t>(ma));
            generate_tmatrix(extension, gen);
            // An extension that exhausted the Krylov space stops short.
            ma = std::min(ma, static_cast<int>(this->alphas.size()));
        }
        double estimate = 0.0;
        const bool found = this->leading_block_ritz(ma, lambda, theta, coefficients, estimate);
        // A block can miss the value (a cluster may hold it just outside the
        // window), or a larger one lose it for a while as a further copy
        // forms; with every_value the search goes on.
        if (!found && !every_value) {
            ma = 0;
            return info_type::no_eigenvalue;
        }
        ever_found = ever_found || found;
        if (found && estimate <= this->error_tolerance)
            return info_type::ok;
        coefficients.clear();
        ma += plan.size_step;
        if (tries >= plan.try_limit) {
            if (!ever_found)
                ma = 0;
            return ever_found ? info_type::not_converged : info_type::no_eigenvalue;
        }
    }
}

template <class Matrix, class VectorSpace, class Analysis>
template <class Iterator, class OutputIterator, class Generator>
void lanczos<Matrix, VectorSpace, Analysis>::eigenvectors(Iterator first, Iterator last,
                                                          OutputIterator out,
                                                          Info<magnitude_type>& info,
                                                          Generator gen,
                                                          const ritz_options& options)
{
    using info_type = Info<magnitude_type>;
    if (this->alphas.empty())
        throw std::runtime_error("eigenvectors() needs a T-matrix: run generate_tmatrix() "
                                 "first, the T-matrix is empty");
    if (reorthogonalised && !lanczos_vectors_kept() && !leading_vectors_kept())
        throw std::logic_error("eigenvectors: the run re-orthogonalised its steps and its "
                               "Lanczos vectors are gone, so a re-run cannot rebuild them");
    // The windows below need the tolerance of an analysis.
    if (std::isnan(this->multiplicity_tolerance))
        this->compute();

    // The block plan and the search: for each wanted value the block size
    // and its Ritz coefficients.
    const int length = static_cast<int>(this->alphas.size());
    const bool exhausted = this->krylov_exhausted();
    find_m1m2(first, last);
    const std::size_t wanted = static_cast<std::size_t>(last - first);
    ma_sizes.assign(wanted, 0);
    std::vector<magnitude_type> ritz_values(wanted, 0.0);
    std::vector<typename info_type::errorinfo> outcomes(wanted);
    std::vector<std::vector<double>> coefficients(wanted);
    int largest_ma = 0;
    for (std::size_t j = 0; j < wanted; ++j) {
        block_plan plan = plan_blocks(m1_sizes[j], m2_sizes[j], length, exhausted, options);
        // Every step kept orthogonal: no copies, and the whole T-matrix
        // gives the best Ritz vector there is without more steps.
        if (every_step_reorthogonalised() && m1_sizes[j] != 0)
            plan.first_size = std::min(plan.first_size, length);
        double theta = 0.0;
        outcomes[j] = search_block(first[static_cast<std::ptrdiff_t>(j)], plan,
                                   options.every_value, gen, coefficients[j], theta, ma_sizes[j]);
        if (outcomes[j] == info_type::ok) {
            ritz_values[j] = theta;
            largest_ma = std::max(largest_ma, ma_sizes[j]);
        }
    }

    // The accumulation: the Ritz vectors from the kept Lanczos vectors, or
    // else by re-running the recurrence from the same start vector.
    std::vector<vector_type> accumulators;
    accumulators.reserve(wanted);
    for (std::size_t j = 0; j < wanted; ++j)
        accumulators.push_back(make_vector(space));
    vector_type work_vector = make_vector(space);
    rerun_steps = 0;
    if (lanczos_vectors_kept()) {
        // v1, ..., v(m-1) in the basis, v(m) in previous_vector.
        std::vector<const vector_type*> sources;
        for (std::size_t i = 0; i < static_cast<std::size_t>(largest_ma); ++i)
            sources.push_back(i < basis.size() ? &basis[i] : &previous_vector);
        combine_vectors(coefficients, sources, accumulators);
    } else
        rerun_and_accumulate(gen, coefficients, accumulators, largest_ma, work_vector);

    // The report and the delivery: residuals, then each vector moved out.
    std::vector<magnitude_type> residuals;
    for (std::size_t j = 0; j < wanted; ++j) {
        // A vector from a whole exhausted T-matrix is an exact eigenvector;
        // rounding in a long recurrence is kept from shrinking its norm.
        if (exhausted && coefficients[j].size() == this->alphas.size())
            divide_by(accumulators[j], vector_norm(accumulators[j]));
        if (options.operator_residuals) {
            apply_matrix(matrix, accumulators[j], work_vector);
            subtract_scaled(work_vector, ritz_values[j], accumulators[j]);
            residuals.push_back(vector_norm(work_vector));
        } else
            residuals.push_back(std::numeric_limits<magnitude_type>::quiet_NaN());
        *out = std::move(accumulators[j]);
        ++out;
    }
    info = info_type(m1_sizes, m2_sizes, ma_sizes, ritz_values, residuals, outcomes);
}

} // namespace varnel

#endif
