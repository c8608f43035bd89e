// Sturm bisection and the twisted-factorisation eigenvector component,
// checked against dense solves (dsyev), closed forms and LAPACK's inverse
// iteration (dstein) where the components are far below what a dense
// solve resolves.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <varnel/lapack.hpp>
#include <varnel/sturm.hpp>

#include "dense_reference.hpp"
#include "tmatrix_fixture.hpp"

namespace {

using varnel::sturm::tridiagonal;

struct tridiagonal_case {
    std::string name;
    std::vector<double> alpha;
    std::vector<double> beta; // beta[i] couples rows i, i + 1; one entry more, unused
};

tridiagonal view(const tridiagonal_case& c) { return {c.alpha.data(), c.beta.data(), c.alpha.size()}; }

dense::eigensystem<double> dense_solve(const tridiagonal_case& c)
{
    const std::size_t n = c.alpha.size();
    dense::real_matrix a(n, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            a(i, j) = i == j ? c.alpha[i] : i == j + 1 ? c.beta[j] : 0.0;
    return dense::solve(a);
}

/// A case with what the checks read of it: its view, the dense solve, the
/// pivot floor, the Gershgorin bounds and the largest eigenvalue magnitude.
struct solved_case {
    explicit solved_case(const tridiagonal_case& c)
        : t(view(c)), reference(dense_solve(c)), floor(varnel::sturm::pivot_floor(t)),
          bounds(varnel::sturm::spectrum_bounds(t)),
          norm(std::max(std::fabs(reference.values.front()), std::fabs(reference.values.back())))
    {
    }
    tridiagonal t;
    dense::eigensystem<double> reference;
    double floor;
    std::pair<double, double> bounds;
    double norm;
};

/// Random entries, a graded diagonal whose low eigenvectors decay towards
/// the end, and the 1-D Laplacian.
std::vector<tridiagonal_case> cases()
{
    std::vector<tridiagonal_case> out;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    tridiagonal_case r{"random", {}, {}};
    for (int i = 0; i < 120; ++i) {
        r.alpha.push_back(u(random));
        r.beta.push_back(u(random));
    }
    out.push_back(r);
    tridiagonal_case g{"graded", {}, {}};
    for (int i = 0; i < 80; ++i) {
        g.alpha.push_back(i);
        g.beta.push_back(0.5);
    }
    out.push_back(g);
    tridiagonal_case l{"laplacian", std::vector<double>(60, 2.0), std::vector<double>(60, -1.0)};
    out.push_back(l);
    out.push_back({"two", {1.0, 3.0}, {2.0, 0.0}});
    return out;
}

/// Every eigenvalue by bisection over the whole spectrum, with and without
/// Newton steps, to full precision and stopped at an absolute width: within
/// a few rounding errors of the dense solve, and within width of it.
TEST(Sturm, BisectionMatchesDenseSolveAtEveryWidth)
{
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const solved_case solved(c);
        const tridiagonal& t = solved.t;
        const auto& reference = solved.reference;
        const double floor = solved.floor;
        const auto bounds = solved.bounds;
        const double norm = solved.norm;
        const double epsilon = std::numeric_limits<double>::epsilon();
        for (const bool newton : {false, true})
            for (const double width : {0.0, 2 * epsilon * norm, 1e-9 * norm})
                for (std::size_t k = 0; k < t.n; ++k) {
                    const double value
                        = newton ? varnel::sturm::eigenvalue_by_newton(t, k + 1, bounds.first,
                                                                       bounds.second, floor, width)
                                 : varnel::sturm::eigenvalue(t, k + 1, bounds.first,
                                                             bounds.second, floor, width);
                    EXPECT_NEAR(value, reference.values[k], width + 64 * epsilon * norm)
                        << "eigenvalue " << k + 1 << ", width " << width << ", Newton " << newton;
                }
    }
}

/// Counts and bisections made in batches (many shifts per pass over T)
/// give what one count or one bisection at a time gives, to the bit, and
/// every eigenvalue lies where the dense solve puts it: brackets wide and
/// tight, of every eigenvalue, more of them than one batch holds, and a
/// short last batch.
TEST(Sturm, BatchedCountsAndBisectionsMatchOneAtATime)
{
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const solved_case solved(c);
        const tridiagonal& t = solved.t;
        const double floor = solved.floor;
        const double epsilon = std::numeric_limits<double>::epsilon();
        std::vector<double> shifts;
        for (const double value : solved.reference.values)
            for (const double off : {-1e-9, 0.0, 3e-15})
                shifts.push_back(value + off * solved.norm);
        shifts.push_back(solved.bounds.first);
        std::vector<std::size_t> counts(shifts.size());
        varnel::sturm::count_below_many(t, shifts.data(), shifts.size(), floor, counts.data());
        for (std::size_t i = 0; i < shifts.size(); ++i)
            EXPECT_EQ(counts[i], varnel::sturm::count_below(t, shifts[i], floor)) << shifts[i];

        for (const double width : {0.0, epsilon * solved.norm / 16}) {
            std::vector<varnel::sturm::bracket> brackets;
            for (std::size_t k = 0; k < t.n; ++k) {
                const double value = solved.reference.values[k];
                const double reach = (k % 2 == 0 ? 1e-13 : 0.6) * solved.norm;
                brackets.push_back({k + 1, std::max(solved.bounds.first, value - reach),
                                    std::min(solved.bounds.second, value + reach)});
            }
            brackets.push_back({1, solved.bounds.first, solved.bounds.second});
            const std::vector<double> values
                = varnel::sturm::eigenvalues_in_brackets(t, brackets, floor, width);
            ASSERT_EQ(values.size(), brackets.size());
            for (std::size_t i = 0; i < brackets.size(); ++i) {
                const auto& b = brackets[i];
                EXPECT_EQ(values[i], varnel::sturm::eigenvalue(t, b.index, b.low, b.high, floor,
                                                               width))
                    << "eigenvalue " << b.index << ", width " << width;
                EXPECT_NEAR(values[i], solved.reference.values[b.index - 1],
                            width + 64 * epsilon * solved.norm);
            }
        }
    }
}

