// Many eigenvalues from one run of the fast path: the hundreds lowest and
// every eigenvalue in an interval, with none missed, against closed-form
// spectra and dense solves.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/lanczos.hpp>

#include "dense_reference.hpp"

namespace {

using Vector = dense::real_vector;
using Space = varnel::vectorspace<Vector>;
using Start = varnel::centred_generator<boost::lagged_fibonacci607>;

const double relative_tolerance = 1e-11;
const double absolute_tolerance = 1e-13;
const double pi = 3.14159265358979323846;

/// A sparse symmetric matrix as rows of (column, value) pairs.
struct sparse_matrix {
    std::size_t n = 0;
    std::vector<std::vector<std::pair<std::size_t, double>>> rows;

    void add(std::size_t i, std::size_t j, double v)
    {
        rows[i].emplace_back(j, v);
        if (i != j)
            rows[j].emplace_back(i, v);
    }

    void operator()(const Vector& x, Vector& y) const
    {
        for (std::size_t i = 0; i < n; ++i) {
            double s = 0.0;
            for (const auto& [j, v] : rows[i])
                s += v * x[j];
            y[i] = s;
        }
    }

    dense::real_matrix to_dense() const
    {
        dense::real_matrix a(n, n);
        a.clear();
        for (std::size_t i = 0; i < n; ++i)
            for (const auto& [j, v] : rows[i])
                if (j <= i)
                    a(i, j) += v;
        return a;
    }
};

/// The anisotropic Dirichlet Laplacian of an m x m grid: 2 + 2 sqrt 2 on the
/// diagonal, -1 to the x neighbours, -sqrt 2 to the y neighbours, row
/// i = x + m y.  Its eigenvalues 2 (1 - cos(p pi / (m + 1))) + 2 sqrt 2
/// (1 - cos(q pi / (m + 1))) are all distinct.
sparse_matrix anisotropic_laplacian(std::size_t m)
{
    const double r2 = std::sqrt(2.0);
    sparse_matrix a;
    a.n = m * m;
    a.rows.resize(a.n);
    for (std::size_t y = 0; y < m; ++y)
        for (std::size_t x = 0; x < m; ++x) {
            const std::size_t i = x + m * y;
            a.add(i, i, 2 + 2 * r2);
            if (x + 1 < m)
                a.add(i + 1, i, -1.0);
            if (y + 1 < m)
                a.add(i + m, i, -r2);
        }
    return a;
}

std::vector<double> anisotropic_spectrum(std::size_t m)
{
    const double r2 = std::sqrt(2.0);
    const double h = pi / static_cast<double>(m + 1);
    std::vector<double> values;
    for (std::size_t p = 1; p <= m; ++p)
        for (std::size_t q = 1; q <= m; ++q)
            values.push_back(2 * (1 - std::cos(static_cast<double>(p) * h))
                             + 2 * r2 * (1 - std::cos(static_cast<double>(q) * h)));
    std::sort(values.begin(), values.end());
    return values;
}

/// A random sparse symmetric matrix: a random diagonal and about per_row
/// random off-diagonal entries per row.
sparse_matrix random_sparse(std::size_t n, std::size_t per_row, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::uniform_int_distribution<std::size_t> column(0, n - 1);
    sparse_matrix a;
    a.n = n;
    a.rows.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        a.add(i, i, 4 * value(random));
        for (std::size_t k = 0; k < per_row / 2; ++k) {
            const std::size_t j = column(random);
            if (j != i)
                a.add(i, j, value(random));
        }
    }
    return a;
}

template <class Operator>
using fast_engine = varnel::lanczos<varnel::callable_matrix<Operator>, Space,
                                    varnel::fast_tmatrix<Space>>;

/// Each found value within tolerance of the exact one of the same rank:
/// none missed, none extra, none inaccurate.  A value is held to ten times
/// its tolerance, or to its error bound when that is larger (a value found
/// in several copies: the width they span).
void expect_exact_ranks(const varnel::spectrum_end& found, const std::vector<double>& exact,
                        std::size_t first_rank)
{
    ASSERT_LE(first_rank + found.eigenvalues.size(), exact.size());
    const double norm = std::max(std::fabs(exact.front()), std::fabs(exact.back()));
    for (std::size_t i = 0; i < found.eigenvalues.size(); ++i) {
        const double e = exact[first_rank + i];
        const double tolerance
            = std::max(found.error_bounds[i],
                       10 * std::max(std::fabs(e) * relative_tolerance, absolute_tolerance));
        ASSERT_NEAR(found.eigenvalues[i], e, tolerance + 1e-13 * norm)
            << "eigenvalue of rank " << first_rank + i << ", multiplicity "
            << found.multiplicities[i];
    }
}

