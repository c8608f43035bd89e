// The fast analysis for long runs (fast_tmatrix, the fast controls and the
// fast Ritz-vector hooks) against the standard analysis on the same
// T-matrices, and against dense solves.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/fast_iteration.hpp>
#include <varnel/fast_tmatrix.hpp>
#include <varnel/lanczos.hpp>

#include "dense_reference.hpp"

namespace {

using Generator = boost::lagged_fibonacci607;
using RealSpace = varnel::vectorspace<dense::real_vector>;
using ComplexSpace = varnel::vectorspace<dense::complex_vector>;
template <class Matrix, class Space>
using standard_engine = varnel::lanczos<Matrix, Space>;
template <class Matrix, class Space>
using fast_engine = varnel::lanczos<Matrix, Space, varnel::fast_tmatrix<Space>>;

const double tolerance = 1e-10;
const double absolute_tolerance = 1e-10 * varnel::epsilon_two_thirds;

/// |a - b| within 1e-12 relative, or 1e-12 absolute for values below 1.
::testing::AssertionResult agree(double a, double b)
{
    if (std::fabs(a - b) <= 1e-12 * std::max({std::fabs(a), std::fabs(b), 1.0}))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " and " << b << " differ by " << a - b;
}

/// Error bounds agree: last eigenvector components, large ones to many
/// digits, tiny ones to rounding of the order of ||T|| * eps.  A group whose
/// copies have not settled takes its bound from the eigenvectors of close
/// eigenvalues, which two solvers compute only to eps ||T|| / gap apart: such
/// bounds (never below 1e-10 here) agree to a few percent.
::testing::AssertionResult bounds_agree(double e, double actual)
{
    const double d = std::fabs(e - actual);
    if (d <= 1e-7 * e + 1e-12 || (e > 1e-10 && d <= 0.05 * e))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "bounds " << e << " and " << actual;
}

/// Both analyses of one T-matrix agree in every accepted entry.
template <class A, class B>
void expect_same_analysis(const A& expected, const B& actual)
{
    const auto& values = expected.eigenvalues();
    ASSERT_EQ(values.size(), actual.eigenvalues().size());
    ASSERT_EQ(expected.multiplicities(), actual.multiplicities());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_TRUE(agree(values[i], actual.eigenvalues()[i])) << "entry " << i;
        EXPECT_TRUE(bounds_agree(expected.error_bounds()[i], actual.error_bounds()[i]))
            << "entry " << i;
    }
}

/// Runs n_steps on both engines from the default generator.
template <class Matrix, class Space>
void run_both(standard_engine<Matrix, Space>& standard, fast_engine<Matrix, Space>& fast,
              std::uint32_t n_steps)
{
    varnel::fixed_lanczos_iteration<double> a(n_steps);
    varnel::fixed_lanczos_iteration<double> b(n_steps);
    standard.generate_tmatrix(a, Generator());
    fast.generate_tmatrix(b, Generator());
}

struct long_run_case {
    const char* name;
    std::size_t dimension;
    unsigned seed;
    std::uint32_t steps; // several times the dimension: many copies and spurious values
};

const long_run_case long_runs[] = {
    {"short_run", 80, 1, 40},
    {"copies", 60, 2, 300},
    {"many_copies", 40, 3, 400},
};

// Names the case in test listings.
void PrintTo(const long_run_case& c, std::ostream* os) { *os << c.name; }

class FastAnalysis : public ::testing::TestWithParam<long_run_case> {};

TEST_P(FastAnalysis, FullAnalysisMatchesStandardOnSameTmatrix)
{
    const auto& c = GetParam();
    const auto a = dense::random_symmetric(c.dimension, c.seed);
    const RealSpace space(c.dimension);
    standard_engine<dense::real_matrix, RealSpace> standard(a, space);
    fast_engine<dense::real_matrix, RealSpace> fast(a, space);
    run_both(standard, fast, c.steps);
    ASSERT_EQ(standard.tmatrix_size(), fast.tmatrix_size());
    expect_same_analysis(standard, fast);

    // Each converged eigenvalue is one of A's.
    const auto reference = dense::solve(a);
    for (std::size_t i = 0; i < fast.eigenvalues().size(); ++i) {
        const double theta = fast.eigenvalues()[i];
        if (fast.error_bounds()[i] > 1e-12 || fast.multiplicities()[i] > 1)
            continue;
        const auto nearest = std::min_element(
            reference.values.begin(), reference.values.end(),
            [&](double x, double y) { return std::fabs(x - theta) < std::fabs(y - theta); });
        EXPECT_TRUE(agree(*nearest, theta)) << theta;
    }
}

