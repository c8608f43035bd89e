// Krylov spaces that are invariant to rounding: a residual at rounding level
// ends the run as an exact zero does, and a small but genuine one does not.
#include <cmath>
#include <cstddef>
#include <iterator>
#include <vector>

#include <boost/numeric/ublas/vector.hpp>
#include <boost/random/lagged_fibonacci.hpp>

#include <gtest/gtest.h>

#include <varnel/lanczos.hpp>

namespace {

using Vector = boost::numeric::ublas::vector<double>;
using Space = varnel::vectorspace<Vector>;

/// Draws 1 and then zeros: the start vector e1.
struct first_unit_vector {
    using result_type = double;
    double operator()() { return drawn++ == 0 ? 1.0 : 0.0; }
    int drawn = 0;
};

/// y := T x for the tridiagonal T with diagonal 2 and off-diagonal 1, but
/// coupling between rows split and split + 1.
struct split_tridiagonal {
    std::size_t split;
    double coupling;
    void operator()(const Vector& x, Vector& y) const
    {
        const std::size_t n = x.size();
        for (std::size_t i = 0; i < n; ++i) {
            y[i] = 2 * x[i];
            if (i > 0)
                y[i] += (i == split ? coupling : 1.0) * x[i - 1];
            if (i + 1 < n)
                y[i] += (i + 1 == split ? coupling : 1.0) * x[i + 1];
        }
    }
};

// From e1 the recurrence on a tridiagonal matrix reproduces it exactly, so
// the beta after step split is the coupling itself.  Couplings of 1e-10 and
// 1e-12 (1500 and 15 times the rounding level n epsilon ||T|| of this
// 100 x 100 matrix) go on to the step limit (80); one of 1e-20 ends the run
// at step split, exhausted, as an exact zero does.
TEST(InvariantKrylov, RoundingLevelResidualEndsTheRunAGenuineOneDoesNot)
{
    const std::size_t n = 100;
    const std::size_t split = 50;
    const std::size_t limit = 80;
    const struct {
        double coupling;
        std::size_t steps;
        bool exhausted;
    } cases[] = {{1e-10, limit, false}, {1e-12, limit, false}, {1e-20, split, true}, {0.0, split, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coupling);
        const varnel::callable_matrix a(n, split_tridiagonal{split, c.coupling});
        varnel::lanczos<decltype(a), Space> engine(a, Space(n));
        varnel::fixed_lanczos_iteration<double> control(static_cast<std::uint32_t>(limit));
        engine.generate_tmatrix(control, first_unit_vector());
        EXPECT_EQ(engine.tmatrix_size(), c.steps);
        EXPECT_EQ(engine.krylov_exhausted(), c.exhausted);
        EXPECT_EQ(control.failure_code, c.exhausted ? 2 : 1);
    }
}

// The identity: the first residual is rounding noise of the inner product,
// so the run ends after one step with the eigenvalue 1 and its vector,
// instead of running to the step limit.
TEST(InvariantKrylov, IdentityEndsAfterOneStep)
{
    for (const std::size_t n : {1000u, 50000u}) {
        SCOPED_TRACE(n);
        const varnel::callable_matrix a(n, [](const Vector& x, Vector& y) { y = x; });
        varnel::lanczos<decltype(a), Space> engine(a, Space(n));
        varnel::lanczos_iteration_nlowest<double> control(300, 3, 1.1102230246251565e-13,
                                                          3.666852862501036e-11);
        const varnel::centred_generator<boost::lagged_fibonacci607> gen;
        engine.generate_tmatrix(control, gen);
        EXPECT_EQ(engine.tmatrix_size(), 1u);
        EXPECT_EQ(control.failure_code, 2);
        ASSERT_EQ(engine.eigenvalues().size(), 1u);
        EXPECT_NEAR(engine.eigenvalues()[0], 1.0, 1e-14);
        std::vector<Vector> vectors;
        varnel::Info<double> info;
        engine.eigenvectors(engine.eigenvalues().begin(), engine.eigenvalues().end(),
                            std::back_inserter(vectors), info, gen);
        ASSERT_EQ(vectors.size(), 1u);
        EXPECT_EQ(info.error_info(0), varnel::Info<double>::ok);
        EXPECT_NEAR(varnel::vector_norm(vectors[0]), 1.0, 1e-12);
    }
}

// The projector onto e1 in a million dimensions: from a start vector almost
// orthogonal to e1 the space is invariant after two steps, but the second
// residual holds the rounding of sums of a million terms, far above
// sqrt(n) epsilon.  The run ends there with the eigenvalues 0 and 1, rather
// than going on into rounding noise that brings copies of them.
TEST(InvariantKrylov, SkewedStartEndsAfterTwoSteps)
{
    const std::size_t n = 1000000;
    const varnel::callable_matrix a(n, [](const Vector& x, Vector& y) {
        y *= 0.0;
        y[0] = x[0];
    });
    varnel::lanczos<decltype(a), Space> engine(a, Space(n));
    varnel::lanczos_iteration_nlowest<double> control(300, 3, 1.1102230246251565e-13,
                                                      3.666852862501036e-11);
    engine.generate_tmatrix(control, varnel::centred_generator<boost::lagged_fibonacci607>());
    EXPECT_EQ(engine.tmatrix_size(), 2u);
    EXPECT_EQ(control.failure_code, 2);
    ASSERT_EQ(engine.eigenvalues().size(), 2u);
    EXPECT_NEAR(engine.eigenvalues()[0], 0.0, 1e-12);
    EXPECT_NEAR(engine.eigenvalues()[1], 1.0, 1e-12);
}

} // namespace
