// varnel-eigs: the lowest or highest eigenvalues, and on request the
// eigenvectors, of a Hermitian matrix in a Matrix Market file.  See
// --help (options.hpp) for the command line and the exit codes.
#include <varnel/b_inner_product.hpp>
#include <varnel/eigen.hpp>
#include <varnel/eigsh.hpp>
#include <varnel/fast_iteration.hpp>
#include <varnel/fast_tmatrix.hpp>
#include <varnel/parallel_csr.hpp>
#include <varnel/generalized.hpp>
#include <varnel/shift_invert.hpp>
#include <varnel/sparse_shift_invert.hpp>
#include <varnel/start_vector.hpp>

#include <algorithm>
#include <limits>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/random/lagged_fibonacci.hpp>

#include "analysis_choice.hpp"
#include "eigenpairs.hpp"
#include "exit_codes.hpp"
#include "matrix_market.hpp"
#include "memory.hpp"
#include "options.hpp"
#include "output_file.hpp"
#include "progress.hpp"
#include "report.hpp"
#include "scaling.hpp"
#include "write_vectors.hpp"

namespace varnel_eigs {
namespace {

/// A control with progress on the terminal.
template <class Control, bool Fast, bool Highest>
struct watched_control : Control {
    using Control::Control;

    template <class Engine>
    bool should_stop(const Engine& engine)
    {
        const bool stop = Control::should_stop(engine);
        if (!stop && display->due()) {
            std::size_t converged = 0;
            if constexpr (std::is_same_v<Control, varnel::shift_invert_iteration<double>>) {
                const auto near = this->nearest(engine);
                for (std::size_t i = 0; i < near.eigenvalues.size(); ++i)
                    converged += this->converged(near, i);
            } else if constexpr (Fast) {
                const auto end = Highest ? engine.highest(this->wanted_count)
                                         : engine.lowest(this->wanted_count);
                for (std::size_t i = 0; i < end.eigenvalues.size(); ++i)
                    converged += this->within_tolerance(
                        end.eigenvalues[i], varnel::run_error_bound(*this, end.eigenvalues[i],
                                                                    end.error_bounds[i]));
            } else {
                // The standard control has just analysed this T-matrix.
                const auto& values = engine.eigenvalues();
                const auto& errors = engine.error_bounds();
                const std::size_t found = std::min<std::size_t>(this->wanted_count, values.size());
                for (std::size_t k = 0; k < found; ++k) {
                    const std::size_t i = Highest ? values.size() - 1 - k : k;
                    converged += this->within_tolerance(values[i], errors[i]);
                }
            }
            display->show(std::to_string(this->iteration_count) + " steps, "
                          + std::to_string(converged) + "/" + std::to_string(this->wanted_count)
                          + " converged");
        }
        return stop;
    }

