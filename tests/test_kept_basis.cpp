// Ritz vectors from the kept Lanczos vectors: the same bits as the re-run of
// the recurrence, and a budget that cannot hold the basis refused cleanly.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/numeric/ublas/vector.hpp>
#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/lanczos.hpp>
#include <varnel/parallel_csr.hpp>

#include "dense_reference.hpp"

namespace {

using start_generator = varnel::centred_generator<boost::lagged_fibonacci607>;
const std::size_t unlimited = std::size_t{1} << 40;

template <class Vector>
bool same_bits(const Vector& a, const Vector& b)
{
    using T = typename Vector::value_type;
    return a.size() == b.size() && std::memcmp(&*a.begin(), &*b.begin(), a.size() * sizeof(T)) == 0;
}

/// The parallel kernel's matrix of a dense Hermitian one (its lower
/// triangle, column by column).
varnel::parallel_csr<std::complex<double>> lower_csr(const dense::complex_matrix& a)
{
    const std::size_t n = a.size1();
    std::vector<std::size_t> start{0};
    std::vector<int> row;
    std::vector<std::complex<double>> value;
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = j; i < n; ++i) {
            row.push_back(static_cast<int>(i));
            value.push_back(a(i, j));
        }
        start.push_back(row.size());
    }
    return varnel::csr_from_lower_columns(n, start.data(), row.data(), value.data());
}

/// A run of `steps` steps, then the vectors of its `count` lowest values
/// (the T-matrix extended as far as twice its length, as varnel-eigs
/// allows), then `more` steps and the same vectors again.
template <class Engine>
struct two_rounds {
    std::vector<typename Engine::vector_type> vectors;
    std::vector<double> residuals;
    std::vector<std::size_t> sizes; // T-matrix length after each round
    bool kept = false;
};

template <class Engine, class Matrix, class Space>
two_rounds<Engine> run_two_rounds(const Matrix& a, const Space& space, std::size_t budget,
                                  std::uint32_t steps, std::uint32_t more, std::size_t count)
{
    Engine engine(a, space);
    if (budget != 0)
        engine.keep_lanczos_vectors(budget);
    two_rounds<Engine> r;
    for (const std::uint32_t total : {steps, steps + more}) {
        varnel::fixed_lanczos_iteration<double> control(
            std::max<std::uint32_t>(total, static_cast<std::uint32_t>(engine.tmatrix_size())));
        engine.generate_tmatrix(control, start_generator());
        const std::vector<double> values = engine.eigenvalues();
        varnel::Info<double> info;
        const auto wanted = static_cast<std::ptrdiff_t>(std::min(count, values.size()));
        const int extra = static_cast<int>(2 * engine.tmatrix_size());
        engine.eigenvectors(values.begin(), values.begin() + wanted,
                            std::back_inserter(r.vectors), info, start_generator(), extra, true);
        for (std::ptrdiff_t k = 0; k < wanted; ++k)
            r.residuals.push_back(info.residual(static_cast<std::size_t>(k)));
        r.sizes.push_back(engine.tmatrix_size());
        r.kept = engine.lanczos_vectors_kept();
    }
    return r;
}

template <class Engine, class Matrix, class Space>
void expect_kept_equals_rerun(const Matrix& a, const Space& space, std::uint32_t steps,
                              std::uint32_t more)
{
    const auto rerun = run_two_rounds<Engine>(a, space, 0, steps, more, 4);
    const auto kept = run_two_rounds<Engine>(a, space, unlimited, steps, more, 4);
    EXPECT_FALSE(rerun.kept);
    EXPECT_TRUE(kept.kept);
    EXPECT_EQ(kept.sizes, rerun.sizes);
    // The first round's vectors needed a longer T-matrix than the run made.
    EXPECT_GT(kept.sizes.front(), steps);
    ASSERT_EQ(kept.vectors.size(), rerun.vectors.size());
    ASSERT_FALSE(kept.vectors.empty());
    for (std::size_t k = 0; k < kept.vectors.size(); ++k)
        EXPECT_TRUE(same_bits(kept.vectors[k], rerun.vectors[k])) << "vector " << k;
    EXPECT_TRUE(same_bits(kept.residuals, rerun.residuals));
}

