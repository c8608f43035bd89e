// Hundreds of lowest eigenvalues: varnel's fast n-lowest control against
// ARPACK (dsaupd/dseupd) and Spectra (SymEigsSolver), eigenvalues only, each
// solver in a process of its own so that its peak resident memory is its own.
//
//   varnel_bench_many OUTPUT.md [--quick] [--limit SECONDS]
//                     [--problems NAME,...] [--counts N,...] [--solvers NAME,...]
//
// Problems: "anisotropic" (the 300 x 300 Dirichlet Laplacian with weights 1
// in x and sqrt 2 in y, whose eigenvalues are known in closed form) and
// "anderson" (the 3D Anderson model 50^3, W = 16.5).  Counts: 100, 500 and
// 1000 lowest.  Solvers: varnel, ARPACK, Spectra (those built).  --quick: a 60 x 60 grid, a 16^3 model and counts 20, 50 and
// 100, with a 60 s limit.  A solver still running at the limit (600 s) is
// stopped and reported so.  varnel's notes give the time of its convergence
// tests within the run and the run's time over the rest (its steps).  Writes
// the table to OUTPUT.md and to standard output.
//
//   varnel_bench_many --child SOLVER PROBLEM SIZE N LIMIT RESULT_FILE
//
// is one solver's run, started by the program itself.
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/callable_matrix.hpp>
#include <varnel/fast_iteration.hpp>
#include <varnel/fast_tmatrix.hpp>
#include <varnel/lanczos.hpp>
#include <varnel/parallel_csr.hpp>
#include <varnel/start_vector.hpp>

#include "harness.hpp"
#include "memory.hpp"
#include "problems.hpp"

#ifdef VARNEL_BENCH_SPECTRA
#include <Spectra/SymEigsSolver.h>
#endif

