// Matrices with fewer distinct eigenvalues than wanted: the run ends soon
// after it has them all, reporting fewer than wanted as an exhausted Krylov
// space (not at its step limit), and never before a value the start vector
// holds little of has been found.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/numeric/ublas/matrix_sparse.hpp>
#include <boost/numeric/ublas/vector.hpp>
#include <boost/random/lagged_fibonacci.hpp>

#include <gtest/gtest.h>

#include <varnel/eigsh.hpp>
#include <varnel/exhaustion_probe.hpp>
#include <varnel/lanczos.hpp>

#include "dense_reference.hpp"
#include "eigsh_checks.hpp"

namespace {

namespace ublas = boost::numeric::ublas;
using cplx = std::complex<double>;

/// reps copies of block down the diagonal, times scale, both triangles.
template <class Block>
ublas::compressed_matrix<typename Block::value_type> repeated_blocks(const Block& block,
                                                                    std::size_t reps,
                                                                    double scale)
{
    const std::size_t m = block.size1();
    ublas::compressed_matrix<typename Block::value_type> a(m * reps, m * reps);
    for (std::size_t r = 0; r < reps; ++r)
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < m; ++j)
                a(r * m + i, r * m + j) = scale * block(i, j);
    return a;
}

/// The distinct eigenvalues (ascending) of reps copies of block times
/// scale, and their largest magnitude.
template <class Block>
std::vector<double> block_values(const Block& block, double scale)
{
    std::vector<double> values = dense::solve(block).values;
    for (double& v : values)
        v *= scale;
    return values;
}

struct repeated_case {
    const char* name;
    std::size_t block;  // rows of the block
    std::size_t reps;   // copies of it
    unsigned seed;      // of the block
    double scale;       // the matrix is multiplied by this
    std::size_t wanted; // more than the block's eigenvalues
    bool highest;
    bool complex;
};

// Each would have run to its step limit, ten times its rows, finding
// copies of the same values: the residual where the Krylov space closes
// is a few times the level at which the engine stops (amplified rounding).
const repeated_case repeated_cases[] = {
    {"real5x40", 5, 40, 1, 1.0, 8, false, false},
    {"real5x40_highest", 5, 40, 1, 1.0, 8, true, false},
    {"real7x30_1e3", 7, 30, 3, 1e3, 12, false, false},
    {"real10x30_1e-8", 10, 30, 2, 1e-8, 12, true, false},
    {"complex4x50", 4, 50, 5, 1.0, 6, false, true},
    {"complex6x30_1e8", 6, 30, 6, 1e8, 9, true, true},
};

template <class Block>
void check_repeated(const repeated_case& c, const Block& block)
{
    const auto a = repeated_blocks(block, c.reps, c.scale);
    const std::vector<double> expected = block_values(block, c.scale);
    const double magnitude = std::max(std::fabs(expected.front()), std::fabs(expected.back()));
    varnel::eigsh_options o;
    o.vectors = true;
    const auto r = varnel::eigsh(a, c.wanted, c.highest ? varnel::highest : varnel::lowest, o);
    EXPECT_EQ(r.outcome, varnel::run_outcome::krylov_exhausted) << r.message;
    EXPECT_EQ(r.failure_code, 2);
    EXPECT_FALSE(r.ok());
    // Soon after the values are there: well short of the step limit.
    EXPECT_LT(r.steps, 20 * c.block);
    ASSERT_EQ(r.eigenvalues.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(r.eigenvalues[i], expected[i], 1e-12 * magnitude) << "value " << i;
        EXPECT_TRUE(r.converged[i]) << "value " << i;
    }
    expect_eigenvectors(r, expected.size(), magnitude, a);
}

TEST(FewDistinctValues, RepeatedBlocksEndExhaustedWithTheValuesThereAre)
{
    for (const auto& c : repeated_cases) {
        SCOPED_TRACE(c.name);
        if (c.complex)
            check_repeated(c, dense::random_hermitian(c.block, c.seed));
        else
            check_repeated(c, dense::random_symmetric(c.block, c.seed));
    }
}

/// A centred random start vector whose entries from row split on are
/// multiplied by weight: a start vector that holds little of the
/// eigenvectors living there.
struct weighted_start {
    using result_type = double;
    double operator()()
    {
        const double x = 2.0 * uniform() - 1.0;
        return drawn++ < split ? x : weight * x;
    }
    std::size_t split;
    double weight;
    boost::lagged_fibonacci607 uniform{};
    std::size_t drawn = 0;
};

