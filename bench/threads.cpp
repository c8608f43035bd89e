// varnel on the parallel CSR kernel at 1, 2, 4, 8 threads and all cores:
// time, speedup, time per step against the memory-bandwidth floor of a step
// (its bytes over the bandwidth of a STREAM-like triad on as many threads),
// the eigenvectors from the kept basis, and a check that every thread count
// gives the same bits.
//
//   varnel_bench_threads OUTPUT_PREFIX [--quick] [problem ...]
//
// writes OUTPUT_PREFIX.md.  --quick stops each run after quick_steps steps
// (the floor ratio and the bit check stay meaningful; the eigenvectors are
// formed only for runs that converged).  The eigenvalues are timed on a run
// that keeps no basis, the eigenpairs on a second one that keeps it.  Exit
// code 1 when the bits differ.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/fast_iteration.hpp>
#include <varnel/fast_tmatrix.hpp>
#include <varnel/lanczos.hpp>
#include <varnel/parallel_csr.hpp>

#include "problems.hpp"

namespace bench {

using clock_type = std::chrono::steady_clock;
using space_type = varnel::parallel_space<double>;
using matrix_type = varnel::parallel_csr<double>;
using vector_type = varnel::parallel_vector<double>;

const double tolerance = 1e-10;
const unsigned wanted = 2;
const std::uint32_t quick_steps = 400;
const std::uint32_t step_limit = 1000000;
/// Memory the kept Lanczos vectors may take.
const std::size_t basis_budget = std::size_t{4} << 30;
/// Elements of each triad array: well beyond every cache.
const std::size_t triad_elements = std::size_t{1} << 24;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

/// The engine, with its T-matrix entries visible for the bit check.
struct engine_type : varnel::lanczos<matrix_type, space_type, varnel::fast_tmatrix<space_type>> {
    using lanczos::lanczos;
    using lanczos::alphas;
    using lanczos::betas;
};

/// Bytes a Lanczos step moves at the least: the matrix once, x read and y
/// written by the product; the inner product (2 reads), two scaled
/// subtractions (2 reads and a write each), the norm (1 read) and the
/// division (a read and a write) of the vector work.
double step_bytes(const csr_matrix& a)
{
    const double n = static_cast<double>(a.rows);
    const double matrix = static_cast<double>(a.bytes());
    return matrix + 8 * (2 * n) + 8 * (2 + 3 + 3 + 1 + 2) * n;
}

/// Bytes per second of a[i] = b[i] + s c[i] on the pool's threads (24 bytes
/// per element), the best of several passes, the first dropped.
double triad_bandwidth(const std::shared_ptr<varnel::thread_pool>& pool)
{
    const std::size_t n = triad_elements;
    std::vector<double> a(n, 0.0), b(n, 1.0), c(n, 2.0);
    const std::size_t blocks = pool->blocks_for(n);
    double best = std::numeric_limits<double>::infinity();
    for (int pass = 0; pass < 8; ++pass) {
        const auto start = clock_type::now();
        pool->run(blocks, [&](std::size_t k) {
            const std::size_t first = n * k / blocks;
            const std::size_t last = n * (k + 1) / blocks;
            for (std::size_t i = first; i < last; ++i)
                a[i] = b[i] + 3.0 * c[i];
        });
        if (pass > 0)
            best = std::min(best, seconds_since(start));
    }
    return 24.0 * static_cast<double>(n) / best;
}

/// One run's results: what is timed and what must be the same bits.
struct run_result {
    unsigned threads = 0;
    double bandwidth = 0;
    double seconds = 0;
    double vector_seconds = std::numeric_limits<double>::quiet_NaN(); // values and vectors
    bool kept = false;
    std::uint32_t steps = 0;
    bool converged = false;
    std::vector<double> alphas, betas, values;
    std::vector<std::vector<double>> vectors;
};

/// The n-lowest control of every run.
varnel::fast_iteration_nlowest<double> control_for(bool quick)
{
    return varnel::fast_iteration_nlowest<double>(quick ? quick_steps : step_limit, wanted,
                                                  tolerance,
                                                  tolerance * std::pow(2.220446049250313e-16,
                                                                       2.0 / 3.0));
}

/// The eigenvalues alone (no basis kept), then, when they converged, a
/// second run that keeps the basis and forms the eigenvectors from it.
run_result run(const matrix_type& a, unsigned threads, bool quick)
{
    run_result r;
    r.threads = threads;
    auto pool = std::make_shared<varnel::thread_pool>(threads);
    r.bandwidth = triad_bandwidth(pool);
    const space_type space(a.rows(), pool);
    const varnel::centred_generator<boost::lagged_fibonacci607> gen;
    {
        engine_type engine(a, space);
        auto control = control_for(quick);
        const auto start = clock_type::now();
        engine.generate_tmatrix(control, gen);
        r.values = engine.lowest(wanted).eigenvalues;
        r.seconds = seconds_since(start);
        r.steps = control.iteration_count;
        r.converged = control.failure_code == 0;
        r.alphas = engine.alphas;
        r.betas = engine.betas;
    }
    if (!r.converged)
        return r;
    engine_type engine(a, space);
    engine.keep_lanczos_vectors(basis_budget);
    auto control = control_for(quick);
    const auto start = clock_type::now();
    engine.generate_tmatrix(control, gen);
    const std::vector<double> values = engine.lowest(wanted).eigenvalues;
    r.kept = engine.lanczos_vectors_kept();
    std::vector<vector_type> vectors;
    varnel::Info<double> info;
    engine.eigenvectors(values.begin(), values.end(), std::back_inserter(vectors), info, gen);
    r.vector_seconds = seconds_since(start);
    for (const auto& v : vectors)
        r.vectors.emplace_back(v.begin(), v.end());
    return r;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size()
           && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool same_results(const run_result& a, const run_result& b)
{
    if (!same_bits(a.alphas, b.alphas) || !same_bits(a.betas, b.betas)
        || !same_bits(a.values, b.values) || a.vectors.size() != b.vectors.size())
        return false;
    for (std::size_t k = 0; k < a.vectors.size(); ++k)
        if (!same_bits(a.vectors[k], b.vectors[k]))
            return false;
    return true;
}

std::string format(double x, const char* pattern)
{
    if (std::isnan(x))
        return "";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, x);
    return buffer;
}

} // namespace bench