    progress_display* display = nullptr;
};

/// What a declared matrix whose reading and run would not fit in
/// memory_budget() needs, as the line that refuses it; empty when it fits.
/// Counted: the entries as read_entries and lower_matrix hold them, and per
/// row the engine's and the run's vectors, the row sums of the scale and two
/// vectors per wanted eigenvector (the result and its accumulator).  The
/// line says whether the matrix or the eigenvectors outgrew the memory.
std::string memory_shortfall(const market_header& h, double eigenvectors)
{
    const double scalar = h.is_complex() ? 16 : 8;
    const double rows = static_cast<double>(h.rows);
    // The full storage of the parallel product: at most twice the entries.
    const double full_storage = 2.0 * static_cast<double>(h.entries) * (scalar + 4) + 8.0 * rows;
    const double matrix_bytes = reading_bytes(h) + full_storage + rows * (8 * scalar + 8);
    const double vector_bytes = 2 * std::min(eigenvectors, rows) * rows * scalar;
    const double available = static_cast<double>(memory_budget());
    const std::string needs = " about " + number((matrix_bytes + vector_bytes) / 1e9, 3)
                              + " GB of memory; " + number(available / 1e9, 3)
                              + " GB are available (physical memory and the address-space limit)";
    if (matrix_bytes > available)
        return "the declared " + std::to_string(h.rows) + " x " + std::to_string(h.rows)
               + " matrix with " + std::to_string(h.entries) + " entries needs" + needs;
    if (matrix_bytes + vector_bytes > available)
        return "--vectors: " + number(eigenvectors) + " eigenvectors of " + std::to_string(h.rows)
               + " entries (two vectors each while they are formed) and the matrix need" + needs;
    return {};
}

/// Refuses (exit 5), before anything is allocated, a run that memory_shortfall
/// finds too large: the eigenvectors of --lowest or --highest with --vectors
/// are counted; those of --interval, known only after the run, are checked then.
void check_memory(const market_source& source, const market_header& h, const options& o)
{
    const double eigenvectors = o.vectors_path.empty() || o.interval ? 0.0 : double(o.count);
    const std::string shortfall = memory_shortfall(h, eigenvectors);
    if (!shortfall.empty())
        source.fail(exit_too_large, shortfall);
}

/// The threads this process may run on (its CPU affinity), else the
/// hardware threads, at least 1.
unsigned all_cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

/// The matrix whose lower triangle is given, in full storage for the
/// parallel product; the triangle's memory is released.  O(n + N).
template <class Scalar>
varnel::parallel_csr<Scalar> full_matrix(Eigen::SparseMatrix<Scalar> lower)
{
    lower.makeCompressed();
    return varnel::csr_from_lower_columns(static_cast<std::size_t>(lower.rows()),
                                          lower.outerIndexPtr(), lower.innerIndexPtr(),
                                          lower.valuePtr());
}

/// The bytes the kept Lanczos vectors may take: --memory-budget, or a
/// quarter of the memory free now (see keep_lanczos_vectors).
inline std::uint64_t basis_budget(const options& o)
{
    return o.memory_budget ? *o.memory_budget : free_memory() / 4;
}

/// Lets the engine keep the Lanczos vectors within --memory-budget, or by
/// default within a quarter of the memory free now: the rest stays for the
/// matrix, the vectors delivered and other programs, and the eigenvectors
/// are the same bits whichever way they are formed, so the default decides
/// only how fast they come.  A budget given that cannot hold one vector is
/// a bad command line; a default that small keeps nothing.
/// True when the engine keeps them.
template <class Engine, class Space>
bool keep_lanczos_vectors(Engine& engine, const options& o, const Space& space)
{
    const std::uint64_t budget = basis_budget(o);
    const std::uint64_t vector_bytes
        = space.size() * sizeof(typename Space::vector_type::value_type);
    if (budget == 0 || (budget < vector_bytes && !o.memory_budget))
        return false;
    if (budget < vector_bytes)
        throw input_error(exit_usage, "--memory-budget " + std::to_string(budget)
                                          + " cannot hold one Lanczos vector of this matrix ("
                                          + std::to_string(vector_bytes) + " bytes)");
    engine.keep_lanczos_vectors(static_cast<std::size_t>(
        std::min<std::uint64_t>(budget, std::numeric_limits<std::size_t>::max())));
    return true;
}

/// Where the engine's last eigenvectors came from, as the report names it.
/// O(1).
template <class Engine>
const char* vectors_source(const Engine& engine)
{
    if (engine.steps_rerun() == 0)
        return "kept basis";
    return engine.leading_vectors_kept() ? "kept basis and re-run" : "re-run";
}

/// The number of eigenvalues in [low, high] of the Hermitian matrix whose
/// lower triangle is given, scaled by 2^scale (the ends are scaled alike),
/// by Sylvester's law of inertia: the negative pivots of LDL^T factorisations
/// of A - low I and A - high' I, high' the next double above high.  None,
/// with the reason in why, where LDL^T breaks down at an end: an end on an
/// eigenvalue or next to one (A - end I singular to working precision), or
/// factors that needed pivoted LU, which gives no inertia.  Costs two sparse
/// factorisations (their fill decides time and memory: see
/// sparse_shift_invert), one at a time.  Throws std::bad_alloc when the
/// factors do not fit.
template <class Scalar>
std::optional<std::uint64_t> inertia_count(const Eigen::SparseMatrix<Scalar>& lower,
                                           std::pair<double, double> ends, int scale,
                                           std::string& why)
{
    const auto below = [&](double end, double shift) -> std::optional<std::uint64_t> {
        try {
            const varnel::sparse_shift_invert<Scalar> factors(lower, std::ldexp(shift, scale));
            if (factors.has_inertia())
                return factors.count_below();
            why = "LDL^T of A - " + number(end) + " I broke down (its pivoted LU gives no "
                  "inertia): move the end a little";
        } catch (const std::runtime_error&) {
            why = "A - " + number(end) + " I is singular to working precision (" + number(end)
                  + " is an eigenvalue or next to one): move the end a little";
        }
        return std::nullopt;
    };
    const auto low = below(ends.first, ends.first);
    if (!low)
        return std::nullopt;
    const auto high = below(ends.second, std::nextafter(ends.second, HUGE_VAL));
    if (!high)
        return std::nullopt;
    return *high > *low ? *high - *low : 0;
}

/// Reads the entries, runs the engine and fills the report; writes the
/// vectors to vectors_out when given.  Returns the exit code.
///
/// A matrix outside the range of scale_exponent is solved on a copy scaled by
/// a power of two, with the absolute tolerance scaled alike: the same
/// convergence tests, and eigenvalues, bounds and residuals scaled back
/// exactly.
template <class Scalar, bool Highest, bool Fast>
int run(const options& o, market_source& source, const market_header& h, run_report& report,
        output_file* vectors_out, progress_display& display, clock_type::time_point start)
{
    using Vector = varnel::parallel_vector<Scalar>;
    using Space = varnel::parallel_space<Scalar>;
    const int n = static_cast<int>(h.rows);
    Eigen::SparseMatrix<Scalar> lower = lower_matrix(n, read_entries<Scalar>(source, h));
    report.stored_entries = static_cast<std::uint64_t>(lower.nonZeros());
    const int scale = scale_exponent(lower);
    if (scale != 0)
        for (Eigen::Index k = 0; k < lower.nonZeros(); ++k)
            lower.valuePtr()[k] *= std::ldexp(1.0, scale);
    const double row_sum = largest_row_sum(lower);
    if (o.interval && o.exact_count) {
        display.show("counting the eigenvalues in the interval (two LDL^T factorisations)");
        report.exact_count = inertia_count(lower, *o.interval, scale, report.no_exact_count);
    }
    const varnel::parallel_csr<Scalar> matrix = full_matrix(std::move(lower));
    std::uint64_t products = 0;
    const varnel::callable_matrix product(static_cast<std::size_t>(n),
                                          [&](const Vector& x, Vector& y) {
                                              ++products;
                                              varnel::apply_matrix(matrix, x, y);
                                          });
    const Space space(static_cast<std::size_t>(n), o.threads != 0 ? o.threads : all_cores());
    using choice = analysis_choice<Fast, Highest, Space>;
    using Engine = varnel::lanczos<decltype(product), Space, typename choice::tmatrix>;
    Engine engine(product, space);

    if (vectors_out)
        keep_lanczos_vectors(engine, o, space);

    // A start vector centred on zero, so that it favours no direction.
    boost::lagged_fibonacci607 uniform;
    if (o.seed)
        uniform.seed(*o.seed);
    const varnel::centred_generator<boost::lagged_fibonacci607> gen(uniform);
    // The floor of the tolerance, under which an eigenvalue near zero need
    // not go, scales with the matrix: the relative tolerance times its scale
    // (at least the smallest normal number, for the zero matrix).
    const double floor = std::max(report.relative_tolerance * row_sum,
                                  std::numeric_limits<double>::min());
    report.absolute_tolerance = unscaled(floor, scale);
    engine.set_error_tolerance(floor);
    std::vector<double> values;
    int failure = 0;
    if constexpr (Fast && !Highest) {
        if (o.interval) {
            // Every accepted eigenvalue in the window, ascending, and with
            // an inertia count the run waits for that many.
            varnel::fast_iteration_interval<double> control(
                report.max_steps, std::ldexp(o.interval->first, scale),
                std::ldexp(o.interval->second, scale), report.relative_tolerance, floor);
            if (report.exact_count)
                control.expected_count = static_cast<std::size_t>(*report.exact_count);
            control.progress = show_steps(display);
            engine.generate_tmatrix(control, gen);
            record_run(report, control);
            failure = control.failure_code;
            values = interval_eigenpairs(engine, control, report, scale, source.name());
        }
    }
    if (!o.interval) {
        typename choice::control control(report.max_steps, report.wanted,
                                         report.relative_tolerance, floor);
        control.progress = show_steps(display);
        engine.generate_tmatrix(control, gen);
        record_run(report, control);
        failure = control.failure_code;
        // The wanted end of the analysis, in the order printed: lowest
        // first, or highest first.
        values = wanted_eigenpairs<Highest>(engine, control, report, scale, source.name());
    }
    bool vectors_complete = true;
    if (vectors_out) {
        // Known only now with --interval.
        const std::string shortfall = memory_shortfall(h, double(values.size()));
        if (!shortfall.empty())
            throw input_error(exit_too_large, source.name() + ": " + shortfall);
        display.show("computing " + std::to_string(values.size()) + " eigenvectors");
        std::vector<Vector> vectors;
        Vector residual = make_vector(space);
        // Delivered with unit norm; the residual is that of this vector.
        vectors_complete = ritz_vectors(engine, space, values, gen, report, vectors,
                                        [&](const Vector& v, double theta, eigenpair_report&) {
                                            varnel::apply_matrix(product, v, residual);
                                            varnel::subtract_scaled(residual, theta, v);
                                            return unscaled(varnel::vector_norm(residual), scale);
                                        });
        report.vectors_from = vectors_source(engine);
        report.vectors_file = o.vectors_path;
        write_vectors(vectors_out->out(), vectors, report, h.is_complex());
        vectors_out->finish();
    }
    bool complete = settle_status(report, failure, vectors_complete);
    // Nor is one whose window holds another number than the inertia count.
    if (report.exact_count && report.eigenpairs.size() != *report.exact_count) {
        if (report.status == varnel::describe(varnel::outcome_of(0)))
            report.status = "found " + std::to_string(report.eigenpairs.size())
                            + " where the inertia count is " + std::to_string(*report.exact_count);
        complete = false;
    }
    report.products = products;
    report.seconds = seconds_since(start);
    return complete ? exit_ok : exit_incomplete;
}

/// x 2^k, exact unless it leaves the range of double; each part of a
/// complex x.  O(1).
double times_power_of_two(double x, int k) { return k == 0 ? x : std::ldexp(x, k); }
std::complex<double> times_power_of_two(const std::complex<double>& x, int k)
{
    return {times_power_of_two(x.real(), k), times_power_of_two(x.imag(), k)};
}

/// The powers of two of a --sigma or --B run on copies of A and B scaled
/// into range (scale_exponent): A by 2^a and B by 2^b, b even, so that the
/// eigenvalues and the shift scale by 2^(a - b) and the B-orthonormal
/// eigenvectors by 2^(-b/2), all exactly.  Holds the shift and the floor
/// of the tolerance in the scaled units.
struct problem_scale {
    int a = 0;
    int b = 0;
    std::optional<double> sigma;
    double floor = 0;

