// The extension module varnel._varnel: the Lanczos solver over matrices held
// in NumPy arrays (compressed rows, dense rows) and over Python operators, for
// the eigenvalues at one end of the spectrum or in a window.
//
// The package varnel checks and converts the input before it calls the
// solve_* functions here: they take arrays of exactly the right type, shape
// and layout, a finite Hermitian matrix and a valid count.  Matrices in arrays
// are solved with the interpreter lock released; Python operators keep it.
// Either way signals are checked (and the progress callback called) every
// poll_seconds from the matrix-vector products, so that Ctrl-C stops a solve.
//
// Built with Eigen (VARNEL_PYTHON_SHIFT_INVERT), the module also finds the
// eigenvalues nearest a shift sigma of a matrix in compressed rows, by a
// Lanczos run on a sparse factorisation of A - sigma I (solve_sigma_csr_*),
// and those of A x = lambda B x in the B-inner product on a factorisation
// of A - sigma B (solve_sigma_pencil_csr_*).
#include <algorithm>
#include <chrono>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#ifdef VARNEL_PYTHON_SHIFT_INVERT
#include <climits>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>

#include <varnel/eigen.hpp> // before the other headers, as always with Eigen
#include <varnel/b_inner_product.hpp>
#include <varnel/generalized.hpp>
#include <varnel/sparse_shift_invert.hpp>
#endif
#include <varnel/eigsh.hpp>

namespace varnel_python {

namespace py = pybind11;
namespace ublas = boost::numeric::ublas;

template <class Scalar>
using vector = ublas::vector<Scalar>;

/// What one solve is asked for, as the package passes it; a feature of the
/// solver is a field here and a keyword of varnel.eigsh.
struct settings {
    std::size_t count = 6;            ///< distinct eigenvalues wanted, 1..n
    bool highest = false;             ///< the highest instead of the lowest
    bool window = false;              ///< every eigenvalue in [low, high] instead
    double low = 0.0;                 ///< the window, finite, low <= high
    double high = 0.0;
    double tolerance = 0.0;           ///< relative; 0: the library's default
    std::uint32_t max_steps = 0;      ///< step limit; 0: the library's default
    bool vectors = true;              ///< also the eigenvectors
    std::uint32_t seed = 0;           ///< of the start vector's generator, when seeded
    bool seeded = false;              ///< false: the default-constructed generator
    py::object start = py::none();    ///< None, or the start vector (1-D, the problem's dtype)
    py::object callback = py::none(); ///< None, or called with a progress dict at each poll
    double poll_seconds = 0.05;       ///< between checks for signals
    double sigma = 0.0;               ///< the shift, finite (solve_sigma_* only)
    std::uint64_t basis_budget = 0;   ///< bytes the kept Lanczos vectors may take (sigma)