/// The n lowest (or highest) by the fast control from a centred start.
template <bool Highest, class Operator>
varnel::spectrum_end fast_end(const Operator& a, std::size_t n, std::uint32_t wanted,
                             std::uint32_t& steps)
{
    const varnel::callable_matrix<Operator> op(n, a);
    fast_engine<Operator> engine(op, Space(n));
    varnel::fast_iteration_nend<double, Highest> control(100000, wanted, relative_tolerance,
                                                         absolute_tolerance);
    engine.generate_tmatrix(control, Start());
    EXPECT_EQ(control.failure_code, 0) << control.failure_message;
    steps = control.iteration_count;
    return Highest ? engine.highest(wanted) : engine.lowest(wanted);
}

TEST(ManyEigenvalues, AnisotropicLaplacianHundredsLowest)
{
    const std::size_t m = 30;
    const auto a = anisotropic_laplacian(m);
    std::uint32_t steps = 0;
    const auto found = fast_end<false>(a, a.n, 40, steps);
    ASSERT_EQ(found.eigenvalues.size(), 40u);
    expect_exact_ranks(found, anisotropic_spectrum(m), 0);
}

/// Runs the fast control for the wanted values at one end of a's spectrum
/// (exact, ascending) and checks that it ends converged when expected and
/// that every value it reports lies within its reported bound, plus
/// rounding, of the exact one of its rank.
template <bool Highest>
void expect_honest_end(const sparse_matrix& a, const std::vector<double>& exact,
                       std::uint32_t limit, std::uint32_t wanted, double relative,
                       double absolute, bool converges, double rounding)
{
    const varnel::callable_matrix<sparse_matrix> op(a.n, a);
    fast_engine<sparse_matrix> engine(op, Space(a.n));
    varnel::fast_iteration_nend<double, Highest> control(limit, wanted, relative, absolute);
    engine.generate_tmatrix(control, Start());
    EXPECT_EQ(control.failure_code == 0, converges) << control.failure_message;
    const auto end = Highest ? engine.highest(wanted) : engine.lowest(wanted);
    ASSERT_EQ(end.eigenvalues.size(), wanted);
    const std::size_t first_rank = Highest ? exact.size() - wanted : 0;
    for (std::size_t i = 0; i < wanted; ++i) {
        const double value = end.eigenvalues[i];
        const double bound = varnel::run_error_bound(control, value, end.error_bounds[i]);
        EXPECT_LE(std::fabs(value - exact[first_rank + i]), bound + rounding)
            << "rank " << first_rank + i << ", multiplicity " << end.multiplicities[i];
    }
}

// Copies of a converged eigenvalue scatter about it by a few dozen epsilon
// ||A|| in a run of a few thousand steps, further in longer ones: a group of
// copies is no more accurate than that, whatever the tolerance asked.  Asked
// for the 100 lowest of a 40 x 40 grid to 1e-13 relative (1e-15 absolute),
// a run ended converged at step 2356 with copies of the lowest values off by
// up to 31 epsilon ||A|| and bound 0.  Every bound reported must hold against
// the closed form, and a tolerance the copies meet still ends converged.
TEST(ManyEigenvalues, CopiesAreReportedNoMoreAccurateThanTheyAgree)
{
    struct tolerance_case {
        double relative;
        double absolute;
        std::uint32_t limit;
        bool converges;
        bool highest;
    };
    const tolerance_case cases[] = {{1e-13, 1e-15, 3000, false, false},
                                    {relative_tolerance, absolute_tolerance, 100000, true, false},
                                    {1e-15, 1e-15, 3000, false, true},
                                    {relative_tolerance, absolute_tolerance, 100000, true, true}};
    const std::size_t m = 40;
    const std::uint32_t wanted = 100;
    const auto a = anisotropic_laplacian(m);
    const auto exact = anisotropic_spectrum(m);
    // The closed form's own rounding, and the bisection's.
    const double rounding = 4 * std::numeric_limits<double>::epsilon() * exact.back();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.highest ? "highest" : "lowest") << ", tolerance "
                                        << c.relative << ", " << c.absolute);
        if (c.highest)
            expect_honest_end<true>(a, exact, c.limit, wanted, c.relative, c.absolute,
                                    c.converges, rounding);
        else
            expect_honest_end<false>(a, exact, c.limit, wanted, c.relative, c.absolute,
                                     c.converges, rounding);
    }
}

