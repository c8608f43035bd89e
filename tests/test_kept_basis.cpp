// Ritz vectors from the kept Lanczos vectors: the same bits as the re-run of
// the recurrence, and a budget that cannot hold the basis refused cleanly.
#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstring>
#include <iterator>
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
    std::vector<std::size_t> start{0};
    std::vector<int> row;
    std::vector<std::complex<double>> value;
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = j; i < n; ++i) {
            row.push_back(static_cast<int>(i));
            value.push_back(complex_matrix(i, j));
        }
        start.push_back(row.size());
    }
    const auto csr = varnel::csr_from_lower_columns(n, start.data(), row.data(), value.data());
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

TEST(KeptBasis, ARunThatOutgrowsTheBudgetDropsTheBasisAndReRuns)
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

} // namespace