    /// The library's options for these settings.
    varnel::eigsh_options options() const
    {
        varnel::eigsh_options o;
        if (tolerance > 0.0)
            o.tolerance = tolerance;
        o.max_steps = max_steps;
        o.vectors = vectors;
        if (seeded)
            o.seed = seed;
        return o;
    }
};

// ---------------------------------------------------------------------------
// Matrices over NumPy's memory.

/// A square matrix in compressed rows, over arrays the caller keeps alive.
template <class Scalar>
struct csr_view {
    std::size_t rows;
    const std::int64_t* row_start; // rows + 1 entries
    const std::int64_t* column;
    const Scalar* value;
};

template <class Scalar>
std::size_t matrix_dimension(const csr_view<Scalar>& a)
{
    return a.rows;
}

/// y[i] := row(i, x) for every row i, row(i, x) the product of row i of a
/// matrix with the entries of x.  y may be x.
template <class Scalar, class Row>
void multiply_by_rows(std::size_t rows, const vector<Scalar>& x, vector<Scalar>& y, Row row)
{
    if (&x == &y) {
        const vector<Scalar> copy(x);
        multiply_by_rows(rows, copy, y, row);
        return;
    }
    const Scalar* in = &x[0];
    Scalar* out = &y[0];
    for (std::size_t i = 0; i < rows; ++i)
        out[i] = row(i, in);
}

/// y := A x, each row's products summed in stored (ascending column) order.
/// O(nonzeros).  y may be x.
template <class Scalar>
void apply_matrix(const csr_view<Scalar>& a, const vector<Scalar>& x, vector<Scalar>& y)
{
    multiply_by_rows(a.rows, x, y, [&a](std::size_t i, const Scalar* in) {
        Scalar sum = Scalar();
        for (std::int64_t k = a.row_start[i]; k < a.row_start[i + 1]; ++k)
            sum += a.value[k] * in[a.column[k]];
        return sum;
    });
}

/// A square dense matrix stored by rows, over an array the caller keeps alive.
template <class Scalar>
struct dense_view {
    std::size_t rows;
    const Scalar* value; // rows * rows entries, row by row
};

template <class Scalar>
std::size_t matrix_dimension(const dense_view<Scalar>& a)
{
    return a.rows;
}

/// y := A x, each row summed in ascending column order.  O(n^2).  y may be x.
template <class Scalar>
void apply_matrix(const dense_view<Scalar>& a, const vector<Scalar>& x, vector<Scalar>& y)
{
    multiply_by_rows(a.rows, x, y, [&a](std::size_t i, const Scalar* in) {
        const Scalar* row = a.value + i * a.rows;
        Scalar sum = Scalar();
        for (std::size_t j = 0; j < a.rows; ++j)
            sum += row[j] * in[j];
        return sum;
    });
}

// ---------------------------------------------------------------------------
// Signals, progress and the product count.

/// Counts the products, keeps the counts of the last convergence test and,
/// every poll_seconds, checks for signals and calls the progress callback,
/// taking the interpreter lock first when the solve runs without it.  Throws
/// py::error_already_set with the Python exception (KeyboardInterrupt on
/// Ctrl-C, or what the callback raised).
class watch {
public:
    using clock = std::chrono::steady_clock;

    watch(const settings& s, bool lock_released)
        : wanted(s.window ? 0 : s.count), callback(s.callback), lock_released(lock_released),
          interval(std::chrono::duration_cast<clock::duration>(
              std::chrono::duration<double>(s.poll_seconds))),
          started(clock::now()), next_poll(started + interval)
    {
    }

    /// Called before every product.  O(1) between polls.
    void product()
    {
        ++products;
        const auto now = clock::now();
        if (now < next_poll)
            return;
        next_poll = now + interval;
        if (lock_released) {
            py::gil_scoped_acquire hold;
            poll(now);
        } else {
            poll(now);
        }
    }

    /// Called at each convergence test of the run (on the solve's thread,
    /// as product() is); the counts go into the next poll's dict.  O(1).
    bool tested(const varnel::run_progress& p)
    {
        converged = p.converged;
        wanted = p.wanted;
        return true;
    }

    /// True when the next product polls.  O(1).
    bool poll_due() const { return clock::now() >= next_poll; }

    std::uint64_t products = 0;
    std::size_t converged = 0; ///< at the last convergence test
    std::size_t wanted;        ///< at the last convergence test (k before the first)

private:
    void poll(clock::time_point now)
    {
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
        if (!callback.is_none()) {
            py::dict progress;
            progress["products"] = products;
            progress["seconds"] = std::chrono::duration<double>(now - started).count();
            progress["converged"] = converged;
            progress["wanted"] = wanted;
            callback(progress);
        }
    }

