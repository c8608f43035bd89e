// The extension module varnel._varnel: the Lanczos solver over matrices held
// in NumPy arrays (compressed rows, dense rows) and over Python operators.
//
// The package varnel checks and converts the input before it calls the
// solve_* functions here: they take arrays of exactly the right type, shape
// and layout, a finite Hermitian matrix and a valid count.  Matrices in arrays
// are solved with the interpreter lock released; Python operators keep it.
// Either way signals are checked (and the progress callback called) every
// poll_seconds from the matrix-vector products, so that Ctrl-C stops a solve.
#include <algorithm>
#include <chrono>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <boost/random/lagged_fibonacci.hpp>
#include <varnel/lanczos.hpp>

namespace varnel_python {

namespace py = pybind11;
namespace ublas = boost::numeric::ublas;

template <class Scalar>
using vector = ublas::vector<Scalar>;

/// What one solve is asked for; every feature of the solver is a field.
struct settings {
    std::size_t count = 6;           ///< distinct eigenvalues wanted, 1..n
    bool highest = false;            ///< the highest instead of the lowest
    double relative_tolerance = 0.0; ///< error bound within max(this |lambda|, absolute)
    double absolute_tolerance = 0.0;
    std::uint32_t max_steps = 0;     ///< step limit, > 0
    bool vectors = true;             ///< also the Ritz vectors
    std::uint32_t seed = 0;          ///< of the start vector's generator, when seeded
    bool seeded = false;             ///< false: the default-constructed generator
    py::object start = py::none();   ///< None, or the start vector (1-D, the problem's dtype)
    py::object callback = py::none(); ///< None, or called with a progress dict at each poll
    double poll_seconds = 0.05;      ///< between checks for signals
};

/// Outcome of a run, as the package names it.
enum class status { converged, max_steps, exhausted };

/// Everything one solve delivers.
template <class Scalar>
struct solution {
    std::vector<double> values; // ascending
    std::vector<double> error_bounds;
    std::vector<int> copies;
    std::vector<bool> converged;
    std::vector<vector<Scalar>> vectors; // unit norm, or zero when not computed
    std::vector<std::string> vector_outcomes;
    std::vector<double> residuals; // ||A x - theta x|| of the unit vectors
    status outcome = status::converged;
    std::string message;
    std::size_t steps = 0;
    std::uint64_t products = 0;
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

/// y := A x, each row's products summed in stored (ascending column) order.
/// O(nonzeros).  y may be x.
template <class Scalar>
void apply_matrix(const csr_view<Scalar>& a, const vector<Scalar>& x, vector<Scalar>& y)
{
    if (&x == &y) {
        const vector<Scalar> copy(x);
        apply_matrix(a, copy, y);
        return;
    }
    const Scalar* in = &x[0];
    Scalar* out = &y[0];
    for (std::size_t i = 0; i < a.rows; ++i) {
        Scalar sum = Scalar();
        for (std::int64_t k = a.row_start[i]; k < a.row_start[i + 1]; ++k)
            sum += a.value[k] * in[a.column[k]];
        out[i] = sum;
    }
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
    if (&x == &y) {
        const vector<Scalar> copy(x);
        apply_matrix(a, copy, y);
        return;
    }
    const Scalar* in = &x[0];
    Scalar* out = &y[0];
    for (std::size_t i = 0; i < a.rows; ++i) {
        const Scalar* row = a.value + i * a.rows;
        Scalar sum = Scalar();
        for (std::size_t j = 0; j < a.rows; ++j)
            sum += row[j] * in[j];
        out[i] = sum;
    }
}

// ---------------------------------------------------------------------------
// Signals, progress and the product count.

/// Counts the products and, every poll_seconds, checks for signals and calls
/// the progress callback, taking the interpreter lock first when the solve
/// runs without it.  Throws py::error_already_set with the Python exception
/// (KeyboardInterrupt on Ctrl-C, or what the callback raised).
class watch {
public:
    using clock = std::chrono::steady_clock;

    watch(const settings& s, bool lock_released)
        : callback(s.callback), lock_released(lock_released),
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