/// Newton steps made in batches give newton_at's counts and corrections to
/// the bit, and the Newton searches made together give
/// eigenvalue_by_newton's values to the bit, each where the dense solve
/// puts it: brackets over the whole spectrum (several eigenvalues, so
/// quadrisection passes first), from the gap below an eigenvalue to far
/// beyond it, tight ones (no Newton step), more than one batch of them
/// and a short last batch.
TEST(Sturm, BatchedNewtonSearchesMatchOneAtATime)
{
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const solved_case solved(c);
        const tridiagonal& t = solved.t;
        const double floor = solved.floor;
        const auto& reference = solved.reference.values;
        const double epsilon = std::numeric_limits<double>::epsilon();
        std::vector<double> shifts;
        for (const double value : reference)
            for (const double off : {-1e-9, 0.0, 3e-15, 0.01})
                shifts.push_back(value + off * solved.norm);
        std::vector<varnel::sturm::newton_point> points(shifts.size());
        varnel::sturm::newton_many(t, shifts.data(), shifts.size(), floor, points.data());
        for (std::size_t i = 0; i < shifts.size(); ++i) {
            const varnel::sturm::newton_point one = varnel::sturm::newton_at(t, shifts[i], floor);
            EXPECT_EQ(points[i].below, one.below) << shifts[i];
            if (!(std::isnan(points[i].correction) && std::isnan(one.correction))) {
                EXPECT_EQ(points[i].correction, one.correction) << shifts[i];
            }
        }

        for (const double width : {0.0, epsilon * solved.norm / 16, 1e-9 * solved.norm}) {
            std::vector<varnel::sturm::bracket> brackets;
            for (std::size_t k = 0; k < t.n; ++k) {
                const double value = reference[k];
                const double gap_below = k == 0 ? solved.bounds.first
                                                : reference[k - 1] + (value - reference[k - 1]) / 2;
                switch (k % 3) {
                case 0: brackets.push_back({k + 1, solved.bounds.first, solved.bounds.second}); break;
                case 1: brackets.push_back({k + 1, gap_below, solved.bounds.second}); break;
                default:
                    brackets.push_back({k + 1, std::max(gap_below, value - 1e-13 * solved.norm),
                                        std::min(solved.bounds.second, value + 1e-13 * solved.norm)});
                }
            }
            const std::vector<double> values
                = varnel::sturm::eigenvalues_by_newton(t, brackets, floor, width);
            ASSERT_EQ(values.size(), brackets.size());
            for (std::size_t i = 0; i < brackets.size(); ++i) {
                const auto& b = brackets[i];
                EXPECT_EQ(values[i], varnel::sturm::eigenvalue_by_newton(t, b.index, b.low, b.high,
                                                                         floor, width))
                    << "eigenvalue " << b.index << ", width " << width;
                EXPECT_NEAR(values[i], reference[b.index - 1], width + 64 * epsilon * solved.norm);
            }
        }
    }
}