    py::handle callback; // owned by the settings, which outlive the solve
    bool lock_released;
    clock::duration interval;
    clock::time_point started;
    clock::time_point next_poll;
};

/// A matrix whose products go through a watch.
template <class Matrix>
struct watched {
    const Matrix& matrix;
    watch& w;
};

template <class Matrix>
std::size_t matrix_dimension(const watched<Matrix>& a)
{
    return matrix_dimension(a.matrix);
}

template <class Matrix, class Vector>
void apply_matrix(const watched<Matrix>& a, const Vector& x, Vector& y)
{
    a.w.product();
    apply_matrix(a.matrix, x, y);
}

// ---------------------------------------------------------------------------
// The start vector and the solve.

/// A generator that hands the engine one fixed start vector: generate() below
/// copies it into the engine's vector.  Copies share the vector, which the
/// caller keeps alive, so every copy yields the same start.
template <class Scalar>
struct given_start {
    const vector<Scalar>* entries;
};

/// v := the start vector.  O(n).  Found by argument-dependent lookup, and
/// preferred to the library's generate for any generator.
template <class Scalar>
void generate(vector<Scalar>& v, given_start<Scalar>& start)
{
    v = *start.entries;
}

#ifdef VARNEL_PYTHON_SHIFT_INVERT
/// The same for an engine on Eigen vectors.  O(n).
template <class Scalar>
void generate(varnel::eigen_vector<Scalar>& v, given_start<Scalar>& start)
{
    v.resize(static_cast<Eigen::Index>(start.entries->size()));
    std::copy(start.entries->begin(), start.entries->end(), v.data());
}

/// The same for an engine in the B-inner product: x is the start vector.
/// O(n).
template <class Scalar>
void generate(varnel::b_vector<Scalar>& v, given_start<Scalar>& start)
{
    generate(v.edit(), start);
}
#endif

/// The start vector of a solve: the caller's, or the one eigsh() would draw
/// itself (from the same generator, through the same generate()).  Needs the
/// interpreter lock.  O(n).
template <class Scalar>
vector<Scalar> start_vector(std::size_t n, const settings& s)
{
    vector<Scalar> v(n);
    if (!s.start.is_none()) {
        const auto given = s.start.cast<py::array_t<Scalar, py::array::c_style>>();
        std::copy(given.data(), given.data() + n, v.begin());
    } else {
        auto gen = varnel::eigsh_start_generator(s.options());
        varnel::generate(v, gen);
    }
    return v;
}

template <class Scalar>
using result = varnel::eigsh_result<vector<Scalar>>;

/// varnel::eigsh() or, for a window, varnel::eigsh_interval() on a, its
/// products and tests watched.  Throws what the products throw, and what
/// those throw.
template <class Scalar, class Matrix>
result<Scalar> solve(const Matrix& a, const settings& s, const vector<Scalar>& start, watch& w)
{
    const watched<Matrix> m{a, w};
    auto options = s.options();
    options.progress = [&w](const varnel::run_progress& p) { return w.tested(p); };
    if (s.window)
        return varnel::eigsh_interval<vector<Scalar>>(m, s.low, s.high, options,
                                                      given_start<Scalar>{&start});
    const auto side = s.highest ? varnel::highest : varnel::lowest;
    return varnel::eigsh<vector<Scalar>>(m, s.count, side, options, given_start<Scalar>{&start});
}

/// The result as the dict the package reads.  Needs the interpreter lock.
template <class Scalar>
py::dict to_python(const result<Scalar>& r, std::size_t n)
{
    static const char* const outcomes[] = {"converged", "max_steps", "exhausted", "cancelled",
                                           "out_of_reach"};
    static const char* const vector_outcomes[] = {"ok", "no_eigenvalue", "not_converged"};
    py::dict d;
    d["values"] = py::array_t<double>(r.eigenvalues.size(), r.eigenvalues.data());
    d["error_bounds"] = py::array_t<double>(r.error_bounds.size(), r.error_bounds.data());
    d["copies"] = py::array_t<int>(r.tmatrix_copies.size(), r.tmatrix_copies.data());
    py::array_t<bool> converged(r.converged.size());
    std::copy(r.converged.begin(), r.converged.end(), converged.mutable_data());
    d["converged"] = converged;
    // One column per vector: Fortran order, each vector contiguous.
    py::array_t<Scalar, py::array::f_style> vectors({n, r.eigenvectors.size()});
    for (std::size_t j = 0; j < r.eigenvectors.size(); ++j)
        std::copy(r.eigenvectors[j].begin(), r.eigenvectors[j].end(),
                  vectors.mutable_data() + j * n);
    d["vectors"] = vectors;
    py::list names;
    for (const auto o : r.vector_outcomes)
        names.append(vector_outcomes[static_cast<int>(o)]);
    d["vector_outcomes"] = names;
    d["residuals"] = py::array_t<double>(r.residuals.size(), r.residuals.data());
    d["outcome"] = outcomes[static_cast<int>(r.outcome)];
    d["message"] = r.message;
    d["steps"] = r.steps;
    d["products"] = r.products;
    d["count"] = r.count;
    d["wanted"] = r.wanted;
    d["absolute_tolerance"] = r.absolute_tolerance;
    return d;
}

/// Solves a matrix held in arrays, without the interpreter lock.
template <class Scalar, class Matrix>
py::dict solve_released(const Matrix& a, std::size_t n, const settings& s)
{
    const auto start = start_vector<Scalar>(n, s);
    watch w(s, true);
    result<Scalar> r;
    {
        py::gil_scoped_release unlocked;
        r = solve<Scalar>(a, s, start, w);
    }
    return to_python(r, n);
}

template <class Scalar>
using carray = py::array_t<Scalar, py::array::c_style>;

/// The eigenvalues s asks for of the n x n matrix in compressed rows.
template <class Scalar>
py::dict solve_csr(std::size_t n, carray<std::int64_t> row_start, carray<std::int64_t> column,
                   carray<Scalar> value, const settings& s)
{
    const csr_view<Scalar> a{n, row_start.data(), column.data(), value.data()};
    return solve_released<Scalar>(a, n, s);
}

/// The eigenvalues s asks for of the n x n matrix stored by rows.
template <class Scalar>
py::dict solve_dense(carray<Scalar> value, const settings& s)
{
    const auto n = static_cast<std::size_t>(value.shape(0));
    const dense_view<Scalar> a{n, value.data()};
    return solve_released<Scalar>(a, n, s);
}

/// The eigenvalues s asks for of the operator whose product is matvec(x),
/// which must return a contiguous 1-D array of n values of the problem's
/// dtype.  Keeps the interpreter lock; what matvec raises propagates.
template <class Scalar>
py::dict solve_operator(std::size_t n, py::function matvec, const settings& s)
{
    auto product = [n, matvec](const vector<Scalar>& x, vector<Scalar>& y) {
        carray<Scalar> in(n);
        std::copy(x.begin(), x.end(), in.mutable_data());
        const auto out = matvec(in).template cast<carray<Scalar>>();
        if (out.ndim() != 1 || static_cast<std::size_t>(out.shape(0)) != n)
            throw py::value_error("the operator's product has the wrong shape");
        std::copy(out.data(), out.data() + n, y.begin());
    };
    const varnel::callable_matrix<decltype(product)> a(n, product);
    const auto start = start_vector<Scalar>(n, s);
    watch w(s, false);
    return to_python(solve<Scalar>(a, s, start, w), n);
}

#ifdef VARNEL_PYTHON_SHIFT_INVERT
// ---------------------------------------------------------------------------
// The eigenvalues nearest a shift: Lanczos on (A - sigma I)^-1.

/// The lower triangle of the matrix in compressed rows, which is what the
/// factorisation reads.  O(nonzeros).  Throws std::length_error when the
/// order exceeds the factorisation's (int) indices.
template <class Scalar>
Eigen::SparseMatrix<Scalar> lower_triangle(const csr_view<Scalar>& a)
{
    if (a.rows > static_cast<std::size_t>(INT_MAX))
        throw std::length_error("sigma: A has more rows than the sparse factorisation can index "
                                "(2^31 - 1)");
    std::vector<Eigen::Triplet<Scalar>> entries;
    for (std::size_t i = 0; i < a.rows; ++i)
        for (std::int64_t k = a.row_start[i]; k < a.row_start[i + 1]; ++k)
            if (static_cast<std::size_t>(a.column[k]) <= i)
                entries.emplace_back(static_cast<int>(i), static_cast<int>(a.column[k]),
                                     a.value[k]);
    const auto n = static_cast<int>(a.rows);
    Eigen::SparseMatrix<Scalar> lower(n, n);
    lower.setFromTriplets(entries.begin(), entries.end());
    return lower;
}

/// The largest row sum of |A|, at least ||A||: the scale of the absolute
/// tolerance of a shifted run.  O(nonzeros).
template <class Scalar>
double largest_row_sum(const csr_view<Scalar>& a)
{
    double largest = 0.0;
    for (std::size_t i = 0; i < a.rows; ++i) {
        double sum = 0.0;
        for (std::int64_t k = a.row_start[i]; k < a.row_start[i + 1]; ++k)
            sum += std::abs(a.value[k]);
        largest = std::max(largest, sum);
    }
    return largest;
}

/// The factorisation of A - sigma I (lower the lower triangle of A), or
/// with lower_b the operator (A - sigma B)^-1 B on its factorisation.  Cost
/// and fill as sparse_shift_invert's.  Throws py::value_error when sigma is
/// an eigenvalue or next to one (A - sigma B singular to working
/// precision), else what sparse_shift_invert throws.
template <class Scalar>
varnel::sparse_shift_invert<Scalar> factorised(const Eigen::SparseMatrix<Scalar>& lower,
                                               double sigma)
{
    try {
        return varnel::sparse_shift_invert<Scalar>(lower, sigma);
    } catch (const std::runtime_error& e) {
        throw py::value_error(std::string("varnel.eigsh: ") + e.what());
    }
}
template <class Scalar>
varnel::b_shift_invert<Scalar> factorised(const Eigen::SparseMatrix<Scalar>& lower, double sigma,
                                          const Eigen::SparseMatrix<Scalar>* lower_b)
{
    try {
        return varnel::b_shift_invert<Scalar>(lower, *lower_b, sigma);
    } catch (const std::runtime_error& e) {
        throw py::value_error(std::string("varnel.eigsh: ") + e.what());
    }
}

/// The control of a shifted run, which also hands the watch the wanted
/// values converged before each poll (for the progress callback).  That
/// count costs a look at both ends of T, O(k * wanted), only when a poll
/// is due.
struct watched_nearest : varnel::shift_invert_iteration<double> {
    watched_nearest(std::uint32_t max_steps, std::uint32_t wanted, double sigma, double relative,
                    double absolute, varnel_python::watch& progress)
        : shift_invert_iteration(max_steps, wanted, sigma, relative, absolute),
          progress(progress)
    {
    }