// Short first rounds, whose vectors need the T-matrix extended, and a second
// round that continues the run after the vectors were formed.
TEST(KeptBasis, RitzVectorsEqualTheReRunsBitForBit)
{
    const std::size_t n = 80;
    using real_space = varnel::vectorspace<dense::real_vector>;
    using real_engine = varnel::lanczos<dense::real_matrix, real_space>;
    const auto real_matrix = dense::random_symmetric(n, 5);
    expect_kept_equals_rerun<real_engine>(real_matrix, real_space(n), 30, 40);

    using complex_space = varnel::vectorspace<dense::complex_vector>;
    using complex_engine = varnel::lanczos<dense::complex_matrix, complex_space,
                                           varnel::fast_tmatrix<complex_space>>;
    const auto complex_matrix = dense::random_hermitian(n, 6);
    expect_kept_equals_rerun<complex_engine>(complex_matrix, complex_space(n), 30, 40);

    // The parallel kernel, on threads that split every operation.
    const auto csr = lower_csr(complex_matrix);
    using parallel_space = varnel::parallel_space<std::complex<double>>;
    using parallel_engine = varnel::lanczos<varnel::parallel_csr<std::complex<double>>,
                                            parallel_space>;
    expect_kept_equals_rerun<parallel_engine>(
        csr, parallel_space(n, std::make_shared<varnel::thread_pool>(3, 1)), 30, 40);

    // Vectors of several chunks with a ragged end, whose elements are
    // combined tile by tile on the threads: a banded Hermitian matrix.
    const std::size_t wide = 2 * varnel::reduction_chunk + 17;
    std::mt19937 random(8);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<std::size_t> band_start{0};
    std::vector<int> band_row;
    std::vector<std::complex<double>> band_value;
    for (std::size_t j = 0; j < wide; ++j) {
        for (const std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
            if (j + offset >= wide)
                continue;
            band_row.push_back(static_cast<int>(j + offset));
            band_value.emplace_back(uniform(random), offset == 0 ? 0.0 : uniform(random));
        }
        band_start.push_back(band_row.size());
    }
    const auto band = varnel::csr_from_lower_columns(wide, band_start.data(), band_row.data(),
                                                     band_value.data());
    using fast_parallel_engine
        = varnel::lanczos<varnel::parallel_csr<std::complex<double>>, parallel_space,
                          varnel::fast_tmatrix<parallel_space>>;
    expect_kept_equals_rerun<fast_parallel_engine>(
        band, parallel_space(wide, std::make_shared<varnel::thread_pool>(3, 1000)), 20, 10);
}

TEST(KeptBasis, ARunThatOutgrowsTheBudgetReRunsTheStepsPastIt)
{
    const std::size_t n = 80;
    using space = varnel::vectorspace<dense::real_vector>;
    using engine_type = varnel::lanczos<dense::real_matrix, space>;
    const auto a = dense::random_symmetric(n, 5);
    const std::size_t vector_bytes = n * sizeof(double);
    const auto rerun = run_two_rounds<engine_type>(a, space(n), 0, 30, 40, 4);
    // Room for the first round's basis, not for the second's.
    const auto over = run_two_rounds<engine_type>(a, space(n), 45 * vector_bytes, 30, 40, 4);
    EXPECT_FALSE(over.kept);
    ASSERT_EQ(over.vectors.size(), rerun.vectors.size());
    for (std::size_t k = 0; k < over.vectors.size(); ++k)
        EXPECT_TRUE(same_bits(over.vectors[k], rerun.vectors[k])) << "vector " << k;

    // Room for exactly the steps of a run: kept; one vector less: not.
    for (const std::size_t room : {std::size_t{20}, std::size_t{19}}) {
        engine_type engine(a, space(n));
        engine.keep_lanczos_vectors(room * vector_bytes);
        varnel::fixed_lanczos_iteration<double> control(20);
        engine.generate_tmatrix(control, start_generator());
        EXPECT_EQ(engine.lanczos_vectors_kept(), room == 20) << room << " vectors";
    }
}

TEST(KeptBasis, ABudgetBelowOneVectorOrAfterTheStartIsRefused)
{
    const std::size_t n = 30;
    using space = varnel::vectorspace<dense::real_vector>;
    const auto a = dense::random_symmetric(n, 2);
    varnel::lanczos<dense::real_matrix, space> engine(a, space(n));
    EXPECT_THROW(engine.keep_lanczos_vectors(n * sizeof(double) - 1), std::invalid_argument);
    EXPECT_NO_THROW(engine.keep_lanczos_vectors(0));
    engine.keep_lanczos_vectors(unlimited);
    varnel::fixed_lanczos_iteration<double> control(10);
    engine.generate_tmatrix(control, start_generator());
    EXPECT_TRUE(engine.lanczos_vectors_kept());
    EXPECT_THROW(engine.keep_lanczos_vectors(unlimited), std::logic_error);
    // Still kept, and usable, after the refusals.
    EXPECT_TRUE(engine.lanczos_vectors_kept());
    EXPECT_EQ(engine.tmatrix_size(), 10u);
}