/// The spectrum of anisotropic_laplacian(m) to a few roundings of each
/// value, 4 sin^2(p h / 2) + 4 sqrt 2 sin^2(q h / 2), ascending: 1 - cos
/// loses the low values' last digits.
std::vector<double> accurate_anisotropic_spectrum(std::size_t m)
{
    const double r2 = std::sqrt(2.0);
    const double h = pi / static_cast<double>(m + 1);
    std::vector<double> values;
    for (std::size_t p = 1; p <= m; ++p)
        for (std::size_t q = 1; q <= m; ++q) {
            const double sp = std::sin(static_cast<double>(p) * h / 2);
            const double sq = std::sin(static_cast<double>(q) * h / 2);
            values.push_back(4 * sp * sp + 4 * r2 * sq * sq);
        }
    std::sort(values.begin(), values.end());
    return values;
}

// A value of T holds to a few roundings of ||A|| only (each step's product
// rounds so), while the Lanczos bound of a well separated value falls far
// below that: on the 300 x 300 grid, 43 of the 100 lowest values lay beyond
// their reported bounds (0.0055 with bound 2.3e-17, 8.5e-16 off).  Each
// reported bound holds the rounding of the run: every value lies within it
// of the closed form, to the closed form's own rounding.  (A tolerance below
// that rounding cannot be met: VarnelEigsRun.ToleranceBelowTheRoundingIsOutOfReach.)
TEST(ManyEigenvalues, BoundsHoldTheRoundingOfTheRun)
{
    const double epsilon = std::numeric_limits<double>::epsilon();
    const sparse_matrix grid = anisotropic_laplacian(40);
    const std::vector<double> grid_values = accurate_anisotropic_spectrum(40);
    struct tolerance_case {
        const char* name;
        const sparse_matrix& a;
        const std::vector<double>& exact;
        std::uint32_t wanted;
        double tolerance; // relative, and absolute times the largest row sum
        int failure;
    };
    const tolerance_case cases[] = {{"grid", grid, grid_values, 60, relative_tolerance, 0},
                                    {"grid", grid, grid_values, 60, 1e-13, 0}};
    for (const tolerance_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", tolerance " << c.tolerance);
        const std::uint32_t limit = 20000;
        const varnel::callable_matrix<sparse_matrix> op(c.a.n, c.a);
        fast_engine<sparse_matrix> engine(op, Space(c.a.n));
        const double row_sum = 4 + 4 * std::sqrt(2.0);
        varnel::fast_iteration_nlowest<double> control(limit, c.wanted, c.tolerance,
                                                       c.tolerance * row_sum);
        engine.generate_tmatrix(control, Start());
        EXPECT_EQ(control.failure_code, c.failure) << control.failure_message;
        EXPECT_LT(control.iteration_count, limit);
        const auto end = engine.lowest(c.wanted);
        ASSERT_EQ(end.eigenvalues.size(), c.wanted);
        for (std::size_t i = 0; i < c.wanted; ++i) {
            const double value = end.eigenvalues[i];
            const double bound = varnel::run_error_bound(control, value, end.error_bounds[i]);
            EXPECT_LE(std::fabs(value - c.exact[i]), bound + 4 * epsilon * c.exact[i])
                << "rank " << i << ", multiplicity " << end.multiplicities[i];
        }
    }
}

