// varnel-eigs: the lowest or highest eigenvalues, and on request the
// eigenvectors, of a Hermitian matrix in a Matrix Market file.  See
// --help (options.hpp) for the command line and the exit codes.
#include <varnel/eigen.hpp>
#include <varnel/fast_iteration.hpp>
#include <varnel/fast_tmatrix.hpp>
#include <varnel/start_vector.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/random/lagged_fibonacci.hpp>

#include "exit_codes.hpp"
#include "matrix_market.hpp"
#include "options.hpp"
#include "report.hpp"

namespace varnel_eigs {
namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

/// A one-line progress display on standard error, shown only when that is a
/// terminal and the run has lasted half a second, refreshed at most five
/// times a second.
class progress_display {
public:
    explicit progress_display(clock_type::time_point start)
        : enabled(isatty(STDERR_FILENO) == 1), start(start),
          next(start + std::chrono::milliseconds(500))
    {
    }

    bool due()
    {
        if (!enabled)
            return false;
        const auto now = clock_type::now();
        if (now < next)
            return false;
        next = now + std::chrono::milliseconds(200);
        return true;
    }

    void show(const std::string& text)
    {
        if (!enabled)
            return;
        std::fprintf(stderr, "\r\033[Kvarnel-eigs: %s, %.1f s", text.c_str(), seconds_since(start));
        std::fflush(stderr);
        shown = true;
    }

    void clear()
    {
        if (shown)
            std::fprintf(stderr, "\r\033[K");
        shown = false;
    }

private:
    bool enabled;
    bool shown = false;
    clock_type::time_point start;
    clock_type::time_point next;
};

/// The analysis and n-lowest or n-highest control of a run: the fast ones
/// for long runs, or the standard ones that analyse every step in full.
template <bool Fast, bool Highest, class Space>
struct analysis_choice;
template <bool Highest, class Space>
struct analysis_choice<true, Highest, Space> {
    using tmatrix = varnel::fast_tmatrix<Space>;
    using control = varnel::fast_iteration_nend<double, Highest>;
};
template <bool Highest, class Space>
struct analysis_choice<false, Highest, Space> {
    using tmatrix = varnel::Tmatrix<Space>;
    using control = varnel::lanczos_iteration_nwanted<double, Highest>;
};

/// Bytes of memory the machine has free now (MemAvailable), else in all.
std::uint64_t available_memory()
{
    std::ifstream meminfo("/proc/meminfo");
    for (std::string key; meminfo >> key;) {
        std::uint64_t kib = 0;
        meminfo >> kib;
        if (key == "MemAvailable:")
            return kib * 1024;
        meminfo.ignore(1 << 10, '\n');
    }
    return static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES))
           * static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
}

/// Refuses, before anything is allocated, a declared matrix whose reading
/// and run would not fit in memory.
void check_memory(const market_source& source, const market_header& h, const options& o)
{
    const double scalar = h.is_complex() ? 16 : 8;
    // Per entry: the triplet as read, its place (general files, for the
    // Hermitian check, twice), and the sparse matrix.
    const double per_entry = (scalar + 8) + (h.symmetry == symmetry_kind::general ? 56 : 0)
                             + (scalar + 4);
    const double vectors = 8 + (o.vectors_path.empty() ? 0 : std::min<double>(o.count, h.rows));
    const double needed = static_cast<double>(h.entries) * per_entry
                          + static_cast<double>(h.rows) * (vectors * scalar + 4);
    const double available = static_cast<double>(available_memory());
    if (needed > available)
        source.fail(exit_too_large,
                    "the declared " + std::to_string(h.rows) + " x " + std::to_string(h.rows)
                        + " matrix with " + std::to_string(h.entries) + " entries needs about "
                        + number(needed / 1e9, 3) + " GB of memory; " + number(available / 1e9, 3)
                        + " GB are available");
}

/// Writes the vectors as the columns of a Matrix Market array.
template <class Vector>
void write_vectors(std::ostream& out, const std::vector<Vector>& vectors,
                   const run_report& report, bool complex)
{
    out << "%%MatrixMarket matrix array " << (complex ? "complex" : "real") << " general\n";
    out << "% eigenvectors of " << report.file << ", one column per eigenvalue:\n%";
    for (const auto& e : report.eigenpairs)
        out << ' ' << number(e.eigenvalue);
    out << '\n' << report.rows << ' ' << vectors.size() << '\n';
    for (const auto& v : vectors)
        for (Eigen::Index i = 0; i < v.size(); ++i) {
            if constexpr (std::is_same_v<typename Vector::Scalar, double>)
                out << number(v[i]) << '\n';
            else
                out << number(v[i].real()) << ' ' << number(v[i].imag()) << '\n';
        }
}