/// Largest distance between the eigenvalues of the engine's T-matrix and
/// those of a (both ascending, one for one), and the eigenvalues of T.
template <class Engine>
double t_against(const Engine& engine, const std::vector<double>& reference)
{
    const std::size_t k = engine.tmatrix_size();
    dense::real_matrix t(k, k);
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            t(i, j) = i == j ? engine.diagonal()[i] : i == j + 1 ? engine.off_diagonal()[j] : 0.0;
    const std::vector<double> values = dense::solve(t).values;
    double worst = 0.0;
    for (std::size_t i = 0; i < std::min(k, reference.size()); ++i)
        worst = std::max(worst, std::fabs(values[i] - reference[i]));
    return worst;
}

/// n steps on a matrix of n rows whose top eigenvalue stands far above the
/// rest: the plain recurrence copies that value and so misses others; with
/// every step re-orthogonalised T holds each eigenvalue of a once.  The
/// Ritz vectors of the lowest values are orthonormal eigenvectors.
template <class Engine, class Matrix, class Space>
void expect_each_eigenvalue_once(const Matrix& a, const Space& space,
                                 const std::vector<double>& reference)
{
    const std::size_t n = reference.size();
    const double scale = std::max(std::fabs(reference.front()), std::fabs(reference.back()));
    for (const bool reorthogonalise : {false, true}) {
        SCOPED_TRACE(reorthogonalise ? "re-orthogonalised" : "plain");
        Engine engine(a, space);
        engine.keep_lanczos_vectors(unlimited);
        engine.reorthogonalise(reorthogonalise);
        varnel::fixed_lanczos_iteration<double> control(static_cast<std::uint32_t>(n));
        engine.generate_tmatrix(control, start_generator());
        ASSERT_EQ(engine.tmatrix_size(), n);
        const double error = t_against(engine, reference);
        if (!reorthogonalise) {
            EXPECT_GT(error, 1e-3 * scale);
            continue;
        }
        EXPECT_LT(error, 1e-12 * scale);
        const std::vector<double> lowest(reference.begin(), reference.begin() + 4);
        std::vector<typename Engine::vector_type> x;
        varnel::Info<double> info;
        engine.eigenvectors(lowest.begin(), lowest.end(), std::back_inserter(x), info,
                            start_generator());
        ASSERT_EQ(x.size(), lowest.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            EXPECT_EQ(info.error_info(i), varnel::Info<double>::ok) << i;
            EXPECT_LT(info.residual(i), 1e-10 * scale) << i;
            for (std::size_t j = 0; j <= i; ++j)
                EXPECT_NEAR(std::abs(varnel::inner_product(x[j], x[i])), i == j ? 1.0 : 0.0,
                            1e-10)
                    << i << ", " << j;
        }
    }
}

TEST(KeptBasis, ReorthogonalisedStepsHoldEachEigenvalueOnce)
{
    const std::size_t n = 60;
    const double isolated = 1000.0;
    using real_space = varnel::vectorspace<dense::real_vector>;
    auto real_matrix = dense::random_symmetric(n, 5);
    real_matrix(0, 0) += isolated;
    expect_each_eigenvalue_once<varnel::lanczos<dense::real_matrix, real_space>>(
        real_matrix, real_space(n), dense::solve(real_matrix).values);

    // Complex coefficients, on the parallel kernel's threads.
    auto complex_matrix = dense::random_hermitian(n, 6);
    complex_matrix(0, 0) += isolated;
    const auto csr = lower_csr(complex_matrix);
    using parallel_space = varnel::parallel_space<std::complex<double>>;
    expect_each_eigenvalue_once<
        varnel::lanczos<varnel::parallel_csr<std::complex<double>>, parallel_space,
                        varnel::fast_tmatrix<parallel_space>>>(
        csr, parallel_space(n, std::make_shared<varnel::thread_pool>(3, 1)),
        dense::solve(complex_matrix).values);
}

/// A run of `steps` steps that keeps (and re-orthogonalises against) at
/// most `room` Lanczos vectors, or every one with room 0 and the first
/// `reorthogonalised` steps re-orthogonalised, and the vectors of its three
/// lowest values.
template <class Engine>
struct reorthogonalised_run {
    std::unique_ptr<Engine> engine;
    std::vector<typename Engine::vector_type> x;
    varnel::Info<double> info;
};