    template <class Engine>
    bool should_stop(const Engine& engine)
    {
        const bool stop = shift_invert_iteration::should_stop(engine);
        if (!stop && progress.poll_due()) {
            const auto near = nearest(engine);
            std::size_t found = 0;
            for (std::size_t i = 0; i < near.eigenvalues.size(); ++i)
                found += converged(near, i);
            progress.converged = found;
        }
        return stop;
    }

    varnel_python::watch& progress; // the name watch is the base's member

};

/// A problem A x = lambda B x of a shifted run: A and B (null: the
/// identity) in compressed rows, over the caller's arrays.
template <class Scalar>
struct pencil {
    csr_view<Scalar> a;
    const csr_view<Scalar>* b;
};

/// The coordinates of a vector of the engine: the vector itself, or x of
/// a vector of the B-inner product.  O(1).
template <class Scalar>
const varnel::eigen_vector<Scalar>& coordinates(const varnel::eigen_vector<Scalar>& v)
{
    return v;
}
template <class Scalar>
const varnel::eigen_vector<Scalar>& coordinates(const varnel::b_vector<Scalar>& v)
{
    return v.coordinates();
}

/// The unit (B-unit: x^H B x = 1) eigenvectors of the values near found on
/// engine, their outcomes and the residuals ||A x - lambda B x|| (products
/// with A and B, not solves), into r.  The Ritz vectors come from the kept
/// Lanczos vectors, or from a re-run of the recurrence (about as many solves
/// as the run).  Throws what the engine throws.
template <class Scalar, class Engine>
void add_nearest_vectors(Engine& engine, const pencil<Scalar>& p,
                         const varnel::nearest_spectrum& near, const given_start<Scalar>& gen,
                         result<Scalar>& r)
{
    if (near.operator_eigenvalues.empty())
        return;
    varnel::set_vector_tolerance(engine, near);
    std::vector<typename Engine::vector_type> ritz;
    varnel::Info<double> info;
    // As eigsh: the tries of every value may grow by twice the T-matrix.
    constexpr std::size_t largest_extra = std::size_t(1) << 30;
    const int extra = static_cast<int>(std::min(2 * engine.tmatrix_size(), largest_extra));
    engine.eigenvectors(near.operator_eigenvalues.begin(), near.operator_eigenvalues.end(),
                        std::back_inserter(ritz), info, gen,
                        varnel::ritz_options{extra, true, false});
    const std::size_t n = p.a.rows;
    vector<Scalar> x(n), residual(n), bx(n);
    for (std::size_t j = 0; j < ritz.size(); ++j) {
        r.vector_outcomes.push_back(varnel::outcome_of(info.error_info(j)));
        if (r.vector_outcomes.back() != varnel::vector_outcome::ok) {
            r.eigenvectors.push_back(vector<Scalar>(n, Scalar()));
            r.residuals.push_back(0.0);
            continue;
        }
        varnel::divide_by(ritz[j], varnel::vector_norm(ritz[j]));
        const auto& coordinates_j = coordinates(ritz[j]);
        std::copy(coordinates_j.data(), coordinates_j.data() + n, x.begin());
        apply_matrix(p.a, x, residual);
        if (p.b)
            apply_matrix(*p.b, x, bx);
        varnel::subtract_scaled(residual, r.eigenvalues[j], p.b ? bx : x);
        r.residuals.push_back(varnel::vector_norm(residual));
        r.eigenvectors.push_back(x);
    }
}

/// The s.count eigenvalues of p nearest s.sigma (and their vectors, with
/// s.vectors) by a run of the fast analysis on op, (A - sigma I)^-1 on
/// Eigen vectors or (A - sigma B)^-1 B in the B-inner product, every solve
/// watched.  The Lanczos vectors are kept within s.basis_budget and the
/// steps re-orthogonalised against them while that costs about a solve or
/// less (reorthogonalisation_steps) and the budget holds them; the steps
/// past the budget are plain, and the vectors re-run only those.  Converged when
/// each bound is within max(tol |lambda|, tol r), r the largest row sum of
/// |A| (over that of |B|).  Costs the solves (one a step, and for the
/// vectors none from the kept basis, else as many again) and O(k n) for k
/// re-orthogonalised steps.  Throws what the solves and the engine throw.
template <class Scalar, class Operator, class Space>
result<Scalar> solve_nearest(const pencil<Scalar>& p, const Operator& op, const Space& space,
                             const settings& s, const vector<Scalar>& start, watch& w)
{
    using Vector = typename Space::vector_type;
    const std::size_t n = p.a.rows;
    const auto product = [&op, &w](const Vector& x, Vector& y) {
        w.product();
        varnel::apply_matrix(op, x, y);
    };
    const varnel::callable_matrix<decltype(product)> applied(n, product);
    varnel::lanczos<decltype(applied), Space, varnel::fast_tmatrix<Space>> engine(applied, space);
    const std::uint32_t max_steps
        = s.max_steps ? s.max_steps
                      : varnel::default_max_steps(n, varnel::analysis_kind::fast, s.count);
    const double vector_bytes = static_cast<double>(n) * sizeof(Scalar);
    if (static_cast<double>(s.basis_budget) >= vector_bytes) {
        engine.keep_lanczos_vectors(static_cast<std::size_t>(std::min<std::uint64_t>(
            s.basis_budget, std::numeric_limits<std::size_t>::max())));
        engine.reorthogonalise(true, varnel::reorthogonalisation_steps(op));
    }
    const double relative = s.tolerance > 0.0 ? s.tolerance : varnel::default_relative_tolerance;
    const double size = largest_row_sum(p.a) / (p.b ? largest_row_sum(*p.b) : 1.0);
    const double floor = std::max(relative * size, std::numeric_limits<double>::min());
    watched_nearest control(max_steps, static_cast<std::uint32_t>(s.count), s.sigma, relative,
                            floor, w);
    control.watch(op); // the engine applies the watched wrapper
    const given_start<Scalar> gen{&start};
    engine.generate_tmatrix(control, gen);
    const varnel::nearest_spectrum near = control.nearest(engine);

    result<Scalar> r;
    r.wanted = s.count;
    r.steps = control.iteration_count;
    r.failure_code = control.failure_code;
    r.outcome = varnel::outcome_of(control.failure_code);
    r.message = control.failure_message;
    r.absolute_tolerance = floor;
    r.eigenvalues = near.eigenvalues;
    r.error_bounds = near.error_bounds;
    r.tmatrix_copies = near.multiplicities;
    r.count = near.eigenvalues.size();
    for (std::size_t i = 0; i < near.eigenvalues.size(); ++i)
        r.converged.push_back(control.converged(near, i));
    if (s.vectors)
        add_nearest_vectors(engine, p, near, gen, r);
    r.products = w.products;
    return r;
}

/// The number of eigenvalues below the shift from the inertia of the LDL^T
/// factors f, or none when only pivoted LU served.  O(n).
template <class Scalar>
std::optional<std::size_t> inertia_count(const varnel::sparse_shift_invert<Scalar>& f)
{
    if (!f.has_inertia())
        return std::nullopt;
    return f.count_below();
}

/// run(start, w, below) without the interpreter lock, its result as the
/// dict of to_python with below_sigma (what run put into below, else None).
/// run factorises and calls solve_nearest; signals are checked from the
/// solves only, not during the factorisation.  Throws what run throws.
template <class Scalar, class Run>
py::dict nearest_released(std::size_t n, const settings& s, Run run)
{
    const auto start = start_vector<Scalar>(n, s);
    watch w(s, true);
    result<Scalar> r;
    std::optional<std::size_t> below;
    {
        py::gil_scoped_release unlocked;
        r = run(start, w, below);
    }
    py::dict d = to_python(r, n);
    d["below_sigma"] = below ? py::object(py::int_(*below)) : py::object(py::none());
    return d;
}

/// The s.count eigenvalues nearest s.sigma of the n x n Hermitian matrix in
/// compressed rows, as the dict of nearest_released.  Throws
/// py::value_error for sigma on an eigenvalue, and what solve_nearest
/// throws.
template <class Scalar>
py::dict solve_sigma_csr(std::size_t n, carray<std::int64_t> row_start,
                         carray<std::int64_t> column, carray<Scalar> value, const settings& s)
{
    const pencil<Scalar> p{{n, row_start.data(), column.data(), value.data()}, nullptr};
    return nearest_released<Scalar>(n, s, [&](const auto& start, watch& w, auto& below) {
        const auto op = factorised(lower_triangle(p.a), s.sigma);
        below = inertia_count(op);
        using Space = varnel::vectorspace<varnel::eigen_vector<Scalar>>;
        return solve_nearest(p, op, Space(static_cast<typename Space::size_type>(n)), s, start, w);
    });
}

/// The same for A x = lambda B x, B Hermitian positive definite in
/// compressed rows too: the run in the B-inner product on (A - sigma B)^-1
/// B, vectors B-orthonormal, below_sigma that of the pencil.  B is proved
/// positive definite by a sparse Cholesky factorisation first (freed before
/// the run).  Throws py::value_error for a B that is not positive definite
/// and for sigma on an eigenvalue, and what solve_nearest throws.
template <class Scalar>
py::dict solve_sigma_pencil_csr(std::size_t n, carray<std::int64_t> row_start,
                                carray<std::int64_t> column, carray<Scalar> value,
                                carray<std::int64_t> b_row_start, carray<std::int64_t> b_column,
                                carray<Scalar> b_value, const settings& s)
{
    const csr_view<Scalar> b{n, b_row_start.data(), b_column.data(), b_value.data()};
    const pencil<Scalar> p{{n, row_start.data(), column.data(), value.data()}, &b};
    return nearest_released<Scalar>(n, s, [&](const auto& start, watch& w, auto& below) {
        const auto lower_b = lower_triangle(b);
        try {
            const varnel::cholesky_factor<Scalar> proof(lower_b);
        } catch (const std::domain_error& e) {
            // The library calls it B; the caller gave it as M.
            std::string what = e.what();
            if (what.rfind("B ", 0) == 0)
                what[0] = 'M';
            throw py::value_error("varnel.eigsh: " + what);
        }
        const auto op = factorised(lower_triangle(p.a), s.sigma, &lower_b);
        below = inertia_count(op.factorisation());
        return solve_nearest(p, op, varnel::b_space<Scalar>(lower_b), s, start, w);
    });
}
#endif

} // namespace varnel_python