namespace bench {

// varnel's own vectors, as varnel-eigs has them, on one thread; the
// product is the benchmark's CSR kernel, the peers' too.
using space_type = varnel::parallel_space<double>;
using vector_type = varnel::parallel_vector<double>;
using generator = varnel::centred_generator<boost::lagged_fibonacci607>;

const double tolerance = 1e-10;
const double epsilon = std::numeric_limits<double>::epsilon();
const double full_limit = 600.0;  // seconds per solver run
const double quick_limit = 60.0;
const double anderson_disorder = 16.5;
const unsigned anderson_seed = 3;
const std::uint32_t step_limit = 1000000; // the time limit ends a run first
const std::size_t bytes_per_kib = 1024;

/// The tolerance of a value near lambda: tolerance * max(|lambda|, eps^(2/3)),
/// ARPACK's own rule.  O(1).
double allowance(double lambda)
{
    return tolerance * std::max(std::fabs(lambda), std::pow(epsilon, 2.0 / 3.0));
}

/// The problem by name and size (grid side or lattice side).  Throws
/// std::invalid_argument for an unknown name.
csr_matrix make_problem(const std::string& name, std::size_t side)
{
    if (name == "anisotropic")
        return weighted_laplacian_2d(side, side, 1.0, std::sqrt(2.0));
    if (name == "anderson")
        return anderson_3d(side, anderson_disorder, anderson_seed);
    throw std::invalid_argument("unknown problem " + name);
}

/// The count lowest eigenvalues of the anisotropic problem, ascending, from
/// the closed form.  O(side^2 log side).
std::vector<double> anisotropic_lowest(std::size_t side, std::size_t count)
{
    const double pi = std::acos(-1.0);
    const double wy = std::sqrt(2.0);
    std::vector<double> all;
    for (std::size_t p = 1; p <= side; ++p)
        for (std::size_t q = 1; q <= side; ++q)
            all.push_back(2 * (1 - std::cos(static_cast<double>(p) * pi / static_cast<double>(side + 1)))
                          + 2 * wy * (1 - std::cos(static_cast<double>(q) * pi / static_cast<double>(side + 1))));
    std::sort(all.begin(), all.end());
    all.resize(std::min(count, all.size()));
    return all;
}

/// What one solver's run reports.
struct result {
    std::string solver;
    std::string status = "ok";
    long steps = 0;    // varnel: Lanczos steps; the peers: restarts
    long products = 0; // matrix-vector products
    double seconds = 0.0;
    std::size_t heap_bytes = 0;  // peak heap above the start of the solve
    std::size_t rss_kib = 0;     // peak resident set of the whole process
    double tests = 0.0;          // varnel: seconds in its control's tests, within the run
    std::vector<double> values;  // ascending
};

/// The unit start vector drawn from the generator varnel starts from.
/// O(n).
vector start_vector(std::size_t n)
{
    vector v(n);
    generator draw;
    varnel::generate(v, draw);
    v /= varnel::vector_norm(v);
    return v;
}

/// Control with the time spent in its tests added up (every should_stop
/// call, most of which only count the step): the run's time less this is
/// the time of its steps within the run, under the same load.
template <class Control>
struct timed_tests : Control {
    using Control::Control;
    template <class Engine>
    bool should_stop(const Engine& engine)
    {
        const auto start = clock_type::now();
        const bool stop = Control::should_stop(engine);
        seconds += seconds_since(start);
        return stop;
    }
    double seconds = 0.0;
};

/// varnel as `varnel-eigs --lowest N` runs it: the fast analysis, the fast
/// n-lowest control with its completeness rule at its defaults, the start
/// centred on zero; eigenvalues only.  At each convergence test the step
/// count and the number converged are written to progress_path, for a run
/// stopped from outside.
result run_varnel(const csr_matrix& a, unsigned nev, double limit, const std::string& progress_path)
{
    result out;
    out.solver = "varnel";
    long products = 0;
    const varnel::callable_matrix product(a.rows, [&](const vector_type& x, vector_type& y) {
        ++products;
        multiply(a, x.data(), y.data());
    });
    const space_type space(a.rows, 1);
    heap_watermark memory;
    const auto start = clock_type::now();
    varnel::lanczos<decltype(product), space_type, varnel::fast_tmatrix<space_type>> engine(
        product, space);
    limited<timed_tests<varnel::fast_iteration_nlowest<double>>> control(
        limit, step_limit, nev, tolerance, tolerance * std::pow(epsilon, 2.0 / 3.0));
    control.progress = [&progress_path](const varnel::run_progress& p) {
        std::ofstream(progress_path) << p.steps << ' ' << p.converged << '\n';
        return true;
    };
    engine.generate_tmatrix(control, generator());
    const auto end = engine.lowest(nev);
    out.seconds = seconds_since(start);
    out.tests = control.seconds;
    out.heap_bytes = memory.peak_above_start();
    out.steps = static_cast<long>(control.iteration_count);
    out.products = products;
    if (control.timed_out) {
        out.status = "stopped at " + std::to_string(static_cast<int>(limit)) + " s";
        return out;
    }
    if (control.failure_code != 0)
        out.status = control.failure_message;
    // A value counts as converged by the bound the run reports for it: its
    // own, or the one the control's record of converged values certifies.
    std::size_t unconverged = 0;
    for (std::size_t i = 0; i < end.eigenvalues.size(); ++i)
        unconverged += !control.within_tolerance(
            end.eigenvalues[i],
            varnel::run_error_bound(control, end.eigenvalues[i], end.error_bounds[i]));
    if (unconverged > 0)
        out.status += "; " + std::to_string(unconverged) + " reported as not converged";
    out.values = end.eigenvalues;
    return out;
}

#ifdef VARNEL_BENCH_ARPACK
/// ARPACK's implicitly restarted Lanczos, ncv = 2 nev + 1, eigenvalues only
/// (the parent stops the process at the limit).
result run_arpack(const csr_matrix& a, unsigned nev_wanted)
{
    result out;
    out.solver = "ARPACK";
    heap_watermark memory;
    const auto start = clock_type::now();
    const int nev = static_cast<int>(nev_wanted);
    arpack_lowest arpack(a, nev, std::min(2 * nev + 1, static_cast<int>(a.rows)),
                         start_vector(a.rows), tolerance);
    arpack.iterate([] { return false; });
    out.products = arpack.products();
    out.steps = arpack.restarts();
    const std::string failure = arpack.finish(out.values, nullptr);
    if (!failure.empty())
        out.status = failure;
    std::sort(out.values.begin(), out.values.end());
    out.seconds = seconds_since(start);
    out.heap_bytes = memory.peak_above_start();
    return out;
}
#endif

#ifdef VARNEL_BENCH_SPECTRA
struct spectra_operator {
    using Scalar = double;
    const csr_matrix& a;
    mutable long products = 0;
    Eigen::Index rows() const { return static_cast<Eigen::Index>(a.rows); }
    Eigen::Index cols() const { return rows(); }
    void perform_op(const double* x, double* y) const
    {
        ++products;
        multiply(a, x, y);
    }
};

/// Spectra's SymEigsSolver, ncv = 2 nev + 1, eigenvalues only (the parent
/// stops the process at the limit).
result run_spectra(const csr_matrix& a, unsigned nev)
{
    result out;
    out.solver = "Spectra";
    heap_watermark memory;
    const auto start = clock_type::now();
    spectra_operator op{a};
    const Eigen::Index ncv = std::min<Eigen::Index>(2 * static_cast<Eigen::Index>(nev) + 1,
                                                    static_cast<Eigen::Index>(a.rows));
    Spectra::SymEigsSolver<spectra_operator> solver(op, static_cast<Eigen::Index>(nev), ncv);
    const vector v0 = start_vector(a.rows);
    solver.init(&v0[0]);
    solver.compute(Spectra::SortRule::SmallestAlge, 1000000, tolerance,
                   Spectra::SortRule::SmallestAlge);
    out.seconds = seconds_since(start);
    out.heap_bytes = memory.peak_above_start();
    out.products = op.products;
    out.steps = static_cast<long>(solver.num_iterations());
    if (solver.info() != Spectra::CompInfo::Successful) {
        out.status = "not successful";
        return out;
    }
    const Eigen::VectorXd values = solver.eigenvalues();
    out.values.assign(values.data(), values.data() + values.size());
    std::sort(out.values.begin(), out.values.end());
    return out;
}
#endif

/// Writes r to path, one field a line, values at full precision.
void write_result(const result& r, const std::string& path)
{
    std::ofstream out(path);
    char buffer[32];
    out << r.status << '\n' << r.steps << ' ' << r.products << ' ';
    std::snprintf(buffer, sizeof buffer, "%.17g", r.seconds);
    out << buffer << ' ';
    std::snprintf(buffer, sizeof buffer, "%.17g", r.tests);
    out << buffer << ' ' << r.heap_bytes << ' ' << r.values.size() << '\n';
    for (const double x : r.values) {
        std::snprintf(buffer, sizeof buffer, "%.17g", x);
        out << buffer << '\n';
    }
}

/// Reads what write_result wrote; false when the file is incomplete.
bool read_result(const std::string& path, result& r)
{
    std::ifstream in(path);
    std::size_t count = 0;
    if (!std::getline(in, r.status)
        || !(in >> r.steps >> r.products >> r.seconds >> r.tests >> r.heap_bytes >> count))
        return false;
    r.values.resize(count);
    for (double& x : r.values)
        if (!(in >> x))
            return false;
    return true;
}

/// The child's work: builds the problem, runs the solver, writes the result.
int child_main(char** argv)
{
    const std::string solver = argv[0];
    const csr_matrix a = make_problem(argv[1], std::strtoul(argv[2], nullptr, 10));
    const auto nev = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    const double limit = std::strtod(argv[4], nullptr);
    result r;
    if (solver == "varnel")
        r = run_varnel(a, nev, limit, std::string(argv[5]) + ".progress");
#ifdef VARNEL_BENCH_ARPACK
    else if (solver == "ARPACK")
        r = run_arpack(a, nev);
#endif
#ifdef VARNEL_BENCH_SPECTRA
    else if (solver == "Spectra")
        r = run_spectra(a, nev);
#endif
    else
        return 2;
    write_result(r, argv[5]);
    return 0;
}

/// Runs one solver in a fresh process (this program, exec'd again), stops
/// it after limit seconds (plus a grace for building the problem) and
/// collects its result and peak resident set.
result run_child(const std::string& solver, const std::string& problem, std::size_t side,
                 unsigned nev, double limit, const std::string& scratch)
{
    result r;
    r.solver = solver;
    const std::string path = scratch + "/" + solver + "-" + problem + "-" + std::to_string(nev);
    std::remove(path.c_str());
    std::remove((path + ".progress").c_str());
    const std::string side_text = std::to_string(side);
    const std::string nev_text = std::to_string(nev);
    const std::string limit_text = std::to_string(limit);
    const auto start = clock_type::now();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        const char* args[] = {"varnel_bench_many", "--child", solver.c_str(), problem.c_str(),
                              side_text.c_str(), nev_text.c_str(), limit_text.c_str(),
                              path.c_str(), nullptr};
        execv("/proc/self/exe", const_cast<char* const*>(args));
        _exit(127);
    }
    const double grace = 10.0; // building the matrix, before the solver's clock starts
    int status = 0;
    struct rusage usage {};
    bool stopped = false;
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (!stopped && seconds_since(start) > limit + grace) {
            kill(pid, SIGKILL);
            stopped = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    r.rss_kib = static_cast<std::size_t>(usage.ru_maxrss);
    if (stopped || (WIFEXITED(status) && WEXITSTATUS(status) == 0 && read_result(path, r)
                    && r.status.rfind("stopped", 0) == 0)) {
        r.status = "stopped at " + std::to_string(static_cast<int>(limit)) + " s";
        std::ifstream progress(path + ".progress");
        long converged = 0;
        if (progress >> r.steps >> converged) {
            r.products = r.steps;
            r.status += " (" + std::to_string(converged) + " of " + std::to_string(nev)
                        + " converged at its last test)";
        }
        r.values.clear();
        r.seconds = limit;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !read_result(path, r)) {
        r.status = "process failed (status " + std::to_string(status) + ")";
        r.values.clear();
    }
    r.solver = solver;
    std::remove(path.c_str());
    std::remove((path + ".progress").c_str());
    return r;
}

/// Compares found against reference (both ascending): how many reference
/// values have no found value within twice their allowance (within once,
/// when exact), and the largest |found - reference| / |reference| over the
/// reference values, each against its nearest found value.  O((n + m) log m).
struct comparison {
    std::size_t missed = 0;
    double max_error = 0.0;
};

comparison compare(const std::vector<double>& found, const std::vector<double>& reference,
                   bool exact)
{
    comparison c;
    for (const double lambda : reference) {
        double nearest = std::numeric_limits<double>::infinity();
        const auto above = std::lower_bound(found.begin(), found.end(), lambda);
        if (above != found.end())
            nearest = std::min(nearest, std::fabs(*above - lambda));
        if (above != found.begin())
            nearest = std::min(nearest, std::fabs(*(above - 1) - lambda));
        c.missed += !(nearest <= (exact ? 1.0 : 2.0) * allowance(lambda));
        c.max_error = std::max(c.max_error, nearest / std::fabs(lambda));
    }
    return c;
}

std::string format(double x, const char* pattern)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, x);
    return buffer;
}

