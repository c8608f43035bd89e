// The analysis of the T-matrix: grouping into distinct eigenvalues with
// multiplicities, the spurious test against T-hat, the error bounds, the
// cached results and the behaviour of a failed solve.
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/lanczos.hpp>

#include "dense_reference.hpp"

namespace {

const double epsilon = std::numeric_limits<double>::epsilon();
const double error_tolerance = 3.666852862501036e-11; // epsilon^(2/3)

/// Opens the protected members of a T-matrix, or of an engine, to the tests.
template <class Base>
struct opened : Base {
    using Base::Base;
    using Base::accepted_eigenvalues;
    using Base::accepted_errors;
    using Base::accepted_multiplicities;
    using Base::alphas;
    using Base::append_step;
    using Base::betas;
    using Base::distinct_eigenvalues;
    using Base::distinct_errors;
    using Base::distinct_multiplicities;
    using Base::multiplicity_tolerance;
    using Base::results_valid;
    using Base::spurious_tolerance;
};

using Space = varnel::vectorspace<dense::real_vector>;
using probe = opened<varnel::Tmatrix<Space>>;

probe make_tmatrix(const std::vector<double>& alphas, const std::vector<double>& betas)
{
    probe t;
    for (std::size_t i = 0; i < alphas.size(); ++i)
        t.append_step(alphas[i], betas[i]);
    return t;
}

/// The tridiagonal matrix of alphas[first..] and betas[first..] as a dense matrix.
dense::real_matrix tridiagonal(const std::vector<double>& alphas, const std::vector<double>& betas,
                               std::size_t first)
{
    const std::size_t n = alphas.size() - first;
    dense::real_matrix a(n, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            a(i, j) = i == j ? alphas[first + i] : (i == j + 1 ? betas[first + j] : 0.0);
    return a;
}

/// Numbers of groups of an analysis that are spurious, and that hold more
/// than one eigenvalue.
struct group_counts {
    int spurious = 0;
    int multiple = 0;
};

/// Checks the invariants of an analysis on the members it wrote.
template <class T>
group_counts expect_consistent(const T& t)
{
    const std::size_t groups = t.distinct_eigenvalues.size();
    EXPECT_TRUE(t.results_valid);
    EXPECT_EQ(t.distinct_multiplicities.size(), groups);
    EXPECT_EQ(t.distinct_errors.size(), groups);
    EXPECT_EQ(t.accepted_multiplicities.size(), t.accepted_eigenvalues.size());
    EXPECT_EQ(t.accepted_errors.size(), t.accepted_eigenvalues.size());
    if (t.distinct_multiplicities.size() != groups || t.distinct_errors.size() != groups)
        return {};

    std::vector<double> kept_values;
    std::vector<double> kept_errors;
    std::vector<int> kept_multiplicities;
    int copies = 0;
    group_counts counts;
    for (std::size_t i = 0; i < groups; ++i) {
        const int m = t.distinct_multiplicities[i];
        EXPECT_GE(m, 0) << "group " << i;
        copies += m;
        // A spurious group has bound 0; copies have 0 once settled, else the
        // bound of their joint eigenspace.
        if (m == 0) {
            EXPECT_EQ(t.distinct_errors[i], 0.0) << "group " << i;
        }
        EXPECT_GE(t.distinct_errors[i], 0.0) << "group " << i;
        if (i > 0) {
            EXPECT_GT(t.distinct_eigenvalues[i], t.distinct_eigenvalues[i - 1]) << "group " << i;
        }
        if (m > 1)
            ++counts.multiple;
        if (m == 0) {
            ++counts.spurious;
            continue;
        }
        kept_values.push_back(t.distinct_eigenvalues[i]);
        kept_errors.push_back(t.distinct_errors[i]);
        kept_multiplicities.push_back(m);
    }
    // Copies that T-hat shares, in groups that have not settled, are not counted.
    EXPECT_LE(copies, static_cast<int>(t.alphas.size()) - counts.spurious);
    EXPECT_EQ(t.accepted_eigenvalues, kept_values);
    EXPECT_EQ(t.accepted_errors, kept_errors);
    EXPECT_EQ(t.accepted_multiplicities, kept_multiplicities);
    // The accessors hand out these very results.
    EXPECT_EQ(t.eigenvalues(), kept_values);
    EXPECT_EQ(t.error_bounds(), kept_errors);
    EXPECT_EQ(t.multiplicities(), kept_multiplicities);
    return counts;
}

// T-matrices small enough to analyse by hand.  The chain case has the
// eigenvalues 1, 1 + 0.6 tau, 1 + 1.2 tau and 4 on the diagonal, with
// tau = error_tolerance * 4: the largest eigenvalue fixes the multiplicity
// tolerance in advance, and 1 + 1.2 tau stands first so that T-hat does not
// hold it (4 is therefore spurious).  Its residual is 0, so every member is
// exact: 1 and 1 + 0.6 tau, within the grouping width of each other, are
// two eigenvalues 0.6 tau apart (copies_of_one), each spurious alone, and
// no group is measured past them.
const double tau = error_tolerance * 4;

struct hand_case {
    const char* name;
    std::vector<double> alphas;
    std::vector<double> betas;
    std::vector<double> distinct_values;
    std::vector<int> distinct_multiplicities;
    std::vector<double> distinct_errors;
    double spurious_tolerance;
    double multiplicity_tolerance;
};

/// The spurious tolerance of a T-matrix of size k and norm r.
double spurious_for(double r, double k) { return 2 * epsilon * r * (32 + std::sqrt(k)); }

const hand_case hand_cases[] = {
    {"one step", {3}, {0.25}, {3}, {1}, {0.25}, spurious_for(3, 1), error_tolerance * 3},
    {"merged copies", {1, 1}, {0, 0.5}, {1}, {2}, {0}, spurious_for(1, 2), error_tolerance},
    {"spurious copy", {1, 2}, {0, 0.5}, {1, 2}, {1, 0}, {0, 0}, spurious_for(2, 2),
     error_tolerance * 2},
    // The tolerances come from the magnitude of the spectrum, not its sign.
    {"negative largest eigenvalue", {-2, -1}, {0, 0.5}, {-2, -1}, {1, 0}, {0, 0},
     spurious_for(2, 2), error_tolerance * 2},
    {"exact members in the grouping width are eigenvalues of their own",
     {1 + 1.2 * tau, 1, 1 + 0.6 * tau, 4}, {0, 0, 0, 0}, {1, 1 + 0.6 * tau, 1 + 1.2 * tau, 4},
     {0, 0, 1, 0}, {0, 0, 0, 0}, spurious_for(4, 4), tau},
    // The members 0 and tau are exact (residual 0) and apart: two
    // eigenvalues, of which T-hat holds 0; tau is the one the start vector
    // sees.
    {"exact members apart report the one T-hat does not hold", {tau, 0, 4}, {0, 0, 0},
     {0, tau, 4}, {0, 1, 0}, {0, 0, 0}, spurious_for(4, 3), tau},
};

TEST(TmatrixAnalysis, HandBuiltMatrices)
{
    for (const auto& c : hand_cases) {
        SCOPED_TRACE(c.name);
        const probe t = make_tmatrix(c.alphas, c.betas);
        t.compute();
        EXPECT_EQ(t.spurious_tolerance, c.spurious_tolerance);
        EXPECT_EQ(t.multiplicity_tolerance, c.multiplicity_tolerance);
        EXPECT_EQ(t.distinct_eigenvalues, c.distinct_values);
        EXPECT_EQ(t.distinct_multiplicities, c.distinct_multiplicities);
        EXPECT_EQ(t.distinct_errors, c.distinct_errors);
        expect_consistent(t);
    }
}

// Random tridiagonal matrices against dsyev of the same matrix: every
// eigenvalue is simple, the error bound of an accepted one is |beta_n| times
// the last component of its dense eigenvector, and an eigenvalue is spurious
// exactly when the dense T-hat has one within spurious_tolerance.
TEST(TmatrixAnalysis, RandomTridiagonalAgainstDenseSolve)
{
    struct random_case {
        std::size_t n;
        unsigned seed;
    };
    const random_case cases[] = {{2, 1}, {15, 2}, {60, 3}, {120, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "n = " << c.n << ", seed " << c.seed);
        std::mt19937 engine(c.seed);
        std::uniform_real_distribution<double> diagonal(-1.0, 1.0);
        std::uniform_real_distribution<double> offdiagonal(0.2, 1.0);
        std::vector<double> alphas(c.n);
        std::vector<double> betas(c.n);
        for (std::size_t i = 0; i < c.n; ++i) {
            alphas[i] = diagonal(engine);
            betas[i] = offdiagonal(engine);
        }
        const probe t = make_tmatrix(alphas, betas);
        t.compute();
        expect_consistent(t);

        const auto reference = dense::solve(tridiagonal(alphas, betas, 0));
        const auto hat = dense::solve(tridiagonal(alphas, betas, 1));
        ASSERT_EQ(t.distinct_eigenvalues.size(), c.n);
        for (std::size_t k = 0; k < c.n; ++k) {
            SCOPED_TRACE(testing::Message() << "eigenvalue " << k);
            EXPECT_NEAR(t.distinct_eigenvalues[k], reference.values[k], 1e-13);
            bool in_hat = false;
            for (double h : hat.values)
                in_hat = in_hat || std::fabs(h - reference.values[k]) < t.spurious_tolerance;
            EXPECT_EQ(t.distinct_multiplicities[k], in_hat ? 0 : 1);
            if (!in_hat) {
                EXPECT_NEAR(t.distinct_errors[k],
                            std::fabs(betas[c.n - 1] * reference.vector_element(c.n - 1, k)),
                            1e-12);
            }
        }
    }
}

// T-matrices of real runs, with copies and spurious values, keep the invariants.
template <class Matrix>
group_counts expect_consistent_run(const Matrix& a, unsigned steps)
{
    using Vector = boost::numeric::ublas::vector<typename Matrix::value_type>;
    using Vspace = varnel::vectorspace<Vector>;
    opened<varnel::lanczos<Matrix, Vspace>> engine(a, Vspace(a.size1()));
    varnel::fixed_lanczos_iteration<double> control(steps);
    engine.generate_tmatrix(control, boost::lagged_fibonacci607());
    EXPECT_EQ(engine.alphas.size(), steps);
    engine.eigenvalues();
    return expect_consistent(engine);
}

TEST(TmatrixAnalysis, RunsKeepTheInvariants)
{
    group_counts total;
    auto add = [&total](group_counts counts) {
        total.spurious += counts.spurious;
        total.multiple += counts.multiple;
    };
    for (unsigned steps : {2u, 20u, 40u}) {
        SCOPED_TRACE(testing::Message() << "demo matrix, " << steps << " steps");
        add(expect_consistent_run(dense::demo_matrix(), steps));
    }
    {
        SCOPED_TRACE("real symmetric 120, 200 steps");
        add(expect_consistent_run(dense::random_symmetric(120, 5), 200));
    }
    {
        SCOPED_TRACE("complex Hermitian 80, 150 steps");
        add(expect_consistent_run(dense::random_hermitian(80, 6), 150));
    }
    EXPECT_GT(total.spurious, 0) << "the runs should exercise the spurious test";
    EXPECT_GT(total.multiple, 0) << "the runs should exercise the grouping";
}

// The three accessors share one analysis, whichever is called first, until a
// step is appended.  Results planted after the analysis show whether an
// accessor analysed again.
TEST(TmatrixCache, OneAnalysisPerChange)
{
    const std::vector<double> alphas = {1, 2, 3, 4};
    const std::vector<double> betas = {0.5, 0.5, 0.25, 0.125};
    const probe longer = [&] {
        probe t = make_tmatrix(alphas, betas);
        t.append_step(5, 0.0625);
        return t;
    }();
    for (int first = 0; first < 3; ++first) {
        SCOPED_TRACE(testing::Message() << "accessor " << first << " called first");
        probe t = make_tmatrix(alphas, betas);
        auto read = [&t](int which) {
            if (which == 0)
                t.eigenvalues();
            else if (which == 1)
                t.error_bounds();
            else
                t.multiplicities();
        };
        read(first);
        ASSERT_TRUE(t.results_valid);
        ASSERT_FALSE(t.accepted_eigenvalues.empty());
        t.accepted_eigenvalues.push_back(-99);
        t.accepted_errors.push_back(-99);
        t.accepted_multiplicities.push_back(-99);
        EXPECT_EQ(t.eigenvalues().back(), -99);
        EXPECT_EQ(t.error_bounds().back(), -99);
        EXPECT_EQ(t.multiplicities().back(), -99);

        t.append_step(5, 0.0625);
        EXPECT_FALSE(t.results_valid);
        read(first);
        EXPECT_EQ(t.eigenvalues(), longer.eigenvalues());
        EXPECT_EQ(t.error_bounds(), longer.error_bounds());
        EXPECT_EQ(t.multiplicities(), longer.multiplicities());
    }
}

// dstev refuses a NaN on the diagonal.  The analysis marks its results valid
// before solving, so the failed analysis is not retried until T changes.
TEST(TmatrixFailure, FailedSolveLeavesValidEmptyResults)
{
    probe t = make_tmatrix({1, std::numeric_limits<double>::quiet_NaN(), 3}, {0.5, 0.5, 0.25});
    try {
        t.eigenvalues();
        ADD_FAILURE() << "no exception from a NaN on the diagonal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error return from dstev");
    }
    EXPECT_TRUE(t.results_valid);
    EXPECT_NO_THROW({
        EXPECT_TRUE(t.eigenvalues().empty());
        EXPECT_TRUE(t.error_bounds().empty());
        EXPECT_TRUE(t.multiplicities().empty());
    });
    EXPECT_TRUE(t.distinct_eigenvalues.empty());
    EXPECT_TRUE(t.distinct_errors.empty());
    EXPECT_TRUE(t.distinct_multiplicities.empty());

    t.append_step(4, 0.125);
    EXPECT_THROW(t.multiplicities(), std::runtime_error);
}

TEST(TmatrixAnalysis, EmptyTmatrixHasEmptyResults)
{
    const probe t;
    t.compute();
    EXPECT_TRUE(t.distinct_eigenvalues.empty());
    EXPECT_TRUE(t.distinct_errors.empty());
    EXPECT_TRUE(t.distinct_multiplicities.empty());
    EXPECT_TRUE(t.accepted_eigenvalues.empty());
    EXPECT_TRUE(t.accepted_errors.empty());
    EXPECT_TRUE(t.accepted_multiplicities.empty());
}

} // namespace
