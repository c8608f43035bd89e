// Interior and generalized eigenvalues by shift-invert: varnel against
// Spectra's shift-solve and generalized shift-invert solvers, on
//   - the 3-D Anderson model (W = 16.5, periodic): the 6 eigenvalues nearest 0;
//   - a 2-D bilinear finite-element pair K x = lambda M x on the unit square
//     (K = K1 (x) M1 + M1 (x) K1, M = M1 (x) M1 from the 1-D linear elements
//     of unequal sides, so that its spectrum, sums of two 1-D ones, is
//     simple): the 20 lowest, as the 20 nearest 0.
//
//   varnel_shift_invert_bench OUTPUT.md DATA_DIR [anderson SIDE] [fe NX NY]
//                             [anderson-once SIDE] [varnel-only]
//
// Writes the table to OUTPUT.md and both problems as Matrix Market files
// into DATA_DIR, for the SciPy script (shift_invert_scipy.py) to append its
// rows.  Each solver factorises its own A - sigma B, and that time counts;
// anderson-once factorises A once instead, times that on a row of its own,
// and runs varnel and Spectra on the same factors (for sizes whose
// factorisation takes minutes).  The problems named run alone (the two
// defaults when none is); varnel-only leaves the peers out (for profiles).
// varnel runs the pair in the B-inner product (b_shift_invert: one solve and
// one product with M per step, no factor of M, which it does not check for
// positive definiteness, as the peers do not), and beside it through the
// Cholesky factor of M (generalized_shift_invert, which also proves M > 0).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <varnel/b_inner_product.hpp>
#include <varnel/generalized.hpp>

#include <boost/random/lagged_fibonacci.hpp>
#include <unsupported/Eigen/SparseExtra>

#include "memory.hpp"
#include "problems.hpp"

#ifdef VARNEL_BENCH_SPECTRA
#include <Spectra/MatOp/SparseSymMatProd.h>
#include <Spectra/MatOp/SparseSymShiftSolve.h>
#include <Spectra/MatOp/SymShiftInvert.h>
#include <Spectra/SymEigsShiftSolver.h>
#include <Spectra/SymGEigsShiftSolver.h>
#endif

namespace bench {

using sparse = Eigen::SparseMatrix<double>;
using clock_type = std::chrono::steady_clock;
using space = varnel::vectorspace<Eigen::VectorXd>;

const double tolerance = 1e-10;
/// Bytes varnel may spend on the kept Lanczos vectors (1 GiB).
const std::size_t basis_budget = std::size_t(1) << 30;
const double pi = 3.141592653589793;

std::string format(double x, const char* pattern)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, x);
    return buffer;
}

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

/// The benchmark's CSR matrix as an Eigen sparse matrix (full storage).
sparse to_eigen(const csr_matrix& a)
{
    std::vector<Eigen::Triplet<double>> t;
    for (std::size_t i = 0; i < a.rows; ++i)
        for (std::size_t k = a.row_start[i]; k < a.row_start[i + 1]; ++k)
            t.emplace_back(static_cast<int>(i), static_cast<int>(a.column[k]), a.value[k]);
    sparse m(static_cast<Eigen::Index>(a.rows), static_cast<Eigen::Index>(a.rows));
    m.setFromTriplets(t.begin(), t.end());
    return m;
}

/// K = (1/h) tridiag(-1, 2, -1) and M = (h/6) tridiag(1, 4, 1) on n nodes.
void fe_1d(int n, sparse& k, sparse& m)
{
    const double h = 1.0 / (n + 1);
    std::vector<Eigen::Triplet<double>> kt, mt;
    for (int i = 0; i < n; ++i) {
        kt.emplace_back(i, i, 2 / h);
        mt.emplace_back(i, i, 4 * h / 6);
        if (i + 1 < n) {
            kt.emplace_back(i, i + 1, -1 / h);
            kt.emplace_back(i + 1, i, -1 / h);
            mt.emplace_back(i, i + 1, h / 6);
            mt.emplace_back(i + 1, i, h / 6);
        }
    }
    k.resize(n, n);
    m.resize(n, n);
    k.setFromTriplets(kt.begin(), kt.end());
    m.setFromTriplets(mt.begin(), mt.end());
}

