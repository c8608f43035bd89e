// The one-call eigsh(): values against dense solves and closed forms, the
// outcome of runs that stop early, tolerances that follow the matrix's scale,
// and eigenvectors of unit norm with their residuals.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/numeric/ublas/matrix_sparse.hpp>

#include <varnel/eigsh.hpp>

#include "dense_reference.hpp"
#include "eigsh_checks.hpp"

namespace {

namespace ublas = boost::numeric::ublas;
const double pi = std::acos(-1.0);

/// The reference values at one end, ascending, distinct to 1e-9 relative.
std::vector<double> reference_end(std::vector<double> all, std::size_t k, bool highest)
{
    std::vector<double> distinct;
    const double scale = std::max(std::fabs(all.front()), std::fabs(all.back()));
    for (double v : all)
        if (distinct.empty() || v - distinct.back() > 1e-9 * scale)
            distinct.push_back(v);
    if (highest)
        return std::vector<double>(distinct.end() - static_cast<long>(k), distinct.end());
    return std::vector<double>(distinct.begin(), distinct.begin() + static_cast<long>(k));
}

/// Checks a converged result against the expected values: ascending, within
/// 1e-10 of the spectrum's magnitude, each flagged converged, and (when
/// present) unit eigenvectors with residuals below 1e-8 of the magnitude.
template <class Result, class Matrix>
void expect_result(const Result& r, const std::vector<double>& expected, double magnitude,
                   const Matrix& a)
{
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.outcome, varnel::run_outcome::converged);
    EXPECT_EQ(r.failure_code, 0);
    ASSERT_EQ(r.eigenvalues.size(), expected.size());
    ASSERT_EQ(r.error_bounds.size(), expected.size());
    ASSERT_EQ(r.tmatrix_copies.size(), expected.size());
    ASSERT_EQ(r.converged.size(), expected.size());
    EXPECT_TRUE(std::is_sorted(r.eigenvalues.begin(), r.eigenvalues.end()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(r.eigenvalues[i], expected[i], 1e-10 * magnitude) << "value " << i;
        EXPECT_TRUE(r.converged[i]);
        EXPECT_GE(r.tmatrix_copies[i], 1);
    }
    EXPECT_GE(r.products, r.steps);
    if (r.eigenvectors.empty())
        return;
    expect_eigenvectors(r, expected.size(), magnitude, a);
    EXPECT_GT(r.products, r.steps); // the second pass and the residuals
}

struct dense_case {
    const char* name;
    std::size_t n;
    std::size_t k;
    bool highest;
    double scale; // the matrix is multiplied by this
};

std::ostream& operator<<(std::ostream& out, const dense_case& c) { return out << c.name; }

class eigsh_dense : public ::testing::TestWithParam<dense_case> {};

// Random matrices at both ends, and scaled far from 1: the tolerances follow
// the matrix, so a matrix of magnitude 1e-8 is not declared converged at
// the first test, nor one of magnitude 1e8 held back for its small values,
// and the eigenvectors of both are accepted at the same relative accuracy.
TEST_P(eigsh_dense, matches_dense_solve)
{
    const dense_case& c = GetParam();
    dense::real_matrix a = dense::random_symmetric(c.n, 7);
    a *= c.scale;
    const auto reference = dense::solve(a);
    const auto expected = reference_end(reference.values, c.k, c.highest);
    const double magnitude =
        std::max(std::fabs(reference.values.front()), std::fabs(reference.values.back()));
    varnel::eigsh_options o;
    o.vectors = true;
    const auto r = varnel::eigsh(a, c.k, c.highest ? varnel::highest : varnel::lowest, o);
    expect_result(r, expected, magnitude, a);
}

INSTANTIATE_TEST_SUITE_P(
    cases, eigsh_dense,
    ::testing::Values(dense_case{"lowest_5", 120, 5, false, 1.0},
                      dense_case{"highest_5", 120, 5, true, 1.0},
                      dense_case{"lowest_3_scaled_down", 80, 3, false, 1e-8},
                      dense_case{"highest_3_scaled_up", 80, 3, true, 1e8},
                      dense_case{"lowest_3_scaled_up", 80, 3, false, 1e8}),
    [](const auto& info) { return std::string(info.param.name); });

struct random_end {
    unsigned seed; ///< of dense::random_symmetric, 80 rows
    std::size_t k;
    bool highest;
};

// A run ends converged only when every wanted value has: ends of random
// matrices on which the stop rule used to end the run as converged, after
// its longest wait, with groups whose further copy was forming (seed 4,
// 30 lowest: 6 of 30 beyond their tolerance at step 201), against dsyev.
TEST(eigsh, converged_means_every_value_converged)
{
    const random_end cases[] = {{3, 20, false}, {4, 30, false}, {3, 30, true}, {6, 20, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", " << c.k
                                        << (c.highest ? " highest" : " lowest"));
        const dense::real_matrix a = dense::random_symmetric(80, c.seed);
        const auto reference = dense::solve(a);
        const double magnitude =
            std::max(std::fabs(reference.values.front()), std::fabs(reference.values.back()));
        const auto r = varnel::eigsh(a, c.k, c.highest ? varnel::highest : varnel::lowest);
        expect_result(r, reference_end(reference.values, c.k, c.highest), magnitude, a);
    }
}

// The standard analysis, for cross-checks, gives the fast path's values.
TEST(eigsh, standard_analysis_agrees_with_the_fast_one)
{
    const dense::real_matrix a = dense::random_symmetric(90, 4);
    const auto reference = dense::solve(a);
    varnel::eigsh_options o;
    o.vectors = true;
    for (const auto side : {varnel::lowest, varnel::highest}) {
        const bool highest = side == varnel::highest;
        o.analysis = varnel::analysis_kind::fast;
        const auto fast = varnel::eigsh(a, 4, side, o);
        o.analysis = varnel::analysis_kind::standard;
        const auto standard = varnel::eigsh(a, 4, side, o);
        expect_result(standard, reference_end(reference.values, 4, highest), 4.0, a);
        ASSERT_EQ(fast.eigenvalues.size(), standard.eigenvalues.size());
        // The fast control waits for completeness, so the runs stop at
        // different steps: each value is right to its own bound.
        for (std::size_t i = 0; i < fast.eigenvalues.size(); ++i)
            EXPECT_NEAR(fast.eigenvalues[i], standard.eigenvalues[i],
                        fast.error_bounds[i] + standard.error_bounds[i]
                            + 1e-12 * std::max(1.0, std::fabs(standard.eigenvalues[i])));
    }
}

TEST(eigsh, complex_hermitian_matches_zheev)
{
    const dense::complex_matrix a = dense::random_hermitian(60, 3);
    const auto reference = dense::solve(a);
    varnel::eigsh_options o;
    o.vectors = true;
    const auto r = varnel::eigsh(a, 4, varnel::lowest, o);
    expect_result(r, reference_end(reference.values, 4, false), 4.0 * std::sqrt(60.0), a);
}

/// tridiag(-1, 2, -1) of dimension n, never stored.
struct laplacian_1d {
    std::size_t n;
};
std::size_t matrix_dimension(const laplacian_1d& a) { return a.n; }
void apply_matrix(const laplacian_1d& a, const dense::real_vector& x, dense::real_vector& y)
{
    dense::real_vector r(a.n);
    for (std::size_t i = 0; i < a.n; ++i)
        r[i] = 2 * x[i] - (i > 0 ? x[i - 1] : 0.0) - (i + 1 < a.n ? x[i + 1] : 0.0);
    y.swap(r);
}

std::vector<double> laplacian_values(std::size_t n, std::size_t k, bool highest)
{
    std::vector<double> v;
    for (std::size_t j = 1; j <= n; ++j)
        v.push_back(2 - 2 * std::cos(pi * static_cast<double>(j) / static_cast<double>(n + 1)));
    return reference_end(v, k, highest);
}

// Matrix-free types name their vector type; the closed form is the reference.
TEST(eigsh, matrix_free_and_callable_match_the_closed_form)
{
    const laplacian_1d a{300};
    varnel::eigsh_options o;
    o.vectors = true;
    const auto low = varnel::eigsh<dense::real_vector>(a, 3, varnel::lowest, o);
    expect_result(low, laplacian_values(300, 3, false), 4.0, a);

    const varnel::callable_matrix f(300, [&a](const dense::real_vector& x, dense::real_vector& y) {
        apply_matrix(a, x, y);
    });
    const auto high = varnel::eigsh<dense::real_vector>(f, 3, varnel::highest);
    expect_result(high, laplacian_values(300, 3, true), 4.0, f);
    EXPECT_TRUE(high.eigenvectors.empty());
    EXPECT_EQ(high.products, high.steps);
}

// The sparse matrix of a newcomer: uBLAS compressed storage, both triangles.
TEST(eigsh, compressed_matrix)
{
    const std::size_t n = 400;
    ublas::compressed_matrix<double> a(n, n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0)
            a(i, i - 1) = -1;
        a(i, i) = 2;
        if (i + 1 < n)
            a(i, i + 1) = -1;
    }
    const auto r = varnel::eigsh(a, 2, varnel::lowest);
    expect_result(r, laplacian_values(n, 2, false), 4.0, a);
}

