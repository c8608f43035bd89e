// eigsh_interval(): every eigenvalue in a window, with the count and on
// request the eigenvectors, against the closed-form spectrum of an
// anisotropic grid Laplacian and dense solves; windows that hold nothing;
// the progress callback of eigsh_options.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <boost/numeric/ublas/matrix_sparse.hpp>

#include <varnel/eigsh.hpp>

#include "dense_reference.hpp"
#include "eigsh_checks.hpp"

namespace {

namespace ublas = boost::numeric::ublas;
using sparse = ublas::compressed_matrix<double>;
const double pi = std::acos(-1.0);
const double root2 = std::sqrt(2.0);
/// The largest eigenvalue of the anisotropic Laplacian is below this.
const double magnitude = 4 + 4 * root2;

/// The anisotropic Dirichlet Laplacian of an m x m grid, both triangles:
/// 2 + 2 sqrt 2 on the diagonal, -1 to the x neighbours, -sqrt 2 to the y
/// neighbours, row i = x + m y.
sparse anisotropic_laplacian(std::size_t m)
{
    const std::size_t n = m * m;
    sparse a(n, n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t x = i % m, y = i / m;
        if (y > 0)
            a(i, i - m) = -root2;
        if (x > 0)
            a(i, i - 1) = -1;
        a(i, i) = 2 + 2 * root2;
        if (x + 1 < m)
            a(i, i + 1) = -1;
        if (y + 1 < m)
            a(i, i + m) = -root2;
    }
    return a;
}

/// Its eigenvalues 2 (1 - cos(p h)) + 2 sqrt 2 (1 - cos(q h)), h = pi / (m + 1),
/// ascending; all distinct.
std::vector<double> anisotropic_spectrum(std::size_t m)
{
    const double h = pi / static_cast<double>(m + 1);
    std::vector<double> values;
    for (std::size_t p = 1; p <= m; ++p)
        for (std::size_t q = 1; q <= m; ++q)
            values.push_back(2 * (1 - std::cos(static_cast<double>(p) * h))
                             + 2 * root2 * (1 - std::cos(static_cast<double>(q) * h)));
    std::sort(values.begin(), values.end());
    return values;
}

/// The window from halfway below the eigenvalue of rank first to halfway
/// above that of rank last (ranks from 0, ascending; the ends of the
/// spectrum are widened by 1).
std::pair<double, double> window(const std::vector<double>& exact, std::size_t first,
                                 std::size_t last)
{
    const double low = first == 0 ? exact.front() - 1 : (exact[first - 1] + exact[first]) / 2;
    const double high =
        last + 1 == exact.size() ? exact.back() + 1 : (exact[last] + exact[last + 1]) / 2;
    return {low, high};
}

/// r holds exactly exact[first..last], converged, within 1e-10 of the
/// magnitude; its vectors (when asked for) are unit, with residuals below
/// 1e-8 of the magnitude, as recomputed here.
template <class Result, class Matrix>
void expect_window(const Result& r, const std::vector<double>& exact, std::size_t first,
                   std::size_t last, double scale, const Matrix& a, bool vectors)
{
    const std::size_t count = last + 1 - first;
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.outcome, varnel::run_outcome::converged);
    EXPECT_EQ(r.count, count);
    EXPECT_EQ(r.wanted, count);
    ASSERT_EQ(r.eigenvalues.size(), count);
    ASSERT_EQ(r.error_bounds.size(), count);
    ASSERT_EQ(r.tmatrix_copies.size(), count);
    ASSERT_EQ(r.converged.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_NEAR(r.eigenvalues[i], exact[first + i], 1e-10 * scale) << "rank " << first + i;
        EXPECT_TRUE(r.converged[i]);
    }
    if (!vectors) {
        EXPECT_TRUE(r.eigenvectors.empty());
        EXPECT_EQ(r.products, r.steps);
        return;
    }
    expect_eigenvectors(r, count, scale, a);
}

struct grid_window {
    std::size_t m;     ///< grid side
    std::size_t first; ///< ranks of the window, from 0
    std::size_t last;
    bool vectors;
};