/// a (x) b for sparse a and b.
sparse kronecker(const sparse& a, const sparse& b)
{
    std::vector<Eigen::Triplet<double>> t;
    for (int ja = 0; ja < a.outerSize(); ++ja)
        for (sparse::InnerIterator ea(a, ja); ea; ++ea)
            for (int jb = 0; jb < b.outerSize(); ++jb)
                for (sparse::InnerIterator eb(b, jb); eb; ++eb)
                    t.emplace_back(static_cast<int>(ea.row() * b.rows() + eb.row()),
                                   static_cast<int>(ea.col() * b.cols() + eb.col()),
                                   ea.value() * eb.value());
    sparse m(a.rows() * b.rows(), a.cols() * b.cols());
    m.setFromTriplets(t.begin(), t.end());
    return m;
}

/// The 1-D generalized eigenvalues (6/h^2)(1 - cos k pi h)/(2 + cos k pi h).
std::vector<double> fe_1d_spectrum(int n)
{
    const double h = 1.0 / (n + 1);
    std::vector<double> v;
    for (int k = 1; k <= n; ++k) {
        const double c = std::cos(k * pi * h);
        v.push_back(6 / (h * h) * (1 - c) / (2 + c));
    }
    return v;
}

struct outcome {
    std::string solver;
    std::string status = "ok";
    double factor_seconds = 0;
    double seconds = 0;
    double vector_seconds = 0;
    long solves = 0;
    long vector_solves = 0; // those of the Ritz vectors, after the run's
    std::size_t peak_bytes = 0;
    double residual = std::numeric_limits<double>::quiet_NaN();
    double value_error = std::numeric_limits<double>::quiet_NaN();
    std::string count;
    std::vector<double> values;
};

/// Largest ||A x - lambda B x|| / (max(|lambda|, 1) ||B x||) over the pairs.
double largest_residual(const sparse& a, const sparse* b, const std::vector<double>& values,
                        const std::vector<Eigen::VectorXd>& vectors)
{
    double worst = 0;
    for (std::size_t j = 0; j < vectors.size(); ++j) {
        const Eigen::VectorXd bx = b ? Eigen::VectorXd(*b * vectors[j]) : vectors[j];
        const Eigen::VectorXd r = a * vectors[j] - values[j] * bx;
        worst = std::max(worst, r.norm() / (std::max(std::fabs(values[j]), 1.0) * bx.norm()));
    }
    return worst;
}

/// The operator as the engine sees it, counting its solves.
template <class Operator>
struct counted {
    const Operator& op;
    mutable long solves = 0;
};
template <class Operator>
Eigen::Index matrix_dimension(const counted<Operator>& c)
{
    return c.op.size();
}
template <class Operator, class Vector>
void apply_matrix(const counted<Operator>& c, const Vector& x, Vector& y)
{
    ++c.solves;
    varnel::apply_matrix(c.op, x, y);
}

/// The coordinates of a Ritz vector: the vector itself, or those of a
/// vector in the B-inner product.
const Eigen::VectorXd& coordinates(const Eigen::VectorXd& v) { return v; }
const Eigen::VectorXd& coordinates(const varnel::b_vector<double>& v) { return v.coordinates(); }