/// The eigenvalues next to one end of a bracket, found together without
/// guesses, lie where the dense solve puts them, as eigenvalue() finds them
/// one at a time: from a point between two eigenvalues to either end of the
/// spectrum, one of them and more than a pass holds three counts of.
TEST(Sturm, EigenvaluesNextToAnEndMatchOneAtATime)
{
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const solved_case solved(c);
        const tridiagonal& t = solved.t;
        const auto& reference = solved.reference.values;
        const double epsilon = std::numeric_limits<double>::epsilon();
        const double width = epsilon * solved.norm / 16;
        const double near = width + 64 * epsilon * solved.norm;
        for (std::size_t k = 1; k <= t.n; k += 5) {
            // Fewer than k eigenvalues below the point, k - 1 of them at or above it.
            const double between = k == 1 ? solved.bounds.first
                                          : reference[k - 2] + (reference[k - 1] - reference[k - 2]) / 2;
            const double above = k == t.n ? solved.bounds.second
                                          : reference[k - 1] + (reference[k] - reference[k - 1]) / 2;
            for (const std::size_t m : {std::size_t(1), std::size_t(3), std::size_t(7)}) {
                SCOPED_TRACE(m);
                const std::size_t up = std::min(m, t.n - k + 1);
                const std::vector<double> upwards = varnel::sturm::eigenvalues_near_end(
                    t, k, up, between, solved.bounds.second, solved.floor, width, true);
                ASSERT_EQ(upwards.size(), up);
                for (std::size_t j = 0; j < up; ++j) {
                    EXPECT_NEAR(upwards[j], reference[k - 1 + j], near) << "eigenvalue " << k + j;
                    EXPECT_NEAR(upwards[j],
                                varnel::sturm::eigenvalue(t, k + j, between, solved.bounds.second,
                                                          solved.floor, width),
                                2 * width + 4 * epsilon * solved.norm);
                }
                const std::size_t down = std::min(m, k);
                const std::vector<double> downwards = varnel::sturm::eigenvalues_near_end(
                    t, k - down + 1, down, solved.bounds.first, above, solved.floor, width, false);
                ASSERT_EQ(downwards.size(), down);
                for (std::size_t j = 0; j < down; ++j) {
                    const std::size_t index = k - down + 1 + j;
                    EXPECT_NEAR(downwards[j], reference[index - 1], near) << "eigenvalue " << index;
                    EXPECT_NEAR(downwards[j],
                                varnel::sturm::eigenvalue(t, index, solved.bounds.first, above,
                                                          solved.floor, width),
                                2 * width + 4 * epsilon * solved.norm);
                }
            }
        }
    }
}

