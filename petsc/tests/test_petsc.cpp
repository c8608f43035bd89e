// The PETSc vector space and the engine over MPI ranks.  Run under mpiexec
// with any number of ranks: every check is made on every rank, and the
// comparisons across ranks gather the bits of rank 0's values to all.
//
// On every rank count: identical T-matrices on all ranks; the Laplacian's
// eigenvalues against their closed form and against a one-rank run of the
// same problem; on one rank the same bits as the serial Eigen path; Ritz
// vectors with small residuals; a NaN on one rank stopping every rank.
#include <varnel/petsc.hpp>
// After it: <varnel/eigen.hpp> brings in the engine.
#include <varnel/eigen.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <boost/random/lagged_fibonacci.hpp>
#include <gtest/gtest.h>

#include "laplacian.hpp"
#include "mpi_support.hpp"

namespace {

using generator_type = varnel::centred_generator<boost::lagged_fibonacci607>;
using petsc_tests::on_every_rank;
using petsc_tests::petsc_matrix;
using petsc_tests::rank_of;
using petsc_tests::ranks_of;
using petsc_tests::same_bits_on_every_rank;
// Names an engine by matrix and space, so that the PETSc and the Eigen engine expose their alphas
// and betas in the same way.
template <class Matrix, class Space>
using probe = petsc_tests::probe<varnel::lanczos<Matrix, Space>>;
using petsc_engine = probe<Mat, varnel::petsc_space>;

/// The whole vector on every rank.  Collective.
std::vector<double> gathered(const varnel::petsc_vector& v)
{
    // VecScatterCreateToAll also creates the target, a sequential vector of full length on each
    // rank. Both objects belong to the caller and are destroyed below.
    VecScatter scatter = nullptr;
    Vec all = nullptr;
    varnel::detail::petsc_check(VecScatterCreateToAll(v.get(), &scatter, &all),
                                "VecScatterCreateToAll");
    VecScatterBegin(scatter, v.get(), all, INSERT_VALUES, SCATTER_FORWARD);
    VecScatterEnd(scatter, v.get(), all, INSERT_VALUES, SCATTER_FORWARD);
    const PetscScalar* data = nullptr;
    PetscInt n = 0;
    VecGetLocalSize(all, &n);
    VecGetArrayRead(all, &data);
    // Copied while the read access is open; the pointer must not be used once the array is
    // restored.
    std::vector<double> entries(data, data + n);
    VecRestoreArrayRead(all, &data);
    VecScatterDestroy(&scatter);
    VecDestroy(&all);
    return entries;
}

using petsc_tests::laplacian;

// 204 rows. The unequal sides keep the lowest eigenvalues apart (about 0.0885, 0.1787, 0.2595,
// 0.3261, 0.3497), so results can be compared with exact() by index. On a square grid (p, q) and
// (q, p) would coincide.
const laplacian grid{17, 12};
const double tolerance = 1e-10;

/// The lowest wanted values of a run to convergence on comm.
std::vector<double> lowest_values(MPI_Comm comm, std::size_t wanted, std::vector<double>* alphas,
                                  std::vector<double>* betas)
{
    // Declared before the engine, so that it is destroyed after it.
    const petsc_matrix m(comm, grid);
    petsc_engine engine(m.a, varnel::petsc_space(m.a));
    varnel::lanczos_iteration_nlowest<double> control(2000, static_cast<std::uint32_t>(wanted),
                                                      tolerance, tolerance);
    // A fresh default generator per call gives runs on different communicators the same start
    // vector.
    engine.generate_tmatrix(control, generator_type());
    EXPECT_EQ(control.failure_code, 0) << control.failure_message;
    // Copied out because the engine, and its T-matrix with it, ends with this function. A null
    // pointer means the caller does not want them.
    if (alphas)
        *alphas = engine.alphas;
    if (betas)
        *betas = engine.betas;
    const auto& values = engine.eigenvalues();
    // Shorter than wanted when the run found fewer values; callers therefore check the size before
    // indexing.
    return std::vector<double>(values.begin(),
                               values.begin() + std::min(wanted, values.size()));
}

TEST(PetscVector, CopiesOwnTheirEntriesMovesAndSwapsPassTheVecOn)
{
    const varnel::petsc_space space(PETSC_COMM_WORLD, 10);
    varnel::petsc_vector a = varnel::make_vector(space);
    VecSet(a.get(), 3.0);
    varnel::petsc_vector b(a);
    EXPECT_NE(a.get(), b.get());
    // Overwriting the copy must leave the 3.0 entries of the original alone.
    VecSet(b.get(), 5.0);
    EXPECT_EQ(gathered(a), std::vector<double>(10, 3.0));

    // Assignment between vectors of one layout reuses the target's storage.
    const Vec storage = b.get();
    b = a;
    EXPECT_EQ(b.get(), storage);
    EXPECT_EQ(gathered(b), std::vector<double>(10, 3.0));

    varnel::petsc_vector c = varnel::make_vector(space);
    const Vec vec_a = a.get();
    const Vec vec_c = c.get();
    // Compares handles, not entries: a swap that copied data would leave a and c with their old
    // Vecs and fail here.
    swap(a, c);
    EXPECT_EQ(a.get(), vec_c);
    EXPECT_EQ(c.get(), vec_a);

    varnel::petsc_vector d(std::move(c));
    EXPECT_EQ(d.get(), vec_a);
    EXPECT_EQ(c.get(), nullptr);
    // The Vec that began in a has gone to c by the swap and to d by the move; now it returns, with
    // its entries still 3.0.
    a = std::move(d);
    EXPECT_EQ(a.get(), vec_a);
    EXPECT_EQ(gathered(a), std::vector<double>(10, 3.0));
}

TEST(PetscVector, StartVectorIsTheSerialOneOnAnyNumberOfRanks)
{
    // 1003 = 17 x 59, so 2 to 16 ranks get blocks of unequal length (502 and 501 on two). A rank
    // that began its draws at a wrong offset would show up.
    const PetscInt n = 1003;
    const varnel::petsc_space space(PETSC_COMM_WORLD, n);
    varnel::petsc_vector v = varnel::make_vector(space);
    generator_type gen;
    varnel::generate(v, gen);
    // The caller's generator has not advanced: the same vector again.
    varnel::petsc_vector again = varnel::make_vector(space);
    varnel::generate(again, gen);

    // Starts in the same default state as gen. Element i must be draw number i, whichever rank
    // owns it, and the comparison is exact.
    generator_type serial;
    std::vector<double> expected;
    for (PetscInt i = 0; i < n; ++i)
        expected.push_back(serial());
    EXPECT_TRUE(on_every_rank(gathered(v) == expected));
    EXPECT_TRUE(on_every_rank(gathered(again) == expected));
}

TEST(PetscVector, ReductionsAreTheSameOnEveryRankAndDivisionIsTrue)
{
    const PetscInt n = 777;
    const varnel::petsc_space space(PETSC_COMM_WORLD, n);
    varnel::petsc_vector x = varnel::make_vector(space);
    varnel::petsc_vector y = varnel::make_vector(space);
    boost::lagged_fibonacci607 plain;
    generator_type centred;
    varnel::generate(x, plain);
    varnel::generate(y, centred);
    const double dot = varnel::inner_product(x, y);
    const double norm = varnel::vector_norm(x);
    // The ranks run the engine side by side on these numbers. A difference in the last bit could
    // let one rank stop while another enters the next collective call and waits.
    EXPECT_TRUE(same_bits_on_every_rank({dot, norm}));

    const auto xs = gathered(x);
    const auto ys = gathered(y);
    double serial_dot = 0;
    double serial_square = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        serial_dot += xs[i] * ys[i];
        serial_square += xs[i] * xs[i];
    }
    // Several ranks add partial sums, so rounding differs from one ascending sum; the bound is
    // 1e-12 x 777, about 7.8e-10.
    EXPECT_NEAR(dot, serial_dot, 1e-12 * n);
    EXPECT_NEAR(norm, std::sqrt(serial_square), 1e-12 * n);
    // On one rank there is nothing to combine, and the sums must run in the same ascending order
    // as the loop above: equal to the last bit.
    if (ranks_of(PETSC_COMM_WORLD) == 1) {
        EXPECT_EQ(dot, serial_dot);
        EXPECT_EQ(norm, std::sqrt(serial_square));
    }