TEST_P(FastAnalysis, EndsMatchFullAnalysis)
{
    const auto& c = GetParam();
    const auto a = dense::random_symmetric(c.dimension, c.seed);
    const RealSpace space(c.dimension);
    fast_engine<dense::real_matrix, RealSpace> fast(a, space);
    varnel::fixed_lanczos_iteration<double> control(c.steps);
    fast.generate_tmatrix(control, Generator());

    const std::vector<double> values = fast.eigenvalues();
    const std::vector<double> errors = fast.error_bounds();
    const std::vector<int> multiplicities = fast.multiplicities();
    for (const std::size_t count : {std::size_t{1}, std::size_t{7}, values.size() + 3}) {
        const std::size_t found = std::min(count, values.size());
        const auto low = fast.lowest(count);
        const auto high = fast.highest(count);
        ASSERT_EQ(low.eigenvalues.size(), found);
        ASSERT_EQ(high.eigenvalues.size(), found);
        for (std::size_t i = 0; i < found; ++i) {
            const std::size_t top = values.size() - found + i;
            EXPECT_TRUE(agree(low.eigenvalues[i], values[i])) << i;
            EXPECT_EQ(low.multiplicities[i], multiplicities[i]) << i;
            EXPECT_TRUE(bounds_agree(errors[i], low.error_bounds[i])) << i;
            EXPECT_TRUE(agree(high.eigenvalues[i], values[top])) << top;
            EXPECT_EQ(high.multiplicities[i], multiplicities[top]) << top;
            EXPECT_TRUE(bounds_agree(errors[top], high.error_bounds[i])) << top;
        }
    }
    // An end query leaves the full results to be recomputed, unchanged.
    EXPECT_EQ(fast.eigenvalues(), values);
}

INSTANTIATE_TEST_SUITE_P(Runs, FastAnalysis, ::testing::ValuesIn(long_runs),
                         [](const auto& info) { return std::string(info.param.name); });

// Copies of one eigenvalue scattered as in a long run: most within a few
// roundings of it, a tail on each side.  T is diagonal (an exhausted run:
// its eigenvalues are its entries), a far value first so that T-hat holds
// every copy.  The full analysis reports the smallest copy with bound 0;
// the walks report the copy where they crowd, with a bound that covers
// every copy, whether the copies lie within the spurious width of one
// another (2 epsilon ||T|| (32 + sqrt k) = 105 epsilon here: found by counts
// alone) or spread further (members bisected).  The copies are shifted
// through a few roundings too, so that the walk's bins (about 5 epsilon,
// their ends on multiples of a bin) meet the copies at every position.
TEST(FastAnalysis, CopiesReportWhereTheyCrowdWithTheirWidth)
{
    const double epsilon = std::numeric_limits<double>::epsilon();
    const std::vector<double> narrow{-30, -2, -1, 0, 0, 1, 2, 25}; // in epsilon
    const std::vector<double> wide{-70, -35, -2, -1, 0, 0, 1, 2, 20, 48};
    for (const auto& offsets : {narrow, wide}) {
        for (const double shift : {0.0, 1.0, 2.0, 3.0, 4.0, 5.0}) {
            SCOPED_TRACE(std::to_string(offsets.size()) + " copies shifted by "
                         + std::to_string(shift));
            std::vector<double> alphas{1.5};
            for (const double offset : offsets)
                alphas.push_back(1.0 + (offset + shift) * epsilon);
            const std::vector<double> copies(alphas.begin() + 1, alphas.end());
            const std::vector<double> betas(alphas.size(), 0.0);
            const varnel::fast_tmatrix<RealSpace> t(alphas, betas);
            for (const bool from_top : {false, true}) {
                SCOPED_TRACE(from_top ? "highest" : "lowest");
                const auto end = from_top ? t.highest(2) : t.lowest(1);
                ASSERT_GE(end.eigenvalues.size(), 1u);
                const double value = end.eigenvalues[0];
                const double bound = end.error_bounds[0];
                EXPECT_EQ(end.multiplicities[0], static_cast<int>(offsets.size()));
                EXPECT_LE(std::fabs(value - (1.0 + shift * epsilon)), 2 * epsilon) << value;
                for (const double copy : copies)
                    EXPECT_LE(std::fabs(copy - value), bound) << copy;
                EXPECT_LE(bound, 2 * (offsets.back() - offsets.front()) * epsilon);
            }
            // The full analysis: the smallest copy, bound 0.
            EXPECT_EQ(t.eigenvalues().front(), copies.front());
            EXPECT_EQ(t.error_bounds().front(), 0.0);
        }
    }
}