/// On a long run's T-matrix, whose converged eigenvalues have copies that
/// agree to rounding: the count at consecutive doubles about such a value
/// never falls (the batched bisection leaves out the points this makes
/// redundant), with one shift at a time and in batches; and the batched
/// bisection in tight brackets about the copies, as the fast analysis
/// searches them, gives eigenvalue()'s value to the bit for every number
/// of brackets searched together: a pass with room for three counts of
/// each, batches that fill but for a few, and many batches.
TEST(Sturm, BatchedBisectionOfCopiesMatchesOneAtATime)
{
    constexpr std::size_t used = 6000;
    std::vector<double> alpha, beta;
    ASSERT_TRUE(read_tmatrix("aniso300-tmatrix-12926.bin", 12926, alpha, beta));
    const tridiagonal t{alpha.data(), beta.data(), used};
    const double floor = varnel::sturm::pivot_floor(t);
    const auto bounds = varnel::sturm::spectrum_bounds(t);
    const double norm = std::max(std::fabs(bounds.first), std::fabs(bounds.second));
    const double epsilon = std::numeric_limits<double>::epsilon();
    const double width = epsilon * norm / 16;
    std::vector<double> values;
    for (std::size_t k = 1; k <= 120; ++k)
        values.push_back(varnel::sturm::eigenvalue(t, k, bounds.first, bounds.second, floor, width));
    std::size_t copies = 0; // within rounding of the one before
    for (std::size_t k = 1; k < values.size(); ++k)
        copies += values[k] - values[k - 1] < 64 * epsilon * norm ? 1 : 0;
    ASSERT_GT(copies, 20u);

    constexpr int steps_each_side = 150;
    for (std::size_t k = 0; k < values.size(); k += 17) {
        std::vector<double> shifts;
        double x = values[k];
        for (int j = 0; j < steps_each_side; ++j)
            x = std::nextafter(x, -HUGE_VAL);
        for (int j = 0; j < 2 * steps_each_side; ++j) {
            shifts.push_back(x);
            x = std::nextafter(x, HUGE_VAL);
        }
        std::vector<std::size_t> counts(shifts.size());
        varnel::sturm::count_below_many(t, shifts.data(), shifts.size(), floor, counts.data());
        for (std::size_t j = 0; j < shifts.size(); ++j) {
            ASSERT_EQ(counts[j], varnel::sturm::count_below(t, shifts[j], floor)) << shifts[j];
            if (j > 0) {
                ASSERT_LE(counts[j - 1], counts[j]) << "eigenvalue " << k + 1 << ", " << shifts[j];
            }
        }
    }

    const double reach = 1e-15 * norm;
    for (const std::size_t size : {1, 3, 4, 5, 11, 13, 23, 120}) {
        std::vector<varnel::sturm::bracket> brackets;
        for (std::size_t j = 0; j < size; ++j) {
            // Guesses off by a fraction of the reach, as between two walks.
            const std::size_t k = (j * 37) % values.size();
            const double guess = values[k] + reach * (static_cast<double>(j % 5) - 2) / 5;
            const double low = guess - reach;
            const double high = guess + reach;
            const std::size_t below_high = varnel::sturm::count_below(t, high, floor);
            if (below_high > varnel::sturm::count_below(t, low, floor))
                brackets.push_back({below_high, low, high});
            else
                brackets.push_back({k + 1, bounds.first, bounds.second});
        }
        for (const double w : {0.0, width}) {
            const std::vector<double> batched
                = varnel::sturm::eigenvalues_in_brackets(t, brackets, floor, w);
            for (std::size_t j = 0; j < size; ++j) {
                const auto& b = brackets[j];
                EXPECT_EQ(batched[j],
                          varnel::sturm::eigenvalue(t, b.index, b.low, b.high, floor, w))
                    << size << " brackets, eigenvalue " << b.index << ", width " << w;
            }
        }
    }
}