TEST(eigsh, step_limit_is_an_outcome_not_an_exception)
{
    const laplacian_1d a{2000};
    varnel::eigsh_options o;
    o.max_steps = 20;
    o.vectors = true;
    const auto r = varnel::eigsh<dense::real_vector>(a, 3, varnel::lowest, o);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.outcome, varnel::run_outcome::step_limit);
    EXPECT_EQ(r.failure_code, 1);
    EXPECT_EQ(r.message, "maximum number of iterations exceeded");
    EXPECT_EQ(r.steps, 20u);
    ASSERT_EQ(r.converged.size(), r.eigenvalues.size());
    EXPECT_NE(std::count(r.converged.begin(), r.converged.end(), false), 0);
    // Unconverged values may still get a vector; one that does not is zero.
    for (std::size_t i = 0; i < r.eigenvectors.size(); ++i) {
        if (r.vector_outcomes[i] != varnel::vector_outcome::ok) {
            EXPECT_EQ(varnel::vector_norm(r.eigenvectors[i]), 0.0);
        }
    }
}

// Clusters of three eigenvalues 1e-12 (relative) apart, norm 962: the
// lowest value's Ritz vector mixes its cluster's members, and the residual
// delivered is that of the vector with the eigenvalue delivered, not with
// the Rayleigh quotient of its T-matrix block (2e-9 away: 13 times smaller).
// Only the lowest is asked: the members of a cluster lie 1e-9 apart, 4700
// roundings of ||A||, which the analysis tells apart in a short run, so the
// three lowest are no longer one value of each cluster.
TEST(eigsh, residual_in_a_cluster_is_that_of_the_eigenvalue_delivered)
{
    const auto dense_a
        = dense::read_symmetric_market(VARNEL_SOURCE_DIR "/tests/data/tight-clusters-38.mtx");
    const std::size_t n = dense_a.size1();
    ublas::compressed_matrix<double> a(n, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (dense_a(i, j) != 0.0)
                a(i, j) = dense_a(i, j);
    varnel::eigsh_options o;
    o.vectors = true;
    const auto r = varnel::eigsh(a, 1, varnel::lowest, o);
    const auto expected = dense::solve(dense_a);
    ASSERT_TRUE(r.ok()) << r.message;
    const double norm_a = -expected.values.front();
    expect_result(r, reference_end(expected.values, 1, false), norm_a, a);
}

// The zero matrix: the first residual is exactly zero, the Krylov space ends
// the run with the one exact value (the scale of the spectrum is 0 too), and
// asking for two is not an error.
TEST(eigsh, exhausted_krylov_space)
{
    const std::size_t n = 30;
    dense::real_matrix a(n, n);
    a.clear();
    for (std::size_t i = 0; i < n; ++i)
        a(i, i) = 0.0;
    const auto r = varnel::eigsh(a, 2, varnel::lowest);
    EXPECT_EQ(r.outcome, varnel::run_outcome::krylov_exhausted);
    EXPECT_EQ(r.failure_code, 2);
    EXPECT_FALSE(r.ok());
    ASSERT_EQ(r.eigenvalues.size(), 1u);
    EXPECT_EQ(r.eigenvalues[0], 0.0);
    EXPECT_TRUE(r.converged[0]);
}

TEST(eigsh, arguments)
{
    const dense::real_matrix a = dense::random_symmetric(12, 1);
    EXPECT_THROW(varnel::eigsh(a, 0, varnel::lowest), std::invalid_argument);
    // k beyond the dimension asks for every eigenvalue.
    const auto all = varnel::eigsh(a, 50, varnel::highest);
    EXPECT_EQ(all.wanted, 12u);
    expect_result(all, reference_end(dense::solve(a).values, 12, true), 4.0, a);
}

TEST(eigsh, seed_changes_the_start_not_the_values)
{
    const dense::real_matrix a = dense::random_symmetric(100, 5);
    varnel::eigsh_options o;
    const auto first = varnel::eigsh(a, 3, varnel::lowest, o);
    const auto again = varnel::eigsh(a, 3, varnel::lowest, o);
    o.seed = 12345;
    const auto seeded = varnel::eigsh(a, 3, varnel::lowest, o);
    EXPECT_EQ(first.eigenvalues, again.eigenvalues); // bit for bit
    EXPECT_EQ(first.steps, again.steps);
    ASSERT_EQ(seeded.eigenvalues.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(seeded.eigenvalues[i], first.eigenvalues[i], 1e-11);
}

} // namespace
