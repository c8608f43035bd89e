// The Lanczos recurrence: its arithmetic against plain loops, the runs and
// continuations under an iteration control, the by-value generator, and the
// extreme eigenvalues of larger matrices against a dense solve.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/lanczos.hpp>

#include "dense_reference.hpp"

namespace {

using generator = boost::lagged_fibonacci607;
using fixed = varnel::fixed_lanczos_iteration<double>;
using real_space = varnel::vectorspace<dense::real_vector>;
using complex_space = varnel::vectorspace<dense::complex_vector>;

// Compared word for word with the control's failure_message, so a change to the library's text
// must be matched here.
const std::string limit_message = "maximum number of iterations exceeded";

/// The engine with its T-matrix storage and step count in reach.
template <class Matrix, class Space>
struct probe : varnel::lanczos<Matrix, Space> {
    using base = varnel::lanczos<Matrix, Space>;
    using space_type = Space;
    using base::base;
    using base::alphas;
    using base::betas;
    using base::largest_alpha;
    using base::largest_beta;
    using base::smallest_beta;
    using base::step_count;
};
using real_probe = probe<dense::real_matrix, real_space>;
using complex_probe = probe<dense::complex_matrix, complex_space>;

/// A run of the given length on a, from gen.
template <class Probe, class Matrix>
Probe run_on(const Matrix& a, std::uint32_t steps, const generator& gen = generator())
{
    // The engine reads the caller's matrix rather than a copy, so the matrix passed as a must
    // outlive the returned engine.
    Probe engine(a, typename Probe::space_type(a.size1()));
    fixed control(steps);
    engine.generate_tmatrix(control, gen);
    return engine;
}

// Compares the vectors with ==, which covers both length and every bit that affects a value; no
// rounding tolerance is allowed.
void expect_same_tmatrix(const real_probe& actual, const real_probe& expected)
{
    EXPECT_EQ(actual.alphas, expected.alphas);
    EXPECT_EQ(actual.betas, expected.betas);
}

// Shared matrix and generator for the recurrence tests. Since demo is a member, it outlives the
// engines a test builds on it, and since gen is const, each run starts from the same state.
class Recurrence : public ::testing::Test {
protected:
    real_probe engine() const { return real_probe(demo, real_space(10)); }
    real_probe run(std::uint32_t steps) const { return run_on<real_probe>(demo, steps, gen); }