// Copies of a very isolated eigenvalue form every few steps; in a long run
// they drift together away from it, by far more than they spread: on the
// inverse of a 30 x 23 Laplacian (the spectrum a shift-invert run sees), 100
// highest, the top value had 185 copies after 2013 steps, agreeing to 1e-13
// but 4.9e-11 from the eigenvalue, and the run ended converged with it.
// The bound of a value certified earlier, when it was found alone, holds:
// every value must lie within the bound the run reports, and a converged
// run must have every value within its tolerance.
TEST(ManyEigenvalues, DriftingCopiesAreHeldToTheirEarlierCertificate)
{
    const std::size_t nx = 30;
    const std::size_t ny = 23;
    sparse_matrix a;
    a.n = nx * ny;
    a.rows.resize(a.n);
    std::vector<double> exact;
    for (std::size_t p = 1; p <= nx; ++p)
        for (std::size_t q = 1; q <= ny; ++q) {
            const double lambda = 4 - 2 * std::cos(static_cast<double>(p) * pi / (nx + 1))
                                  - 2 * std::cos(static_cast<double>(q) * pi / (ny + 1));
            a.add(exact.size(), exact.size(), 1 / lambda);
            exact.push_back(1 / lambda);
        }
    std::sort(exact.begin(), exact.end());
    const std::uint32_t wanted = 100;
    const double relative = 1.1e-13;
    const double absolute = 4.05e-12; // 500 epsilon ||A||, as varnel-eigs takes it
    const varnel::callable_matrix<sparse_matrix> op(a.n, a);
    fast_engine<sparse_matrix> engine(op, Space(a.n));
    varnel::fast_iteration_nhighest<double> control(2500, wanted, relative, absolute);
    engine.generate_tmatrix(control, Start());
    const auto end = engine.highest(wanted);
    ASSERT_EQ(end.eigenvalues.size(), wanted);
    const double rounding = 4 * std::numeric_limits<double>::epsilon() * exact.back();
    for (std::size_t i = 0; i < wanted; ++i) {
        const double value = end.eigenvalues[i];
        const double bound = varnel::run_error_bound(control, value, end.error_bounds[i]);
        const double error = std::fabs(value - exact[exact.size() - wanted + i]);
        EXPECT_LE(error, bound + rounding)
            << "wanted value " << i << " (ascending), multiplicity " << end.multiplicities[i];
        if (control.failure_code == 0) {
            EXPECT_LE(error, std::max(relative * std::fabs(value), absolute) + rounding);
        }
    }
}

// A start vector drawn from [0, 1) holds little of the eigenvectors odd
// about the middle of a chain.  On this one (500 rows, seed 2) the second
// lowest eigenvalue is in T when the six lowest first converge, but with a
// first eigenvector component so small that the T-hat test rejects it: the
// stop at that test, without the completeness rule, left it out.
TEST(ManyEigenvalues, ChainLaplacianLevelHiddenAsSpuriousIsWaitedFor)
{
    const std::size_t n = 500;
    sparse_matrix a;
    a.n = n;
    a.rows.resize(n);
    std::vector<double> exact;
    for (std::size_t i = 0; i < n; ++i) {
        a.add(i, i, 2.0);
        if (i + 1 < n)
            a.add(i + 1, i, -1.0);
        exact.push_back(2 * (1 - std::cos(static_cast<double>(i + 1) * pi / (n + 1))));
    }
    const varnel::callable_matrix<sparse_matrix> op(n, a);
    fast_engine<sparse_matrix> engine(op, Space(n));
    varnel::fast_iteration_nlowest<double> control(100000, 6, relative_tolerance,
                                                   absolute_tolerance);
    boost::lagged_fibonacci607 uniform;
    uniform.seed(2u);
    engine.generate_tmatrix(control, uniform);
    EXPECT_EQ(control.failure_code, 0);
    const auto low = engine.lowest(6);
    ASSERT_EQ(low.eigenvalues.size(), 6u);
    expect_exact_ranks(low, exact, 0);
}

// The stop rule's wait: a settled set stops once the wait (a quarter of the
// settled step) is over, and only at a test where every value has converged;
// a value beyond its tolerance (known or not) holds the run however long ago
// the set settled.
TEST(ManyEigenvalues, WatchStopsOnlyWhenEveryValueHasConverged)
{
    varnel::completeness_watch watch;
    const std::vector<double> set{1.0, 2.0};
    const std::vector<double> slack{1e-10, 1e-10};
    EXPECT_FALSE(watch.complete(true, true, false, 100, set, slack)); // settles
    EXPECT_FALSE(watch.complete(true, true, false, 120, set, slack)); // waits for 125
    for (const std::uint32_t step : {130u, 200u, 1000u, 100000u}) {
        SCOPED_TRACE(step);
        EXPECT_FALSE(watch.complete(true, false, false, step, set, slack));  // a copy forming
        EXPECT_FALSE(watch.complete(false, false, false, step, set, slack)); // a new value
    }
    EXPECT_TRUE(watch.settled);
    EXPECT_EQ(watch.settled_at, 100u);
    EXPECT_TRUE(watch.complete(true, true, false, 100001, set, slack));
}