/// For a varnel run: "; tests T s, ratio R", R its time over its time
/// outside the tests (its steps, under the same load); else nothing.  O(1).
std::string tests_note(const result& r)
{
    if (!(r.tests > 0) || !(r.seconds > r.tests))
        return "";
    return "; tests " + format(r.tests, "%.3g") + " s, ratio "
           + format(r.seconds / (r.seconds - r.tests), "%.2f");
}

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ','))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

} // namespace bench

int main(int argc, char** argv)
{
    using namespace bench;
    if (argc >= 8 && std::string(argv[1]) == "--child")
        return child_main(argv + 2);
    if (argc < 2) {
        std::cerr << "usage: varnel_bench_many OUTPUT.md [--quick] [--limit SECONDS] "
                     "[--problems NAME,...] [--counts N,...] [--solvers NAME,...]\n";
        return 2;
    }
    const std::string output = argv[1];
    bool quick = false;
    double limit = -1.0;
    std::vector<std::string> problems = {"anisotropic", "anderson"};
    std::vector<std::string> counts_text;
    std::vector<std::string> only;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick")
            quick = true;
        else if (arg == "--limit" && i + 1 < argc)
            limit = std::strtod(argv[++i], nullptr);
        else if (arg == "--problems" && i + 1 < argc)
            problems = split(argv[++i]);
        else if (arg == "--counts" && i + 1 < argc)
            counts_text = split(argv[++i]);
        else if (arg == "--solvers" && i + 1 < argc)
            only = split(argv[++i]);
        else {
            std::cerr << "varnel_bench_many: unknown argument " << arg << '\n';
            return 2;
        }
    }
    if (limit <= 0)
        limit = quick ? quick_limit : full_limit;
    std::vector<unsigned> counts = quick ? std::vector<unsigned>{20, 50, 100}
                                         : std::vector<unsigned>{100, 500, 1000};
    if (!counts_text.empty()) {
        counts.clear();
        for (const auto& c : counts_text)
            counts.push_back(static_cast<unsigned>(std::strtoul(c.c_str(), nullptr, 10)));
    }
    std::vector<std::string> solvers = {"varnel"};