// Repeated blocks beside one other block (its eigenvalues distinct from
// theirs) that the start vector holds 1e-13 (or 1e-11) of: the Krylov
// space of the repeated blocks' values closes first, with their values
// converged and a genuine residual of that order, but the run must go on
// until it has the other block's values too.  The second start vector of
// the judgement holds that block as any other part.
TEST(FewDistinctValues, ValuesTheStartVectorHoldsLittleOfAreWaitedFor)
{
    using Vector = ublas::vector<double>;
    using Space = varnel::vectorspace<Vector>;
    const std::size_t m = 5;
    const std::size_t reps = 20;
    const auto block = dense::random_symmetric(m, 11);
    const auto other = dense::random_symmetric(m, 12);
    for (const double weight : {1e-13, 1e-11}) {
        SCOPED_TRACE(weight);
        const std::size_t n = m * (reps + 1);
        ublas::compressed_matrix<double> a(n, n);
        for (std::size_t r = 0; r <= reps; ++r)
            for (std::size_t i = 0; i < m; ++i)
                for (std::size_t j = 0; j < m; ++j)
                    a(r * m + i, r * m + j) = r < reps ? block(i, j) : other(i, j);
        std::vector<double> expected = block_values(block, 1.0);
        const std::vector<double> rest = block_values(other, 1.0);
        expected.insert(expected.end(), rest.begin(), rest.end());
        std::sort(expected.begin(), expected.end());

        varnel::lanczos<decltype(a), Space, varnel::fast_tmatrix<Space>> engine(a, Space(n));
        const double magnitude = std::max(std::fabs(expected.front()), std::fabs(expected.back()));
        varnel::fast_iteration_nlowest<double> control(static_cast<std::uint32_t>(10 * n), 12,
                                                       500 * 2.220446049250313e-16,
                                                       500 * 2.220446049250313e-16 * magnitude);
        engine.generate_tmatrix(control, weighted_start{m * reps, weight});
        const auto found = engine.lowest(12);
        // All there are, then ended as an exhausted Krylov space.
        EXPECT_EQ(control.failure_code, 2) << control.failure_message;
        ASSERT_EQ(found.eigenvalues.size(), expected.size()) << control.failure_message;
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(found.eigenvalues[i], expected[i], 1e-10 * magnitude) << "value " << i;
    }
}

// An eigenvalue 1e-9 from a repeated one (far beyond the width within
// which the analysis takes two values for copies of one) that the run's
// start vector holds 1e-2 or 1e-3 of its share of: the run has the other
// two values converged before it has this one.  The probe's d steps from a
// second start vector (which holds the value as any other) leave a
// residual of 1e-9 times that share, settled at the probe's scale: those
// steps alone passed the two values as all there are, and the run ended
// exhausted without the third.  The steps after them see it.  Dense
// reference: the 200 x 200 diagonal, half 2, half 1, one 1 + 1e-9 in the
// last row; wanted the 2 lowest (converged) and 4 (more than there are:
// exhausted, with all three).
TEST(FewDistinctValues, ValueNextToARepeatedOneIsNotTakenForClosure)
{
    using Vector = ublas::vector<double>;
    using Space = varnel::vectorspace<Vector>;
    const std::size_t n = 200;
    const double gap = 1e-9;
    dense::real_matrix reference(n, n);
    reference.clear();
    ublas::compressed_matrix<double> a(n, n);
    for (std::size_t i = 0; i < n; ++i) {
        const double value = i + 1 == n ? 1.0 + gap : (i < n / 2 ? 2.0 : 1.0);
        a(i, i) = value;
        reference(i, i) = value;
    }
    std::vector<double> expected = dense::solve(reference).values;
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    ASSERT_EQ(expected.size(), 3u);
    const double magnitude = std::max(std::fabs(expected.front()), std::fabs(expected.back()));
    for (const double weight : {1e-2, 1e-3}) {
        for (const std::size_t wanted : {2u, 4u}) {
            SCOPED_TRACE(testing::Message() << "weight " << weight << ", wanted " << wanted);
            varnel::lanczos<decltype(a), Space, varnel::fast_tmatrix<Space>> engine(a, Space(n));
            varnel::fast_iteration_nlowest<double> control(
                static_cast<std::uint32_t>(10 * n), static_cast<std::uint32_t>(wanted),
                500 * 2.220446049250313e-16, 500 * 2.220446049250313e-16 * magnitude);
            engine.generate_tmatrix(control, weighted_start{n - 1, weight});
            const auto found = engine.lowest(static_cast<unsigned int>(wanted));
            const std::size_t there = std::min(wanted, expected.size());
            EXPECT_EQ(control.failure_code, wanted > expected.size() ? 2 : 0)
                << control.failure_message;
            ASSERT_GE(found.eigenvalues.size(), there) << control.failure_message;
            for (std::size_t i = 0; i < there; ++i)
                EXPECT_NEAR(found.eigenvalues[i], expected[i], 1e-12 * magnitude) << "value " << i;
        }
    }
}