/// A fast analysis grown one step at a time.
struct growing_tmatrix : varnel::fast_tmatrix<RealSpace> {
    using varnel::fast_tmatrix<RealSpace>::append_step;
};

/// Both walks found the same groups.  The bound of a group whose copies have
/// not settled comes from the eigenvectors of eigenvalues a few roundings
/// apart, which two bisections place differently by a unit in the last
/// place: bounds above 1e-10 (far from converged) agree to 25%.
void expect_same_end(const varnel::spectrum_end& expected, const varnel::spectrum_end& actual)
{
    ASSERT_EQ(expected.eigenvalues.size(), actual.eigenvalues.size());
    EXPECT_EQ(expected.multiplicities, actual.multiplicities);
    for (std::size_t i = 0; i < expected.eigenvalues.size(); ++i) {
        const double e = expected.error_bounds[i];
        const double d = std::fabs(e - actual.error_bounds[i]);
        EXPECT_TRUE(agree(expected.eigenvalues[i], actual.eigenvalues[i])) << "entry " << i;
        EXPECT_TRUE(bounds_agree(e, actual.error_bounds[i]) || (e > 1e-10 && d <= 0.25 * e))
            << "entry " << i << ": bounds " << e << " and " << actual.error_bounds[i];
    }
}

// A walk starts its bisections from the values of the walk before, on a
// shorter T-matrix: between the two, values move, copies form and spurious
// values come and go.  After every step (or every few) of a long run, walks
// from both ends (some stopping early, so that the next one goes beyond what
// the last one saw) agree with walks on a fresh copy of the T-matrix, which
// has no values to start from.
struct walk_case {
    const char* name;
    std::size_t dimension;
    unsigned seed;
    std::uint32_t steps; // several times the dimension: copies and spurious values
    std::uint32_t every; // walks after every so many steps
    std::size_t counts[2]; // wanted at even and odd steps
};

// Short walks after every step; and walks of more groups than one batch of
// the lookahead, far apart, so that a walk finds many edges beyond its
// guesses' tight brackets in one long lookahead: copies forming below a
// group's edge, values moving between guesses.
const walk_case walk_cases[] = {
    {"every_step", 40, 3, 250, 1, {5, 12}},
    {"long_lookahead", 100, 4, 400, 12, {35, 55}},
};

/// The T-matrix (diagonal, off-diagonal) of the case's run on its random
/// matrix.
std::pair<std::vector<double>, std::vector<double>> case_tmatrix(const walk_case& c)
{
    const auto a = dense::random_symmetric(c.dimension, c.seed);
    fast_engine<dense::real_matrix, RealSpace> run(a, RealSpace(c.dimension));
    varnel::fixed_lanczos_iteration<double> control(c.steps);
    run.generate_tmatrix(control, Generator());
    return {run.diagonal(), run.off_diagonal()};
}

TEST(FastAnalysis, WalksStartedFromTheLastOnesMatchFreshWalks)
{
    for (const walk_case& c : walk_cases) {
        SCOPED_TRACE(c.name);
        const auto [alphas, betas] = case_tmatrix(c);
        growing_tmatrix grown;
        for (std::size_t k = 1; k <= alphas.size(); ++k) {
            grown.append_step(alphas[k - 1], betas[k - 1]);
            if (k % c.every != 0)
                continue;
            const std::size_t count = c.counts[(k / c.every) % 2];
            const varnel::fast_tmatrix<RealSpace> fresh(
                std::vector<double>(alphas.begin(),
                                    alphas.begin() + static_cast<std::ptrdiff_t>(k)),
                std::vector<double>(betas.begin(), betas.begin() + static_cast<std::ptrdiff_t>(k)));
            SCOPED_TRACE(k);
            expect_same_end(fresh.lowest(count), grown.lowest(count));
            expect_same_end(fresh.highest(count), grown.highest(count));
        }
    }
}

/// The walk of count values from one end.
template <class Keep>
varnel::spectrum_end end_walk(const varnel::fast_tmatrix<RealSpace>& t, bool from_top,
                              std::size_t count, Keep keep)
{
    return from_top ? t.highest(count, keep) : t.lowest(count, keep);
}