    // x / 3 differs from x * (1 / 3) in the last bit for many entries.
    const double divisor = 3.0;
    varnel::divide_by(x, divisor);
    const auto divided = gathered(x);
    bool true_division = true;
    int products_differ = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        true_division = true_division && divided[i] == xs[i] / divisor;
        // Counts the entries where multiplying by the reciprocal gives another result. The final
        // check needs at least one, or the data could not tell a true division from the shortcut.
        products_differ += xs[i] * (1.0 / divisor) != xs[i] / divisor;
    }
    EXPECT_TRUE(on_every_rank(true_division));
    EXPECT_GT(products_differ, 0);
}

TEST(PetscLanczos, EveryRankHoldsTheSameTmatrixAndTheExactEigenvalues)
{
    std::vector<double> alphas;
    std::vector<double> betas;
    const std::size_t wanted = 5;
    const auto values = lowest_values(PETSC_COMM_WORLD, wanted, &alphas, &betas);
    // Makes sure the bitwise comparisons below cover a T-matrix of real length.
    EXPECT_GT(alphas.size(), 20u);
    EXPECT_TRUE(same_bits_on_every_rank(alphas));
    EXPECT_TRUE(same_bits_on_every_rank(betas));

    const auto exact = grid.exact();
    // Fatal, because the loop below indexes values up to wanted.
    ASSERT_EQ(values.size(), wanted);
    // The allowance of 8e-10 is far below the smallest gap among these five eigenvalues, about
    // 0.024, so a skipped or repeated eigenvalue fails at its index.
    for (std::size_t k = 0; k < wanted; ++k)
        EXPECT_NEAR(values[k], exact[k], tolerance * 8) << "eigenvalue " << k;

    // The same problem on one rank (each rank runs it alone).
    const auto alone = lowest_values(PETSC_COMM_SELF, wanted, nullptr, nullptr);
    // Compared within a tolerance, not by bits: reductions over several ranks round differently
    // from those of a single one.
    ASSERT_EQ(alone.size(), wanted);
    for (std::size_t k = 0; k < wanted; ++k)
        EXPECT_NEAR(values[k], alone[k], tolerance * 8) << "eigenvalue " << k;
}