PYBIND11_MODULE(_varnel, m)
{
    namespace py = pybind11;
    using namespace varnel_python;
    m.doc() = "varnel's Lanczos solver; use the functions of the package varnel instead.";

    py::class_<settings>(m, "settings")
        .def(py::init<>())
        .def_readwrite("count", &settings::count)
        .def_readwrite("highest", &settings::highest)
        .def_readwrite("window", &settings::window)
        .def_readwrite("low", &settings::low)
        .def_readwrite("high", &settings::high)
        .def_readwrite("tolerance", &settings::tolerance)
        .def_readwrite("max_steps", &settings::max_steps)
        .def_readwrite("vectors", &settings::vectors)
        .def_readwrite("seed", &settings::seed)
        .def_readwrite("seeded", &settings::seeded)
        .def_readwrite("start", &settings::start)
        .def_readwrite("callback", &settings::callback)
        .def_readwrite("poll_seconds", &settings::poll_seconds)
        .def_readwrite("sigma", &settings::sigma)
        .def_readwrite("basis_budget", &settings::basis_budget);

    m.def("solve_csr_real", &solve_csr<double>);
    m.def("solve_csr_complex", &solve_csr<std::complex<double>>);
    m.def("solve_dense_real", &solve_dense<double>);
    m.def("solve_dense_complex", &solve_dense<std::complex<double>>);
    m.def("solve_operator_real", &solve_operator<double>);
    m.def("solve_operator_complex", &solve_operator<std::complex<double>>);
#ifdef VARNEL_PYTHON_SHIFT_INVERT
    m.def("solve_sigma_csr_real", &solve_sigma_csr<double>);
    m.def("solve_sigma_csr_complex", &solve_sigma_csr<std::complex<double>>);
    m.def("solve_sigma_pencil_csr_real", &solve_sigma_pencil_csr<double>);
    m.def("solve_sigma_pencil_csr_complex", &solve_sigma_pencil_csr<std::complex<double>>);
#endif
}