/// The first count accepted values of the walk end from one end (ascending
/// from the bottom, from the top the last count) with the spurious groups
/// walked before them.
varnel::spectrum_end first_of(const varnel::spectrum_end& end, bool from_top, std::size_t count)
{
    const std::size_t size = end.eigenvalues.size();
    const std::size_t from = from_top ? size - count : 0;
    const auto part = [&](const auto& all) {
        using sequence = std::decay_t<decltype(all)>;
        return sequence(all.begin() + static_cast<std::ptrdiff_t>(from),
                        all.begin() + static_cast<std::ptrdiff_t>(from + count));
    };
    varnel::spectrum_end first{part(end.eigenvalues), part(end.error_bounds),
                               part(end.multiplicities), {}};
    for (const double value : end.rejected)
        if (from_top ? value > first.eigenvalues.front() : value < first.eigenvalues.back())
            first.rejected.push_back(value);
    return first;
}

void expect_identical_end(const varnel::spectrum_end& expected, const varnel::spectrum_end& actual)
{
    EXPECT_EQ(expected.eigenvalues, actual.eigenvalues);
    EXPECT_EQ(expected.error_bounds, actual.error_bounds);
    EXPECT_EQ(expected.multiplicities, actual.multiplicities);
    EXPECT_EQ(expected.rejected, actual.rejected);
}

// A walk on the T-matrix of the last walk from the same end that ends
// within it (fewer values, or a keep that stops sooner) reads that walk's
// verdicts again: its first values to the bit, the group width as that walk
// set it, whatever walks ran between.  A walk going further walks again.
// All agree with walks on a fresh copy of the T-matrix.
TEST(FastAnalysis, WalksWithinTheLastOneOnTheSameTmatrixReadIt)
{
    const walk_case& c = walk_cases[1];
    const auto [alphas, betas] = case_tmatrix(c);
    growing_tmatrix grown;
    const auto keep_all = [](double, double) { return true; };
    for (std::size_t k = 1; k <= alphas.size(); ++k) {
        grown.append_step(alphas[k - 1], betas[k - 1]);
        if (k % c.every != 0)
            continue;
        const varnel::fast_tmatrix<RealSpace> fresh(
            std::vector<double>(alphas.begin(), alphas.begin() + static_cast<std::ptrdiff_t>(k)),
            std::vector<double>(betas.begin(), betas.begin() + static_cast<std::ptrdiff_t>(k)));
        SCOPED_TRACE(k);
        for (const bool from_top : {false, true}) {
            SCOPED_TRACE(from_top ? "from the top" : "from the bottom");
            const std::size_t count = c.counts[0];
            const varnel::spectrum_end walked = end_walk(grown, from_top, count + 1, keep_all);
            const double width = grown.group_width();
            expect_same_end(end_walk(fresh, from_top, count + 1, keep_all), walked);
            if (walked.eigenvalues.size() <= count)
                continue;
            // A walk from the other end between them.
            end_walk(grown, !from_top, count, keep_all);
            expect_identical_end(first_of(walked, from_top, count),
                                 end_walk(grown, from_top, count, keep_all));
            EXPECT_EQ(width, grown.group_width());
            // A keep that stops at the middle value.
            const std::size_t middle = count / 2;
            const double stop = walked.eigenvalues[from_top ? walked.eigenvalues.size() - 1 - middle
                                                            : middle];
            expect_identical_end(first_of(walked, from_top, middle + 1),
                                 end_walk(grown, from_top, count + 1,
                                          [stop](double value, double) { return value != stop; }));
            // Further than the walk went.
            expect_same_end(end_walk(fresh, from_top, c.counts[1], keep_all),
                            end_walk(grown, from_top, c.counts[1], keep_all));
        }
    }
}

TEST(FastAnalysis, ComplexRunMatchesStandard)
{
    const auto a = dense::random_hermitian(50, 4);
    const ComplexSpace space(50);
    standard_engine<dense::complex_matrix, ComplexSpace> standard(a, space);
    fast_engine<dense::complex_matrix, ComplexSpace> fast(a, space);
    run_both(standard, fast, 200);
    expect_same_analysis(standard, fast);
}