TEST(PetscLanczos, OneRankGivesTheBitsOfTheSerialEigenPath)
{
    // Full storage on both sides: each row's sum runs over ascending columns.
    const laplacian problem{9, 7};
    // On PETSC_COMM_SELF each rank holds the whole matrix, so this one-rank comparison is also
    // made when the program runs on many.
    const petsc_matrix m(PETSC_COMM_SELF, problem);
    std::vector<Eigen::Triplet<double>> entries;
    for (int r = 0; r < problem.size(); ++r)
        problem.row(r, [&](int c, double v) { entries.emplace_back(r, c, v); });
    Eigen::SparseMatrix<double> sparse(problem.size(), problem.size());
    sparse.setFromTriplets(entries.begin(), entries.end());

    using eigen_space = varnel::vectorspace<varnel::eigen_vector<double>>;
    probe<Eigen::SparseMatrix<double>, eigen_space> serial(sparse, eigen_space(problem.size()));
    petsc_engine distributed(m.a, varnel::petsc_space(m.a));
    // 90 steps on a matrix of 63 rows: exact Lanczos would have ended by then, so rounding shapes
    // the later coefficients and just the same operations in the same order can reproduce them.
    varnel::fixed_lanczos_iteration<double> serial_control(90);
    varnel::fixed_lanczos_iteration<double> distributed_control(90);
    serial.generate_tmatrix(serial_control, generator_type());
    distributed.generate_tmatrix(distributed_control, generator_type());
    EXPECT_EQ(serial.alphas, distributed.alphas);
    EXPECT_EQ(serial.betas, distributed.betas);

    // Both engines get the same three values, taken from the serial one, so a difference in the
    // vectors cannot stem from their input.
    const std::vector<double> values(serial.eigenvalues().begin(),
                                     serial.eigenvalues().begin() + 3);
    std::vector<varnel::eigen_vector<double>> serial_vectors;
    std::vector<varnel::petsc_vector> distributed_vectors;
    varnel::Info<double> serial_info;
    varnel::Info<double> distributed_info;
    serial.eigenvectors(values.begin(), values.end(), std::back_inserter(serial_vectors),
                        serial_info, generator_type());
    distributed.eigenvectors(values.begin(), values.end(),
                             std::back_inserter(distributed_vectors), distributed_info,
                             generator_type());
    ASSERT_EQ(distributed_vectors.size(), values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
        EXPECT_EQ(serial_info.residual(k), distributed_info.residual(k));
        const auto entries_k = gathered(distributed_vectors[k]);
        const auto& expected = serial_vectors[k];
        EXPECT_TRUE(std::equal(entries_k.begin(), entries_k.end(), expected.data(),
                               expected.data() + expected.size()))
            << "vector " << k;
    }
}