const char* outcome_name(varnel::Info<double>::errorinfo e)
{
    switch (e) {
    case varnel::Info<double>::ok: return "ok";
    case varnel::Info<double>::no_eigenvalue: return "no_eigenvalue";
    case varnel::Info<double>::not_converged: return "not_converged";
    }
    return "";
}

/// Reads the entries, runs the engine and fills the report; returns the
/// exit code.
template <class Scalar, bool Highest, bool Fast>
int run(const options& o, market_source& source, const market_header& h, run_report& report,
        progress_display& display, clock_type::time_point start)
{
    using Vector = varnel::eigen_vector<Scalar>;
    using Space = varnel::vectorspace<Vector>;
    const int n = static_cast<int>(h.rows);
    const Eigen::SparseMatrix<Scalar> lower = lower_matrix(n, read_entries<Scalar>(source, h));
    report.stored_entries = static_cast<std::uint64_t>(lower.nonZeros());
    const auto view = lower.template selfadjointView<Eigen::Lower>();
    std::uint64_t products = 0;
    const varnel::callable_matrix product(static_cast<std::size_t>(n),
                                          [&](const Vector& x, Vector& y) {
                                              ++products;
                                              varnel::apply_matrix(view, x, y);
                                          });
    using choice = analysis_choice<Fast, Highest, Space>;
    using Engine = varnel::lanczos<decltype(product), Space, typename choice::tmatrix>;
    Engine engine(product, Space(n));

    std::ofstream vectors_out;
    if (!o.vectors_path.empty()) {
        vectors_out.open(o.vectors_path);
        if (!vectors_out)
            throw input_error(exit_failed, o.vectors_path + ": cannot write: "
                                               + std::strerror(errno ? errno : EACCES));
    }

    // A start vector centred on zero, so that it favours no direction.
    boost::lagged_fibonacci607 uniform;
    if (o.seed)
        uniform.seed(*o.seed);
    const varnel::centred_generator<boost::lagged_fibonacci607> gen(uniform);
    typename choice::control control(report.max_steps, report.wanted,
                                     report.relative_tolerance, report.absolute_tolerance);
    control.progress = [&display](const varnel::run_progress& p) {
        if (display.due())
            display.show(std::to_string(p.steps) + " steps, " + std::to_string(p.converged) + "/"
                         + std::to_string(p.wanted) + " converged");
        return true;
    };
    engine.generate_tmatrix(control, gen);
    report.steps = control.iteration_count;
    report.status = control.failure_code == 0   ? "converged"
                    : control.failure_code == 1 ? "step limit reached"
                                                : "Krylov space exhausted";
    if (control.failure_code == 2)
        report.status_message = control.failure_message;

    // The wanted end of the full analysis, in the order printed: lowest
    // first, or highest first.
    const auto& all_values = engine.eigenvalues();
    const auto& all_errors = engine.error_bounds();
    const auto& all_multiplicities = engine.multiplicities();
    const std::size_t found = std::min<std::size_t>(report.wanted, all_values.size());
    std::vector<double> values;
    for (std::size_t k = 0; k < found; ++k) {
        const std::size_t i = Highest ? all_values.size() - 1 - k : k;
        eigenpair_report e;
        e.eigenvalue = all_values[i];
        e.error_bound = all_errors[i];
        e.multiplicity = all_multiplicities[i];
        e.converged = control.within_tolerance(e.eigenvalue, e.error_bound);
        values.push_back(e.eigenvalue);
        report.eigenpairs.push_back(e);
    }
    bool complete = control.failure_code == 0;

    if (vectors_out.is_open()) {
        display.show("computing " + std::to_string(values.size()) + " eigenvectors");
        std::vector<Vector> vectors;
        varnel::Info<double> info;
        // A converged eigenvalue may need a T-matrix well beyond the first
        // size tried: let the tries of every value, with or without a second
        // copy in the T-matrix, grow by up to twice the T-matrix length.
        const int extra = static_cast<int>(std::min<std::size_t>(2 * engine.tmatrix_size(),
                                                                 1u << 30));
        engine.eigenvectors(values.begin(), values.end(), std::back_inserter(vectors), info, gen,
                            extra, true);
        Vector residual(n);
        for (std::size_t k = 0; k < vectors.size(); ++k) {
            auto& e = report.eigenpairs[k];
            e.outcome = outcome_name(info.error_info(k));
            if (info.error_info(k) != varnel::Info<double>::ok) {
                complete = false;
                vectors[k].setZero();
                continue;
            }
            // Delivered with unit norm; the residual is that of this vector.
            varnel::divide_by(vectors[k], varnel::vector_norm(vectors[k]));
            varnel::apply_matrix(product, vectors[k], residual);
            varnel::subtract_scaled(residual, info.eigenvalue(k), vectors[k]);
            e.residual = varnel::vector_norm(residual);
        }
        report.vectors_file = o.vectors_path;
        write_vectors(vectors_out, vectors, report, h.is_complex());
        vectors_out.close();
        if (!vectors_out)
            throw input_error(exit_failed, o.vectors_path + ": cannot write: "
                                               + std::strerror(errno ? errno : EIO));
    }
    for (const auto& e : report.eigenpairs)
        complete = complete && e.converged;
    if (report.eigenpairs.size() < report.wanted)
        complete = false;
    report.products = products;
    report.seconds = seconds_since(start);
    return complete ? exit_ok : exit_incomplete;
}