/// varnel on a factorised operator: the run on the fast analysis, the
/// nearest values, then the Ritz vectors (mapped back through factor when
/// given).  Times from start: the seconds to the values, then the vectors.
template <class Operator, class Space>
void run_varnel_on(outcome& out, const Operator& op, const Space& vectors_space,
                   const varnel::cholesky_factor<double>* factor, const sparse& a,
                   const sparse* b, double sigma, unsigned nev, clock_type::time_point start,
                   const bench::heap_watermark& memory)
{
    const counted<Operator> c{op};
    varnel::lanczos<counted<Operator>, Space, varnel::fast_tmatrix<Space>> engine(c, vectors_space);
    // The vectors from the kept basis, without a second run of solves, and
    // the steps re-orthogonalised against it while that costs less than a
    // solve (as varnel-eigs --sigma does): fewer solves.
    engine.keep_lanczos_vectors(basis_budget);
    engine.reorthogonalise(true, varnel::reorthogonalisation_steps(op));
    // The runs converge in a few dozen solves; a tolerance that the solves'
    // error keeps out of reach ends at the limit, reported as not converged.
    constexpr std::uint32_t step_limit = 3000;
    varnel::shift_invert_iteration<double> control(step_limit, nev, sigma, tolerance,
                                                   tolerance * 3.666852862501036e-11);
    control.watch(op); // the engine applies the counting wrapper
    const varnel::centred_generator<boost::lagged_fibonacci607> gen;
    engine.generate_tmatrix(control, gen);
    const auto near = control.nearest(engine);
    out.seconds = seconds_since(start);
    out.solves = c.solves;
    if (control.failure_code != 0)
        out.status = control.failure_message;
    out.values = near.eigenvalues;
    std::vector<typename Space::vector_type> ritz;
    varnel::Info<double> info;
    varnel::set_vector_tolerance(engine, near);
    // The residual reported is the problem's (largest_residual, by products
    // with A and B): the engine forms none through the operator.
    engine.eigenvectors(near.operator_eigenvalues.begin(), near.operator_eigenvalues.end(),
                        std::back_inserter(ritz), info, gen,
                        varnel::ritz_options{2 * static_cast<int>(engine.tmatrix_size()), true,
                                             false});
    std::vector<Eigen::VectorXd> vectors;
    for (std::size_t j = 0; j < ritz.size(); ++j) {
        if (info.error_info(j) != varnel::Info<double>::ok)
            out.status = "vector " + std::to_string(j + 1) + " not converged";
        varnel::divide_by(ritz[j], varnel::vector_norm(ritz[j]));
        vectors.push_back(factor ? factor->eigenvector(coordinates(ritz[j]))
                                 : coordinates(ritz[j]));
    }
    out.vector_seconds = seconds_since(start) - out.seconds;
    out.vector_solves = c.solves - out.solves;
    out.peak_bytes = memory.peak_above_start();
    out.residual = largest_residual(a, b, out.values, vectors);
}

/// "K below sigma" from the inertia of the factors, when they give it.
std::string count_text(const varnel::sparse_shift_invert<double>& factorisation, double sigma)
{
    if (!factorisation.has_inertia())
        return "";
    return std::to_string(factorisation.count_below()) + " below " + format(sigma, "%g");
}

/// varnel: factorisation, then run_varnel_on; the seconds include the
/// factorisation.  With b set, the operator is (A - sigma B)^-1 B in the
/// B-inner product, or with cholesky_form (K - sigma M)^-1 through the
/// Cholesky factor of B, whose vectors are mapped back.
outcome run_varnel(const sparse& a, const sparse* b, double sigma, unsigned nev,
                   bool cholesky_form = false)
{
    outcome out;
    out.solver = cholesky_form ? "varnel, Cholesky factor of B" : "varnel";
    const sparse lower_a = a.triangularView<Eigen::Lower>();
    const sparse lower_b = b ? sparse(b->triangularView<Eigen::Lower>()) : sparse();
    bench::heap_watermark memory;
    const auto start = clock_type::now();
    if (b && cholesky_form) {
        const varnel::cholesky_factor<double> factor(lower_b);
        const varnel::generalized_shift_invert<double> op(lower_a, lower_b, factor, sigma);
        out.count = count_text(op.factorisation(), sigma);
        out.factor_seconds = seconds_since(start);
        run_varnel_on(out, op, space(a.rows()), &factor, a, b, sigma, nev, start, memory);
    } else if (b) {
        const varnel::b_shift_invert<double> op(lower_a, lower_b, sigma);
        out.count = count_text(op.factorisation(), sigma);
        out.factor_seconds = seconds_since(start);
        run_varnel_on(out, op, varnel::b_space<double>(lower_b), nullptr, a, b, sigma, nev, start,
                      memory);
    } else {
        const varnel::sparse_shift_invert<double> op(lower_a, sigma);
        out.count = count_text(op, sigma);
        out.factor_seconds = seconds_since(start);
        run_varnel_on(out, op, space(a.rows()), nullptr, a, b, sigma, nev, start, memory);
    }
    return out;
}