int main(int argc, char** argv)
{
    using namespace bench;
    if (argc < 2) {
        std::cerr << "usage: varnel_bench_threads OUTPUT_PREFIX [--quick] [problem ...]\n";
        return 2;
    }
    const std::string prefix = argv[1];
    std::vector<std::string> chosen(argv + 2, argv + argc);
    const auto quick_flag = std::find(chosen.begin(), chosen.end(), "--quick");
    const bool quick = quick_flag != chosen.end();
    if (quick)
        chosen.erase(quick_flag);
    struct problem {
        std::string name;
        std::function<csr_matrix()> make;
    };
    const std::vector<problem> problems = {
        {"laplace2d-1000", [] { return laplacian_2d(1000, 1000); }},
        {"heisenberg-20", [] { return heisenberg_chain(20); }},
        {"random-200k", [] { return random_sparse(200000, 10, 7); }},
    };
    const unsigned all = std::max(1u, std::thread::hardware_concurrency());
    std::vector<unsigned> counts;
    for (const unsigned t : {1u, 2u, 4u, 8u, all})
        if (t <= all && std::find(counts.begin(), counts.end(), t) == counts.end())
            counts.push_back(t);

    std::ostringstream table;
    table << "| problem | rows | nnz | threads | steps | seconds | speedup | triad GB/s "
             "| floor ms/step | time / (steps x floor) | values + vectors s (kept basis) "
             "| (values + vectors) / values | same bits as 1 thread |\n"
          << "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    bool all_same = true;
    for (const auto& p : problems) {
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), p.name) == chosen.end())
            continue;
        const csr_matrix c = p.make();
        const matrix_type a(c.rows, c.row_start, c.column, c.value);
        const double bytes = step_bytes(c);
        std::vector<run_result> results;
        for (const unsigned t : counts) {
            results.push_back(run(a, t, quick));
            const run_result& r = results.back();
            const double floor = bytes / r.bandwidth;
            const bool same = same_results(r, results.front());
            all_same = all_same && same;
            table << "| " << p.name << " | " << c.rows << " | " << c.nonzeros() << " | " << t
                  << " | " << r.steps << (r.converged ? "" : " (stopped)") << " | "
                  << format(r.seconds, "%.3g") << " | "
                  << format(results.front().seconds / r.seconds, "%.2f") << " | "
                  << format(r.bandwidth / 1e9, "%.1f") << " | " << format(floor * 1e3, "%.3g")
                  << " | " << format(r.seconds / (r.steps * floor), "%.2f") << " | "
                  << format(r.vector_seconds, "%.3g")
                  << (r.kept || std::isnan(r.vector_seconds) ? "" : " (re-run)") << " | "
                  << format(r.vector_seconds / r.seconds, "%.2f") << " | "
                  << (same ? "yes" : "NO") << " |\n";
            std::cout << p.name << " threads " << t << ": " << format(r.seconds, "%.3g") << " s, "
                      << r.steps << " steps" << (same ? "" : ", DIFFERENT BITS") << std::endl;
        }
    }
    std::ofstream(prefix + ".md") << table.str();
    std::cout << table.str();
    return all_same ? 0 : 1;
}
