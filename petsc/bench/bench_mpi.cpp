// The distributed benchmark: the lowest eigenvalues (and vectors) of the
// n x n five-point Laplacian, distributed by rows over the ranks, by the
// Lanczos engine over PETSc and by SLEPc's Krylov-Schur, same matrix, same
// tolerance.  Run under mpiexec; prints one Markdown table row per solver.
//
//     mpiexec -n P varnel_bench_mpi N WANTED [varnel|slepc|both]
//
// BENCH_MPI_PROFILE set: the time in MatMult and beside it on standard error.
// SLEPc converges by varnel's test (residual at most max(tolerance |lambda|,
// absolute tolerance)) unless BENCH_MPI_SLEPC_TEST=relative.
#include <varnel/petsc.hpp>
#include <varnel/lanczos.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <boost/random/lagged_fibonacci.hpp>

#ifdef VARNEL_BENCH_SLEPC
#include <slepceps.h>
#endif

#include "laplacian.hpp"

namespace {

using varnel::detail::petsc_check;
// Relative and absolute limit work as max(tolerance |lambda|, absolute_tolerance). The absolute
// one decides below |lambda| = 3.67e-11 / 1e-10, about 0.37, which covers the lowest eigenvalues
// of a large grid: about 2e-5 for n = 1000.
const double tolerance = 1e-10;
const double absolute_tolerance = 3.666852862501036e-11; // epsilon^(2/3)
const std::uint32_t step_limit = 200000;

// Owns one Mat. Copying is deleted because two holders would destroy the same handle. The object
// must go out of scope before PETSc is finalized, which the try block in main() ensures, also when
// an exception unwinds it.
struct matrix_holder {
    matrix_holder() = default;
    matrix_holder(const matrix_holder&) = delete;
    matrix_holder& operator=(const matrix_holder&) = delete;
    ~matrix_holder() { MatDestroy(&a); }
    Mat a = nullptr;
};

/// The Laplacian, each rank setting its own rows.  Collective.
void assemble(const petsc_tests::laplacian& problem, matrix_holder& m)
{
    const PetscInt n = problem.size();
    petsc_check(MatCreate(PETSC_COMM_WORLD, &m.a), "MatCreate");
    petsc_check(MatSetSizes(m.a, PETSC_DECIDE, PETSC_DECIDE, n, n), "MatSetSizes");
    petsc_check(MatSetType(m.a, MATAIJ), "MatSetType");
    // AIJ becomes the sequential type on one rank and the parallel type on several. Both
    // preallocations are called because PETSc ignores the one that does not fit the actual type.
    petsc_check(MatSeqAIJSetPreallocation(m.a, 5, nullptr), "MatSeqAIJSetPreallocation");
    // Up to 5 entries per row in the rank's own column block and 2 outside it. Two are enough
    // while a rank holds more than n rows: the first row of a block may reach r - n and r - 1 on
    // other ranks, but then r + n is still local.
    petsc_check(MatMPIAIJSetPreallocation(m.a, 5, nullptr, 2, nullptr),
                "MatMPIAIJSetPreallocation");
    PetscInt first = 0;
    PetscInt end = 0;
    petsc_check(MatGetOwnershipRange(m.a, &first, &end), "MatGetOwnershipRange");
    // Setting just the rows of its own range keeps a rank from queueing values that assembly would
    // have to send elsewhere.
    for (PetscInt r = first; r < end; ++r)
        problem.row(static_cast<int>(r), [&](int c, double v) {
            petsc_check(MatSetValue(m.a, r, c, v, INSERT_VALUES), "MatSetValue");
        });
    petsc_check(MatAssemblyBegin(m.a, MAT_FINAL_ASSEMBLY), "MatAssemblyBegin");
    petsc_check(MatAssemblyEnd(m.a, MAT_FINAL_ASSEMBLY), "MatAssemblyEnd");
}

/// The distinct exact eigenvalues, ascending, and the number of eigenvalues
/// with multiplicity up to and including the wanted-th distinct one.
struct exact_spectrum {
    std::vector<double> distinct;
    int with_copies = 0;
};

// Walks the sorted closed-form values and starts a new distinct one when the gap exceeds 1e-12
// max(1, v); smaller gaps are rounding between the (p, q) and (q, p) copies. For n = 1000 and
// wanted = 4 the values go as p^2 + q^2 = 2, 5, 5, 8, 10, 10, so distinct has 4 entries and
// with_copies is 6.
exact_spectrum exact_lowest(const petsc_tests::laplacian& problem, std::size_t wanted)
{
    const auto all = problem.exact();
    exact_spectrum s;
    for (const double v : all) {
        if (s.distinct.empty() || v - s.distinct.back() > 1e-12 * std::max(1.0, v)) {
            // Tested when a further distinct value turns up, not when the wanted-th is stored, so
            // that the copies of the wanted-th are still counted. A grid with fewer distinct
            // values just yields a shorter list.
            if (s.distinct.size() == wanted)
                break;
            s.distinct.push_back(v);
        }
        ++s.with_copies;
    }
    return s;
}

// Matches by nearest value, not by position, so a list that repeats multiple eigenvalues can be
// measured against the distinct ones. No computed values give 0.
double largest_error(const std::vector<double>& values, const std::vector<double>& exact)
{
    double worst = 0;
    for (const double v : values) {
        double nearest = INFINITY;
        for (const double e : exact)
            nearest = std::min(nearest, std::fabs(v - e));
        worst = std::max(worst, nearest);
    }
    return worst;
}

void print_row(int ranks, const char* solver, double seconds, const std::string& products,
               double error, double residual)
{
    int rank = 0;
    MPI_Comm_rank(PETSC_COMM_WORLD, &rank);
    if (rank == 0)
        std::printf("| %d | %s | %.3g | %s | %.2e | %.2e |\n", ranks, solver, seconds,
                    products.c_str(), error, residual);
}

// Collective. The clock covers building the engine, the T-matrix and the eigenvectors; the product
// count likewise spans both phases, because the engine sees the matrix through the counting
// wrapper.
void run_varnel(Mat a, int ranks, const exact_spectrum& exact)
{
    using space = varnel::petsc_space;
    std::uint64_t products = 0;
    double product_seconds = 0;
    const varnel::callable_matrix counted(
        static_cast<std::size_t>(varnel::matrix_dimension(a)),
        [&](const varnel::petsc_vector& x, varnel::petsc_vector& y) {
            ++products;
            const double begun = MPI_Wtime();
            varnel::apply_matrix(a, x, y);
            product_seconds += MPI_Wtime() - begun;
        });
    MPI_Barrier(PETSC_COMM_WORLD);
    const double start = MPI_Wtime();
    varnel::lanczos<decltype(counted), space, varnel::fast_tmatrix<space>> engine(counted,
                                                                                  space(a));
    // Counts distinct eigenvalues: in exact arithmetic, Lanczos from one start vector finds one
    // copy of a multiple eigenvalue.
    const std::size_t wanted = exact.distinct.size();
    varnel::fast_iteration_nlowest<double> control(step_limit, static_cast<std::uint32_t>(wanted),
                                                   tolerance, absolute_tolerance);
    // Const, so both engine calls below receive the generator in the same state.
    const varnel::centred_generator<boost::lagged_fibonacci607> gen;
    engine.generate_tmatrix(control, gen);
    const auto& all = engine.eigenvalues();
    const std::vector<double> values(all.begin(),
                                     all.begin() + std::min(wanted, all.size()));
    std::vector<varnel::petsc_vector> vectors;
    varnel::Info<double> info;
    engine.eigenvectors(values.begin(), values.end(), std::back_inserter(vectors), info, gen,
                        static_cast<int>(2 * engine.tmatrix_size()), true);
    // Waiting for all ranks before reading the clock makes the time that of the slowest rank.
    MPI_Barrier(PETSC_COMM_WORLD);
    const double seconds = MPI_Wtime() - start;
    // Dividing by the norm gives the residual of the unit vector: 4e-10 at norm 2 counts as 2e-10.
    // A vector not reported ok makes the result infinite.
    double residual = 0;
    for (std::size_t k = 0; k < vectors.size(); ++k)
        residual = std::max(residual, info.error_info(k) == varnel::Info<double>::ok
                                          ? info.residual(k) / varnel::vector_norm(vectors[k])
                                          : INFINITY);
    print_row(ranks, "varnel (values and vectors)", seconds, std::to_string(products),
              largest_error(values, exact.distinct), residual);
    // A collective reduction, so it stays outside the rank and environment tests below; a rank
    // that skipped it would leave the others unmatched.
    double slowest_products = 0;
    MPI_Reduce(&product_seconds, &slowest_products, 1, MPI_DOUBLE, MPI_MAX, 0, PETSC_COMM_WORLD);
    int rank = 0;
    MPI_Comm_rank(PETSC_COMM_WORLD, &rank);
    if (rank == 0 && std::getenv("BENCH_MPI_PROFILE") != nullptr)
        std::fprintf(stderr, "varnel, %d ranks: %.3g s in MatMult (slowest rank), %.3g s else\n",
                     ranks, slowest_products, seconds - slowest_products);
}

#ifdef VARNEL_BENCH_SLEPC
/// SLEPc's convergence test made varnel's: a residual norm res (the error
/// bound varnel's Lanczos estimates for an eigenvalue) at most
/// max(tolerance |lambda|, absolute_tolerance).  SLEPc calls an eigenvalue
/// converged when *errest < tolerance.
PetscErrorCode varnel_convergence(EPS, PetscScalar real, PetscScalar, PetscReal res,
                                  PetscReal* errest, void*)
{
    // Scales res so that SLEPc's comparison with tolerance becomes res < allowed. At lambda =
    // 2e-5, allowed is 3.67e-11, and res = 1e-11 gives 2.7e-11, below 1e-10: converged. The
    // absolute term also keeps the divisor above zero.
    const double allowed = std::max(tolerance * std::fabs(PetscRealPart(real)), absolute_tolerance);
    *errest = tolerance * res / allowed;
    return 0;
}

void run_slepc(Mat a, int ranks, const exact_spectrum& exact)
{
    MPI_Barrier(PETSC_COMM_WORLD);
    const double start = MPI_Wtime();
    EPS eps = nullptr;
    petsc_check(EPSCreate(PETSC_COMM_WORLD, &eps), "EPSCreate");
    petsc_check(EPSSetOperators(eps, a, nullptr), "EPSSetOperators");
    petsc_check(EPSSetProblemType(eps, EPS_HEP), "EPSSetProblemType");
    petsc_check(EPSSetType(eps, EPSKRYLOVSCHUR), "EPSSetType");
    petsc_check(EPSSetWhichEigenpairs(eps, EPS_SMALLEST_REAL), "EPSSetWhichEigenpairs");
    // SLEPc returns multiple eigenvalues with their copies, so it must be asked for with_copies
    // pairs to reach the same highest eigenvalue as the other solver.
    petsc_check(EPSSetDimensions(eps, exact.with_copies, PETSC_DEFAULT, PETSC_DEFAULT),
                "EPSSetDimensions");
    // Here step_limit bounds SLEPc's outer iterations (restarts), not single Lanczos steps.
    petsc_check(EPSSetTolerances(eps, tolerance, step_limit), "EPSSetTolerances");
    // BENCH_MPI_SLEPC_TEST=relative: SLEPc's own test, ||r|| <= tolerance
    // |lambda|, far stricter than varnel's near zero.
    const char* test = std::getenv("BENCH_MPI_SLEPC_TEST");
    if (test == nullptr || std::string(test) != "relative")
        petsc_check(EPSSetConvergenceTestFunction(eps, varnel_convergence, nullptr, nullptr),
                    "EPSSetConvergenceTestFunction");
    petsc_check(EPSSolve(eps), "EPSSolve");
    MPI_Barrier(PETSC_COMM_WORLD);
    const double seconds = MPI_Wtime() - start;
    PetscInt converged = 0;
    PetscInt restarts = 0;
    EPSGetConverged(eps, &converged);
    EPSGetIterationNumber(eps, &restarts);
    std::vector<double> values;
    double residual = 0;
    // SLEPc may converge more pairs than requested; the surplus is left out of both error and
    // residual.
    for (PetscInt k = 0; k < std::min<PetscInt>(converged, exact.with_copies); ++k) {
        PetscScalar value = 0;
        EPSGetEigenvalue(eps, k, &value, nullptr);
        values.push_back(PetscRealPart(value));
        PetscReal error = 0;
        EPSComputeError(eps, k, EPS_ERROR_ABSOLUTE, &error);
        residual = std::max<double>(residual, error);
    }
    // Too few converged pairs show up as an infinite residual, since the loop above sees just
    // those that did converge.
    if (converged < exact.with_copies)
        residual = INFINITY;
    EPSDestroy(&eps);
    print_row(ranks, "SLEPc Krylov-Schur", seconds, std::to_string(restarts) + " restarts",
              largest_error(values, exact.distinct), residual);
}
#endif

} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    const std::size_t wanted = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 4;
#ifdef VARNEL_BENCH_SLEPC
    // Initializing SLEPc also initializes PETSc, so one of the two calls is made, and the matching
    // finalize at the end undoes it.
    if (SlepcInitializeNoArguments() != 0)
        return 1;
#else
    if (PetscInitializeNoArguments() != 0)
        return 1;
#endif
    int ranks = 0;
    MPI_Comm_size(PETSC_COMM_WORLD, &ranks);
    int code = 0;
    try {
        const petsc_tests::laplacian problem{n, n};
        const auto exact = exact_lowest(problem, wanted);
        matrix_holder m;
        assemble(problem, m);
        const std::string solvers = argc > 3 ? argv[3] : "both";
        // Any word other than "varnel" or "slepc" runs both solvers.
        if (solvers != "slepc")
            run_varnel(m.a, ranks, exact);
#ifdef VARNEL_BENCH_SLEPC
        if (solvers != "varnel")
            run_slepc(m.a, ranks, exact);
#else
        int rank = 0;
        MPI_Comm_rank(PETSC_COMM_WORLD, &rank);
        if (rank == 0)
            std::printf("| %d | SLEPc | skipped: not installed | | | |\n", ranks);
#endif
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varnel_bench_mpi: %s\n", e.what());
        code = 1;
    }
#ifdef VARNEL_BENCH_SLEPC
    SlepcFinalize();
#else
    PetscFinalize();
#endif
    return code;
}