#ifdef VARNEL_BENCH_ARPACK
    solvers.push_back("ARPACK");
#else
    std::cout << "ARPACK: skipped (libarpack2-dev is not installed)\n";
#endif
#ifdef VARNEL_BENCH_SPECTRA
    solvers.push_back("Spectra");
#else
    std::cout << "Spectra: skipped (libspectra-dev or Eigen is not installed)\n";
#endif
    if (!only.empty())
        solvers.erase(std::remove_if(solvers.begin(), solvers.end(),
                                     [&](const std::string& s) {
                                         return std::find(only.begin(), only.end(), s) == only.end();
                                     }),
                      solvers.end());
    const std::string scratch = output + ".d";
    std::filesystem::create_directories(scratch);

    std::ostringstream table;
    table << "| problem | rows | N | solver | steps / restarts | products | seconds | peak RSS MiB "
             "| peak heap MiB | missed | max rel. error | notes |\n"
             "|---|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---|\n";
    for (const auto& problem : problems) {
        const bool exact = problem == "anisotropic";
        const std::size_t side = exact ? (quick ? 60 : 300) : (quick ? 16 : 50);
        const std::size_t rows = exact ? side * side : side * side * side;
        for (const unsigned nev : counts) {
            std::cout << "== " << problem << " (" << rows << " rows), " << nev << " lowest\n"
                      << std::flush;
            std::vector<result> results;
            for (const auto& solver : solvers) {
                results.push_back(run_child(solver, problem, side, nev, limit, scratch));
                const result& r = results.back();
                std::cout << "  " << solver << ": " << r.status << ", " << r.steps
                          << " steps/restarts, " << r.products << " products, "
                          << format(r.seconds, "%.3g") << " s, peak RSS "
                          << format(static_cast<double>(r.rss_kib) / bytes_per_kib, "%.1f")
                          << " MiB" << tests_note(r) << '\n'
                          << std::flush;
            }
            const std::vector<double> closed = exact ? anisotropic_lowest(side, nev) : std::vector<double>{};
            for (const auto& r : results) {
                const bool finished = r.status.rfind("ok", 0) == 0 || !r.values.empty();
                std::string missed;
                std::string error;
                std::string notes = r.status + tests_note(r);
                if (finished && exact) {
                    const comparison c = compare(r.values, closed, true);
                    missed = std::to_string(c.missed);
                    error = format(c.max_error, "%.1e");
                    if (r.values.size() != nev)
                        notes += "; " + std::to_string(r.values.size()) + " values returned";
                } else if (finished) {
                    // Against every other solver that finished: values of
                    // each that this one lacks, and the largest difference.
                    std::size_t most = 0;
                    double largest = 0.0;
                    bool any = false;
                    for (const auto& other : results) {
                        if (&other == &r || other.values.empty())
                            continue;
                        const comparison c = compare(r.values, other.values, false);
                        notes += "; vs " + other.solver + ": " + std::to_string(c.missed)
                                 + " missed, max rel. difference " + format(c.max_error, "%.1e");
                        most = std::max(most, c.missed);
                        largest = std::max(largest, c.max_error);
                        any = true;
                    }
                    if (any) {
                        missed = std::to_string(most);
                        error = format(largest, "%.1e");
                    }
                }
                table << "| " << problem << " | " << rows << " | " << nev << " | " << r.solver
                      << " | " << (r.steps ? std::to_string(r.steps) : "") << " | "
                      << (r.products ? std::to_string(r.products) : "") << " | "
                      << (r.seconds > 0 ? format(r.seconds, "%.3g") : "") << " | "
                      << format(static_cast<double>(r.rss_kib) / bytes_per_kib, "%.1f") << " | "
                      << (r.heap_bytes ? format(static_cast<double>(r.heap_bytes) / 1048576.0, "%.1f") : "")
                      << " | " << missed << " | " << error << " | " << notes << " |\n";
            }
        }
    }
    std::ofstream(output) << table.str();
    std::cout << '\n' << table.str();
    std::filesystem::remove(scratch);
    return 0;
}