TEST(PetscLanczos, RitzVectorsHaveSmallResiduals)
{
    const petsc_matrix m(PETSC_COMM_WORLD, grid);
    petsc_engine engine(m.a, varnel::petsc_space(m.a));
    varnel::lanczos_iteration_nlowest<double> control(2000, 4, tolerance, tolerance);
    engine.generate_tmatrix(control, generator_type());
    // The helper scales each vector to unit length and forms A x - theta x itself, so the
    // residuals do not rest on the engine's own report.
    const auto ritz = petsc_tests::lowest_ritz_vectors(engine, m.a, 4, generator_type());
    ASSERT_EQ(ritz.vectors.size(), 4u);
    for (std::size_t k = 0; k < ritz.vectors.size(); ++k) {
        EXPECT_EQ(ritz.info.error_info(k), varnel::Info<double>::ok) << "vector " << k;
        // A hundred times the convergence tolerance of 1e-10.
        EXPECT_LT(ritz.residuals[k], 1e-8) << "vector " << k;
        EXPECT_TRUE(same_bits_on_every_rank(gathered(ritz.vectors[k])));
    }
}

TEST(PetscLanczos, ANanOnOneRankStopsEveryRankAtTheSameStep)
{
    const petsc_matrix m(PETSC_COMM_WORLD, grid);
    const int last = ranks_of(PETSC_COMM_WORLD) - 1;
    const int poisoned_step = 7;
    // One counter per rank. The product is collective, so the counters advance together and step 7
    // is the same product everywhere.
    int products = 0;
    // The last rank's rows turn to NaN at one product; only its own rows.
    const varnel::callable_matrix faulty(
        static_cast<std::size_t>(grid.size()),
        [&](const varnel::petsc_vector& x, varnel::petsc_vector& y) {
            varnel::apply_matrix(m.a, x, y);
            // The index 0 below is local to the rank, so the last rank must own at least one of
            // the 204 rows. The other ranks' entries stay finite; they can learn of the NaN
            // through the reductions.
            if (++products == poisoned_step && rank_of(PETSC_COMM_WORLD) == last) {
                varnel::detail::writable_entries entries(y);
                entries[0] = std::nan("");
            }
        });
    varnel::lanczos<decltype(faulty), varnel::petsc_space> engine(faulty, varnel::petsc_space(m.a));
    varnel::lanczos_iteration_nlowest<double> control(2000, 4, tolerance, tolerance);
    bool stopped = false;
    try {
        engine.generate_tmatrix(control, generator_type());
    } catch (const std::runtime_error&) {
        stopped = true;
    }
    // A rank that went on alone would wait in its next collective call, so the test would hang
    // rather than reach this line.
    EXPECT_TRUE(on_every_rank(stopped));
    // The step with the bad product adds nothing to the T-matrix: poisoned at product 7, it keeps
    // 6 steps on each rank.
    EXPECT_EQ(engine.tmatrix_size(), static_cast<std::size_t>(poisoned_step - 1));
}

} // namespace

int main(int argc, char** argv) { return petsc_tests::run_mpi_tests(argc, argv); }