/// Each of the kernels a batch of counts may run on (four shifts to an AVX
/// vector where the processor has AVX, two to an SSE2 vector, one at a
/// time) gives count_below's counts, at shifts far from and within
/// rounding of the eigenvalues of a long run's T-matrix; and so does
/// count_below_many for any number of shifts (its passes of one to six
/// AVX vectors).
TEST(Sturm, EveryBatchKernelCountsAsOneShiftAtATime)
{
    constexpr std::size_t used = 3000;
    constexpr std::size_t batch = varnel::sturm::count_batch;
    std::vector<double> alpha, beta;
    ASSERT_TRUE(read_tmatrix("aniso300-tmatrix-12926.bin", 12926, alpha, beta));
    const tridiagonal t{alpha.data(), beta.data(), used};
    const double floor = varnel::sturm::pivot_floor(t);
    const auto bounds = varnel::sturm::spectrum_bounds(t);
    std::vector<double> shifts;
    for (std::size_t k = 1; k <= 24; ++k) {
        double x = varnel::sturm::eigenvalue(t, k, bounds.first, bounds.second, floor);
        for (int j = 0; j < 4; ++j)
            shifts.push_back(x = std::nextafter(x, HUGE_VAL));
        shifts.push_back(x + 1e-3);
        shifts.push_back(bounds.first + 0.37 * static_cast<double>(k));
    }
    ASSERT_EQ(shifts.size() % batch, 0u);
    for (std::size_t first = 0; first < shifts.size(); first += batch) {
        double sigma[batch];
        std::copy(shifts.begin() + static_cast<std::ptrdiff_t>(first),
                  shifts.begin() + static_cast<std::ptrdiff_t>(first + batch), sigma);
        std::size_t expected[batch];
        for (std::size_t j = 0; j < batch; ++j)
            expected[j] = varnel::sturm::count_below(t, sigma[j], floor);
        std::size_t each[batch];
        varnel::sturm::count_below_each(t, sigma, floor, each);
        EXPECT_TRUE(std::equal(each, each + batch, expected)) << "one at a time, " << first;
#if defined(__GNUC__)
        std::size_t pairs[batch];
        varnel::sturm::detail::count_below_pairs<batch / 2>(t, sigma, floor, pairs);
        EXPECT_TRUE(std::equal(pairs, pairs + batch, expected)) << "two to a vector, " << first;
#endif
#if defined(VARNEL_STURM_HAS_AVX)
        if (varnel::sturm::detail::avx_available()) {
            std::size_t quads[batch];
            varnel::sturm::detail::count_below_quads<batch / 4>(t, sigma, floor, quads);
            EXPECT_TRUE(std::equal(quads, quads + batch, expected))
                << "four to a vector, " << first;
        }
#endif
    }
    // count_below_many for every length of its last pass, one pass and
    // several: up to wide_batch shifts a pass, as few vectors as they need.
    std::vector<std::size_t> expected(shifts.size());
    for (std::size_t j = 0; j < shifts.size(); ++j)
        expected[j] = varnel::sturm::count_below(t, shifts[j], floor);
    for (std::size_t m = 1; m <= shifts.size(); m += m < 2 * varnel::sturm::wide_batch ? 1 : 7) {
        std::vector<std::size_t> counts(m);
        varnel::sturm::count_below_many(t, shifts.data(), m, floor, counts.data());
        EXPECT_TRUE(std::equal(counts.begin(), counts.end(), expected.begin()))
            << m << " shifts";
    }
}