    std::uint64_t products = 0;

private:
    void poll(clock::time_point now)
    {
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
        if (!callback.is_none()) {
            py::dict progress;
            progress["products"] = products;
            progress["seconds"] = std::chrono::duration<double>(now - started).count();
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
// The start vector.

/// A generator that hands the engine one fixed start vector: generate() below
/// copies it into the engine's vector.  Copies share the vector, which the
/// caller keeps alive, so every copy yields the same start.
template <class Scalar>
struct given_start {
    const std::vector<Scalar>* entries;
};

/// v := the start vector.  O(n).  Found by argument-dependent lookup, and
/// preferred to the library's generate for any generator.
template <class Scalar>
void generate(vector<Scalar>& v, given_start<Scalar>& start)
{
    std::copy(start.entries->begin(), start.entries->end(), v.begin());
}

/// The start vector of a solve: the caller's, or drawn, element 0 first, from
/// the centred lagged Fibonacci generator (seeded, or default-constructed),
/// exactly as the engine would draw it.  Needs the interpreter lock.  O(n).
template <class Scalar>
std::vector<Scalar> start_vector(std::size_t n, const settings& s)
{
    if (!s.start.is_none()) {
        const auto given = s.start.cast<py::array_t<Scalar, py::array::c_style>>();
        return std::vector<Scalar>(given.data(), given.data() + n);
    }
    const boost::lagged_fibonacci607 seeded
        = s.seeded ? boost::lagged_fibonacci607(s.seed) : boost::lagged_fibonacci607();
    varnel::centred_generator<boost::lagged_fibonacci607> draw(seeded);
    std::vector<Scalar> entries(n);
    for (auto& e : entries)
        e = Scalar(draw());
    return entries;
}

// ---------------------------------------------------------------------------
// The solve.

/// The Ritz vector tries may grow the T-matrix by this many times its length.
constexpr int vector_growth = 2;

/// Runs the fast analysis to the count wanted eigenvalues of a and, when
/// asked, their Ritz vectors.  Costs the steps' products and vector work
/// plus O(k) per convergence test; the vectors one more pass of about as many
/// steps.  Throws what the products throw, std::runtime_error when the matrix
/// produces a non-finite value.
template <class Scalar, class Matrix>
solution<Scalar> solve(const Matrix& a, std::size_t n, const settings& s,
                       const std::vector<Scalar>& start, watch& w)
{
    using space_type = varnel::vectorspace<vector<Scalar>>;
    using engine_type = varnel::lanczos<watched<Matrix>, space_type, varnel::fast_tmatrix<space_type>>;
    const watched<Matrix> m{a, w};
    engine_type engine(m, space_type(n));
    const given_start<Scalar> gen{&start};
    const auto count = static_cast<std::uint32_t>(s.count);

    solution<Scalar> out;
    varnel::spectrum_end end;
    auto run = [&](auto control) {
        engine.generate_tmatrix(control, gen);
        end = s.highest ? engine.highest(s.count) : engine.lowest(s.count);
        for (std::size_t i = 0; i < end.eigenvalues.size(); ++i)
            out.converged.push_back(
                control.within_tolerance(end.eigenvalues[i], end.error_bounds[i]));
        out.outcome = control.failure_code == 0   ? status::converged
                      : control.failure_code == 1 ? status::max_steps
                                                  : status::exhausted;
        out.message = control.failure_message;
    };
    if (s.highest)
        run(varnel::fast_iteration_nhighest<double>(s.max_steps, count, s.relative_tolerance,
                                                    s.absolute_tolerance));
    else
        run(varnel::fast_iteration_nlowest<double>(s.max_steps, count, s.relative_tolerance,
                                                   s.absolute_tolerance));
    out.steps = engine.tmatrix_size();
    out.values = end.eigenvalues;
    out.error_bounds = end.error_bounds;
    out.copies = end.multiplicities;

    if (s.vectors && !out.values.empty()) {
        varnel::Info<double> info;
        engine.eigenvectors(out.values.begin(), out.values.end(), std::back_inserter(out.vectors),
                            info, gen, vector_growth * static_cast<int>(out.steps), true);
        static const char* const names[] = {"ok", "no_eigenvalue", "not_converged"};
        vector<Scalar> product(n);
        for (std::size_t i = 0; i < info.size(); ++i) {
            auto& x = out.vectors[i];
            const double norm = varnel::vector_norm(x);
            double residual = 0.0;
            if (info.error_info(i) == varnel::Info<double>::ok && norm > 0.0) {
                // The residual of the pair as delivered: the unit vector with
                // the analysis's eigenvalue (the Ritz value may differ from it
                // in the last digits).
                varnel::divide_by(x, norm);
                apply_matrix(m, x, product);
                varnel::subtract_scaled(product, out.values[i], x);
                residual = varnel::vector_norm(product);
            } else {
                std::fill(x.begin(), x.end(), Scalar());
            }
            out.vector_outcomes.push_back(names[info.error_info(i)]);
            out.residuals.push_back(residual);
        }
    }
    out.products = w.products;
    return out;
}

/// The solution as the dict the package reads.  Needs the interpreter lock.
template <class Scalar>
py::dict to_python(const solution<Scalar>& r, std::size_t n)
{
    static const char* const outcomes[] = {"converged", "max_steps", "exhausted"};
    py::dict d;
    d["values"] = py::array_t<double>(r.values.size(), r.values.data());
    d["error_bounds"] = py::array_t<double>(r.error_bounds.size(), r.error_bounds.data());
    d["copies"] = py::array_t<int>(r.copies.size(), r.copies.data());
    py::array_t<bool> converged(r.converged.size());
    std::copy(r.converged.begin(), r.converged.end(), converged.mutable_data());
    d["converged"] = converged;
    // One column per vector: Fortran order, each vector contiguous.
    py::array_t<Scalar, py::array::f_style> vectors({n, r.vectors.size()});
    for (std::size_t j = 0; j < r.vectors.size(); ++j)
        std::copy(r.vectors[j].begin(), r.vectors[j].end(), vectors.mutable_data() + j * n);
    d["vectors"] = vectors;
    d["vector_outcomes"] = r.vector_outcomes;
    d["residuals"] = py::array_t<double>(r.residuals.size(), r.residuals.data());
    d["outcome"] = outcomes[static_cast<int>(r.outcome)];
    d["message"] = r.message;
    d["steps"] = r.steps;
    d["products"] = r.products;
    return d;
}

/// Solves a matrix held in arrays, without the interpreter lock.
template <class Scalar, class Matrix>
py::dict solve_released(const Matrix& a, std::size_t n, const settings& s)
{
    const auto start = start_vector<Scalar>(n, s);
    watch w(s, true);
    solution<Scalar> r;
    {
        py::gil_scoped_release unlocked;
        r = solve<Scalar>(a, n, s, start, w);
    }
    return to_python(r, n);
}

template <class Scalar>
using carray = py::array_t<Scalar, py::array::c_style>;

/// The count wanted eigenvalues of the n x n matrix in compressed rows.
template <class Scalar>
py::dict solve_csr(std::size_t n, carray<std::int64_t> row_start, carray<std::int64_t> column,
                   carray<Scalar> value, const settings& s)
{
    const csr_view<Scalar> a{n, row_start.data(), column.data(), value.data()};
    return solve_released<Scalar>(a, n, s);
}

/// The count wanted eigenvalues of the n x n matrix stored by rows.
template <class Scalar>
py::dict solve_dense(carray<Scalar> value, const settings& s)
{
    const auto n = static_cast<std::size_t>(value.shape(0));
    const dense_view<Scalar> a{n, value.data()};
    return solve_released<Scalar>(a, n, s);
}

/// The count wanted eigenvalues of the operator whose product is matvec(x),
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
    return to_python(solve<Scalar>(a, n, s, start, w), n);
}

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
        .def_readwrite("relative_tolerance", &settings::relative_tolerance)
        .def_readwrite("absolute_tolerance", &settings::absolute_tolerance)
        .def_readwrite("max_steps", &settings::max_steps)
        .def_readwrite("vectors", &settings::vectors)
        .def_readwrite("seed", &settings::seed)
        .def_readwrite("seeded", &settings::seeded)
        .def_readwrite("start", &settings::start)
        .def_readwrite("callback", &settings::callback)
        .def_readwrite("poll_seconds", &settings::poll_seconds);

    m.def("solve_csr_real", &solve_csr<double>);
    m.def("solve_csr_complex", &solve_csr<std::complex<double>>);
    m.def("solve_dense_real", &solve_dense<double>);
    m.def("solve_dense_complex", &solve_dense<std::complex<double>>);
    m.def("solve_operator_real", &solve_operator<double>);
    m.def("solve_operator_complex", &solve_operator<std::complex<double>>);
}
