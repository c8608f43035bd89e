// Helpers of the tests that run under mpiexec: comparisons across ranks,
// an engine whose T-matrix can be read, an assembled matrix, Ritz vectors
// with their residuals, and main().  Include after the engine.
#ifndef VARNEL_PETSC_TESTS_MPI_SUPPORT_HPP
#define VARNEL_PETSC_TESTS_MPI_SUPPORT_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>
#include <petscmat.h>

namespace petsc_tests {

/// An engine whose T-matrix the tests can read.
template <class Engine>
struct probe : Engine {
    using Engine::Engine;
    using Engine::alphas;
    using Engine::betas;
};

inline int rank_of(MPI_Comm comm)
{
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    return rank;
}

inline int ranks_of(MPI_Comm comm)
{
    int ranks = 0;
    MPI_Comm_size(comm, &ranks);
    return ranks;
}

/// True on every rank when ok holds on every rank of the world.
inline bool on_every_rank(bool ok)
{
    int local = ok ? 1 : 0;
    int all = 0;
    MPI_Allreduce(&local, &all, 1, MPI_INT, MPI_LAND, PETSC_COMM_WORLD);
    return all == 1;
}

/// True on every rank when every rank holds the same values, bit for bit.
inline bool same_bits_on_every_rank(const std::vector<double>& values)
{
    std::uint64_t count = values.size();
    MPI_Bcast(&count, 1, MPI_UINT64_T, 0, PETSC_COMM_WORLD);
    std::vector<double> first(values);
    first.resize(count);
    MPI_Bcast(first.data(), static_cast<int>(count), MPI_DOUBLE, 0, PETSC_COMM_WORLD);
    const bool same = count == values.size()
                      && std::memcmp(first.data(), values.data(), count * sizeof(double)) == 0;
    return on_every_rank(same);
}

/// An assembled AIJ matrix on comm, each rank setting its own rows of
/// problem (size(), and row(r, visit) calling visit(column, value));
/// destroyed with the object.  At most 5 entries a row.
class petsc_matrix {
public:
    template <class Problem>
    petsc_matrix(MPI_Comm comm, const Problem& problem)
    {
        using varnel::detail::petsc_check;
        const PetscInt n = problem.size();
        petsc_check(MatCreate(comm, &a), "MatCreate");
        petsc_check(MatSetSizes(a, PETSC_DECIDE, PETSC_DECIDE, n, n), "MatSetSizes");
        petsc_check(MatSetType(a, MATAIJ), "MatSetType");
        petsc_check(MatSeqAIJSetPreallocation(a, 5, nullptr), "MatSeqAIJSetPreallocation");
        petsc_check(MatMPIAIJSetPreallocation(a, 5, nullptr, 4, nullptr),
                    "MatMPIAIJSetPreallocation");
        PetscInt first = 0;
        PetscInt end = 0;
        petsc_check(MatGetOwnershipRange(a, &first, &end), "MatGetOwnershipRange");
        for (PetscInt r = first; r < end; ++r)
            problem.row(static_cast<int>(r), [&](int c, PetscScalar v) {
                petsc_check(MatSetValue(a, r, c, v, INSERT_VALUES), "MatSetValue");
            });
        petsc_check(MatAssemblyBegin(a, MAT_FINAL_ASSEMBLY), "MatAssemblyBegin");
        petsc_check(MatAssemblyEnd(a, MAT_FINAL_ASSEMBLY), "MatAssemblyEnd");
    }
    petsc_matrix(const petsc_matrix&) = delete;
    petsc_matrix& operator=(const petsc_matrix&) = delete;
    ~petsc_matrix() { MatDestroy(&a); }

    Mat a = nullptr;
};

/// The Ritz vectors of the count lowest eigenvalues of a finished run, the
/// engine's report, and the residual ||A x - theta x|| of each vector made
/// unit here (not by the engine).  Collective.
struct ritz_result {
    std::vector<varnel::petsc_vector> vectors;
    varnel::Info<double> info;
    std::vector<double> residuals;
};

template <class Engine, class Generator>
ritz_result lowest_ritz_vectors(Engine& engine, Mat a, std::size_t count, Generator gen)
{
    ritz_result r;
    const std::vector<double> values(engine.eigenvalues().begin(),
                                     engine.eigenvalues().begin() + count);
    engine.eigenvectors(values.begin(), values.end(), std::back_inserter(r.vectors), r.info, gen);
    varnel::petsc_vector product = varnel::make_vector(varnel::petsc_space(a));
    for (std::size_t k = 0; k < r.vectors.size(); ++k) {
        varnel::divide_by(r.vectors[k], varnel::vector_norm(r.vectors[k]));
        varnel::apply_matrix(a, r.vectors[k], product);
        varnel::subtract_scaled(product, r.info.eigenvalue(k), r.vectors[k]);
        r.residuals.push_back(varnel::vector_norm(product));
    }
    return r;
}

/// main() of a test program under mpiexec: one report, from rank 0; the
/// exit status fails when any rank failed.
inline int run_mpi_tests(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (PetscInitialize(&argc, &argv, nullptr, nullptr) != 0)
        return 1;
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    if (rank_of(PETSC_COMM_WORLD) != 0)
        delete listeners.Release(listeners.default_result_printer());
    const int failed = RUN_ALL_TESTS() != 0 ? 1 : 0;
    int any_failed = 0;
    MPI_Allreduce(&failed, &any_failed, 1, MPI_INT, MPI_MAX, PETSC_COMM_WORLD);
    PetscFinalize();
    return any_failed;
}

} // namespace petsc_tests

#endif
