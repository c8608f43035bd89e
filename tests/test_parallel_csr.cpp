// The parallel CSR matrix and vector space: the same bits for every thread
// count, and the right eigenpairs against dense LAPACK.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/lanczos.hpp>
#include <varnel/parallel_csr.hpp>

#include "dense_reference.hpp"

namespace {

using complex = std::complex<double>;
using start_generator = varnel::centred_generator<boost::lagged_fibonacci607>;

/// A Hermitian matrix's lower triangle in compressed columns.
template <class Scalar>
struct lower_columns {
    // Must equal the number of end_column() calls by the time csr() runs. csr() hands over raw
    // pointers, which carry no lengths, so n alone says how many columns there are.
    std::size_t n = 0;
    // Starts with one 0, so column j occupies entries start[j] up to but not including start[j +
    // 1], and n closed columns give n + 1 offsets.
    std::vector<std::size_t> start{0};
    std::vector<int> row;
    std::vector<Scalar> value;

    // Appends to the column still open, the one after the last end_column(). The caller supplies
    // row indices on or below the diagonal; csr_from_lower_columns throws on one above it.
    void add(std::size_t i, Scalar v)
    {
        row.push_back(static_cast<int>(i));
        value.push_back(v);
    }
    // Closes the open column by recording the entry count so far; a column without entries repeats
    // the previous offset.
    void end_column() { start.push_back(row.size()); }
    varnel::parallel_csr<Scalar> csr() const
    {
        return varnel::csr_from_lower_columns(n, start.data(), row.data(), value.data());
    }
};

// One entry with parts in [-1, 1). A Hermitian matrix has a real diagonal, so the complex form
// draws no imaginary part there; the real form ignores the flag.
template <class Scalar>
Scalar random_entry(std::mt19937& engine, bool diagonal)
{
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    if constexpr (std::is_same_v<Scalar, double>)
        return uniform(engine);
    else
        return complex(uniform(engine), diagonal ? 0.0 : uniform(engine));
}

/// A sparse random Hermitian matrix: a diagonal and `below` random entries
/// under it in each column.
template <class Scalar>
lower_columns<Scalar> random_sparse(std::size_t n, int below, unsigned seed)
{
    // Seeded on each call, so the same n, below and seed give the same matrix again within a
    // build.
    std::mt19937 engine(seed);
    lower_columns<Scalar> a;
    a.n = n;
    for (std::size_t j = 0; j < n; ++j) {
        // Starting the list with j puts a diagonal entry in every column, even when below is 0.
        std::vector<std::size_t> rows{j};
        // The last column has no rows under the diagonal. Without the j + 1 < n test the
        // distribution would get the empty range (n, n - 1), which it does not permit.
        for (int k = 0; k < below && j + 1 < n; ++k)
            rows.push_back(std::uniform_int_distribution<std::size_t>(j + 1, n - 1)(engine));
        // The draws may hit the same row twice, and std::unique drops only neighbouring
        // duplicates, so the sort has to come first. A column thus ends up with between 1 and
        // below + 1 entries, in ascending row order.
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        for (std::size_t i : rows)
            a.add(i, random_entry<Scalar>(engine, i == j));
        a.end_column();
    }
    return a;
}

/// The lower triangle of a dense packed matrix.
template <class Matrix>
auto dense_lower(const Matrix& d)
{
    // Keeps every element on or below the diagonal, zeros included, so a matrix of size n yields
    // n(n + 1) / 2 stored entries.
    lower_columns<typename Matrix::value_type> a;
    a.n = d.size1();
    for (std::size_t j = 0; j < a.n; ++j) {
        for (std::size_t i = j; i < a.n; ++i)
            a.add(i, d(i, j));
        a.end_column();
    }
    return a;
}

/// The engine with its T-matrix entries visible.
template <class Scalar>
struct open_engine : varnel::lanczos<varnel::parallel_csr<Scalar>, varnel::parallel_space<Scalar>> {
    using base = varnel::lanczos<varnel::parallel_csr<Scalar>, varnel::parallel_space<Scalar>>;
    using base::base;
    using base::alphas;
    using base::betas;
};

// Stricter than ==: +0 and -0 differ, while two NaNs with the same bits agree. The empty case is
// settled before memcmp, since data() of an empty vector may be null.
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size()
           && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Copies into a std::vector, the form same_bits compares.
template <class Scalar>
std::vector<Scalar> elements(const varnel::parallel_vector<Scalar>& v)
{
    return std::vector<Scalar>(v.begin(), v.end());
}

/// Everything a run delivers, for comparison bit by bit.
template <class Scalar>
struct run_result {
    std::vector<double> alphas;
    std::vector<double> betas;
    std::vector<double> eigenvalues;
    std::vector<double> error_bounds;
    // One eigenvector per entry, in the order of the leading eigenvalues; residuals runs parallel
    // to it.
    std::vector<std::vector<Scalar>> vectors;
    std::vector<double> residuals;
};

// The 1 repeats the reference run itself, which checks that a run is repeatable at all; 8 is more
// threads than the smallest shapes have rows.
const unsigned thread_counts[] = {1, 2, 3, 8, 0};

// Makes a fixed number of steps and then computes up to `vectors` eigenvectors, all on a pool of
// its own. The block size is rows / 64 but at least 1: for 37 rows the division gives 0 and the
// maximum lifts it to 1.
template <class Scalar>
run_result<Scalar> run_on(const varnel::parallel_csr<Scalar>& a, unsigned threads,
                          std::uint32_t steps, std::size_t vectors)
{
    // Every operation split into about 64 blocks, however small.
    auto pool = std::make_shared<varnel::thread_pool>(threads, std::max<std::size_t>(1, a.rows() / 64));
    open_engine<Scalar> engine(a, varnel::parallel_space<Scalar>(a.rows(), pool));
    varnel::fixed_lanczos_iteration<double> control(steps);
    engine.generate_tmatrix(control, start_generator());
    run_result<Scalar> r;
    r.eigenvalues = engine.eigenvalues();
    r.error_bounds = engine.error_bounds();
    std::vector<varnel::parallel_vector<Scalar>> found;
    varnel::Info<double> info;
    // A small matrix may have fewer eigenvalues than vectors asked for: with n = 1 and 3 wanted,
    // the end iterator would otherwise run past the list.
    const std::size_t count = std::min(vectors, r.eigenvalues.size());
    // The second start_generator is built just like the one given to generate_tmatrix, so it
    // repeats the same random sequence and with it the start vector on which the T-matrix rests.
    engine.eigenvectors(r.eigenvalues.begin(), r.eigenvalues.begin() + count,
                        std::back_inserter(found), info, start_generator());
    for (std::size_t k = 0; k < found.size(); ++k) {
        r.vectors.push_back(elements(found[k]));
        r.residuals.push_back(info.residual(k));
    }
    // Taken after the eigenvector call, so the comparison covers the T-matrix as that call left
    // it.
    r.alphas = engine.alphas;
    r.betas = engine.betas;
    return r;
}

// An empty fixture that only carries the scalar type: each TYPED_TEST below runs once for double
// and once for complex.
template <class Scalar>
class ParallelCsr : public ::testing::Test {};
using Scalars = ::testing::Types<double, complex>;
TYPED_TEST_SUITE(ParallelCsr, Scalars);

// Dimensions below one reduction chunk, across a few chunks with a ragged
// end, and a thread count (3) that divides neither the rows nor the chunks.
TYPED_TEST(ParallelCsr, EveryThreadCountGivesTheSameBits)
{
    struct shape {
        std::size_t n;
        std::uint32_t steps;
    };
    // Two shapes take more steps than they have rows (12 on 5, 60 on 37), so the runs go on past
    // the dimension, where rounding alone shapes the T-matrix.
    const shape shapes[] = {{1, 1}, {5, 12}, {37, 60}, {2 * varnel::reduction_chunk + 17, 40}};
    for (const shape s : shapes) {
        SCOPED_TRACE("n = " + std::to_string(s.n));
        const auto a = random_sparse<TypeParam>(s.n, 4, 7).csr();
        const auto reference = run_on(a, 1, s.steps, 3);
        // With no vectors the loop over them below would pass without comparing anything.
        ASSERT_FALSE(reference.vectors.empty());
        for (const unsigned threads : thread_counts) {
            SCOPED_TRACE("threads = " + std::to_string(threads));
            const auto r = run_on(a, threads, s.steps, 3);
            EXPECT_TRUE(same_bits(r.alphas, reference.alphas));
            EXPECT_TRUE(same_bits(r.betas, reference.betas));
            EXPECT_TRUE(same_bits(r.eigenvalues, reference.eigenvalues));
            EXPECT_TRUE(same_bits(r.error_bounds, reference.error_bounds));
            EXPECT_TRUE(same_bits(r.residuals, reference.residuals));
            ASSERT_EQ(r.vectors.size(), reference.vectors.size());
            for (std::size_t k = 0; k < r.vectors.size(); ++k)
                EXPECT_TRUE(same_bits(r.vectors[k], reference.vectors[k])) << "vector " << k;
        }
    }
}

/// n random elements on pool.
template <class Scalar>
varnel::parallel_vector<Scalar> random_vector(std::size_t n, std::shared_ptr<varnel::thread_pool> pool,
                                              std::mt19937& engine)
{
    // The elements are drawn in one sequential loop, so they do not depend on the pool's thread
    // count. The engine is taken by reference and moves on, so successive calls give different
    // vectors.
    varnel::parallel_vector<Scalar> v(n, std::move(pool));
    for (auto& x : v)
        x = random_entry<Scalar>(engine, false);
    return v;
}

// The one-pass forms of a step's work (product with its inner product;
// both subtractions with the norm) against the separate operations, bit
// for bit: below a chunk, at a ragged end, on thread counts that divide
// neither the rows nor the chunks; and a whole run through a matrix the
// engine sees only as a callable, which takes the separate operations.
TYPED_TEST(ParallelCsr, OnePassStepsGiveTheBitsOfTheSeparateOperations)
{
    for (const std::size_t n : {std::size_t{37}, 2 * varnel::reduction_chunk + 17,
                                5 * varnel::reduction_chunk + 3}) {
        const auto a = random_sparse<TypeParam>(n, 4, 11).csr();
        for (const unsigned threads : {1u, 3u, 8u}) {
            SCOPED_TRACE("n = " + std::to_string(n) + ", threads = " + std::to_string(threads));
            auto pool = std::make_shared<varnel::thread_pool>(threads, 64);
            // Seeded afresh for each thread count, so that x, v and u hold the same values every
            // time.
            std::mt19937 engine(5);
            const auto x = random_vector<TypeParam>(n, pool, engine);
            const auto v = random_vector<TypeParam>(n, pool, engine);
            const auto u = random_vector<TypeParam>(n, pool, engine);
            varnel::parallel_vector<TypeParam> y(n, pool);
            varnel::parallel_vector<TypeParam> y_apart(n, pool);
            // Leaves the product a x in y and returns <x, y>; the three lines that follow get the
            // same two results by separate calls into y_apart.
            const TypeParam dot = varnel::apply_and_inner_product(a, x, y);
            varnel::apply_matrix(a, x, y_apart);
            const TypeParam dot_apart = varnel::inner_product(x, y_apart);
            // Wrapped in one-element vectors to go through same_bits, because == would let a zero
            // of the wrong sign pass.
            EXPECT_TRUE(same_bits(std::vector<TypeParam>{dot}, std::vector<TypeParam>{dot_apart}));
            EXPECT_TRUE(same_bits(elements(y), elements(y_apart)));

            // Neither factor has a finite binary expansion, so the products round, and a different
            // order or grouping of the operations would show in the last bits.
            const double alpha = 0.3125 + 1e-3 / 3;
            const double beta = -1.75 / 3;
            const double norm = varnel::subtract_both_and_norm(y, alpha, v, beta, u);
            // v before u, as in the combined call: each subtraction rounds, so swapping them could
            // change the bits.
            varnel::subtract_scaled(y_apart, alpha, v);
            varnel::subtract_scaled(y_apart, beta, u);
            const double norm_apart = varnel::vector_norm(y_apart);
            EXPECT_TRUE(same_bits(std::vector<double>{norm}, std::vector<double>{norm_apart}));
            EXPECT_TRUE(same_bits(elements(y), elements(y_apart)));
        }
        using vector_type = varnel::parallel_vector<TypeParam>;
        // The lambda holds a by reference, so a must outlive the run of the engine built on this
        // matrix.
        const varnel::callable_matrix apart(n, [&a](const vector_type& in, vector_type& out) {
            varnel::apply_matrix(a, in, out);
        });
        auto pool = std::make_shared<varnel::thread_pool>(3, 64);
        open_engine<TypeParam> one_pass(a, varnel::parallel_space<TypeParam>(n, pool));
        using separate_base = varnel::lanczos<decltype(apart), varnel::parallel_space<TypeParam>>;
        // open_engine is tied to parallel_csr, so the engine on the callable needs its own struct
        // to make alphas and betas visible.
        struct separate_engine : separate_base {
            using separate_base::separate_base;
            using separate_base::alphas;
            using separate_base::betas;
        } separate(apart, varnel::parallel_space<TypeParam>(n, pool));
        varnel::fixed_lanczos_iteration<double> control(30);
        one_pass.generate_tmatrix(control, start_generator());
        // A control holds the step count of its run, so the second engine gets a fresh one.
        varnel::fixed_lanczos_iteration<double> control_apart(30);
        separate.generate_tmatrix(control_apart, start_generator());
        EXPECT_TRUE(same_bits(one_pass.alphas, separate.alphas));
        EXPECT_TRUE(same_bits(one_pass.betas, separate.betas));
    }
}

// Below one chunk the sums are plain ascending loops; beyond it they stay
// within rounding of an exact sum.
TYPED_TEST(ParallelCsr, InnerProductsAndNormsSumCorrectly)
{
    for (const std::size_t n : {std::size_t{100}, 5 * varnel::reduction_chunk + 3}) {
        std::mt19937 engine(3);
        auto pool = std::make_shared<varnel::thread_pool>(3, 64);
        varnel::parallel_vector<TypeParam> x(n, pool);
        varnel::parallel_vector<TypeParam> y(n, pool);
        // Sums in the working type in ascending order, the result expected bit for bit up to one
        // chunk; the long double sums serve as the near-exact reference for every size.
        TypeParam plain(0);
        long double exact_re = 0;
        long double exact_im = 0;
        long double exact_norm = 0;
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = random_entry<TypeParam>(engine, false);
            y[i] = random_entry<TypeParam>(engine, false);
            const complex p = std::conj(complex(x[i])) * complex(y[i]);
            plain += varnel::detail::conjugate(x[i]) * y[i];
            exact_re += p.real();
            exact_im += p.imag();
            exact_norm += std::norm(complex(x[i]));
        }
        const TypeParam result = varnel::inner_product(x, y);
        if (n <= varnel::reduction_chunk) {
            EXPECT_TRUE(same_bits(std::vector<TypeParam>{result}, std::vector<TypeParam>{plain}));
        }
        const complex dot = result;
        // The terms have mixed signs and may nearly cancel, so the bound is absolute and grows
        // with n: 1e-11 for n = 100. The norm sums only non-negative terms and can be held to a
        // relative bound.
        EXPECT_NEAR(dot.real(), static_cast<double>(exact_re), 1e-13 * static_cast<double>(n));
        EXPECT_NEAR(dot.imag(), static_cast<double>(exact_im), 1e-13 * static_cast<double>(n));
        const double norm = std::sqrt(static_cast<double>(exact_norm));
        EXPECT_NEAR(varnel::vector_norm(x), norm, 1e-14 * norm);
    }
}

