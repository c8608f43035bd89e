// Ritz vectors: lanczos::eigenvectors, find_m1m2 and the Info report.
//
// Vectors and Ritz values are checked against dense dsyev/zheev solves, the
// sizes m1/m2 against the eigenvalues of every leading block solved densely,
// and the sizes ma against the size rules written out here from m1 and m2.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/numeric/ublas/vector.hpp>
#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/lanczos.hpp>

#include "dense_reference.hpp"

namespace {

namespace ublas = boost::numeric::ublas;
using generator = boost::lagged_fibonacci607;
using info_type = varnel::Info<double>;
using code = info_type::errorinfo;

/// An engine over a matrix type with its protected members opened.
template <class Matrix, class Vector = ublas::vector<typename Matrix::value_type>>
struct probe : varnel::lanczos<Matrix, varnel::vectorspace<Vector>> {
    using base = varnel::lanczos<Matrix, varnel::vectorspace<Vector>>;
    probe(const Matrix& a, std::size_t n) : base(a, varnel::vectorspace<Vector>(n)) {}
    using base::alphas;
    using base::append;
    using base::betas;
    using base::m1_sizes;
    using base::m2_sizes;
    using base::multiplicity_tolerance;
    using base::step_count;
};
using real_probe = probe<dense::real_matrix>;

/// Starts a run of exactly `steps` steps from the default generator.
template <class Engine>
void run_fixed(Engine& engine, std::uint32_t steps)
{
    varnel::fixed_lanczos_iteration<double> control(steps);
    engine.generate_tmatrix(control, generator());
}

/// A real engine on `a` after a fixed run of `steps` steps.
real_probe run_on(const dense::real_matrix& a, std::uint32_t steps)
{
    real_probe engine(a, a.size1());
    run_fixed(engine, steps);
    return engine;
}

/// The matrix most cases run on; the sizes quoted in comments are its.
const dense::real_matrix& matrix200()
{
    static const dense::real_matrix a = dense::random_symmetric(200, 1);
    return a;
}

/// The `count` lowest accepted eigenvalues of an engine.
template <class Engine>
std::vector<double> lowest(const Engine& engine, std::size_t count)
{
    const auto& values = engine.eigenvalues();
    return std::vector<double>(values.begin(), values.begin() + count);
}

/// What one eigenvectors() call delivers.
template <class Vector>
struct ritz_result {
    std::vector<Vector> vectors;
    info_type info;
};

/// eigenvectors() of `wanted` with the run's own (default) generator.
template <class Engine>
ritz_result<typename Engine::vector_type> ritz(Engine& engine, const std::vector<double>& wanted,
                                               int max_extra_steps = 0)
{
    ritz_result<typename Engine::vector_type> r;
    engine.eigenvectors(wanted.begin(), wanted.end(), std::back_inserter(r.vectors), r.info,
                        generator(), max_extra_steps);
    return r;
}

/// The first size ma and the size step for an eigenvalue with sizes m1 > 0
/// and m2 (0 when unknown) on a T-matrix of `length` entries.
struct size_plan {
    int ma;
    int step;
};
size_plan first_size(int m1, int m2, int length)
{
    int ma = 0;
    int upper = 0;
    if (m2 == 0) {
        ma = (5 * m1) / 4 + 1;
        upper = std::min((13 * m1) / 8 + 1, (11 * length) / 8 + 12);
    } else {
        ma = (3 * m1 + m2) / 4 + 1;
        upper = (3 * m1 + 5 * m2) / 8 + 1;
    }
    return {ma, (upper - ma) / 10 + 1};
}

template <class Vector>
bool all_zero(const Vector& x)
{
    return std::all_of(x.begin(), x.end(),
                       [](const typename Vector::value_type& e) { return e == 0.0; });
}

template <class Vector>
bool identical(const Vector& x, const Vector& y)
{
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

void expect_same_entry(const info_type& a, std::size_t i, const info_type& b, std::size_t j)
{
    EXPECT_EQ(a.m1(i), b.m1(j));
    EXPECT_EQ(a.m2(i), b.m2(j));
    EXPECT_EQ(a.ma(i), b.ma(j));
    EXPECT_EQ(a.eigenvalue(i), b.eigenvalue(j));
    EXPECT_EQ(a.residual(i), b.residual(j));
    EXPECT_EQ(a.error_info(i), b.error_info(j));
}

void expect_same_info(const info_type& a, const info_type& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        expect_same_entry(a, i, b, i);
}

/// Largest ma among the entries that got a vector (0 if none).
int largest_successful_ma(const info_type& info)
{
    int largest = 0;
    for (std::size_t i = 0; i < info.size(); ++i)
        if (info.error_info(i) == info_type::ok)
            largest = std::max(largest, info.ma(i));
    return largest;
}

/// Eigenvalues of the leading m x m block of an engine's T-matrix (dsyev).
template <class Engine>
std::vector<double> block_eigenvalues(const Engine& engine, std::size_t m)
{
    dense::real_matrix block(m, m);
    block.clear();
    for (std::size_t i = 0; i < m; ++i) {
        block(i, i) = engine.alphas[i];
        if (i + 1 < m)
            block(i + 1, i) = engine.betas[i];
    }
    return dense::solve(block).values;
}

double distance_to_nearest(const std::vector<double>& values, double x)
{
    double distance = std::numeric_limits<double>::infinity();
    for (double v : values)
        distance = std::min(distance, std::fabs(v - x));
    return distance;
}

/// ||A x - theta x|| computed directly with uBLAS.
template <class Matrix, class Vector>
double residual_norm(const Matrix& a, const Vector& x, double theta)
{
    const Vector r = ublas::prod(a, x) - theta * x;
    return ublas::norm_2(r);
}

// ---------------------------------------------------------------------------

TEST(RitzInfo, DefaultIsEmptyAndEntriesReadBackByIndex)
{
    const info_type empty;
    EXPECT_EQ(empty.size(), 0u);

    info_type info({3, 4}, {0, 9}, {5, 0}, {-1.5, 0.0}, {1e-12, 0.0},
                   {info_type::ok, info_type::no_eigenvalue});
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info.m1(1), 4);
    EXPECT_EQ(info.m2(1), 9);
    EXPECT_EQ(info.ma(0), 5);
    EXPECT_EQ(info.eigenvalue(0), -1.5);
    EXPECT_EQ(info.residual(0), 1e-12);
    EXPECT_EQ(info.error_info(1), info_type::no_eigenvalue);
    EXPECT_EQ(int(info_type::ok), 0);
    EXPECT_EQ(int(info_type::no_eigenvalue), 1);
    EXPECT_EQ(int(info_type::not_converged), 2);

    info = empty; // assignment replaces all six sequences
    EXPECT_EQ(info.size(), 0u);
}

// Ritz vectors of the lowest eigenvalues against dense eigenvectors.

struct dense_case {
    bool complex;
    std::size_t n;
    unsigned seed;
};

// Names the case in test listings.
void PrintTo(const dense_case& c, std::ostream* os) { *os << (c.complex ? "complex " : "real ") << c.n; }

class RitzDense : public ::testing::TestWithParam<dense_case> {
protected:
    template <class Matrix>
    void check_lowest(const Matrix& a)
    {
        using vector = ublas::vector<typename Matrix::value_type>;
        const std::size_t n = a.size1();
        const auto reference = dense::solve(a);

        probe<Matrix> engine(a, n);
        varnel::lanczos_iteration_nlowest<double> control(
            10 * static_cast<std::uint32_t>(n), 5, 500 * std::numeric_limits<double>::epsilon(),
            varnel::epsilon_two_thirds);
        engine.generate_tmatrix(control, generator());
        ASSERT_EQ(control.failure_code, 0) << control.failure_message;
        // The three lowest, and the lowest once more shifted within its
        // window: its entry must report the block's Ritz value, not the
        // wanted one.
        std::vector<double> wanted = lowest(engine, 3);
        wanted.push_back(wanted[0] + 0.5 * engine.multiplicity_tolerance);
        const std::size_t dense_index[] = {0, 1, 2, 0};

        std::vector<vector> vectors;
        info_type info;
        engine.eigenvectors(wanted.begin(), wanted.end(), std::back_inserter(vectors), info,
                            generator(), 0);
        ASSERT_EQ(vectors.size(), wanted.size());
        ASSERT_EQ(info.size(), wanted.size());
        for (std::size_t j = 0; j < wanted.size(); ++j) {
            SCOPED_TRACE(j);
            const std::size_t k = dense_index[j];
            const vector& x = vectors[j];
            ASSERT_EQ(info.error_info(j), info_type::ok);
            const double own = residual_norm(a, x, info.eigenvalue(j));
            EXPECT_NEAR(info.residual(j), own, 1e-6 * own + 1e-15);
            EXPECT_LT(own, 1e-9);
            // A residual r puts an eigenvalue within ||r|| of theta.
            EXPECT_LE(std::fabs(info.eigenvalue(j) - reference.values[k]), own + 1e-12);
            EXPECT_LE(std::fabs(info.eigenvalue(j) - wanted[j]), engine.multiplicity_tolerance);
            // theta is an eigenvalue of the leading ma x ma block.
            const auto block = block_eigenvalues(engine, static_cast<std::size_t>(info.ma(j)));
            EXPECT_LT(distance_to_nearest(block, info.eigenvalue(j)), 1e-12);

            vector u(n);
            for (std::size_t i = 0; i < n; ++i)
                u(i) = reference.vector_element(i, k);
            const auto overlap = ublas::inner_prod(ublas::conj(u), x); // u^H x
            EXPECT_NEAR(std::abs(overlap), 1.0, 1e-9);
            const vector difference = x - (overlap / std::abs(overlap)) * u;
            EXPECT_LT(ublas::norm_2(difference), 1e-8);
        }
    }
};

TEST_P(RitzDense, LowestVectorsMatchDenseEigenvectors)
{
    const dense_case c = GetParam();
    if (c.complex)
        check_lowest(dense::random_hermitian(c.n, c.seed));
    else
        check_lowest(dense::random_symmetric(c.n, c.seed));
}

INSTANTIATE_TEST_SUITE_P(RandomMatrices, RitzDense,
                         ::testing::Values(dense_case{false, 100, 11}, dense_case{false, 300, 12},
                                           dense_case{true, 120, 13},
                                           dense_case{true, 200, 14}),
                         [](const ::testing::TestParamInfo<dense_case>& info) {
                             return std::string(info.param.complex ? "complex" : "real")
                                    + std::to_string(info.param.n);
                         });

// Outcome codes: which entries get a vector, and what the others hold.

const int far_away = -1; // stands for a wanted value far outside the spectrum

struct outcome_case {
    const char* name;
    std::uint32_t steps;
    std::vector<int> wanted; // indices into the accepted eigenvalues, or far_away
    int max_extra_steps;
    std::vector<code> expected;
};

// Names the case in test listings.
void PrintTo(const outcome_case& c, std::ostream* os) { *os << c.name; }

class RitzOutcome : public ::testing::TestWithParam<outcome_case> {};

TEST_P(RitzOutcome, EntriesWithoutVectorAreZero)
{
    const outcome_case& c = GetParam();
    auto engine = run_on(matrix200(), c.steps);
    const int length = static_cast<int>(engine.alphas.size());
    std::vector<double> wanted;
    for (int index : c.wanted)
        wanted.push_back(index == far_away ? 1e3
                                           : engine.eigenvalues()[static_cast<std::size_t>(index)]);

    const auto r = ritz(engine, wanted, c.max_extra_steps);
    ASSERT_EQ(r.info.size(), wanted.size());
    ASSERT_EQ(r.vectors.size(), wanted.size());
    for (std::size_t j = 0; j < wanted.size(); ++j) {
        SCOPED_TRACE(j);
        const int m1 = r.info.m1(j);
        const int m2 = r.info.m2(j);
        ASSERT_EQ(r.info.error_info(j), c.expected[j]);
        ASSERT_EQ(r.vectors[j].size(), 200u);
        if (c.expected[j] == info_type::ok) {
            EXPECT_LE(std::fabs(r.info.eigenvalue(j) - wanted[j]), engine.multiplicity_tolerance);
            EXPECT_LT(r.info.residual(j), 1e-9);
            continue;
        }
        EXPECT_TRUE(all_zero(r.vectors[j]));
        EXPECT_EQ(r.info.eigenvalue(j), 0.0);
        EXPECT_EQ(r.info.residual(j), 0.0);
        if (length == 1) {
            EXPECT_EQ(m1, 0); // no block size is tried, not even for alphas[0]
        }
        if (m1 == 0) {
            EXPECT_EQ(m2, 0);
        }
        if (c.expected[j] == info_type::no_eigenvalue) {
            EXPECT_EQ(r.info.ma(j), 0);
        } else {
            // One try (max_extra_steps below the size step): the recorded ma
            // is one step above the size tried, which extended the T-matrix.
            const size_plan plan = first_size(m1, m2, length);
            ASSERT_LT(c.max_extra_steps, plan.step);
            EXPECT_EQ(r.info.ma(j), plan.ma + plan.step);
            EXPECT_EQ(engine.alphas.size(), static_cast<std::size_t>(std::max(plan.ma, length)));
        }
    }
    // The engine stands for the last re-run step: 1, or L - 1.
    EXPECT_EQ(engine.step_count,
              static_cast<std::uint32_t>(std::max(largest_successful_ma(r.info), 2) - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RitzOutcome,
    ::testing::Values(
        outcome_case{"FarValueBetweenFoundOnes", 150, {0, far_away, 1}, 0,
                     {info_type::ok, info_type::no_eigenvalue, info_type::ok}},
        outcome_case{"TmatrixOfLengthOne", 1, {0, far_away}, 0,
                     {info_type::no_eigenvalue, info_type::no_eigenvalue}},
        outcome_case{"InteriorValueLeavesBlock", 40, {20}, 0, {info_type::no_eigenvalue}},
        // m1 = 83 after 85 steps: the size cap, not (13 m1)/8 + 1, sets the step.
        outcome_case{"NotConvergedInOneTry", 85, {7}, 1, {info_type::not_converged}}),
    [](const ::testing::TestParamInfo<outcome_case>& p) { return std::string(p.param.name); });

// max_extra_steps and the growth of ma for a value with m1 but no m2: after
// 60 steps the second lowest eigenvalue of this matrix has m1 = 48 and no m2,
// so ma starts above the T-matrix length with a size step of 2.

class RitzExtraSteps : public ::testing::Test {
protected:
    static constexpr std::uint32_t steps = 60;
    real_probe reference = run_on(matrix200(), 120);
};

TEST_F(RitzExtraSteps, LimitTriesOfValuesWithoutM2)
{
    struct row {
        int max_extra_steps;
        int tries; // 0: converges within the default limit of 10
    };
    for (const row& c : {row{1, 1}, row{3, 1}, row{5, 2}, row{0, 0}, row{-5, 0}}) {
        SCOPED_TRACE(c.max_extra_steps);
        auto engine = run_on(matrix200(), steps);
        const double lambda = engine.eigenvalues()[1];
        const auto r = ritz(engine, {lambda}, c.max_extra_steps);
        const int m1 = r.info.m1(0);
        ASSERT_GT(m1, 0);
        ASSERT_EQ(r.info.m2(0), 0);
        const size_plan plan = first_size(m1, 0, static_cast<int>(steps));
        ASSERT_GT(plan.ma, static_cast<int>(steps));
        ASSERT_GT(plan.step, 1);
        const int length = static_cast<int>(engine.alphas.size());
        if (c.tries > 0) {
            EXPECT_EQ(r.info.error_info(0), info_type::not_converged);
            EXPECT_EQ(r.info.ma(0), plan.ma + c.tries * plan.step);
            EXPECT_EQ(length, plan.ma + (c.tries - 1) * plan.step); // the largest size tried
        } else {
            EXPECT_EQ(r.info.error_info(0), info_type::ok);
            EXPECT_EQ(r.info.ma(0), length);
            EXPECT_GT(r.info.ma(0), plan.ma); // more than one try was needed
            EXPECT_EQ((r.info.ma(0) - plan.ma) % plan.step, 0);
            EXPECT_LT(r.info.ma(0), plan.ma + 10 * plan.step);
        }
        // The extension continued the same recurrence.
        ASSERT_LE(engine.alphas.size(), reference.alphas.size());
        EXPECT_TRUE(std::equal(engine.alphas.begin(), engine.alphas.end(),
                               reference.alphas.begin()));
        EXPECT_TRUE(std::equal(engine.betas.begin(), engine.betas.end(),
                               reference.betas.begin()));
    }
}

TEST_F(RitzExtraSteps, NoEffectWhenM2IsKnown)
{
    // After 120 steps the lowest eigenvalue has a second copy (m2) and needs
    // several tries: a try limit taken from max_extra_steps would stop early.
    const double lambda = reference.eigenvalues()[0];
    const auto base = ritz(reference, {lambda}, 0);
    ASSERT_GT(base.info.m2(0), 0);
    ASSERT_EQ(base.info.error_info(0), info_type::ok);
    const size_plan plan = first_size(base.info.m1(0), base.info.m2(0), 120);
    ASSERT_GT(base.info.ma(0), plan.ma);
    for (int max_extra_steps : {1, -1, 1000}) {
        SCOPED_TRACE(max_extra_steps);
        const auto r = ritz(reference, {lambda}, max_extra_steps);
        expect_same_info(r.info, base.info);
        EXPECT_TRUE(identical(r.vectors[0], base.vectors[0]));
    }
}

// Repeated and unordered wanted values.

TEST(RitzOrder, RepeatedAndUnorderedValuesKeepInputOrder)
{
    auto sorted_engine = run_on(matrix200(), 150);
    auto engine = run_on(matrix200(), 150);
    const auto v = lowest(engine, 3);
    const auto sorted = ritz(sorted_engine, v);
    const auto r = ritz(engine, {v[2], v[0], v[2], v[1]});

    const std::size_t from_sorted[] = {2, 0, 2, 1};
    ASSERT_EQ(r.info.size(), 4u);
    for (std::size_t j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(r.info.error_info(j), info_type::ok);
        expect_same_entry(r.info, j, sorted.info, from_sorted[j]);
        EXPECT_TRUE(identical(r.vectors[j], sorted.vectors[from_sorted[j]]));
    }
}

// The re-run must reproduce the run: a wrong start or a changed matrix is
// refused, and nothing is delivered.

struct rerun_case {
    const char* name;
    std::function<void(real_probe&, dense::real_matrix&, generator&)> spoil;
    bool empty_range;
    const char* message;
};

// Names the case in test listings.
void PrintTo(const rerun_case& c, std::ostream* os) { *os << c.name; }

class RitzRerun : public ::testing::TestWithParam<rerun_case> {};

TEST_P(RitzRerun, MismatchThrowsAndLeavesOutputUntouched)
{
    const rerun_case& c = GetParam();
    auto a = dense::random_symmetric(100, 3);
    auto engine = run_on(a, 80);
    const auto wanted = lowest(engine, 3);
    const auto before = ritz(engine, wanted);
    ASSERT_EQ(before.info.error_info(0), info_type::ok);

    generator gen;
    c.spoil(engine, a, gen);
    info_type info = before.info;
    std::vector<dense::real_vector> out;
    const auto last = c.empty_range ? wanted.begin() : wanted.end();
    try {
        engine.eigenvectors(wanted.begin(), last, std::back_inserter(out), info, gen, 0);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(out.empty());
    expect_same_info(info, before.info);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RitzRerun,
    ::testing::Values(
        rerun_case{"AdvancedGenerator",
                   [](real_probe&, dense::real_matrix&, generator& g) { g(); }, false,
                   "T-matrix problem at first step"},
        rerun_case{"AdvancedGeneratorEmptyRange",
                   [](real_probe&, dense::real_matrix&, generator& g) { g(); }, true,
                   "T-matrix problem at first step"},
        rerun_case{"OtherSeed",
                   [](real_probe&, dense::real_matrix&, generator& g) { g = generator(42u); },
                   false, "T-matrix problem at first step"},
        rerun_case{"MatrixChanged",
                   [](real_probe&, dense::real_matrix& a, generator&) { a(0, 0) += 1e-3; },
                   false, "T-matrix problem at first step"},
        // The last bit of one diagonal entry: the block still has the wanted
        // values, but re-run step 6 no longer matches.
        rerun_case{"LaterEntryChanged",
                   [](real_probe& e, dense::real_matrix&, generator&) {
                       e.alphas[5] = std::nextafter(e.alphas[5], 1e300);
                   },
                   false, "T-matrix problem"}),
    [](const ::testing::TestParamInfo<rerun_case>& p) { return std::string(p.param.name); });

TEST(RitzRerunState, EmptyRangeStillStartsTheRerun)
{
    const auto a = dense::random_symmetric(100, 3);
    auto engine = run_on(a, 30);
    const auto first = ritz(engine, lowest(engine, 1));
    ASSERT_EQ(first.info.size(), 1u);

    info_type info = first.info;
    std::vector<dense::real_vector> out;
    const std::vector<double> none;
    engine.eigenvectors(none.begin(), none.end(), std::back_inserter(out), info, generator(), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(info.size(), 0u);
    EXPECT_EQ(engine.step_count, 1u);
}

TEST(RitzRerunState, RunContinuesAfterEigenvectors)
{
    auto engine = run_on(matrix200(), 150);
    const auto straight = run_on(matrix200(), 200);
    const auto v = lowest(engine, 3);
    const auto r = ritz(engine, v);
    const int largest = largest_successful_ma(r.info);
    ASSERT_GT(largest, 0);
    EXPECT_EQ(engine.step_count, static_cast<std::uint32_t>(largest - 1));
    EXPECT_LT(engine.step_count, engine.alphas.size());

    varnel::fixed_lanczos_iteration<double> more(200);
    engine.generate_tmatrix(more);
    EXPECT_EQ(engine.alphas, straight.alphas);
    EXPECT_EQ(engine.betas, straight.betas);

    // A later call starts its report afresh.
    EXPECT_EQ(ritz(engine, {v[0]}).info.size(), 1u);
}

// find_m1m2 against the eigenvalues of every leading block, solved densely.

TEST(RitzSizes, FindM1M2MatchesDenseBlockEigenvalues)
{
    const auto a = dense::random_symmetric(60, 5);
    auto engine = run_on(a, 150);
    const auto& values = engine.eigenvalues();
    const double t = engine.multiplicity_tolerance;
    std::vector<double> wanted(values.begin(), values.end());
    wanted.push_back(values[0]);
    wanted.push_back(values[3] + 0.5 * t);
    wanted.push_back(values.back() - 0.5 * t);
    wanted.push_back(1e3);
    engine.find_m1m2(wanted.begin(), wanted.end());

    const std::size_t length = engine.alphas.size();
    std::vector<int> m1(wanted.size(), 0);
    std::vector<int> m2(wanted.size(), 0);
    for (std::size_t m = 2; m <= length; ++m) {
        const auto theta = block_eigenvalues(engine, m);
        for (std::size_t j = 0; j < wanted.size(); ++j) {
            const auto count = std::count_if(theta.begin(), theta.end(), [&](double x) {
                return wanted[j] - t < x && x < wanted[j] + t;
            });
            if (m1[j] == 0 && count >= 1)
                m1[j] = static_cast<int>(m);
            if (m2[j] == 0 && count >= 2)
                m2[j] = static_cast<int>(m);
        }
    }
    EXPECT_EQ(engine.m1_sizes, m1);
    EXPECT_EQ(engine.m2_sizes, m2);
    // Both kinds occur, so both rules were exercised.
    EXPECT_GT(std::count(m2.begin(), m2.end(), 0), 1);
    EXPECT_GT(std::count_if(m2.begin(), m2.end(), [](int m) { return m > 0; }), 1);
}

// The window is open at both ends and block size 1 is never tried: a T-matrix
// diag(-1, 1) has the exact eigenvalues -1 and 1.
TEST(RitzSizes, WindowIsOpenAndStartsAtSizeTwo)
{
    const auto a = dense::random_symmetric(2, 1);
    real_probe engine(a, 2);
    engine.append(-1.0, 0.0);
    engine.append(1.0, 0.0);
    struct row {
        double lambda;
        double t;
        int m1;
        int m2;
    };
    const row rows[] = {
        {1.25, 0.25, 0, 0},  // 1 on the lower end of the window
        {0.75, 0.25, 0, 0},  // 1 on the upper end
        {1.125, 0.25, 2, 0},
        {0.0, 1.0, 0, 0},    // both eigenvalues on the ends
        {0.0, 1.5, 2, 2},
        {-1.0, 0.25, 2, 0},  // the 1 x 1 block already holds -1
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.lambda);
        engine.multiplicity_tolerance = c.t;
        engine.find_m1m2(&c.lambda, &c.lambda + 1);
        EXPECT_EQ(engine.m1_sizes, std::vector<int>{c.m1});
        EXPECT_EQ(engine.m2_sizes, std::vector<int>{c.m2});
    }
}

// Preconditions chosen for this library: an empty T-matrix is refused, and a
// T-matrix never analysed is analysed first.

TEST(RitzPreconditions, EmptyTmatrixIsRefused)
{
    const auto a = dense::random_symmetric(10, 1);
    real_probe engine(a, 10);
    const std::vector<double> wanted{1.0};
    std::vector<dense::real_vector> out;
    info_type info;
    try {
        engine.eigenvectors(wanted.begin(), wanted.end(), std::back_inserter(out), info,
                            generator(), 0);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("empty"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(info.size(), 0u);
}

TEST(RitzPreconditions, UnanalysedTmatrixIsAnalysedFirst)
{
    const auto a = dense::random_symmetric(100, 4);
    auto analysed = run_on(a, 80);
    auto fresh = run_on(a, 80);
    const auto wanted = lowest(analysed, 3);
    ASSERT_TRUE(std::isnan(fresh.multiplicity_tolerance));

    const auto expected = ritz(analysed, wanted);
    const auto r = ritz(fresh, wanted);
    EXPECT_EQ(fresh.multiplicity_tolerance, analysed.multiplicity_tolerance);
    expect_same_info(r.info, expected.info);
    for (std::size_t j = 0; j < wanted.size(); ++j)
        EXPECT_TRUE(identical(r.vectors[j], expected.vectors[j]));
}

// No Lanczos basis is kept: a matrix wrapper counts the products, and a vector
// type whose storage allocator counts live vectors shows what the engine
// holds.  The operations the engine calls on them are found by ADL here.

namespace counting {

long live_vectors = 0;
long peak_vectors = 0;

template <class T>
struct tracking_allocator {
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using const_pointer = const T*;
    using reference = T&;
    using const_reference = const T&;
    tracking_allocator() = default;
    template <class U>
    tracking_allocator(const tracking_allocator<U>&)
    {
    }
    T* allocate(std::size_t n)
    {
        peak_vectors = std::max(peak_vectors, ++live_vectors);
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n)
    {
        --live_vectors;
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    void construct(U* p, const U& value)
    {
        ::new (static_cast<void*>(p)) U(value);
    }
    template <class U>
    void destroy(U* p)
    {
        p->~U();
    }
    bool operator==(const tracking_allocator&) const { return true; }
    bool operator!=(const tracking_allocator&) const { return false; }
};

using vector = ublas::vector<double, ublas::unbounded_array<double, tracking_allocator<double>>>;

struct counting_matrix {
    const dense::real_matrix& a;
    mutable int products = 0;
};

std::size_t matrix_dimension(const counting_matrix& m) { return m.a.size1(); }
void apply_matrix(const counting_matrix& m, const vector& x, vector& y)
{
    ++m.products;
    y = ublas::prod(m.a, x);
}
double inner_product(const vector& x, const vector& y) { return ublas::inner_prod(x, y); }
double vector_norm(const vector& x) { return ublas::norm_2(x); }
template <class Generator>
void generate(vector& v, Generator& gen)
{
    std::generate(v.begin(), v.end(), gen);
}

TEST(RitzMemory, RerunMakesOnePassAndKeepsNoBasis)
{
    const counting_matrix counted{matrix200()};
    const long at_start = live_vectors;
    probe<counting_matrix, vector> engine(counted, 200);
    EXPECT_EQ(live_vectors - at_start, 2); // the engine's two vectors
    run_fixed(engine, 150);
    EXPECT_EQ(counted.products, 150);
    EXPECT_EQ(live_vectors - at_start, 2);

    const auto& values = engine.eigenvalues();
    struct row {
        const char* name;
        std::vector<double> wanted;
    };
    const row rows[] = {
        {"three lowest", {values[0], values[1], values[2]}},
        {"one interior", {values[40]}},
        {"repeated and far", {values[2], values[2], 1e3, values[0], values[1]}},
        {"none found", {1e3, -1e3}},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        const long k = static_cast<long>(c.wanted.size());
        const std::size_t length_before = engine.alphas.size();
        const std::size_t steps_before = engine.step_count;
        counted.products = 0;
        peak_vectors = live_vectors;
        const long before = live_vectors;
        auto r = ritz(engine, c.wanted);
        const int largest = largest_successful_ma(r.info);
        // An extension continues the recurrence from where the engine stands
        // (after the previous call: rewound to step L - 1).
        const long extension = engine.alphas.size() == length_before
                                   ? 0
                                   : static_cast<long>(engine.alphas.size() - steps_before);
        // One re-run up to the largest ma (L - 1 products, 1 when none
        // succeeded), one product per residual, plus any extension.
        EXPECT_EQ(counted.products, extension + std::max(largest, 2) - 1 + k);
        // Held afterwards: only the delivered vectors.
        EXPECT_EQ(live_vectors - before, k);
        // While working: accumulators, delivered copies, one work vector and
        // a few temporaries, however long the re-run; the re-runs here are
        // long enough that a kept basis of L vectors would show.
        const long bound = 3 * k + 4;
        EXPECT_LE(peak_vectors - before, bound);
        if (largest > 0) {
            EXPECT_GT(largest, bound);
        }
    }
}

} // namespace counting

} // namespace