// The two analyses are siblings: a fast engine is no standard T-matrix, so
// no reference to one can run the O(k^3) analysis on it by mistake, and a
// reference to the shared base runs the engine's own analysis.
TEST(FastAnalysis, SiblingOfTheStandardAnalysis)
{
    using engine = fast_engine<dense::real_matrix, RealSpace>;
    static_assert(!std::is_convertible_v<engine*, const varnel::Tmatrix<RealSpace>*>);
    const auto a = dense::demo_matrix();
    const RealSpace space(10);
    engine fast(a, space);
    varnel::fixed_lanczos_iteration<double> control(30);
    fast.generate_tmatrix(control, Generator());
    const varnel::tmatrix_base<RealSpace, varnel::fast_tmatrix<RealSpace>>& shared = fast;
    const varnel::fast_tmatrix<RealSpace> copy(shared.diagonal(), shared.off_diagonal());
    EXPECT_EQ(shared.tmatrix_size(), 30u);
    EXPECT_EQ(shared.eigenvalues(), copy.eigenvalues());
    EXPECT_EQ(shared.error_bounds(), copy.error_bounds());
}

TEST(FastAnalysis, DemoMatrixMatchesStandard)
{
    const auto a = dense::demo_matrix();
    const RealSpace space(10);
    standard_engine<dense::real_matrix, RealSpace> standard(a, space);
    fast_engine<dense::real_matrix, RealSpace> fast(a, space);
    run_both(standard, fast, 60);
    expect_same_analysis(standard, fast);
}

struct control_case {
    const char* name;
    bool highest;
    std::uint32_t wanted;
};

const control_case control_cases[] = {
    {"lowest_two", false, 2},
    {"lowest_seven", false, 7},
    {"highest_three", true, 3},
};

// Names the case in test listings.
void PrintTo(const control_case& c, std::ostream* os) { *os << c.name; }

class FastControl : public ::testing::TestWithParam<control_case> {};