TYPED_TEST(ParallelCsr, ProductsAndLowestEigenpairsMatchDenseLapack)
{
    const std::size_t n = 40;
    // A lambda called on the spot, because the two branches return different matrix types and only
    // one is compiled for each scalar.
    const auto dense_matrix = [&] {
        if constexpr (std::is_same_v<TypeParam, double>)
            return dense::random_symmetric(n, 11);
        else
            return dense::random_hermitian(n, 11);
    }();
    const auto reference = dense::solve(dense_matrix);
    const auto a = dense_lower(dense_matrix).csr();
    // Shows that the lower triangle was mirrored: 820 entries go in, the 780 off the diagonal
    // count twice, and 1560 + 40 = 1600 = 40 * 40.
    ASSERT_EQ(a.nonzeros(), n * n);

    // The product against the dense one, on more threads than rows per part.
    varnel::parallel_space<TypeParam> space(n, std::make_shared<varnel::thread_pool>(4, 8));
    auto x = make_vector(space);
    auto y = make_vector(space);
    // The values run from -7.5 to 31.5 in steps of 1 and never hit 0, so every column contributes
    // to the product.
    for (std::size_t i = 0; i < n; ++i)
        x[i] = TypeParam(static_cast<double>(i) - 7.5);
    varnel::apply_matrix(a, x, y);
    for (std::size_t i = 0; i < n; ++i) {
        TypeParam expected(0);
        for (std::size_t j = 0; j < n; ++j)
            expected += TypeParam(dense_matrix(i, j)) * x[j];
        EXPECT_LT(std::abs(y[i] - expected), 1e-12) << "row " << i;
    }

    varnel::lanczos<varnel::parallel_csr<TypeParam>, varnel::parallel_space<TypeParam>> engine(
        a, space);
    // At most 400 steps, ten times the dimension, for the 3 lowest eigenvalues, with relative
    // tolerance 1e-12 and absolute tolerance 1e-10.
    varnel::lanczos_iteration_nlowest<double> control(400, 3, 1e-12, 1e-10);
    engine.generate_tmatrix(control, start_generator());
    ASSERT_EQ(control.failure_code, 0);
    // A copy, so the iterators passed to eigenvectors() do not point into the engine while it
    // works.
    const std::vector<double> values = engine.eigenvalues();
    std::vector<varnel::parallel_vector<TypeParam>> vectors;
    varnel::Info<double> info;
    engine.eigenvectors(values.begin(), values.begin() + 3, std::back_inserter(vectors), info,
                        start_generator());
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(values[k], reference.values[k], 1e-10 * std::abs(reference.values[k]));
        ASSERT_EQ(info.error_info(k), varnel::Info<double>::ok);
        // |<v, u>| = |v| for the dense unit eigenvector u.
        TypeParam overlap(0);
        for (std::size_t i = 0; i < n; ++i)
            overlap += varnel::detail::conjugate(reference.vector_element(i, k)) * vectors[k][i];
        // An eigenvector is fixed only up to a sign or complex phase, so elements cannot be
        // compared directly. The modulus of the overlap ignores the phase and reaches |v| only
        // when v is parallel to u.
        EXPECT_NEAR(std::abs(overlap), varnel::vector_norm(vectors[k]), 1e-9);
    }
}