#ifdef VARNEL_BENCH_SPECTRA
/// Spectra's shift-solve interface over varnel's factorisation (LDL^T) of
/// A - sigma B, so that both run on the same factors.
struct shared_factor_op {
    using Scalar = double;
    const sparse& a;
    const sparse* b;
    std::unique_ptr<varnel::sparse_shift_invert<double>> op;
    /// Factors made elsewhere for this shift, used instead of factorising.
    const varnel::sparse_shift_invert<double>* given = nullptr;
    mutable long solves = 0;
    Eigen::Index rows() const { return a.rows(); }
    Eigen::Index cols() const { return a.rows(); }
    void set_shift(double sigma)
    {
        if (given && given->shift() == sigma)
            return;
        given = nullptr;
        op = std::make_unique<varnel::sparse_shift_invert<double>>(a, sigma, b);
    }
    void perform_op(const double* x, double* y) const
    {
        ++solves;
        const Eigen::VectorXd in = Eigen::Map<const Eigen::VectorXd>(x, a.rows());
        Eigen::VectorXd out;
        (given ? *given : *op).solve(in, out);
        Eigen::Map<Eigen::VectorXd>(y, a.rows()) = out;
    }
};

/// Spectra's own shift-solve operators, counting their solves.
template <class Base>
struct counted_spectra : Base {
    using Base::Base;
    mutable long solves = 0;
    void perform_op(const double* x, double* y) const
    {
        ++solves;
        Base::perform_op(x, y);
    }
};

template <class Solver, class Op>
outcome finish_spectra(Solver& solver, Op& op, const sparse& a, const sparse* b, unsigned nev,
                       clock_type::time_point start, bench::heap_watermark& memory,
                       const std::string& name)
{
    outcome out;
    out.solver = name;
    solver.init();
    solver.compute(Spectra::SortRule::LargestMagn, 100000, tolerance, Spectra::SortRule::SmallestAlge);
    out.seconds = seconds_since(start);
    out.peak_bytes = memory.peak_above_start();
    out.solves = op.solves;
    if (solver.info() != Spectra::CompInfo::Successful) {
        out.status = "not successful";
        return out;
    }
    const Eigen::VectorXd values = solver.eigenvalues();
    const Eigen::MatrixXd vectors = solver.eigenvectors();
    std::vector<Eigen::VectorXd> v;
    for (Eigen::Index j = 0; j < values.size(); ++j) {
        out.values.push_back(values[j]);
        v.push_back(vectors.col(j));
    }
    (void)nev;
    out.residual = largest_residual(a, b, out.values, v);
    return out;
}

outcome run_spectra(const sparse& a, const sparse* b, double sigma, unsigned nev, bool own)
{
    const std::string name = std::string("Spectra, ") + (own ? "its SparseLU" : "varnel's LDL^T");
    const int ncv = std::max(2 * static_cast<int>(nev) + 1, 20);
    bench::heap_watermark memory;
    const auto start = clock_type::now();
    try {
        if (!b && own) {
            counted_spectra<Spectra::SparseSymShiftSolve<double>> op(a);
            Spectra::SymEigsShiftSolver<decltype(op)> solver(op, nev, ncv, sigma);
            return finish_spectra(solver, op, a, b, nev, start, memory, name);
        }
        if (!b) {
            shared_factor_op op{a, nullptr, nullptr};
            Spectra::SymEigsShiftSolver<shared_factor_op> solver(op, nev, ncv, sigma);
            return finish_spectra(solver, op, a, b, nev, start, memory, name);
        }
        Spectra::SparseSymMatProd<double> bop(*b);
        if (own) {
            using base = Spectra::SymShiftInvert<double, Eigen::Sparse, Eigen::Sparse>;
            counted_spectra<base> op(a, *b);
            Spectra::SymGEigsShiftSolver<decltype(op), decltype(bop), Spectra::GEigsMode::ShiftInvert>
                solver(op, bop, nev, ncv, sigma);
            return finish_spectra(solver, op, a, b, nev, start, memory, name);
        }
        shared_factor_op op{a, b, nullptr};
        Spectra::SymGEigsShiftSolver<shared_factor_op, decltype(bop), Spectra::GEigsMode::ShiftInvert>
            solver(op, bop, nev, ncv, sigma);
        return finish_spectra(solver, op, a, b, nev, start, memory, name);
    } catch (const std::exception& e) {
        outcome out;
        out.solver = name;
        out.status = std::string("failed: ") + e.what();
        out.seconds = seconds_since(start);
        return out;
    }
}