/// run() for the end of the spectrum and the analysis the options ask for.
template <class Scalar>
int run_with(const options& o, market_source& source, const market_header& h,
             run_report& report, progress_display& display, clock_type::time_point start)
{
    if (o.standard_analysis)
        return o.highest ? run<Scalar, true, false>(o, source, h, report, display, start)
                         : run<Scalar, false, false>(o, source, h, report, display, start);
    return o.highest ? run<Scalar, true, true>(o, source, h, report, display, start)
                     : run<Scalar, false, true>(o, source, h, report, display, start);
}

int main_program(int argc, char** argv)
{
    const auto start = clock_type::now();
    options o;
    try {
        o = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const usage_error& e) {
        std::cerr << "varnel-eigs: " << e.what() << " (see varnel-eigs --help)\n";
        return exit_usage;
    }
    if (o.help) {
        std::cout << help_text();
        return exit_ok;
    }
    if (o.version) {
        std::cout << "varnel-eigs " << VARNEL_VERSION << '\n';
        return exit_ok;
    }
    progress_display display(start);
    try {
        market_source source(o.matrix_path);
        const market_header h = read_header(source);
        check_memory(source, h, o);

        run_report report;
        report.file = o.matrix_path;
        report.rows = h.rows;
        report.field = field_name(h.field);
        report.symmetry = symmetry_name(h.symmetry);
        report.highest = o.highest;
        report.wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(o.count, h.rows));
        report.relative_tolerance = o.relative_tolerance;
        report.absolute_tolerance = 3.666852862501036e-11; // epsilon^(2/3)
        report.max_steps = o.max_steps != 0
                               ? o.max_steps
                               : static_cast<std::uint32_t>(
                                   std::clamp<std::uint64_t>(10 * h.rows, 100, 50000));
        report.seed = o.seed;

        const int code = h.is_complex()
                             ? run_with<std::complex<double>>(o, source, h, report, display, start)
                             : run_with<double>(o, source, h, report, display, start);
        display.clear();
        print_report(std::cout, report, o.format);
        std::cout.flush();
        return code;
    } catch (const input_error& e) {
        display.clear();
        std::cerr << "varnel-eigs: " << e.what() << '\n';
        return e.code;
    } catch (const std::bad_alloc&) {
        display.clear();
        std::cerr << "varnel-eigs: " << o.matrix_path << ": out of memory\n";
        return exit_too_large;
    } catch (const std::exception& e) {
        display.clear();
        std::cerr << "varnel-eigs: " << o.matrix_path << ": computation failed: " << e.what()
                  << '\n';
        return exit_failed;
    }
}

} // namespace
} // namespace varnel_eigs

int main(int argc, char** argv) { return varnel_eigs::main_program(argc, argv); }