TEST(ParallelCsrInput, MalformedArraysAreRefused)
{
    using csr = varnel::parallel_csr<double>;
    // rows, row starts, columns: each case breaks one rule.
    struct bad_case {
        const char* name;
        std::size_t rows;
        std::vector<std::size_t> start;
        std::vector<std::uint32_t> column;
    };
    // Each case is valid but for its one fault, so no other check can cause the throw. In "starts
    // decrease", for instance, the last start 1 does match the single entry; only the step from 2
    // to 1 is wrong.
    const bad_case cases[] = {
        {"too few row starts", 2, {0, 1}, {0}},
        {"last start is not the entry count", 2, {0, 1, 1}, {0, 1}},
        {"starts decrease", 2, {0, 2, 1}, {0}},
        {"column out of range", 2, {0, 1, 2}, {0, 2}},
        {"columns not ascending", 2, {0, 2, 2}, {1, 0}},
        {"duplicate column", 2, {0, 2, 2}, {1, 1}},
    };
    for (const auto& c : cases) {
        // As long as the column array, so a length mismatch is never what gets refused.
        std::vector<double> value(c.column.size(), 1.0);
        EXPECT_THROW(csr(c.rows, c.start, c.column, value), std::invalid_argument) << c.name;
    }
    // The counterpart of the bad cases: a well-formed 2 x 2 diagonal matrix must be accepted.
    EXPECT_NO_THROW(csr(2, {0, 1, 2}, {0, 1}, {1.0, 2.0}));

    // A single entry in column 0 with row -1. Row indices are signed here, so a negative one can
    // reach the conversion and must be refused.
    const std::size_t start[] = {0, 1, 1};
    const int above[] = {-1};
    const double value[] = {1.0};
    EXPECT_THROW(varnel::csr_from_lower_columns(2, start, above, value), std::invalid_argument);
    // Row 0 in column 1, as the offsets {0, 0, 1} leave column 0 empty: inside the matrix but
    // above the diagonal.
    const int upper[] = {0};
    const std::size_t second[] = {0, 0, 1};
    EXPECT_THROW(varnel::csr_from_lower_columns(2, second, upper, value), std::invalid_argument);
}