// Windows in the middle of the spectrum, at its bottom, at its top, and the
// whole spectrum.
TEST(eigsh_interval, windows_of_the_anisotropic_laplacian)
{
    const grid_window cases[] = {{12, 50, 69, true}, {12, 70, 72, true}, {14, 0, 9, false},
                                 {10, 90, 99, true}, {8, 0, 63, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m << " x " << c.m << ", ranks " << c.first << ".."
                                        << c.last);
        const sparse a = anisotropic_laplacian(c.m);
        const auto exact = anisotropic_spectrum(c.m);
        const auto [low, high] = window(exact, c.first, c.last);
        varnel::eigsh_options o;
        o.vectors = c.vectors;
        const auto r = varnel::eigsh_interval(a, low, high, o);
        expect_window(r, exact, c.first, c.last, magnitude, a, c.vectors);
    }
}

/// A window of the m x m grid: the values in [low, high] when low < high,
/// else the ranks first..last.
struct grid_range {
    std::size_t m;
    std::size_t first;
    std::size_t last;
    double low;
    double high;
};

// Interior windows on which the interval control used to run to the step
// limit with every value converged long before: the highest eigenvalue of T
// below the window was at some tests a spurious one, the walk began there
// and missed the accepted neighbour below, so the set the completeness rule
// compares kept changing.  A one-value window (12 x 12, rank 100: converged
// by step 245, step limit at 1440), windows of width 0.5 and 1 of the same
// grid, and three-value windows of the 10 x 10 grid.
TEST(eigsh_interval, interior_windows_settle)
{
    const grid_range cases[] = {{12, 100, 100, 0, 0}, {12, 0, 0, 2.0, 3.0}, {12, 0, 0, 4.0, 4.5},
                                {12, 0, 0, 4.0, 5.0}, {10, 50, 52, 0, 0},   {10, 35, 37, 0, 0}};
    for (const auto& c : cases) {
        const sparse a = anisotropic_laplacian(c.m);
        const auto exact = anisotropic_spectrum(c.m);
        auto [low, high] = window(exact, c.first, c.last);
        std::size_t first = c.first, last = c.last;
        if (c.low < c.high) {
            low = c.low;
            high = c.high;
            first = static_cast<std::size_t>(
                std::lower_bound(exact.begin(), exact.end(), low) - exact.begin());
            last = static_cast<std::size_t>(
                       std::upper_bound(exact.begin(), exact.end(), high) - exact.begin())
                   - 1;
        }
        SCOPED_TRACE(testing::Message() << c.m << " x " << c.m << ", [" << low << ", " << high
                                        << "], ranks " << first << ".." << last);
        expect_window(varnel::eigsh_interval(a, low, high), exact, first, last, magnitude, a,
                      false);
    }
}

struct random_window {
    unsigned seed; ///< of dense::random_symmetric, 80 rows
    std::size_t first;
    std::size_t last;
};

// A run ends converged only when every value in the window has: windows of
// random matrices on which the stop rule used to end the run as converged
// with values whose groups had a copy forming, their bounds up to 1e-9
// (seed 11, ranks 50..75: 5 of 26 at step 171), checked against dsyev.
TEST(eigsh_interval, converged_means_every_value_converged)
{
    const random_window cases[] = {{11, 50, 75}, {11, 60, 78}, {3, 50, 75}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", ranks " << c.first << ".."
                                        << c.last);
        const dense::real_matrix a = dense::random_symmetric(80, c.seed);
        const auto exact = dense::solve(a).values;
        const double scale = std::max(std::fabs(exact.front()), std::fabs(exact.back()));
        const auto [low, high] = window(exact, c.first, c.last);
        expect_window(varnel::eigsh_interval(a, low, high), exact, c.first, c.last, scale, a,
                      false);
    }
}

// A window inside a gap between two neighbouring eigenvalues, and windows
// beyond either end of the spectrum, hold none: the run ends converged with
// count 0, and asking for vectors is no error.
TEST(eigsh_interval, windows_without_eigenvalues)
{
    const std::size_t m = 12;
    const sparse a = anisotropic_laplacian(m);
    const auto exact = anisotropic_spectrum(m);
    const double gap = exact[71] - exact[70];
    const std::pair<double, double> windows[] = {{exact[70] + gap / 4, exact[71] - gap / 4},
                                                 {exact.back() + 1, exact.back() + 2},
                                                 {-2.0, exact.front() / 2}};
    varnel::eigsh_options o;
    o.vectors = true;
    for (const auto& [low, high] : windows) {
        SCOPED_TRACE(testing::Message() << "[" << low << ", " << high << "]");
        const auto r = varnel::eigsh_interval(a, low, high, o);
        EXPECT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.outcome, varnel::run_outcome::converged);
        EXPECT_EQ(r.count, 0u);
        EXPECT_EQ(r.wanted, 0u);
        EXPECT_TRUE(r.eigenvalues.empty());
        EXPECT_TRUE(r.eigenvectors.empty());
        EXPECT_TRUE(r.residuals.empty());
    }
}

