// Lowest eigenvalues of standard sparse problems by varnel (fast and standard
// analyses), ARPACK and Spectra on one CSR kernel, side by side.
//
//   varnel_bench OUTPUT_PREFIX [problem ...]
//
// writes OUTPUT_PREFIX.md (the table) and OUTPUT_PREFIX.dat (seconds per
// problem and solver, for the plot).  Without problem names all are run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/numeric/ublas/vector.hpp>
#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/fast_iteration.hpp>
#include <varnel/fast_tmatrix.hpp>
#include <varnel/lanczos.hpp>

#include "harness.hpp"
#include "memory.hpp"
#include "problems.hpp"

#ifdef VARNEL_BENCH_SPECTRA
#include <Spectra/SymEigsSolver.h>
#endif

namespace bench {

using space_type = varnel::vectorspace<vector>;

// The relative tolerance handed to varnel, ARPACK and Spectra alike, so their times are for the
// same requested accuracy.
const double tolerance = 1e-10;
const double epsilon = std::numeric_limits<double>::epsilon();
// Tested inside the runs after every 16th product, so a run can pass the limit by up to that much
// work.
const double peer_limit = 120.0;     // seconds for ARPACK and Spectra
// Used twice: a predicted time above it skips the standard run, and a run that is made gets it as
// its own time limit.
const double standard_limit = 120.0; // seconds for the standard analysis

/// The normalised start vector of a varnel run, for the peers too.
vector start_vector(std::size_t n)
{
    vector v(n);
    // Default-constructed, so each call draws the same numbers, and run_varnel passes an equally
    // fresh generator to the engine. A seed given in one place would have to be given in the
    // others too.
    boost::lagged_fibonacci607 generator;
    varnel::generate(v, generator);
    v /= varnel::vector_norm(v);
    return v;
}

// One row of the table. main prints a blank for a zero count, time or size and for a NaN, so a
// solver fills in just what it measured. status is also read by main as a prefix: text beginning
// with "ok" or "values ok" counts as finished.
struct outcome {
    std::string solver;
    std::string status = "ok"; // ok, or why there is no result
    long products = 0;
    double seconds = 0.0;        // to the eigenvalues
    double vector_seconds = 0.0; // the eigenvectors on top (varnel's second pass)
    std::size_t peak_bytes = 0;        // to the eigenvalues (the peers: with vectors)
    std::size_t vector_peak_bytes = 0; // varnel: with the Ritz vectors delivered
    double residual = std::numeric_limits<double>::quiet_NaN();
    // Set by main, and for varnel runs alone: products times the seconds of one step.
    double floor = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> values;
};

/// Largest ||A x - theta x|| / (|theta| ||x||) over the pairs; pairs
/// without a vector (a null pointer) are left out.
double largest_residual(const csr_matrix& a, const std::vector<double>& values,
                        const std::vector<const double*>& vectors)
{
    // vectors is indexed along with values, so it needs an entry for each value, a null pointer
    // where there is no vector.
    double worst = 0.0;
    std::vector<double> y(a.rows);
    for (std::size_t j = 0; j < values.size(); ++j) {
        if (!vectors[j])
            continue;
        multiply(a, vectors[j], y.data());
        double r = 0.0;
        double x = 0.0;
        for (std::size_t i = 0; i < a.rows; ++i) {
            const double d = y[i] - values[j] * vectors[j][i];
            r += d * d;
            x += vectors[j][i] * vectors[j][i];
        }
        // r / x divides out the vector's squared length, so vectors need not be normalised: r =
        // 4e-20 and x = 4 give 1e-10, and with theta = 2 the residual is 5e-11.
        worst = std::max(worst, std::sqrt(r / x) / std::fabs(values[j]));
    }
    return worst;
}

/// Seconds of one Lanczos step's work: one product and the step's vector
/// operations, with the library's own vector functions.
double step_seconds(const csr_matrix& a)
{
    const counted_matrix m{a};
    vector u = start_vector(a.rows);
    vector v = start_vector(a.rows);
    vector w(a.rows);
    // Fewer repeats for larger matrices, to keep a batch at a similar amount of work: 499999
    // nonzeros give 5e6 / 500000 = 10 repeats, ten million give the minimum of 3. The + 1 keeps
    // the divisor above zero for a matrix without nonzeros.
    const int repeats = std::max(3, static_cast<int>(5e6 / static_cast<double>(a.nonzeros() + 1)));
    // The best of a few batches; the first touches fresh pages and is dropped.
    double best = std::numeric_limits<double>::infinity();
    for (int batch = 0; batch < 5; ++batch) {
        const auto start = clock_type::now();
        for (int r = 0; r < repeats; ++r) {
            apply_matrix(m, v, w);
            const double alpha = varnel::inner_product(v, w);
            varnel::subtract_scaled(w, alpha, v);
            // The fixed 0.5 fills the role of the previous step's beta in the recurrence w = A v -
            // alpha v - beta u; the cost of the operation does not depend on the factor.
            varnel::subtract_scaled(w, 0.5, u);
            const double beta = varnel::vector_norm(w);
            w /= beta;
            // Two swaps shift the recurrence on by one step without copying: u takes the current
            // vector, v the new one, and w is left with the oldest storage to be overwritten by
            // the next product.
            u.swap(v);
            v.swap(w);
        }
        if (batch > 0)
            best = std::min(best, seconds_since(start) / repeats);
    }
    return best;
}

// Runs in two phases against one clock and one memory watermark: the T-matrix with its eigenvalues
// first, then the Ritz vectors. The figures of the first phase are stored before the second
// starts. limit applies to the first phase alone, since it is the control that watches the time.
// Control also selects, at compile time, how the eigenvalues are read from Engine.
template <class Engine, class Control>
outcome run_varnel(const std::string& name, const csr_matrix& a, unsigned nev, double limit)
{
    outcome out;
    out.solver = name;
    const counted_matrix m{a};
    const space_type space(a.rows);
    // Made before the engine, so that the engine's own storage counts towards the peak, while the
    // matrix, built by the caller, lies below the starting level.
    heap_watermark memory;
    const auto start = clock_type::now();
    Engine engine(m, space);
    // limited keeps the first argument and forwards the rest to Control. The last one is about
    // 1e-10 * 3.7e-11 = 3.7e-21, the smallest allowance under the rule tolerance * max(|lambda|,
    // eps^(2/3)).
    limited<Control> control(limit, 1000000u, nev, tolerance, tolerance * std::pow(epsilon, 2.0 / 3.0));
    engine.generate_tmatrix(control, boost::lagged_fibonacci607());
    // A run cut short returns without values or vectors; its status does not begin with "ok", so
    // main keeps its time out of the plot data.
    if (control.timed_out) {
        out.status = "stopped at the " + std::to_string(static_cast<int>(limit)) + " s limit after "
                     + std::to_string(m.products) + " steps";
        out.seconds = seconds_since(start);
        out.peak_bytes = memory.peak_above_start();
        out.products = m.products;
        return out;
    }
    if (control.failure_code != 0)
        out.status = control.failure_message;
    std::vector<double> values;
    // The two kinds of run are read through different calls, and if constexpr compiles just the
    // one that belongs to this Control. The standard branch takes the first nev entries, which
    // relies on eigenvalues() being in ascending order.
    if constexpr (std::is_same<Control, varnel::fast_iteration_nlowest<double>>::value)
        values = engine.lowest(nev).eigenvalues;
    else
        values.assign(engine.eigenvalues().begin(), engine.eigenvalues().begin() + nev);
    out.seconds = seconds_since(start);
    // Read before the eigenvectors are computed, so the second pass adds nothing to the count, and
    // the floor derived from it stays comparable with seconds.
    out.products = m.products;
    out.peak_bytes = memory.peak_above_start();

    std::vector<vector> vectors;
    varnel::Info<double> info;
    // A Ritz vector is accepted at the requested tolerance relative to the
    // matrix's scale, the largest eigenvalue magnitude found.
    if constexpr (std::is_same<Control, varnel::fast_iteration_nlowest<double>>::value) {
        // The largest magnitude lies at one end of the spectrum, so one value from each end is
        // enough. With ends at -7.2 and 1.5 the tolerance becomes 1e-10 * 7.2 = 7.2e-10.
        const auto low = engine.lowest(1).eigenvalues;
        const auto high = engine.highest(1).eigenvalues;
        if (!low.empty() && !high.empty())
            engine.set_error_tolerance(tolerance
                                       * std::max(std::fabs(low.front()), std::fabs(high.back())));
    } else if (!engine.eigenvalues().empty()) {
        const auto& all = engine.eigenvalues();
        engine.set_error_tolerance(tolerance
                                   * std::max(std::fabs(all.front()), std::fabs(all.back())));
    }
    // Every value may take up to twice the run's length in tries.
    engine.eigenvectors(values.begin(), values.end(), std::back_inserter(vectors), info,
                        boost::lagged_fibonacci607(), 2 * static_cast<int>(engine.tmatrix_size()),
                        true);
    // The clock still runs from the start of the first phase, so that phase is subtracted here.
    // The peak below comes from the same watermark and is not reduced in this way.
    out.vector_seconds = seconds_since(start) - out.seconds;
    out.vector_peak_bytes = memory.peak_above_start();
    std::vector<const double*> pointers;
    std::string missing;
    for (std::size_t j = 0; j < vectors.size(); ++j) {
        const bool found = info.error_info(j) == varnel::Info<double>::ok;
        if (!found)
            missing += (missing.empty() ? "" : ", ") + std::to_string(j + 1) + " (m1 "
                       + std::to_string(info.m1(j)) + ", m2 " + std::to_string(info.m2(j))
                       + ", ma " + std::to_string(info.ma(j)) + ")";
        // A null entry keeps pointers in step with values, so largest_residual still pairs each
        // vector with its own eigenvalue. The pointers refer into vectors, which must not be
        // resized from here on.
        pointers.push_back(found ? &vectors[j][0] : nullptr);
    }
    // The wording matters: main takes the "values ok" prefix as finished, so the eigenvalue time
    // still enters the ratio and the plot although some vectors are missing.
    if (!missing.empty())
        out.status = "values ok; Ritz vectors not converged: " + missing;
    out.values = values;
    out.residual = largest_residual(a, values, pointers);
    return out;
}

using fast_engine = varnel::lanczos<counted_matrix, space_type, varnel::fast_tmatrix<space_type>>;
using standard_engine = varnel::lanczos<counted_matrix, space_type>;

/// The standard analysis after every step costs about c k^3 at step k; the
/// run is made only when the sum up to the fast path's step count stays
/// within the limit.  c is measured on a T-matrix of the same problem.
double predicted_standard_seconds(const csr_matrix& a, long steps, double step_time)
{
    // At most 300 steps, which keeps the trial cheap even when the fast run needed many thousands.
    const long k = std::min<long>(steps, 300);
    const counted_matrix m{a};
    const space_type space(a.rows);
    standard_engine engine(m, space);
    varnel::fixed_lanczos_iteration<double> control(static_cast<std::uint32_t>(k));
    engine.generate_tmatrix(control, boost::lagged_fibonacci607());
    // Started after the T-matrix is built, so that a single analysis is timed and not the steps
    // leading to it.
    const auto start = clock_type::now();
    engine.compute();
    const double c = seconds_since(start) / std::pow(static_cast<double>(k), 3.0);
    // The sum of c k^3 for k up to n is close to c n^4 / 4. If the analysis at k = 300 takes 0.027
    // s, c is 0.027 / 2.7e7 = 1e-9, and 1000 steps come to 1e-9 * 1e12 / 4 = 250 s, over the 120 s
    // limit.
    const double analysis = c * std::pow(static_cast<double>(steps), 4.0) / 4;
    return analysis + static_cast<double>(steps) * step_time;
}

#ifdef VARNEL_BENCH_ARPACK
// Unlike run_varnel, this reports one time and one peak that include the eigenvectors, because
// finish() extracts values and vectors together.
outcome run_arpack(const csr_matrix& a, unsigned nev_wanted)
{
    outcome out;
    out.solver = "ARPACK";
    heap_watermark memory;
    const auto start = clock_type::now();
    const int nev = static_cast<int>(nev_wanted);
    // The basis size is 2 nev + 1 but at least 20, so the 2 and the 7 values asked for by main
    // both run with 20 basis vectors. run_spectra uses the same rule.
    arpack_lowest arpack(a, nev, std::max(2 * nev + 1, 20), start_vector(a.rows), tolerance);
    const bool finished = arpack.iterate([&] { return seconds_since(start) > peer_limit; });
    out.products = arpack.products();
    // False means that the time limit ended the run. An error of dsaupd itself ends iterate() with
    // true and is reported by finish() further down.
    if (!finished) {
        out.status = "not converged within " + std::to_string(static_cast<int>(peer_limit)) + " s";
        out.seconds = seconds_since(start);
        out.peak_bytes = memory.peak_above_start();
        return out;
    }
    std::vector<double> d;
    std::vector<double> z;
    const std::string failure = arpack.finish(d, &z);
    out.seconds = seconds_since(start);
    out.peak_bytes = memory.peak_above_start();
    if (!failure.empty())
        out.status = failure;
    // d is empty when dsaupd failed and nothing was extracted; z then has no columns to point
    // into. After a dseupd failure d has its nev entries, and the residual is still computed.
    if (d.empty())
        return out;
    out.values = d;
    std::vector<const double*> pointers;
    // z holds the vectors column by column, so with 90000 rows vector 2 starts at entry 180000.
    // The product is formed in std::size_t, since it could exceed an int.
    for (int j = 0; j < nev; ++j)
        pointers.push_back(&z[static_cast<std::size_t>(j) * a.rows]);
    out.residual = largest_residual(a, d, pointers);
    return out;
}
#endif

#ifdef VARNEL_BENCH_SPECTRA
// The members Scalar, rows, cols and perform_op are the interface Spectra expects of an operator.
// perform_op is const there, hence the mutable counter.
struct spectra_operator {
    using Scalar = double;
    const csr_matrix& a;
    clock_type::time_point start;
    mutable long products = 0;
    Eigen::Index rows() const { return static_cast<Eigen::Index>(a.rows); }
    Eigen::Index cols() const { return rows(); }
    void perform_op(const double* x, double* y) const
    {
        multiply(a, x, y);
        // An exception is the way out of the solver's compute() loop; run_spectra catches it. The
        // clock is read on every 16th product only, which keeps its cost out of the timing.
        if (++products % 16 == 0 && seconds_since(start) > peer_limit)
            throw std::runtime_error("time limit");
    }
};

outcome run_spectra(const csr_matrix& a, unsigned nev)
{
    outcome out;
    out.solver = "Spectra";
    heap_watermark memory;
    const auto start = clock_type::now();
    // Declared outside the try block, so the product count can still be read after the time limit
    // has thrown.
    spectra_operator op{a, start};
    const int ncv = std::max(2 * static_cast<int>(nev) + 1, 20);
    try {
        Spectra::SymEigsSolver<spectra_operator> solver(op, static_cast<Eigen::Index>(nev), ncv);
        const vector v0 = start_vector(a.rows);
        solver.init(&v0[0]);
        // The first rule selects the lowest eigenvalues, the second returns them in ascending
        // order, which main relies on when it prints the front value as the lowest.
        solver.compute(Spectra::SortRule::SmallestAlge, 1000000, tolerance,
                       Spectra::SortRule::SmallestAlge);
        // Taken before eigenvalues() and eigenvectors() are called, so time and peak cover the
        // setup and compute().
        out.seconds = seconds_since(start);
        out.peak_bytes = memory.peak_above_start();
        out.products = op.products;
        if (solver.info() != Spectra::CompInfo::Successful) {
            out.status = "not successful";
            return out;
        }
        const Eigen::VectorXd values = solver.eigenvalues();
        // Stored in a named matrix because the pointers below refer to its columns, which Eigen
        // keeps contiguous by default. It has to outlive the call of largest_residual.
        const Eigen::MatrixXd vectors = solver.eigenvectors();
        std::vector<const double*> pointers;
        for (Eigen::Index j = 0; j < values.size(); ++j) {
            out.values.push_back(values[j]);
            pointers.push_back(vectors.col(j).data());
        }
        out.residual = largest_residual(a, out.values, pointers);
    } catch (const std::runtime_error&) {
        out.status = "not converged within " + std::to_string(static_cast<int>(peer_limit)) + " s";
        out.seconds = seconds_since(start);
        out.peak_bytes = memory.peak_above_start();
        out.products = op.products;
    }
    return out;
}
#endif

// Holds a function instead of a matrix, so a problem that was not chosen costs nothing and main
// has one matrix in memory at a time.
struct problem {
    std::string name;
    std::function<csr_matrix()> make;
};

// pattern must contain exactly one conversion, for a double. Results longer than 63 characters are
// cut off.
std::string format(double x, const char* pattern)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, x);
    return buffer;
}