/// Spectra's shift-solve solver over factors of A - sigma I made beforehand
/// (the same ones varnel runs on); its seconds exclude the factorisation.
outcome run_spectra_on(const sparse& a, const varnel::sparse_shift_invert<double>& factors,
                       unsigned nev)
{
    const std::string name = "Spectra, varnel's LDL^T";
    const int ncv = std::max(2 * static_cast<int>(nev) + 1, 20);
    bench::heap_watermark memory;
    const auto start = clock_type::now();
    shared_factor_op op{a, nullptr, nullptr, &factors};
    Spectra::SymEigsShiftSolver<shared_factor_op> solver(op, nev, ncv, factors.shift());
    return finish_spectra(solver, op, a, nullptr, nev, start, memory, name);
}
#endif

/// A symmetric Matrix Market file of a's lower triangle.
void save_lower(const sparse& a, const std::string& path)
{
    const sparse lower = a.triangularView<Eigen::Lower>();
    Eigen::saveMarket(lower, path, Eigen::Symmetric);
}

/// The values, one a line, to 17 digits, for the SciPy script.
void write_values(const std::vector<double>& values, const std::string& path)
{
    std::ofstream f(path);
    f.precision(17);
    for (const double v : values)
        f << v << '\n';
}

/// The largest distance of the values from the reference, relative to
/// max(|reference|, 1); the values are sorted first.
double value_error(std::vector<double> values, const std::vector<double>& reference)
{
    std::sort(values.begin(), values.end());
    if (values.size() != reference.size())
        return std::numeric_limits<double>::quiet_NaN();
    double worst = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
        worst = std::max(worst, std::fabs(values[i] - reference[i]) / std::max(1.0, std::fabs(reference[i])));
    return worst;
}

} // namespace bench