// A loose tolerance (1e-4, a floor of 100 beside an eigenvalue 1e6) passes
// the few values of a short run long before their Krylov space closes; the
// probe must not take that for closure.  The 330-row matrix has 330
// distinct eigenvalues: the run never ends exhausted.
TEST(FewDistinctValues, LooseToleranceIsNotClosure)
{
    const std::size_t n = 330;
    ublas::compressed_matrix<double> a(n, n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0)
            a(i, i - 1) = -3.5;
        a(i, i) = i == 0 ? 1e6 : 7.0;
        if (i + 1 < n)
            a(i, i + 1) = -3.5;
    }
    for (const std::size_t wanted : {3u, 12u}) {
        SCOPED_TRACE(wanted);
        varnel::eigsh_options o;
        o.tolerance = 1e-4;
        const auto r = varnel::eigsh(a, wanted, varnel::lowest, o);
        EXPECT_NE(r.outcome, varnel::run_outcome::krylov_exhausted) << r.message;
        EXPECT_EQ(r.eigenvalues.size(), wanted);
        EXPECT_LT(r.eigenvalues.back(), 15.0);
    }
}

// The judgement on its own: a probe's T-matrix whose Ritz values have all
// converged and repeat the values found confirms them; one with a value
// not found, or one not converged, does not.
TEST(FewDistinctValues, ProbeConfirmsOnlyConvergedRepeats)
{
    // [2 1; 1 2]: Ritz values 1 and 3 of the 2-step T-matrix.
    const std::vector<double> alphas{2.0, 2.0};
    const auto tolerance = [](double) { return 1e-12; };
    const auto repeats = [&](double last_beta, const std::vector<double>& found) {
        return varnel::exhaustion_probe::repeats(alphas, {1.0, last_beta}, found, tolerance);
    };
    EXPECT_TRUE(repeats(1e-14, {1.0, 3.0}));
    EXPECT_TRUE(repeats(1e-14, {1.0, 2.0, 3.0}));  // found values the probe lacks: fine
    EXPECT_FALSE(repeats(1e-14, {1.0}));          // 3 is new
    EXPECT_FALSE(repeats(1e-14, {1.0, 3.0 + 1e-9})); // 3 not within tolerance
    EXPECT_TRUE(repeats(1e-11, {1.0, 3.0}));      // settled: bound 7e-12, scale 2
    EXPECT_FALSE(repeats(1e-6, {1.0, 3.0}));      // not settled
    // Nor under a loose tolerance: the Krylov space has not closed.
    const auto loose = [](double) { return 1e-4 * 3.0; };
    EXPECT_FALSE(varnel::exhaustion_probe::repeats(alphas, {1.0, 1e-6}, {1.0, 3.0}, loose));
    EXPECT_FALSE(varnel::exhaustion_probe::repeats({}, {}, {1.0}, tolerance));
    // The further steps: values not settled are not judged, a settled one
    // must have been found.
    const auto nothing_else = [&](double last_beta, const std::vector<double>& found) {
        return varnel::exhaustion_probe::settles_on_nothing_else(alphas, {1.0, last_beta}, found,
                                                                 tolerance);
    };
    EXPECT_TRUE(nothing_else(1e-6, {1.0}));        // neither settled
    EXPECT_FALSE(nothing_else(1e-14, {1.0}));      // 3 settled, not found
    EXPECT_TRUE(nothing_else(1e-14, {1.0, 3.0}));
}

} // namespace

// The probe holds two vectors for each value found, plus two: a run short of
// many values on a large matrix must not take far more memory than its
// three vectors on it.  Past probe.max_vectors the run is not probed and
// goes on as a run that has not found all it wants (here to its step
// limit); with room, the same run ends exhausted.
TEST(FewDistinctValues, ProbeHoldsNoMoreVectorsThanAllowed)
{
    using Vector = ublas::vector<double>;
    using Space = varnel::vectorspace<Vector>;
    const repeated_case c = repeated_cases[2]; // 7 distinct values, 12 wanted
    const auto block = dense::random_symmetric(c.block, c.seed);
    const auto a = repeated_blocks(block, c.reps, c.scale);
    const std::size_t n = a.size1();
    const std::vector<double> values = block_values(block, c.scale);
    const double magnitude = std::max(std::fabs(values.front()), std::fabs(values.back()));
    for (const std::size_t allowed : {std::size_t(0), 2 * c.block + 1, 2 * c.block + 2,
                                      varnel::exhaustion_probe::default_max_vectors}) {
        SCOPED_TRACE(allowed);
        varnel::lanczos<decltype(a), Space, varnel::fast_tmatrix<Space>> engine(a, Space(n));
        varnel::fast_iteration_nlowest<double> control(static_cast<std::uint32_t>(2 * n),
                                                       c.wanted, 500 * 2.220446049250313e-16,
                                                       500 * 2.220446049250313e-16 * magnitude);
        control.probe.max_vectors = allowed;
        const boost::lagged_fibonacci607 uniform;
        engine.generate_tmatrix(control,
                                varnel::centred_generator<boost::lagged_fibonacci607>(uniform));
        const bool room = allowed >= 2 * c.block + 2;
        EXPECT_EQ(control.probe.probes > 0, room);
        EXPECT_EQ(control.failure_code, room ? 2 : 1) << control.failure_message;
    }
}