// A complex Hermitian matrix, its window checked against zheev.
TEST(eigsh_interval, complex_hermitian_matches_zheev)
{
    const std::size_t n = 60;
    const dense::complex_matrix a = dense::random_hermitian(n, 3);
    const auto exact = dense::solve(a).values;
    const auto [low, high] = window(exact, 20, 29);
    varnel::eigsh_options o;
    o.vectors = true;
    const auto r = varnel::eigsh_interval(a, low, high, o);
    expect_window(r, exact, 20, 29, 4.0 * std::sqrt(static_cast<double>(n)), a, true);
}

TEST(eigsh_interval, step_limit_is_an_outcome)
{
    const sparse a = anisotropic_laplacian(14);
    const auto exact = anisotropic_spectrum(14);
    const auto [low, high] = window(exact, 90, 109);
    varnel::eigsh_options o;
    o.max_steps = 30;
    const auto r = varnel::eigsh_interval(a, low, high, o);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.outcome, varnel::run_outcome::step_limit);
    EXPECT_EQ(r.steps, 30u);
    EXPECT_EQ(r.count, r.eigenvalues.size());
    ASSERT_EQ(r.converged.size(), r.eigenvalues.size());
    for (double value : r.eigenvalues) {
        EXPECT_GE(value, low);
        EXPECT_LE(value, high);
    }
}

TEST(eigsh_interval, arguments)
{
    const dense::real_matrix a = dense::random_symmetric(12, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> bad[] = {{1.0, 0.0}, {nan, 1.0}, {0.0, nan}, {-inf, 0.0},
                                             {0.0, inf}};
    for (const auto& [low, high] : bad)
        EXPECT_THROW(varnel::eigsh_interval(a, low, high), std::invalid_argument)
            << "[" << low << ", " << high << "]";
    varnel::eigsh_options o;
    o.analysis = varnel::analysis_kind::standard;
    EXPECT_THROW(varnel::eigsh_interval(a, -1.0, 1.0, o), std::invalid_argument);
    const dense::real_matrix empty(0, 0);
    EXPECT_THROW(varnel::eigsh_interval(empty, -1.0, 1.0), std::invalid_argument);
}

// The progress callback sees each test's converged and wanted counts and
// can end the run, which then reports itself cancelled.
TEST(eigsh_interval, progress_reports_and_cancels)
{
    const sparse a = anisotropic_laplacian(12);
    const auto exact = anisotropic_spectrum(12);
    const auto [low, high] = window(exact, 50, 69);
    std::vector<varnel::run_progress> seen;
    varnel::eigsh_options o;
    o.progress = [&seen](const varnel::run_progress& p) {
        seen.push_back(p);
        return true;
    };
    const auto whole = varnel::eigsh_interval(a, low, high, o);
    ASSERT_TRUE(whole.ok()) << whole.message;
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_LE(seen[i].converged, seen[i].wanted);
        EXPECT_LE(seen[i].steps, whole.steps);
        if (i > 0) {
            EXPECT_GT(seen[i].steps, seen[i - 1].steps);
        }
    }
    EXPECT_EQ(seen.back().wanted, 20u);
    EXPECT_EQ(seen.back().converged, 20u);

    // The same for eigsh() at one end: wanted is k.
    seen.clear();
    const auto end = varnel::eigsh(a, 10, varnel::lowest, o);
    ASSERT_TRUE(end.ok()) << end.message;
    ASSERT_FALSE(seen.empty());
    for (const auto& p : seen) {
        EXPECT_EQ(p.wanted, 10u);
        EXPECT_LE(p.converged, 10u);
    }

    // Ending the run at the third test.
    std::size_t calls = 0;
    o.progress = [&calls](const varnel::run_progress&) { return ++calls < 3; };
    o.vectors = true;
    const auto stopped = varnel::eigsh_interval(a, low, high, o);
    EXPECT_EQ(calls, 3u);
    EXPECT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.outcome, varnel::run_outcome::cancelled);
    EXPECT_EQ(stopped.failure_code, varnel::cancelled_failure);
    EXPECT_LT(stopped.steps, whole.steps);
    EXPECT_EQ(stopped.count, stopped.eigenvalues.size());
}

} // namespace