/// Counts carried through a count_memo from a T-matrix to longer ones that
/// begin with it equal counts made afresh, to the bit, for shifts counted
/// before and new ones in one call; a T-matrix that no longer begins with
/// the one before (an entry changed, or shorter) gets no stale state.
TEST(Sturm, CountsCarriedToALongerTmatrixMatchFreshOnes)
{
    std::vector<double> alpha, beta;
    ASSERT_TRUE(read_tmatrix("aniso300-tmatrix-12926.bin", 12926, alpha, beta));
    const auto fresh_counts = [](const tridiagonal& t, const std::vector<double>& shifts,
                                 double floor) {
        std::vector<std::size_t> counts;
        for (const double x : shifts)
            counts.push_back(varnel::sturm::count_below(t, x, floor));
        return counts;
    };
    const tridiagonal first{alpha.data(), beta.data(), 2000};
    const double floor = varnel::sturm::pivot_floor(first);
    const auto bounds = varnel::sturm::spectrum_bounds(first);
    std::vector<double> shifts; // 61: two passes and a short one
    for (int j = 0; j < 61; ++j)
        shifts.push_back(bounds.first + (bounds.second - bounds.first) * j / 60.0);
    varnel::sturm::count_memo memo;
    // Sizes growing, the same size again, then a changed entry and a shorter T.
    std::vector<double> changed = alpha;
    changed[10] += 3.0; // moves eigenvalues across the shifts
    const struct {
        const double* alpha;
        std::size_t n;
        const char* what;
    } steps[] = {{alpha.data(), 2000, "first"},       {alpha.data(), 2600, "longer"},
                 {alpha.data(), 2600, "the same"},    {alpha.data(), 3500, "longer again"},
                 {changed.data(), 4000, "an entry changed"},
                 {changed.data(), 3000, "shorter"}, {changed.data(), 4100, "longer"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        tridiagonal t{step.alpha, beta.data(), step.n};
        memo.begin(t, floor);
        t.memo = &memo;
        std::vector<double> these = shifts;
        // Half of the shifts new at each size.
        for (std::size_t j = 0; j < these.size(); j += 2)
            these[j] = std::nextafter(these[j], HUGE_VAL) + 1e-7 * static_cast<double>(step.n);
        // A new shift and an old one given twice in the same call.
        these.push_back(these[0]);
        these.push_back(these[1]);
        std::vector<std::size_t> counts(these.size());
        varnel::sturm::count_below_many(t, these.data(), these.size(), floor, counts.data());
        const tridiagonal plain{step.alpha, beta.data(), step.n};
        EXPECT_EQ(counts, fresh_counts(plain, these, floor));
        shifts.assign(these.begin(), these.end() - 2);
    }
}

/// Guesses off by little or by much (as when a copy forms beside a
/// converged eigenvalue, or a value still moves) still give the eigenvalue.
TEST(Sturm, GuessesNearOrFarGiveTheEigenvalue)
{
    const auto all = cases();
    const tridiagonal_case& c = all[2]; // the Laplacian: closed form
    const tridiagonal t = view(c);
    const std::size_t n = t.n;
    const double floor = varnel::sturm::pivot_floor(t);
    const auto bounds = varnel::sturm::spectrum_bounds(t);
    const double pi = std::acos(-1.0);
    for (std::size_t k = 1; k <= n; k += 7) {
        const double exact = 2 - 2 * std::cos(static_cast<double>(k) * pi / static_cast<double>(n + 1));
        for (const double offset : {0.0, 1e-15, -3e-13, 1e-10, -2e-8, 5e-6, -1e-3, 0.5})
            EXPECT_NEAR(varnel::sturm::eigenvalue_near(t, k, bounds.first, bounds.second, floor,
                                                       exact + offset),
                        exact, 1e-14)
                << "eigenvalue " << k << ", guess off by " << offset;
    }
}

/// The last component of an isolated eigenvalue's unit eigenvector, up to
/// sign, as the dense solve gives it; and last_components_many gives
/// last_component's values to the bit for any number of eigenvalues (four
/// to a vector where the processor has AVX, a short last vector).
TEST(Sturm, LastComponentMatchesDenseEigenvectors)
{
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const tridiagonal t = view(c);
        const auto reference = dense_solve(c);
        const double floor = varnel::sturm::pivot_floor(t);
        std::vector<double> work;
        std::vector<double> one_at_a_time;
        for (std::size_t k = 0; k < t.n; ++k) {
            const double component
                = varnel::sturm::last_component(t, reference.values[k], floor, work);
            one_at_a_time.push_back(component);
            EXPECT_NEAR(std::fabs(component), std::fabs(reference.vector_element(t.n - 1, k)), 1e-12)
                << "eigenvalue " << k + 1;
        }
        for (std::size_t m = 1; m <= t.n; m += m < 9 ? 1 : 5) {
            std::vector<double> many(m);
            varnel::sturm::last_components_many(t, reference.values.data(), m, floor, work,
                                                many.data());
            for (std::size_t k = 0; k < m; ++k)
                EXPECT_EQ(many[k], one_at_a_time[k]) << m << " together, eigenvalue " << k + 1;
        }
    }
    std::vector<double> work;
    const double one = 1.0;
    EXPECT_EQ(varnel::sturm::last_component({&one, &one, 1}, 1.0, 0.0, work), 1.0);
}