TEST(ParallelCsrInput, ProductWithAVectorOfAnotherSizeIsRefused)
{
    const auto a = random_sparse<double>(10, 2, 1).csr();
    // Only x has the wrong length; y fits the 10 rows, so the throw must come from the argument.
    varnel::parallel_vector<double> x(9);
    varnel::parallel_vector<double> y(10);
    EXPECT_THROW(varnel::apply_matrix(a, x, y), std::invalid_argument);
}

TEST(ParallelCsrProduct, MayWriteOverItsArgument)
{
    const auto a = random_sparse<complex>(3 * varnel::reduction_chunk, 3, 5).csr();
    varnel::parallel_space<complex> space(a.rows(), std::make_shared<varnel::thread_pool>(3, 64));
    auto x = make_vector(space);
    start_generator gen;
    varnel::generate(x, gen);
    auto y = make_vector(space);
    // The reference product has to come first, while x still holds its original values. In the
    // second call a row stored too early would be read by rows computed later and change their
    // bits.
    varnel::apply_matrix(a, x, y);
    varnel::apply_matrix(a, x, x);
    EXPECT_TRUE(same_bits(elements(x), elements(y)));
}

TEST(ThreadPool, RunsEveryBlockOnceAndPassesOnAnException)
{
    varnel::thread_pool pool(4);
    EXPECT_EQ(pool.size(), 4u);
    // Fewer, as many and more blocks than threads, many times over.
    for (const std::size_t blocks : {0, 1, 3, 4, 5, 1000}) {
        // Atomic because blocks run on several threads at once. With 0 blocks the vector is empty
        // and the function must not be called at all.
        std::vector<std::atomic<int>> calls(blocks);
        // The one pool serves all block counts and rounds, so its threads must pick up new work
        // cleanly after each run; a block left out or run twice moves its count off 50.
        for (int round = 0; round < 50; ++round)
            pool.run(blocks, [&](std::size_t b) { ++calls[b]; });
        for (std::size_t b = 0; b < blocks; ++b)
            EXPECT_EQ(calls[b].load(), 50) << blocks << " blocks, block " << b;
    }
    // The exception may arise on any of the pool's threads, yet has to surface from run() in the
    // calling thread with its type kept.
    EXPECT_THROW(pool.run(100,
                          [](std::size_t b) {
                              if (b == 42)
                                  throw std::runtime_error("block 42");
                          }),
                 std::runtime_error);
    // Still usable after a block threw.
    std::vector<int> each(8, 0);
    // Each block writes only its own element, so plain ints suffice; 0 + 1 + ... + 7 = 28.
    pool.run(8, [&](std::size_t b) { each[b] = static_cast<int>(b); });
    EXPECT_EQ(std::accumulate(each.begin(), each.end(), 0), 28);
}

} // namespace