    int values() const { return a - b; }
    int vectors() const { return b / 2; }
};

/// The coordinates of a Ritz vector, to change: the vector itself, or x of
/// a vector in the B-inner product.
template <class Scalar>
varnel::eigen_vector<Scalar>& coordinates(varnel::eigen_vector<Scalar>& v)
{
    return v;
}
template <class Scalar>
varnel::eigen_vector<Scalar>& coordinates(varnel::b_vector<Scalar>& v)
{
    return v.edit();
}

/// The operator of a --sigma or --B run, on vectors of space, over the
/// matrix A (lower triangle) and, with --B, B and the factor of B when the
/// vectors are to be mapped through it (all scaled by scale): its
/// eigenvalues, eigenvectors and residuals.  Fills the eigenvalues and
/// vectors of the report, scaled back; returns whether all wanted ones were
/// delivered.
template <class Scalar, class Operator, class Space>
bool run_operator(const options& o, const Operator& op, const Space& space,
                  const Eigen::SparseMatrix<Scalar>& a, const Eigen::SparseMatrix<Scalar>* b,
                  const varnel::cholesky_factor<Scalar>* factor, const problem_scale& scale,
                  run_report& report, output_file* vectors_out, progress_display& display)
{
    using Vector = typename Space::vector_type;
    const Eigen::Index n = a.rows();
    const varnel::callable_matrix product(static_cast<std::size_t>(n),
                                          [&](const Vector& x, Vector& y) {
                                              ++report.products;
                                              varnel::apply_matrix(op, x, y);
                                          });
    varnel::lanczos<decltype(product), Space, varnel::fast_tmatrix<Space>> engine(product, space);
    // Each step is a solve: keeping the Lanczos vectors within the budget
    // spares the second run of solves for the eigenvectors, and with a
    // shift every step is re-orthogonalised against them, so that no copies
    // of converged values form and the run needs fewer solves.
    // Only the steps whose Gram-Schmidt costs no more than about a solve.
    // Past the budget the steps are plain, and the vectors re-run only those.
    if ((vectors_out || scale.sigma) && keep_lanczos_vectors(engine, o, space) && scale.sigma)
        engine.reorthogonalise(true, varnel::reorthogonalisation_steps(op));
    const varnel::centred_generator<boost::lagged_fibonacci607> gen(
        o.seed ? boost::lagged_fibonacci607(*o.seed) : boost::lagged_fibonacci607());

    // Values of the operator (theta, for the vectors) and of the problem.
    std::vector<double> thetas;
    std::vector<bool> converged;
    int failure = 0;
    const auto add = [&](double value, double bound, int multiplicity, bool ok) {
        eigenpair_report e;
        e.eigenvalue = value;
        e.error_bound = bound;
        e.multiplicity = multiplicity;
        e.converged = ok;
        report.eigenpairs.push_back(e);
    };
    if (scale.sigma) {
        watched_control<varnel::shift_invert_iteration<double>, true, false> control(
            report.max_steps, report.wanted, *scale.sigma, report.relative_tolerance,
            scale.floor);
        control.display = &display;
        // The engine applies a counting wrapper: the solves' error is op's.
        control.watch(op);
        engine.generate_tmatrix(control, gen);
        failure = control.failure_code;
        report.steps = control.iteration_count;
        report.status_message = status_message_of(control);
        const auto near = control.nearest(engine);
        thetas = near.operator_eigenvalues;
        varnel::set_vector_tolerance(engine, near);
        for (std::size_t i = 0; i < thetas.size(); ++i)
            add(near.eigenvalues[i], near.error_bounds[i], near.multiplicities[i],
                control.converged(near, i));
    } else {
        // The standard operator of A x = lambda B x, at either end.
        watched_control<varnel::fast_iteration_nend<double, false>, true, false> low(
            report.max_steps, report.wanted, report.relative_tolerance, scale.floor);
        watched_control<varnel::fast_iteration_nend<double, true>, true, true> high(
            report.max_steps, report.wanted, report.relative_tolerance, scale.floor);
        low.display = high.display = &display;
        varnel::lanczos_iteration_base<double>& control = o.highest
            ? static_cast<varnel::lanczos_iteration_base<double>&>(high) : low;
        if (o.highest)
            engine.generate_tmatrix(high, gen);
        else
            engine.generate_tmatrix(low, gen);
        failure = control.failure_code;
        report.steps = control.iteration_count;
        report.status_message = status_message_of(control);
        const auto end = o.highest ? engine.highest(report.wanted) : engine.lowest(report.wanted);
        for (std::size_t k = 0; k < end.eigenvalues.size(); ++k) {
            const std::size_t i = o.highest ? end.eigenvalues.size() - 1 - k : k;
            thetas.push_back(end.eigenvalues[i]);
            // The bound the analysis gives, or the one the run recorded.
            const double bound
                = o.highest ? varnel::run_error_bound(high, end.eigenvalues[i], end.error_bounds[i])
                            : varnel::run_error_bound(low, end.eigenvalues[i], end.error_bounds[i]);
            add(end.eigenvalues[i], bound, end.multiplicities[i],
                low.within_tolerance(end.eigenvalues[i], bound));
        }
    }
    report.status = varnel::describe(varnel::outcome_of(failure));
    bool complete = failure == 0 && report.eigenpairs.size() == report.wanted;
    for (const auto& e : report.eigenpairs)
        complete = complete && e.converged;
    // The report in the units of the problem given.
    const auto unscale = [&report, &scale] {
        for (auto& e : report.eigenpairs) {
            e.eigenvalue = unscaled(e.eigenvalue, scale.values());
            e.error_bound = unscaled(e.error_bound, scale.values());
            e.residual = unscaled(e.residual, scale.values() + scale.vectors());
        }
    };
    if (!vectors_out) {
        unscale();
        return complete;
    }

    display.show("computing " + std::to_string(thetas.size()) + " eigenvectors");
    std::vector<Vector> vectors;
    // Unit norm in the operator's space: unit B-norm after the map; the
    // residual is that of the problem, ||A x - lambda B x||, from products
    // with A and B, so the engine forms none of its own (each would cost an
    // application of the operator: a solve).
    complete = ritz_vectors(engine, space, thetas, gen, report, vectors,
                            [&](Vector& ritz, double, eigenpair_report& e) {
                                auto& v = coordinates(ritz);
                                if (factor)
                                    v = factor->eigenvector(v);
                                using Plain = varnel::eigen_vector<Scalar>;
                                const auto full_a = a.template selfadjointView<Eigen::Lower>();
                                Plain residual = full_a * v;
                                if (b) {
                                    const auto full_b = b->template selfadjointView<Eigen::Lower>();
                                    residual -= Scalar(e.eigenvalue) * Plain(full_b * v);
                                } else {
                                    residual -= Scalar(e.eigenvalue) * v;
                                }
                                // B-orthonormal for the B given.
                                for (Eigen::Index i = 0; i < v.size(); ++i)
                                    v[i] = times_power_of_two(v[i], scale.vectors());
                                return varnel::vector_norm(residual);
                            },
                            false)
               && complete;
    unscale();
    report.vectors_from = vectors_source(engine);
    report.vectors_file = o.vectors_path;
    write_vectors(vectors_out->out(), vectors, report,
                  std::is_same_v<Scalar, std::complex<double>>);
    vectors_out->finish();
    return complete;
}

/// The matrix B of --B (lower triangle), when given, read as A is, and of
/// A's size (exit 4 otherwise).
template <class Scalar>
std::optional<Eigen::SparseMatrix<Scalar>> read_b(const options& o, const market_header& h,
                                                  run_report& report)
{
    if (o.b_path.empty())
        return std::nullopt;
    market_source b_source(o.b_path);
    const market_header bh = read_header(b_source);
    if (bh.rows != h.rows)
        b_source.fail(exit_bad_input, "B is " + std::to_string(bh.rows) + " x "
                                          + std::to_string(bh.rows) + " but A is "
                                          + std::to_string(h.rows) + " x "
                                          + std::to_string(h.rows));
    check_memory(b_source, bh, o);
    auto b = lower_matrix(static_cast<int>(h.rows), read_entries<Scalar>(b_source, bh));
    report.b_stored_entries = static_cast<std::uint64_t>(b.nonZeros());
    return b;
}

/// The Cholesky factor of B into factor; exit 4 when B is not positive
/// definite.  One sparse factorisation.
template <class Scalar>
void factor_b(const options& o, const Eigen::SparseMatrix<Scalar>& b,
              std::optional<varnel::cholesky_factor<Scalar>>& factor)
{
    try {
        factor.emplace(b);
    } catch (const std::domain_error& e) {
        throw input_error(exit_bad_input, o.b_path + ": " + e.what());
    }
}

/// Scales A, and B when given, by the powers of two that bring their
/// scales into range (scale_exponent; B's rounded up to an even power, so
/// that its eigenvectors scale exactly), and returns them.  O(n + N).
template <class Scalar>
problem_scale scale_into_range(Eigen::SparseMatrix<Scalar>& a,
                               std::optional<Eigen::SparseMatrix<Scalar>>& b)
{
    problem_scale scale;
    scale.a = scale_exponent(a);
    if (b) {
        scale.b = scale_exponent(*b);
        scale.b += scale.b % 2 != 0 ? 1 : 0;
    }
    const auto times = [](Eigen::SparseMatrix<Scalar>& m, int k) {
        if (k != 0)
            for (Eigen::Index i = 0; i < m.nonZeros(); ++i)
                m.valuePtr()[i] = times_power_of_two(m.valuePtr()[i], k);
    };
    times(a, scale.a);
    if (b)
        times(*b, scale.b);
    return scale;
}

/// f(), whose failures (std::runtime_error) name shifts of the scaled
/// copy: their message says so when the copy is scaled.  Returns what f
/// returns.
template <class F>
auto naming_the_scale(const problem_scale& scale, F f)
{
    try {
        return f();
    } catch (const input_error&) {
        throw;
    } catch (const std::runtime_error& e) {
        if (scale.values() == 0)
            throw;
        throw std::runtime_error(std::string(e.what()) + " (values of the copy scaled by 2^"
                                 + std::to_string(scale.values()) + ")");
    }
}

/// --count-interval: the exact number of eigenvalues in [low, high) from
/// two LDL^T factorisations (and one Cholesky of B), no Lanczos run.  Returns the exit code.
template <class Scalar>
int run_count(const options& o, market_source& source, const market_header& h,
              run_report& report, clock_type::time_point start)
{
    auto a = lower_matrix(static_cast<int>(h.rows), read_entries<Scalar>(source, h));
    report.stored_entries = static_cast<std::uint64_t>(a.nonZeros());
    auto b = read_b<Scalar>(o, h, report);
    const problem_scale scale = scale_into_range(a, b);
    // The count of the pencil is that of A x = lambda B x only for B > 0.
    std::optional<varnel::cholesky_factor<Scalar>> factor;
    if (b)
        factor_b(o, *b, factor);
    report.count_interval = o.count_interval;
    const double low = std::ldexp(o.count_interval->first, scale.values());
    const double high = std::ldexp(o.count_interval->second, scale.values());
    report.interval_count = naming_the_scale(scale, [&] {
        return b ? varnel::count_between(a, *b, low, high) : varnel::count_between(a, low, high);
    });
    report.seconds = seconds_since(start);
    return exit_ok;
}

/// The operator of a --sigma or --B run on the scaled A and B, run;
/// returns whether all wanted eigenpairs were delivered.
template <class Scalar>
bool run_scaled(const options& o, const Eigen::SparseMatrix<Scalar>& a,
                const std::optional<Eigen::SparseMatrix<Scalar>>& b,
                const std::optional<varnel::cholesky_factor<Scalar>>& factor,
                const problem_scale& scale, run_report& report, output_file* vectors,
                progress_display& display)
{
    using Space = varnel::vectorspace<varnel::eigen_vector<Scalar>>;
    const Space space(a.rows());
    bool complete = false;
    if (scale.sigma && b) {
        // (A - sigma B)^-1 B in the B-inner product: one solve and one
        // product with B per step; the vectors are B-orthonormal as they are.
        const varnel::b_shift_invert<Scalar> op(a, *b, *scale.sigma);
        if (op.factorisation().has_inertia())
            report.below_sigma = op.factorisation().count_below();
        complete = run_operator<Scalar>(o, op, varnel::b_space<Scalar>(*b), a, &*b, nullptr,
                                        scale, report, vectors, display);
    } else if (scale.sigma) {
        const varnel::sparse_shift_invert<Scalar> op(a, *scale.sigma);
        if (op.has_inertia())
            report.below_sigma = op.count_below();
        complete = run_operator<Scalar>(o, op, space, a, nullptr, nullptr, scale, report,
                                        vectors, display);
    } else {
        const varnel::generalized_operator<Scalar> op(a, *factor);
        complete = run_operator<Scalar>(o, op, space, a, &*b, &*factor, scale, report, vectors,
                                        display);
    }
    return complete;
}

/// A --sigma or --B run: reads A (and B), factorises, and runs the operator
/// of the problem asked for.  Returns the exit code.
template <class Scalar>
int run_transformed(const options& o, market_source& source, const market_header& h,
                    run_report& report, output_file* vectors, progress_display& display,
                    clock_type::time_point start)
{
    using Matrix = Eigen::SparseMatrix<Scalar>;
    Matrix a = lower_matrix(static_cast<int>(h.rows), read_entries<Scalar>(source, h));
    report.stored_entries = static_cast<std::uint64_t>(a.nonZeros());
    std::optional<Matrix> b = read_b<Scalar>(o, h, report);
    problem_scale scale = scale_into_range(a, b);
    std::optional<varnel::cholesky_factor<Scalar>> factor;
    if (b)
        factor_b(o, *b, factor);
    // With a shift the factor only proves B positive definite: the run is
    // in the B-inner product, and the memory goes back.
    if (b && report.sigma)
        factor.reset();
    if (report.sigma)
        scale.sigma = std::ldexp(*report.sigma, scale.values());
    // The floor of the tolerance scales with the problem as in run(): the
    // relative tolerance times the largest row sum of A, over that of B for
    // the generalized problem (the scale of its eigenvalues).
    double size = largest_row_sum(a);
    if (b)
        size /= largest_row_sum(*b);
    scale.floor = std::max(report.relative_tolerance * size, std::numeric_limits<double>::min());
    report.absolute_tolerance = unscaled(scale.floor, scale.values());
    const bool complete = naming_the_scale(scale, [&] {
        return run_scaled(o, a, b, factor, scale, report, vectors, display);
    });
    report.seconds = seconds_since(start);
    return complete ? exit_ok : exit_incomplete;
}

/// run() for the end of the spectrum and the analysis the options ask for.
template <class Scalar>
int run_with(const options& o, market_source& source, const market_header& h,
             run_report& report, output_file* vectors, progress_display& display,
             clock_type::time_point start)
{
    if (o.count_interval)
        return run_count<Scalar>(o, source, h, report, start);
    if (o.sigma || !o.b_path.empty())
        return run_transformed<Scalar>(o, source, h, report, vectors, display, start);
    if (o.standard_analysis)
        return o.highest ? run<Scalar, true, false>(o, source, h, report, vectors, display, start)
                         : run<Scalar, false, false>(o, source, h, report, vectors, display, start);
    return o.highest ? run<Scalar, true, true>(o, source, h, report, vectors, display, start)
                     : run<Scalar, false, true>(o, source, h, report, vectors, display, start);
}

/// Writes text to standard output and flushes it; false, with the error
/// line written to standard error, when any of it could not be written.
bool write_standard_output(const std::string& text)
{
    std::cout << text;
    std::cout.flush();
    if (std::cout)
        return true;
    const int error = errno;
    std::cerr << "varnel-eigs: standard output: write error"
              << (error ? std::string(": ") + std::strerror(error) : std::string()) << '\n';
    return false;
}

/// True when the file of --B declares complex entries (then A is read as
/// complex too).  Reads the banner and size line only.
bool b_is_complex(const options& o)
{
    if (o.b_path.empty())
        return false;
    market_source b_source(o.b_path);
    return read_header(b_source).is_complex();
}


int main_program(int argc, char** argv)
{
    const auto start = clock_type::now();
    options o;
    try {
        o = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const usage_error& e) {
        std::cerr << "varnel-eigs: " << printable(e.what()) << " (see varnel-eigs --help)\n";
        return exit_usage;
    }
    if (o.help)
        return write_standard_output(help_text()) ? exit_ok : exit_write_failed;
    if (o.version)
        return write_standard_output("varnel-eigs " + std::string(VARNEL_VERSION) + "\n")
                   ? exit_ok
                   : exit_write_failed;
    // The sparse factorisations and solves of these runs are sequential.
    if (o.threads != 0 && (o.sigma || !o.b_path.empty() || o.count_interval))
        std::cerr << "varnel-eigs: note: --threads does not apply to --sigma, --B and "
                     "--count-interval runs: their sparse factorisations and solves run on "
                     "one thread\n";
    progress_display display(start);
    try {
        market_source source(o.matrix_path);
        std::optional<output_file> vectors;
        if (!o.vectors_path.empty())
            vectors.emplace(o.vectors_path, source.file_status());
        const market_header h = read_header(source);
        check_memory(source, h, o);

        run_report report;
        report.file = o.matrix_path == "-" ? standard_input_name : o.matrix_path;
        report.rows = h.rows;
        report.field = field_name(h.field);
        report.symmetry = symmetry_name(h.symmetry);
        report.highest = o.highest;
        report.wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(o.count, h.rows));
        report.relative_tolerance = o.relative_tolerance;
        // The default step limit is the one-call eigsh()'s.
        report.max_steps
            = o.max_steps != 0
                  ? o.max_steps
                  : varnel::default_max_steps(h.rows,
                                              o.standard_analysis ? varnel::analysis_kind::standard
                                                                  : varnel::analysis_kind::fast,
                                              o.interval ? 0 : report.wanted);
        report.seed = o.seed;
        report.sigma = o.sigma;
        report.b_file = o.b_path;
        report.interval = o.interval;
        report.exact_count_asked = o.exact_count;

        output_file* out = vectors ? &*vectors : nullptr;
        const int code = h.is_complex() || b_is_complex(o)
                             ? run_with<std::complex<double>>(o, source, h, report, out, display,
                                                              start)
                             : run_with<double>(o, source, h, report, out, display, start);
        display.clear();
        std::ostringstream text;
        print_report(text, report, o.format);
        // Nothing is put in place unless the report could be written.
        if (!write_standard_output(text.str()))
            return exit_write_failed;
        if (vectors)
            vectors->commit();
        return code;
    } catch (const input_error& e) {
        display.clear();
        std::cerr << "varnel-eigs: " << e.what() << '\n';
        return e.code;
    } catch (const std::bad_alloc&) {
        display.clear();
        std::cerr << "varnel-eigs: " << printable(o.matrix_path)
                  << ": out of memory (nothing was written)\n";
        return exit_too_large;
    } catch (const std::exception& e) {
        display.clear();
        std::cerr << "varnel-eigs: " << printable(o.matrix_path) << ": computation failed: "
                  << printable(e.what()) << '\n';
        return exit_failed;
    }
}

} // namespace
} // namespace varnel_eigs

int main(int argc, char** argv) { return varnel_eigs::main_program(argc, argv); }