// Units of 1048576 bytes, as in the MiB columns of the table: 1572864 bytes give "1.5".
std::string megabytes(std::size_t bytes) { return format(static_cast<double>(bytes) / 1048576.0, "%.1f"); }

} // namespace bench

int main(int argc, char** argv)
{
    using namespace bench;
    if (argc < 2) {
        std::cerr << "usage: varnel_bench OUTPUT_PREFIX [problem ...]\n";
        return 2;
    }
    const std::string prefix = argv[1];
    std::vector<std::string> chosen(argv + 2, argv + argc);
    // --fast-only: the fast path alone, for a quick look; --varnel-only: no peers.
    auto flag = [&](const char* name) {
        const bool present = std::find(chosen.begin(), chosen.end(), name) != chosen.end();
        // The option has to leave the list: what remains is matched against problem names, and a
        // leftover option would make the list non-empty and so deselect every problem.
        chosen.erase(std::remove(chosen.begin(), chosen.end(), name), chosen.end());
        return present;
    };
    const bool fast_only = flag("--fast-only");
    const bool peers = !fast_only && !flag("--varnel-only");
    const std::vector<problem> problems = {
        {"laplace2d-300", [] { return laplacian_2d(300, 300); }},
        {"heisenberg-16", [] { return heisenberg_chain(16); }},
        {"heisenberg-20", [] { return heisenberg_chain(20); }},
        {"random-200k", [] { return random_sparse(200000, 10, 7); }},
        {"anderson-50", [] { return anderson_3d(50, 16.5, 3); }},
        {"laplace2d-1000", [] { return laplacian_2d(1000, 1000); }},
    };
#ifndef VARNEL_BENCH_ARPACK
    std::cout << "ARPACK: skipped (libarpack2-dev is not installed)\n";
#endif
#ifndef VARNEL_BENCH_SPECTRA
    std::cout << "Spectra: skipped (libspectra-dev or Eigen is not installed)\n";
#endif

    // Collected in memory and written after the last problem, so the progress lines on standard
    // output do not break it up. The data file, in contrast, is filled as the problems finish.
    std::ostringstream table;
    table << "| problem | rows | nnz | k | solver | products | seconds | + vectors s | floor s "
             "| time / floor | peak MiB | + vectors MiB | max rel. residual | lowest | status |\n"
             "|---|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
    std::ofstream data(prefix + ".dat");
    data << "# problem k fast standard arpack spectra (seconds, -1 when not finished)\n";

    for (const auto& p : problems) {
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), p.name) == chosen.end())
            continue;
        const csr_matrix a = p.make();
        const double step = step_seconds(a);
        std::cout << "== " << p.name << ": " << a.rows << " rows, " << a.nonzeros()
                  << " nonzeros, one step " << format(step * 1e3, "%.3f") << " ms\n"
                  << std::flush;
        for (const unsigned nev : {2u, 7u}) {
            std::vector<outcome> results;
            // The fast run comes first because its product count feeds the prediction for the
            // standard one, and because results.front() is taken as the fast result in the
            // comparison below.
            results.push_back(run_varnel<fast_engine, varnel::fast_iteration_nlowest<double>>(
                "varnel fast", a, nev, 1800.0));
            // The time the products would take at the bare step cost. 400 products at 2 ms give a
            // floor of 0.8 s, and a run of 1.2 s then shows 1.50 under time / floor.
            results.back().floor = static_cast<double>(results.back().products) * step;
            const double predicted = fast_only ? 0.0
                                               : predicted_standard_seconds(a, results.back().products, step);
            // With --fast-only the standard analysis gets no row at all, whereas a run skipped for
            // its predicted time gets one that states the reason.
            if (fast_only) {
            } else if (predicted > standard_limit) {
                outcome skipped;
                skipped.solver = "varnel standard";
                skipped.status = "not run: predicted " + format(predicted, "%.3g") + " s, over the "
                                 + std::to_string(static_cast<int>(standard_limit)) + " s limit";
                results.push_back(skipped);
            } else {
                results.push_back(run_varnel<standard_engine, varnel::lanczos_iteration_nlowest<double>>(
                    "varnel standard", a, nev, standard_limit));
                // The reference is valid until the next push_back, which may move the elements, so
                // its use ends before the peers' results are added.
                outcome& standard = results.back();
                standard.floor = static_cast<double>(standard.products) * step;
                // Where both finish: the largest relative difference of the values.
                const auto& fast_values = results.front().values;
                // A run stopped at its limit has no values, so the sizes are compared first. The
                // values are then paired by position, both lists being ascending.
                if (standard.values.size() == fast_values.size() && !fast_values.empty()) {
                    double difference = 0.0;
                    for (std::size_t j = 0; j < fast_values.size(); ++j)
                        difference = std::max(difference, std::fabs(fast_values[j] - standard.values[j])
                                                              / std::fabs(standard.values[j]));
                    // Appended, not assigned, so that a status of "ok" keeps the prefix tested
                    // below.
                    standard.status += "; values differ from the fast path's by at most "
                                       + format(difference, "%.1e") + " relative";
                }
            }
#ifdef VARNEL_BENCH_ARPACK
            if (peers)
                results.push_back(run_arpack(a, nev));
#endif
#ifdef VARNEL_BENCH_SPECTRA
            if (peers)
                results.push_back(run_spectra(a, nev));
#endif
            // One slot per column of the data file, in the order of its header line. A solver that
            // did not run or did not finish keeps its -1.
            double seconds[4] = {-1, -1, -1, -1};
            for (const auto& r : results) {
                // rfind with position 0 can match at the very beginning only, which makes it a
                // prefix test: "ok; values differ ..." passes, "not run: ..." does not.
                const bool ok = r.status.rfind("ok", 0) == 0 || r.status.rfind("values ok", 0) == 0;
                table << "| " << p.name << " | " << a.rows << " | " << a.nonzeros() << " | " << nev
                      << " | " << r.solver << " | " << (r.products ? std::to_string(r.products) : "")
                      << " | " << (r.seconds > 0 ? format(r.seconds, "%.3g") : "") << " | "
                      << (r.vector_seconds > 0 ? format(r.vector_seconds, "%.3g") : "") << " | "
                      << (std::isnan(r.floor) ? "" : format(r.floor, "%.3g")) << " | "
                      << (std::isnan(r.floor) || !ok ? "" : format(r.seconds / r.floor, "%.2f"))
                      << " | " << (r.peak_bytes ? megabytes(r.peak_bytes) : "") << " | "
                      << (r.vector_peak_bytes ? megabytes(r.vector_peak_bytes) : "") << " | "
                      << (std::isnan(r.residual) ? "" : format(r.residual, "%.1e")) << " | "
                      << (r.values.empty() ? "" : format(r.values.front(), "%.12g")) << " | "
                      << r.status << " |\n";
                // The names must match those the run functions put into solver; whatever is not
                // one of the first three lands in Spectra's column.
                const int column = r.solver == "varnel fast" ? 0
                                   : r.solver == "varnel standard" ? 1
                                   : r.solver == "ARPACK"          ? 2
                                                                   : 3;
                if (ok)
                    seconds[column] = r.seconds;
                std::cout << "  k=" << nev << " " << r.solver << ": " << r.status << ", "
                          << r.products << " products, " << format(r.seconds, "%.2f") << " s (+"
                          << format(r.vector_seconds, "%.2f") << " s vectors), residual "
                          << format(r.residual, "%.1e") << "\n"
                          << std::flush;
            }
            data << p.name << "/" << nev << " " << seconds[0] << " " << seconds[1] << " "
                 << seconds[2] << " " << seconds[3] << "\n";
        }
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the table is printed.
    std::ofstream(prefix + ".md") << table.str();
    std::cout << "\n" << table.str();
}