// The scheduled end test stops close to the step at which a test after
// every step would, with the eigenvalues of a dense solve.
TEST_P(FastControl, StopsNearEveryStepTestWithDenseEigenvalues)
{
    const auto& c = GetParam();
    const std::size_t n = 400;
    const auto a = dense::random_symmetric(n, 11);
    const RealSpace space(n);
    const auto reference = dense::solve(a);

    // The reference stop: the standard n-lowest control after every step,
    // and for the highest end the fast control with its schedule switched off.
    standard_engine<dense::real_matrix, RealSpace> standard(a, space);
    fast_engine<dense::real_matrix, RealSpace> every(a, space);
    fast_engine<dense::real_matrix, RealSpace> scheduled(a, space);
    varnel::lanczos_iteration_nlowest<double> every_low(2000, c.wanted, tolerance, absolute_tolerance);
    varnel::fast_iteration_nhighest<double> every_high(2000, c.wanted, tolerance, absolute_tolerance);
    varnel::fast_iteration_nlowest<double> low(2000, c.wanted, tolerance, absolute_tolerance);
    varnel::fast_iteration_nhighest<double> high(2000, c.wanted, tolerance, absolute_tolerance);
    every_high.test_spacing = 1u << 30;
    // The stop itself, without the completeness wait.
    for (auto* watch : {&every_high.watch, &low.watch, &high.watch}) {
        watch->settle_fraction = 0;
        watch->min_settle_steps = 0;
    }
    std::uint32_t every_steps = 0;
    std::uint32_t scheduled_steps = 0;
    if (c.highest) {
        every.generate_tmatrix(every_high, Generator());
        scheduled.generate_tmatrix(high, Generator());
        every_steps = every_high.iteration_count;
        scheduled_steps = high.iteration_count;
        EXPECT_EQ(high.failure_code, 0);
    } else {
        standard.generate_tmatrix(every_low, Generator());
        scheduled.generate_tmatrix(low, Generator());
        every_steps = every_low.iteration_count;
        scheduled_steps = low.iteration_count;
        EXPECT_EQ(low.failure_code, 0);
        for (std::size_t i = 0; i < c.wanted; ++i)
            EXPECT_TRUE(agree(scheduled.lowest(c.wanted).eigenvalues[i], standard.eigenvalues()[i]));
    }
    EXPECT_GE(scheduled_steps, every_steps);
    EXPECT_LE(scheduled_steps, every_steps + every_steps / 50 + 1);

    const auto end = c.highest ? scheduled.highest(c.wanted) : scheduled.lowest(c.wanted);
    ASSERT_EQ(end.eigenvalues.size(), c.wanted);
    for (std::size_t i = 0; i < c.wanted; ++i) {
        const std::size_t k = c.highest ? n - c.wanted + i : i;
        EXPECT_NEAR(end.eigenvalues[i], reference.values[k], 1e-9 * std::fabs(reference.values[k]));
        EXPECT_LE(end.error_bounds[i], tolerance * std::fabs(end.eigenvalues[i]));
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, FastControl, ::testing::ValuesIn(control_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Ritz vectors: the Sturm window counts and the inverse-iteration block
// solve choose the blocks the standard path chooses, and the vectors are
// eigenvectors of A.
// A test that walks many groups of a long T-matrix in a short space costs
// more than the steps between tests: the next one is put off until the
// steps since cost five times the test by the schedule's cost model, but
// never beyond a tenth of the run, and never for a test of negligible cost
// or when the share is 0 or the space unknown.
TEST(TestSchedule, CostlyTestsArePutOffUpToTheirBound)
{
    struct schedule_case {
        const char* name;
        std::uint32_t k;
        std::size_t groups;
        double length; // of the vectors
        double share;
        std::uint32_t next; // the step of the next test
    };
    using schedule = varnel::test_schedule;
    const double cost = schedule::walk_group_cost;
    const schedule_case cases[] = {
        {"cheap: every k / 50", 100, 5, 1000, 0.2, 102},
        {"costly: a tenth of the run", 30000, 500, 90000, 0.2, 33000},
        {"between", 30000, 1000, 9e5, 0.2,
         30000 + static_cast<std::uint32_t>(cost * 1000 * 30000 / (0.2 * 9e5))},
        {"a little: k / 50 still", 30000, 50, 9e5, 0.2, 30600},
        {"no share", 30000, 500, 90000, 0.0, 30600},
        {"no space known", 30000, 500, 0.0, 0.2, 30600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        schedule s;
        ASSERT_TRUE(s.due(c.k, 100000, 50));
        s.defer(c.k, c.groups, c.length, c.share, 10);
        EXPECT_EQ(s.next_test, c.next);
        EXPECT_FALSE(s.due(c.next - 1, 100000, 50));
        EXPECT_TRUE(s.due(c.next, 100000, 50));
    }
    // The step limit is tested however far the next test was put off.
    schedule s;
    ASSERT_TRUE(s.due(30000, 30500, 50));
    s.defer(30000, 500, 90000, 0.2, 10);
    EXPECT_TRUE(s.due(30500, 30500, 50));
}

TEST(FastEigenvectors, SameBlocksAndSmallResiduals)
{
    const std::size_t n = 120;
    const auto a = dense::random_symmetric(n, 5);
    const RealSpace space(n);
    standard_engine<dense::real_matrix, RealSpace> standard(a, space);
    fast_engine<dense::real_matrix, RealSpace> fast(a, space);
    run_both(standard, fast, 300);
    const std::vector<double> wanted(fast.eigenvalues().begin(), fast.eigenvalues().begin() + 4);

    std::vector<dense::real_vector> expected_vectors;
    std::vector<dense::real_vector> vectors;
    varnel::Info<double> expected_info;
    varnel::Info<double> info;
    standard.eigenvectors(wanted.begin(), wanted.end(), std::back_inserter(expected_vectors),
                          expected_info, Generator());
    fast.eigenvectors(wanted.begin(), wanted.end(), std::back_inserter(vectors), info,
                      Generator());
    ASSERT_EQ(info.size(), wanted.size());
    const auto reference = dense::solve(a);
    for (std::size_t j = 0; j < wanted.size(); ++j) {
        EXPECT_EQ(info.error_info(j), varnel::Info<double>::ok);
        EXPECT_EQ(info.m1(j), expected_info.m1(j)) << j;
        EXPECT_EQ(info.m2(j), expected_info.m2(j)) << j;
        EXPECT_EQ(info.ma(j), expected_info.ma(j)) << j;
        EXPECT_TRUE(agree(info.eigenvalue(j), expected_info.eigenvalue(j)));
        EXPECT_TRUE(agree(info.eigenvalue(j), reference.values[j]));
        // Residual computed here, independently of the engine's report.
        dense::real_vector r = boost::numeric::ublas::prod(a, vectors[j]);
        r -= info.eigenvalue(j) * vectors[j];
        const double norm = boost::numeric::ublas::norm_2(vectors[j]);
        EXPECT_NEAR(norm, 1.0, 1e-9);
        EXPECT_LE(boost::numeric::ublas::norm_2(r), 1e-9 * std::fabs(info.eigenvalue(j)));
        const double overlap = boost::numeric::ublas::inner_prod(vectors[j], expected_vectors[j]);
        EXPECT_NEAR(std::fabs(overlap), 1.0, 1e-9);
    }
}

} // namespace