// No test before the wait is over can stop a settled run, so a control that
// has settled tests next when the wait is over (and stops there when the set
// is the same), not on its usual schedule in between.
TEST(ManyEigenvalues, SettledRunTestsNextWhenTheWaitIsOver)
{
    const std::size_t m = 30;
    const auto a = anisotropic_laplacian(m);
    const varnel::callable_matrix<sparse_matrix> op(a.n, a);
    fast_engine<sparse_matrix> engine(op, Space(a.n));
    varnel::fast_iteration_nlowest<double> control(100000, 40, relative_tolerance,
                                                   absolute_tolerance);
    struct test_seen {
        std::uint32_t step;
        bool settled;
        std::uint32_t wait_over;
    };
    std::vector<test_seen> tests;
    control.progress = [&](const varnel::run_progress& report) {
        tests.push_back({report.steps, control.watch.settled, control.watch.wait_over()});
        return true;
    };
    engine.generate_tmatrix(control, Start());
    ASSERT_EQ(control.failure_code, 0) << control.failure_message;
    std::size_t waiting = 0;
    for (std::size_t i = 0; i < tests.size(); ++i) {
        if (!tests[i].settled || tests[i].wait_over <= tests[i].step)
            continue;
        ++waiting;
        const std::uint32_t next = i + 1 < tests.size() ? tests[i + 1].step : control.iteration_count;
        EXPECT_EQ(next, tests[i].wait_over) << "after the test at step " << tests[i].step;
    }
    EXPECT_GT(waiting, 0u);
    expect_exact_ranks(engine.lowest(40), anisotropic_spectrum(m), 0);
}

TEST(ManyEigenvalues, RandomSparseEndsMatchDenseSolves)
{
    struct sparse_case {
        std::size_t n;
        std::size_t per_row;
        unsigned seed;
        std::uint32_t wanted;
    };
    const sparse_case cases[] = {{200, 6, 1, 30}, {300, 4, 2, 40}, {300, 8, 3, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " rows, seed " << c.seed);
        const auto a = random_sparse(c.n, c.per_row, c.seed);
        const auto exact = dense::solve(a.to_dense()).values;
        std::uint32_t steps = 0;
        const auto low = fast_end<false>(a, c.n, c.wanted, steps);
        ASSERT_EQ(low.eigenvalues.size(), c.wanted);
        expect_exact_ranks(low, exact, 0);
        const auto high = fast_end<true>(a, c.n, c.wanted, steps);
        ASSERT_EQ(high.eigenvalues.size(), c.wanted);
        expect_exact_ranks(high, exact, c.n - c.wanted);
    }
}

/// Every eigenvalue in [low, high] by the interval control from a centred
/// start; the control's count and the analysis's agree.
template <class Operator>
varnel::spectrum_end fast_interval(const Operator& a, std::size_t n, double low, double high)
{
    const varnel::callable_matrix<Operator> op(n, a);
    fast_engine<Operator> engine(op, Space(n));
    varnel::fast_iteration_interval<double> control(100000, low, high, relative_tolerance,
                                                    absolute_tolerance);
    engine.generate_tmatrix(control, Start());
    EXPECT_EQ(control.failure_code, 0) << control.failure_message;
    const auto inside = engine.interval(low, high);
    EXPECT_EQ(control.count, inside.eigenvalues.size());
    EXPECT_EQ(control.wanted_count, inside.eigenvalues.size());
    return inside;
}

/// The window from halfway between the exact eigenvalues of ranks first - 1
/// and first to halfway between those of ranks last and last + 1.
std::pair<double, double> window(const std::vector<double>& exact, std::size_t first,
                                 std::size_t last)
{
    return {(exact[first - 1] + exact[first]) / 2, (exact[last] + exact[last + 1]) / 2};
}

