// The PETSc vector space on PETSc's complex build, under mpiexec with any
// number of ranks: a ring with a flux through it (complex Hermitian) gives
// the same T-matrix on every rank and its eigenvalues in closed form; on
// one rank the run has the bits of the serial Eigen path; the Ritz vectors
// have small residuals.
#include <varnel/petsc.hpp>
// After it: <varnel/eigen.hpp> brings in the engine.
#include <varnel/eigen.hpp>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <vector>

#include <boost/random/lagged_fibonacci.hpp>
#include <gtest/gtest.h>

#include "mpi_support.hpp"

static_assert(std::is_same_v<PetscScalar, std::complex<double>>,
              "these tests are built on PETSc's complex build");

namespace {

using cplx = std::complex<double>;
using generator_type = varnel::centred_generator<boost::lagged_fibonacci607>;
const double pi = 3.14159265358979323846;

using petsc_tests::petsc_matrix;
using petsc_tests::same_bits_on_every_rank;
template <class Matrix, class Space>
using probe = petsc_tests::probe<varnel::lanczos<Matrix, Space>>;

/// A ring of n sites with hopping -exp(i theta) between neighbours:
/// eigenvalues -2 cos(2 pi m / n - theta).  Row r in ascending columns.
struct flux_ring {
    int n;
    double theta;

    int size() const { return n; }

    template <class Visit>
    void row(int r, Visit visit) const
    {
        const cplx down = -std::polar(1.0, theta); // element (r + 1, r)
        std::vector<std::pair<int, cplx>> entries = {{(r + n - 1) % n, down},
                                                     {(r + 1) % n, std::conj(down)}};
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& e : entries)
            visit(e.first, e.second);
    }

    std::vector<double> exact() const
    {
        std::vector<double> values;
        for (int m = 0; m < n; ++m)
            values.push_back(-2 * std::cos(2 * pi * m / n - theta));
        std::sort(values.begin(), values.end());
        return values;
    }
};

const flux_ring ring{101, 0.2};
const double tolerance = 1e-10;

TEST(PetscComplex, EveryRankHoldsTheSameTmatrixAndTheExactEigenvalues)
{
    const petsc_matrix m(PETSC_COMM_WORLD, ring);
    probe<Mat, varnel::petsc_space> engine(m.a, varnel::petsc_space(m.a));
    const std::size_t wanted = 5;
    varnel::lanczos_iteration_nlowest<double> control(2000, wanted, tolerance, tolerance);
    engine.generate_tmatrix(control, generator_type());
    EXPECT_EQ(control.failure_code, 0) << control.failure_message;
    EXPECT_TRUE(same_bits_on_every_rank(engine.alphas));
    EXPECT_TRUE(same_bits_on_every_rank(engine.betas));
    const auto exact = ring.exact();
    ASSERT_GE(engine.eigenvalues().size(), wanted);
    for (std::size_t k = 0; k < wanted; ++k)
        EXPECT_NEAR(engine.eigenvalues()[k], exact[k], 8 * tolerance) << "eigenvalue " << k;

    const auto ritz = petsc_tests::lowest_ritz_vectors(engine, m.a, 3, generator_type());
    ASSERT_EQ(ritz.vectors.size(), 3u);
    for (std::size_t k = 0; k < ritz.vectors.size(); ++k) {
        EXPECT_EQ(ritz.info.error_info(k), varnel::Info<double>::ok) << "vector " << k;
        EXPECT_LT(ritz.residuals[k], 1e-8) << "vector " << k;
    }
}

TEST(PetscComplex, OneRankGivesTheBitsOfTheSerialEigenPath)
{
    const petsc_matrix m(PETSC_COMM_SELF, ring);
    std::vector<Eigen::Triplet<cplx>> entries;
    for (int r = 0; r < ring.n; ++r)
        ring.row(r, [&](int c, cplx v) { entries.emplace_back(r, c, v); });
    Eigen::SparseMatrix<cplx> sparse(ring.n, ring.n);
    sparse.setFromTriplets(entries.begin(), entries.end());
    using eigen_space = varnel::vectorspace<varnel::eigen_vector<cplx>>;
    probe<Eigen::SparseMatrix<cplx>, eigen_space> serial(sparse, eigen_space(ring.n));
    probe<Mat, varnel::petsc_space> distributed(m.a, varnel::petsc_space(m.a));
    varnel::fixed_lanczos_iteration<double> serial_control(80);
    varnel::fixed_lanczos_iteration<double> distributed_control(80);
    serial.generate_tmatrix(serial_control, generator_type());
    distributed.generate_tmatrix(distributed_control, generator_type());
    EXPECT_EQ(serial.alphas, distributed.alphas);
    EXPECT_EQ(serial.betas, distributed.betas);
}

} // namespace

int main(int argc, char** argv) { return petsc_tests::run_mpi_tests(argc, argv); }