    const dense::real_matrix demo = dense::demo_matrix();
    const generator gen{};
};

// ---------------------------------------------------------------------------
// Arithmetic: the recurrence written out with plain loops over the elements.

double conjugate(double x) { return x; }
// Both overloads must stand above plain_recurrence. Its call depends on a template parameter, and
// argument-dependent lookup would search no namespace for double and only std for std::complex, so
// a later declaration would not be found.
std::complex<double> conjugate(const std::complex<double>& x) { return std::conj(x); }

/// (alpha, beta) of the first steps: v1 = start / |start|, then
/// w = A v(j+1); alpha = Re <v(j+1), w>; w -= alpha v(j+1); w -= beta(j-1) v(j);
/// beta = |w|; v(j+2) = w / beta, every division a true one.
template <class Matrix>
std::vector<std::pair<double, double>> plain_recurrence(const Matrix& a, generator gen,
                                                        std::size_t steps)
{
    using scalar = typename Matrix::value_type;
    using column = std::vector<scalar>;
    const std::size_t n = a.size1();
    const auto product = [&](const column& x) {
        column y(n);
        for (std::size_t i = 0; i < n; ++i) {
            scalar sum(0);
            for (std::size_t j = 0; j < n; ++j)
                sum += a(i, j) * x[j];
            y[i] = sum;
        }
        return y;
    };
    // Takes the magnitude first and then squares it. For complex elements std::norm could round
    // differently, and the results are compared bit for bit.
    const auto norm = [](const column& x) {
        double sum = 0.0;
        for (const scalar& e : x) {
            const double magnitude = std::abs(e);
            sum += magnitude * magnitude;
        }
        return std::sqrt(sum);
    };
    // Conjugates the left argument. For a Hermitian matrix the product is real apart from
    // rounding, so dropping the imaginary part loses nothing but rounding noise.
    const auto rayleigh = [](const column& x, const column& y) {
        scalar sum(0);
        for (std::size_t i = 0; i < x.size(); ++i)
            sum += conjugate(x[i]) * y[i];
        return std::real(sum);
    };

    column previous(n), current(n);
    for (scalar& e : current)
        e = gen();
    // Must be computed before the loop below, which divides current in place.
    const double start_norm = norm(current);
    for (scalar& e : current)
        e /= start_norm;
    std::vector<std::pair<double, double>> entries;
    double beta = 0.0;
    while (entries.size() < steps) {
        column w = product(current);
        // alpha is taken from the untouched product, before either subtraction. Taking it later
        // would give different rounding even where the mathematics agrees.
        const double alpha = rayleigh(current, w);
        // The two subtractions stay separate and in this order, because merging them into one
        // expression could change the last bits. Here beta is still the value from the previous
        // step.
        for (std::size_t i = 0; i < n; ++i)
            w[i] -= alpha * current[i];
        for (std::size_t i = 0; i < n; ++i)
            w[i] -= beta * previous[i]; // previous is zero at the first step
        // Replaces the old beta only after the subtraction above has used it. The new value both
        // normalises w and couples this step to the next one.
        beta = norm(w);
        for (scalar& e : w)
            e /= beta;
        // The order matters: previous has to receive current before current is overwritten with
        // the next vector.
        previous = current;
        current = w;
        // Each step yields one alpha and one beta, so after 8 steps there are 8 of each, and the
        // last beta couples to a vector outside the 8 x 8 block.
        entries.emplace_back(alpha, beta);
    }
    return entries;
}

// Runs the engine and the plain loops from equal generator states. run_on takes gen by const
// reference and plain_recurrence takes a copy, so neither call shifts the start of the other.
template <class Probe, class Matrix>
void expect_plain_arithmetic(const Matrix& a)
{
    // Stays below the dimension 10 of both matrices used, since in exact arithmetic the recurrence
    // ends after at most 10 steps.
    const std::size_t steps = 8;
    generator gen;
    gen(); // a state other than the default one
    const auto engine = run_on<Probe>(a, steps, gen);
    const auto expected = plain_recurrence(a, gen, steps);
    // Fatal on mismatch, because the loop below indexes both vectors up to steps.
    ASSERT_EQ(engine.alphas.size(), steps);
    for (std::size_t j = 0; j < steps; ++j) {
        EXPECT_EQ(engine.alphas[j], expected[j].first) << "entry " << j;
        EXPECT_EQ(engine.betas[j], expected[j].second) << "entry " << j;
    }
}

TEST(RecurrenceArithmetic, EqualsPlainLoopsBitForBit)
{
    {
        SCOPED_TRACE("real demo matrix");
        expect_plain_arithmetic<real_probe>(dense::demo_matrix());
    }
    {
        SCOPED_TRACE("complex Hermitian");
        expect_plain_arithmetic<complex_probe>(dense::random_hermitian(10, 17));
    }
}

// ---------------------------------------------------------------------------
// Runs under fixed_lanczos_iteration.

// A starting run on a fresh engine (held 0), or a continuation of a 20-step
// run with a fresh control that first counts the 20 held steps.
TEST_F(Recurrence, FixedRunsStopAtTheLimitCountingHeldSteps)
{
    // A starting run takes its first step even with a limit of 0, hence size 1. A continuation
    // first counts what is held: 20 of 30 leaves 10 steps, 20 of 21 leaves one, and limits of 20
    // or 5 leave none, though the count still reads 20.
    const struct {
        std::uint32_t held, max_iterations, size;
    } cases[] = {{0, 0, 1},    {0, 1, 1},    {0, 2, 2},    {0, 20, 20},
                 {20, 30, 30}, {20, 21, 21}, {20, 20, 20}, {20, 5, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE("held " + std::to_string(c.held) + ", max "
                     + std::to_string(c.max_iterations));
        auto e = c.held == 0 ? engine() : run(c.held);
        fixed control(c.max_iterations);
        if (c.held == 0)
            e.generate_tmatrix(control, gen);
        else
            e.generate_tmatrix(control);
        EXPECT_EQ(control.iteration_count, c.size);
        EXPECT_EQ(control.failure_code, 1);
        EXPECT_EQ(control.failure_message, limit_message);
        EXPECT_EQ(e.step_count, c.size);
        EXPECT_EQ(e.betas.size(), c.size);
        // A continued run must equal an uninterrupted one of the same length, so {20, 30} is
        // compared with a straight run of 30 steps.
        expect_same_tmatrix(e, run(c.size));
    }
}

TEST_F(Recurrence, ReusedControlIsAdvancedByTheHeldStepsAgain)
{
    auto e = engine();
    fixed control(20);
    e.generate_tmatrix(control, gen);
    ASSERT_EQ(control.iteration_count, 20u);
    e.generate_tmatrix(control); // 20 + 20 >= 20: no step
    // The count rises by the 20 held steps although no step was taken, so with a reused control it
    // no longer equals the T-matrix size.
    EXPECT_EQ(control.iteration_count, 40u);
    EXPECT_EQ(e.tmatrix_size(), 20u);
    // Raising the limit is enough to resume: the failure recorded by the earlier calls does not
    // stop the next one from stepping.
    control.max_iterations = 65; // 40 + 20, then 5 steps
    e.generate_tmatrix(control);
    EXPECT_EQ(control.iteration_count, 65u);
    EXPECT_EQ(e.tmatrix_size(), 25u);
    expect_same_tmatrix(e, run(25));
}

TEST_F(Recurrence, ContinuationOfAFreshEngineThrowsAndChangesNothing)
{
    auto e = engine();
    fixed control(10);
    try {
        e.generate_tmatrix(control);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        // The message names the call that starts a run, not one that does
        // not exist.
        EXPECT_STREQ(error.what(), "T matrix error, size of T matrix is zero, "
                                   "generate_tmatrix(control) cannot continue it: start the "
                                   "run with generate_tmatrix(control, generator).");
    }
    // The throw must come before any change to the engine or the control, which is what lets the
    // same pair start an ordinary run below.
    EXPECT_EQ(e.tmatrix_size(), 0u);
    EXPECT_TRUE(e.betas.empty());
    EXPECT_EQ(e.step_count, 0u);
    EXPECT_EQ(control.iteration_count, 0u);
    EXPECT_EQ(control.failure_code, 0);
    EXPECT_TRUE(control.failure_message.empty());
    // Still fresh: a starting run with the same control is an ordinary one.
    e.generate_tmatrix(control, gen);
    EXPECT_EQ(control.iteration_count, 10u);
    expect_same_tmatrix(e, run(10));
}

TEST_F(Recurrence, StartingRunOnAHeldTmatrixDrawsNoNewStartVector)
{
    generator other = gen;
    other();
    auto e = run(5);
    fixed control(12);
    // The engine already holds 5 steps, so this call acts as a continuation: it adds 7 steps and
    // ignores other.
    e.generate_tmatrix(control, other);
    expect_same_tmatrix(e, run(12));
    // Guards the check above: if both generators led to the same alphas, equality with run(12)
    // would prove nothing.
    EXPECT_NE(e.alphas, run_on<real_probe>(demo, 12, other).alphas);
}

TEST_F(Recurrence, EqualGeneratorsGiveIdenticalRuns)
{
    generator g;
    g();
    // Copied before any run, so it would differ from g if a run advanced the caller's object.
    const generator copy = g;
    auto first = run_on<real_probe>(demo, 15, g);
    auto again = run_on<real_probe>(demo, 15, g); // the same object a second time
    auto twin = run_on<real_probe>(demo, 15, copy);
    expect_same_tmatrix(again, first);
    expect_same_tmatrix(twin, first);
}

TEST_F(Recurrence, CallersGeneratorNeverAdvances)
{
    generator g;
    g();
    const generator before = g;
    auto e = engine();
    e.make_first_step(g);
    EXPECT_TRUE(g == before);
    // A new engine is needed because one that already holds steps draws no start vector, and the
    // check on g would then prove nothing.
    auto fresh = engine();
    fixed control(20);
    fresh.generate_tmatrix(control, g);
    EXPECT_TRUE(g == before);
    const std::vector<double> values = fresh.eigenvalues();
    std::vector<dense::real_vector> vectors;
    varnel::Info<double> info;
    // g must be in the state that started the run, because eigenvectors() repeats the recurrence
    // and throws if the entries differ.
    fresh.eigenvectors(values.begin(), values.begin() + 1, std::back_inserter(vectors), info, g);
    EXPECT_TRUE(g == before);
    ASSERT_EQ(vectors.size(), 1u);
}

TEST(RecurrenceExtremes, TrackTheEntriesOfTheTmatrix)
{
    // Negative definite: every alpha is negative, and the largest is the
    // least negative, not the one of largest magnitude.
    const dense::real_matrix negative = [] {
        // Subtracting 10 from the diagonal lowers every eigenvalue by 10 and leaves the
        // eigenvectors as they were.
        dense::real_matrix a = dense::random_symmetric(10, 21);
        for (std::size_t i = 0; i < 10; ++i)
            a(i, i) -= 10.0;
        return a;
    }();
    const dense::real_matrix demo = dense::demo_matrix();
    for (const dense::real_matrix* a : {&demo, &negative}) {
        real_probe e(*a, real_space(10));
        // One engine grows through all four lengths: each fresh control counts the held steps
        // first, so length 5 adds 3 steps to the 2 held. The generator matters only for length 1.
        for (const std::uint32_t length : {1u, 2u, 5u, 20u}) {
            fixed control(length);
            e.generate_tmatrix(control, generator());
            ASSERT_EQ(e.tmatrix_size(), length);
            // With only negative alphas, a maximum that started from 0 would stay at 0 and fail
            // here.
            EXPECT_EQ(e.largest_alpha, *std::max_element(e.alphas.begin(), e.alphas.end()));
            EXPECT_EQ(e.largest_beta, *std::max_element(e.betas.begin(), e.betas.end()));
            EXPECT_EQ(e.smallest_beta, *std::min_element(e.betas.begin(), e.betas.end()));
        }
        if (a == &negative) {
            EXPECT_LT(e.largest_alpha, 0.0);
        }
    }
}

TEST(RecurrenceConstruction, RejectsASpaceOfAnotherDimension)
{
    const dense::real_matrix a = dense::random_symmetric(10, 1);
    // One dimension below the matrix's 10 and one above, so a check in only one direction would be
    // caught.
    for (const std::size_t dimension : {7u, 13u}) {
        try {
            real_probe e(a, real_space(dimension));
            ADD_FAILURE() << "no exception for dimension " << dimension;
        } catch (const std::invalid_argument& error) {
            // Only the two sizes are required in the message; its wording is left free.
            const std::string text = error.what();
            EXPECT_NE(text.find("10"), std::string::npos) << text;
            EXPECT_NE(text.find(std::to_string(dimension)), std::string::npos) << text;
        }
    }
}

// After eigenvectors() the engine holds fewer steps than the T-matrix; a
// continuation first recomputes the covered steps, then appends.
TEST_F(Recurrence, RewoundContinuationRecomputesThenAppends)
{
    auto e = run(20);
    const std::vector<double> values = e.eigenvalues();
    std::vector<dense::real_vector> vectors;
    varnel::Info<double> info;
    e.eigenvectors(values.begin(), values.begin() + 1, std::back_inserter(vectors), info, gen);
    // Read after eigenvectors(), since that call may extend the T-matrix beyond the 20 steps of
    // the run.
    const std::uint32_t k = static_cast<std::uint32_t>(e.tmatrix_size());
    const std::uint32_t s = e.step_count;
    ASSERT_GE(s, 1u);
    ASSERT_LT(s, k);
    const auto alphas = e.alphas;
    const auto betas = e.betas;

    // The control counts from step_count, not from the T-matrix size. With s = 15 and k = 20 the
    // limits are 16, 20 and 30: one step recomputed, then four more, then ten appended, giving
    // sizes 20, 20 and 30.
    const struct {
        std::uint32_t max_iterations, size, step_count;
    } stages[] = {{s + 1, k, s + 1}, {k, k, k}, {k + 10, k + 10, k + 10}};
    for (const auto& stage : stages) {
        SCOPED_TRACE("max " + std::to_string(stage.max_iterations));
        fixed control(stage.max_iterations);
        e.generate_tmatrix(control);
        EXPECT_EQ(control.iteration_count, stage.max_iterations);
        EXPECT_EQ(e.tmatrix_size(), stage.size);
        EXPECT_EQ(e.step_count, stage.step_count);
        // Compares only the first k entries, which recomputing must leave unchanged; the engine's
        // vectors are never shorter than that.
        EXPECT_TRUE(std::equal(alphas.begin(), alphas.end(), e.alphas.begin()));
        EXPECT_TRUE(std::equal(betas.begin(), betas.end(), e.betas.begin()));
    }
    expect_same_tmatrix(e, run(k + 10));
}

// ---------------------------------------------------------------------------
// The extreme eigenvalues of a 200 x 200 matrix converge long before 400
// steps, ghosts and all.

template <class Probe, class Matrix>
void expect_extremes_of_dense_solve(const Matrix& a)
{
    const auto engine = run_on<Probe>(a, 400);
    // A reference into the engine, which therefore has to stay alive until the last comparison.
    const std::vector<double>& values = engine.eigenvalues();
    const auto reference = dense::solve(a);
    ASSERT_FALSE(values.empty());
    const double lowest = reference.values.front(), highest = reference.values.back();
    // The tolerance is relative: an eigenvalue of -20 may be off by 2e-9.
    EXPECT_NEAR(values.front(), lowest, 1e-10 * std::fabs(lowest));
    EXPECT_NEAR(values.back(), highest, 1e-10 * std::fabs(highest));
}

TEST(RecurrenceConvergence, ExtremeEigenvaluesOfARandomSymmetricMatrix)
{
    // The temporary matrix lives until the call returns, long enough for the engine that refers to
    // it.
    expect_extremes_of_dense_solve<real_probe>(dense::random_symmetric(200, 1));
}

TEST(RecurrenceConvergence, ExtremeEigenvaluesOfARandomHermitianMatrix)
{
    expect_extremes_of_dense_solve<complex_probe>(dense::random_hermitian(200, 3));
}

} // namespace