int main(int argc, char** argv)
{
    using namespace bench;
    if (argc < 3) {
        std::cerr << "usage: varnel_shift_invert_bench OUTPUT.md DATA_DIR [anderson SIDE] [fe NX NY]"
                     " [anderson-once SIDE] [varnel-only]\n";
        return 2;
    }
    const std::string output = argv[1];
    const std::string data_dir = argv[2];
    // The problems named, or the two defaults when none is.
    std::size_t side = 0, once_side = 0;
    int nx = 0, ny = 0;
    bool with_peers = true; // varnel-only: varnel's rows alone (for profiles)
    for (int i = 3; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "anderson" && i + 1 < argc)
            side = std::stoul(argv[++i]);
        else if (word == "varnel-only")
            with_peers = false;
        else if (word == "anderson-once" && i + 1 < argc)
            once_side = std::stoul(argv[++i]);
        else if (word == "fe" && i + 2 < argc) {
            nx = std::stoi(argv[++i]);
            ny = std::stoi(argv[++i]);
        } else {
            std::cerr << "varnel_shift_invert_bench: unknown or incomplete problem '" << word << "'\n";
            return 2;
        }
    }
    if (side == 0 && once_side == 0 && nx == 0) {
        side = 20;
        nx = 300;
        ny = 257;
    }
    std::ostringstream table;
    table << "| problem | rows | wanted | solver | factor s | seconds | + vectors s | solves "
             "| peak MiB | max residual | value error | count | status |\n"
             "|---|---:|---|---|---:|---:|---:|---:|---:|---:|---:|---|---|\n";
    const auto report = [&](const std::string& problem, Eigen::Index rows, const std::string& wanted,
                            const outcome& r) {
        table << "| " << problem << " | " << rows << " | " << wanted << " | " << r.solver << " | "
              << (r.factor_seconds > 0 ? format(r.factor_seconds, "%.3g") : "") << " | "
              << format(r.seconds, "%.3g") << " | "
              << (r.vector_seconds > 0 ? format(r.vector_seconds, "%.3g") : "") << " | "
              << r.solves << (r.vector_solves > 0 ? " + " + std::to_string(r.vector_solves) : "")
              << " | " << format(static_cast<double>(r.peak_bytes) / 1048576.0, "%.1f")
              << " | " << (std::isnan(r.residual) ? "" : format(r.residual, "%.1e")) << " | "
              << (std::isnan(r.value_error) ? "" : format(r.value_error, "%.1e")) << " | "
              << r.count << " | " << r.status << " |\n";
        std::cout << problem << " " << r.solver << ": " << r.status << ", " << format(r.seconds, "%.3g")
                  << " s, " << r.solves << " solves\n"
                  << std::flush;
        // Written as the rows come: a large problem runs for many minutes.
        std::ofstream(output) << table.str();
    };

    if (side > 0) {
        const std::string name = "anderson-" + std::to_string(side);
        const sparse a = to_eigen(anderson_3d(side, 16.5, 3));
        save_lower(a, data_dir + "/anderson.mtx");
        std::cout << "== " << name << ": " << a.rows() << " rows\n";
        std::vector<outcome> results{run_varnel(a, nullptr, 0.0, 6)};
#ifdef VARNEL_BENCH_SPECTRA
        if (with_peers) {
            results.push_back(run_spectra(a, nullptr, 0.0, 6, true));
            results.push_back(run_spectra(a, nullptr, 0.0, 6, false));
        }
#endif
        // No closed form: the others are read against varnel's values.
        std::vector<double> reference = results.front().values;
        std::sort(reference.begin(), reference.end());
        write_values(reference, data_dir + "/anderson_values.txt");
        for (auto& r : results) {
            r.value_error = value_error(r.values, reference);
            report(name, a.rows(), "6 nearest 0", r);
        }
    }
    if (once_side > 0) {
        // One factorisation of A - 0 I, timed on its own row; varnel and
        // Spectra then run on the same factors, their seconds without it.
        const std::string name = "anderson-" + std::to_string(once_side);
        const sparse a = to_eigen(anderson_3d(once_side, 16.5, 3));
        save_lower(a, data_dir + "/anderson.mtx");
        std::cout << "== " << name << ": " << a.rows() << " rows, one factorisation\n" << std::flush;
        const sparse lower = a.triangularView<Eigen::Lower>();
        outcome factor_row;
        factor_row.solver = "LDL^T of A (shared by the rows below)";
        bench::heap_watermark factor_memory;
        const auto start = clock_type::now();
        const varnel::sparse_shift_invert<double> factors(lower, 0.0);
        factor_row.factor_seconds = seconds_since(start);
        factor_row.peak_bytes = factor_memory.peak_above_start();
        factor_row.count = count_text(factors, 0.0);
        report(name, a.rows(), "6 nearest 0", factor_row);
        outcome varnel_row;
        varnel_row.solver = "varnel";
        {
            bench::heap_watermark memory;
            run_varnel_on(varnel_row, factors, space(a.rows()), nullptr, a, nullptr, 0.0, 6,
                          clock_type::now(), memory);
        }
        std::vector<double> reference = varnel_row.values;
        std::sort(reference.begin(), reference.end());
        write_values(reference, data_dir + "/anderson_values.txt");
        varnel_row.value_error = value_error(varnel_row.values, reference);
        report(name, a.rows(), "6 nearest 0", varnel_row);
#ifdef VARNEL_BENCH_SPECTRA
        if (with_peers) {
            outcome spectra_row = run_spectra_on(a, factors, 6);
            spectra_row.value_error = value_error(spectra_row.values, reference);
            report(name, a.rows(), "6 nearest 0", spectra_row);
        }
#endif
    }
    if (nx > 0) {
        const std::string name = "fe2d-" + std::to_string(nx) + "x" + std::to_string(ny);
        sparse kx, mx, ky, my;
        fe_1d(nx, kx, mx);
        fe_1d(ny, ky, my);
        const sparse k = sparse(kronecker(ky, mx)) + sparse(kronecker(my, kx));
        const sparse m = kronecker(my, mx);
        save_lower(k, data_dir + "/fe_k.mtx");
        save_lower(m, data_dir + "/fe_m.mtx");
        std::vector<double> exact;
        for (const double x : fe_1d_spectrum(nx))
            for (const double y : fe_1d_spectrum(ny))
                exact.push_back(x + y);
        std::sort(exact.begin(), exact.end());
        exact.resize(20);
        write_values(exact, data_dir + "/fe_exact.txt");
        std::cout << "== " << name << ": " << k.rows() << " rows\n";
        std::vector<outcome> results{run_varnel(k, &m, 0.0, 20)};
        if (with_peers)
            results.push_back(run_varnel(k, &m, 0.0, 20, true));
#ifdef VARNEL_BENCH_SPECTRA
        if (with_peers) {
            results.push_back(run_spectra(k, &m, 0.0, 20, true));
            results.push_back(run_spectra(k, &m, 0.0, 20, false));
        }
#endif
        for (auto& r : results) {
            r.value_error = value_error(r.values, exact);
            report(name, k.rows(), "20 lowest", r);
        }
    }
    std::ofstream(output) << table.str();
    std::cout << "\n" << table.str();
}