/// The unit eigenvector's last component by the three-term recurrence
/// from the bottom in long double: stable for an eigenvector that grows
/// towards the top, as the graded matrix's low ones do.  O(n).
double last_component_by_recurrence(const tridiagonal_case& c, double lambda)
{
    const std::size_t n = c.alpha.size();
    std::vector<long double> z(n, 0.0L);
    z[n - 1] = 1.0L;
    z[n - 2] = -(c.alpha[n - 1] - static_cast<long double>(lambda)) / c.beta[n - 2];
    for (std::size_t i = n - 2; i > 0; --i)
        z[i - 1] = -((c.alpha[i] - static_cast<long double>(lambda)) * z[i] + c.beta[i] * z[i + 1])
                   / c.beta[i - 1];
    long double squares = 0.0L;
    for (const long double x : z)
        squares += x * x;
    return static_cast<double>(1.0L / std::sqrt(squares));
}

/// Components far below a dense solve's resolution: down to 1e-140 on the
/// graded matrix, against the recurrence from the bottom; near 1e-15 and
/// below on a long Lanczos T-matrix, against inverse iteration (dstein).
TEST(Sturm, TinyLastComponentsMatchIndependentOnes)
{
    const auto all = cases();
    const tridiagonal_case& graded = all[1];
    {
        const tridiagonal t = view(graded);
        const auto reference = dense_solve(graded);
        const double floor = varnel::sturm::pivot_floor(t);
        std::vector<double> work;
        for (std::size_t k = 0; k < 10; ++k) {
            const double expected = last_component_by_recurrence(graded, reference.values[k]);
            EXPECT_NEAR(std::fabs(varnel::sturm::last_component(t, reference.values[k], floor, work)),
                        expected, 1e-8 * expected)
                << "eigenvalue " << k + 1;
            if (k == 0) {
                EXPECT_LT(expected, 1e-100);
            }
        }
    }
    tridiagonal_case fixture{"aniso300 T-matrix, 6000 steps", {}, {}};
    constexpr std::size_t used = 6000;
    std::vector<double> alpha, beta;
    ASSERT_TRUE(read_tmatrix("aniso300-tmatrix-12926.bin", 12926, alpha, beta));
    fixture.alpha.assign(alpha.begin(), alpha.begin() + used);
    fixture.beta.assign(beta.begin(), beta.begin() + used);
    const tridiagonal t = view(fixture);
    const double floor = varnel::sturm::pivot_floor(t);
    const auto bounds = varnel::sturm::spectrum_bounds(t);
    std::vector<double> values;
    for (std::size_t k = 1; k <= 200; ++k)
        values.push_back(varnel::sturm::eigenvalue(t, k, bounds.first, bounds.second, floor));
    // Isolated ones only: those within 1e-8 of another have no single
    // eigenvector to compare.
    std::vector<double> work, z;
    double smallest = 1.0;
    for (std::size_t k = 1; k + 1 < values.size(); ++k) {
        if (values[k] - values[k - 1] < 1e-8 || values[k + 1] - values[k] < 1e-8)
            continue;
        ASSERT_EQ(varnel2lapack::stein(fixture.alpha, fixture.beta, values[k], z,
                                       static_cast<unsigned int>(used)),
                  0);
        const double expected = std::fabs(z[used - 1]);
        EXPECT_NEAR(std::fabs(varnel::sturm::last_component(t, values[k], floor, work)), expected,
                    1e-5 * expected)
            << "eigenvalue " << k + 1;
        smallest = std::min(smallest, expected);
    }
    EXPECT_LT(smallest, 1e-13); // converged ones among them
}

} // namespace