template <class Engine, class Matrix, class Space>
reorthogonalised_run<Engine> run_reorthogonalised(const Matrix& a, const Space& space,
                                                  std::size_t room,
                                                  std::uint32_t reorthogonalised)
{
    const std::uint32_t steps = 60;
    reorthogonalised_run<Engine> r;
    r.engine = std::make_unique<Engine>(a, space);
    const std::size_t vector_bytes = static_cast<std::size_t>(space_dimension(space))
                                     * sizeof(typename Engine::vector_type::value_type);
    r.engine->keep_lanczos_vectors(room == 0 ? unlimited : room * vector_bytes);
    r.engine->reorthogonalise(true, room == 0 ? reorthogonalised : steps);
    varnel::fixed_lanczos_iteration<double> control(steps);
    r.engine->generate_tmatrix(control, start_generator());
    const std::vector<double> values = r.engine->eigenvalues();
    r.engine->eigenvectors(values.begin(), values.begin() + 3, std::back_inserter(r.x), r.info,
                           start_generator(), static_cast<int>(2 * steps), true);
    return r;
}

// A re-orthogonalised run that outgrows its budget goes on with plain steps;
// its Ritz vectors take the kept vectors and re-run only the later steps:
// the same bits as a run that kept everything and re-orthogonalised the same
// steps, and eigenvectors of a (residuals by the operator).
template <class Engine, class Matrix, class Space>
void expect_outgrown_run_rebuilds_its_vectors(const Matrix& a, const Space& space)
{
    const std::size_t room = 10;
    // Steps 1 to room re-orthogonalised: the entries below room + 1.
    const auto outgrown = run_reorthogonalised<Engine>(a, space, room, 0);
    const auto whole = run_reorthogonalised<Engine>(a, space, 0, room + 1);
    EXPECT_TRUE(outgrown.engine->steps_reorthogonalised());
    EXPECT_FALSE(outgrown.engine->lanczos_vectors_kept());
    EXPECT_TRUE(outgrown.engine->leading_vectors_kept());
    // v1 to v(room) and the two copies after them are not recomputed.
    EXPECT_GT(outgrown.engine->steps_rerun(), 0u);
    EXPECT_LE(outgrown.engine->steps_rerun() + room + 1, outgrown.engine->tmatrix_size());
    EXPECT_TRUE(whole.engine->lanczos_vectors_kept());
    EXPECT_EQ(whole.engine->steps_rerun(), 0u);
    EXPECT_TRUE(same_bits(outgrown.engine->diagonal(), whole.engine->diagonal()));
    ASSERT_EQ(outgrown.x.size(), whole.x.size());
    for (std::size_t k = 0; k < outgrown.x.size(); ++k) {
        EXPECT_TRUE(same_bits(outgrown.x[k], whole.x[k])) << "vector " << k;
        EXPECT_EQ(outgrown.info.error_info(k), varnel::Info<double>::ok) << k;
        EXPECT_LT(outgrown.info.residual(k), 1e-8) << k;
    }
}

// The choice is made before the run; one that outgrew its budget still
// rebuilds its vectors.
TEST(KeptBasis, ReorthogonalisedRunThatOutgrowsItsBudgetRebuildsItsVectors)
{
    const std::size_t n = 40;
    using space = varnel::vectorspace<dense::real_vector>;
    const auto a = dense::random_symmetric(n, 3);
    {
        varnel::lanczos<dense::real_matrix, space> engine(a, space(n));
        engine.keep_lanczos_vectors(10 * n * sizeof(double));
        engine.reorthogonalise(true);
        varnel::fixed_lanczos_iteration<double> control(20);
        engine.generate_tmatrix(control, start_generator());
        EXPECT_THROW(engine.reorthogonalise(false), std::logic_error);
    }
    expect_outgrown_run_rebuilds_its_vectors<varnel::lanczos<dense::real_matrix, space>>(
        a, space(n));

    // Complex coefficients, on the parallel kernel's threads.
    const auto c = dense::random_hermitian(n, 4);
    const auto csr = lower_csr(c);
    using parallel_space = varnel::parallel_space<std::complex<double>>;
    expect_outgrown_run_rebuilds_its_vectors<
        varnel::lanczos<varnel::parallel_csr<std::complex<double>>, parallel_space,
                        varnel::fast_tmatrix<parallel_space>>>(
        csr, parallel_space(n, std::make_shared<varnel::thread_pool>(3, 1)));
}

} // namespace