TEST(ManyEigenvalues, IntervalInTheMiddleOfTheSpectrum)
{
    const std::size_t m = 30;
    const auto a = anisotropic_laplacian(m);
    const auto exact = anisotropic_spectrum(m);
    const auto [low, high] = window(exact, 150, 189);
    const auto found = fast_interval(a, a.n, low, high);
    ASSERT_EQ(found.eigenvalues.size(), 40u);
    expect_exact_ranks(found, exact, 150);

    const auto b = random_sparse(300, 6, 4);
    const auto dense_values = dense::solve(b.to_dense()).values;
    const auto [b_low, b_high] = window(dense_values, 120, 159);
    const auto b_found = fast_interval(b, b.n, b_low, b_high);
    ASSERT_EQ(b_found.eigenvalues.size(), 40u);
    expect_exact_ranks(b_found, dense_values, 120);
}

// On one T-matrix with many copies and spurious values, interval() gives
// the full analysis's accepted eigenvalues in the window, however the window
// falls.
TEST(ManyEigenvalues, IntervalMatchesTheFullAnalysis)
{
    const auto a = random_sparse(150, 6, 5);
    const varnel::callable_matrix<sparse_matrix> op(a.n, a);
    fast_engine<sparse_matrix> engine(op, Space(a.n));
    varnel::fixed_lanczos_iteration<double> control(600);
    engine.generate_tmatrix(control, Start());
    const auto values = engine.eigenvalues();
    const auto errors = engine.error_bounds();
    const auto multiplicities = engine.multiplicities();
    // Window edges halfway between accepted values: a value computed by
    // bisection and by a full solve differ by rounding.
    const auto between = [&](std::size_t i) { return (values[i] + values[i + 1]) / 2; };
    const double settled = varnel::settled_width * std::numeric_limits<double>::epsilon()
                           * std::max(std::fabs(values.front()), std::fabs(values.back()));
    const double windows[][2] = {{between(9), between(40)},
                                 {between(20), between(21)},
                                 {values.front() - 1, between(5)},
                                 {between(values.size() - 7), values.back() + 1},
                                 {values.front() - 1, values.back() + 1}};
    for (const auto& w : windows) {
        SCOPED_TRACE(testing::Message() << "[" << w[0] << ", " << w[1] << "]");
        const auto inside = engine.interval(w[0], w[1]);
        std::size_t k = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i] < w[0] || values[i] > w[1])
                continue;
            ASSERT_LT(k, inside.eigenvalues.size());
            EXPECT_NEAR(inside.eigenvalues[k], values[i], 1e-12 * std::max(1.0, std::fabs(values[i])));
            EXPECT_EQ(inside.multiplicities[k], multiplicities[i]);
            if (multiplicities[i] > 1 && errors[i] == 0) {
                // Copies agreeing to rounding: the full analysis reports 0,
                // the walk the width over which they agree.
                EXPECT_GT(inside.error_bounds[k], 0.0);
                EXPECT_LE(inside.error_bounds[k], settled);
            } else {
                EXPECT_NEAR(inside.error_bounds[k], errors[i], 1e-7 * errors[i] + 1e-12);
            }
            ++k;
        }
        EXPECT_EQ(k, inside.eigenvalues.size());
    }
}

// A window between two neighbouring eigenvalues, or beyond either end of
// the spectrum, holds none: the run ends converged with count 0.
TEST(ManyEigenvalues, IntervalWithoutEigenvaluesEndsCleanly)
{
    const std::size_t m = 12;
    const auto a = anisotropic_laplacian(m);
    const auto exact = anisotropic_spectrum(m);
    const double gap_low = exact[70] + (exact[71] - exact[70]) / 4;
    const double gap_high = exact[71] - (exact[71] - exact[70]) / 4;
    const std::pair<double, double> windows[] = {
        {gap_low, gap_high}, {exact.back() + 1, exact.back() + 2}, {-2.0, exact.front() / 2}};
    for (const auto& [low, high] : windows) {
        SCOPED_TRACE(testing::Message() << "[" << low << ", " << high << "]");
        EXPECT_TRUE(fast_interval(a, a.n, low, high).eigenvalues.empty());
    }
}

} // namespace
