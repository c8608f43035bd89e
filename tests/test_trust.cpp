// Accepted eigenvalues are right within their error bounds, with both
// analyses, at both ends, at any scale, sign and shift: checked against dense
// solves and closed-form spectra.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/lanczos.hpp>

#include "dense_reference.hpp"
#include "tmatrix_fixture.hpp"

namespace {

using Generator = boost::lagged_fibonacci607;
const double epsilon = std::numeric_limits<double>::epsilon();

/// Rounding allowed on top of a bound: 5e-13 times the norm, the width
/// (2000 epsilon ||T||) within which copies count as agreeing to rounding.
const double rounding = 5e-13;

/// A dense Hermitian matrix stored whole, row by row: a product that stays
/// fast in unoptimised builds.
template <class Scalar>
struct dense_operator {
    std::size_t n = 0;
    std::vector<Scalar> entries; // row-major n x n
};

template <class Scalar>
std::size_t matrix_dimension(const dense_operator<Scalar>& a)
{
    return a.n;
}

template <class Scalar>
void apply_matrix(const dense_operator<Scalar>& a, const dense::ublas::vector<Scalar>& x,
                  dense::ublas::vector<Scalar>& y)
{
    dense::ublas::vector<Scalar> result(a.n);
    for (std::size_t i = 0; i < a.n; ++i) {
        Scalar sum = Scalar();
        const Scalar* row = &a.entries[i * a.n];
        for (std::size_t j = 0; j < a.n; ++j)
            sum += row[j] * x[j];
        result[i] = sum;
    }
    y.swap(result);
}

template <class Scalar>
Scalar conjugate(Scalar x)
{
    return x;
}
template <class Real>
std::complex<Real> conjugate(std::complex<Real> x)
{
    return std::conj(x);
}

/// The eigenvalues of a dense Hermitian operator, ascending (dsyev, zheev).
std::vector<double> dense_eigenvalues(const dense_operator<double>& a)
{
    dense::real_matrix m(a.n, a.n);
    for (std::size_t i = 0; i < a.n; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            m(i, j) = a.entries[i * a.n + j];
    return dense::solve(m).values;
}
std::vector<double> dense_eigenvalues(const dense_operator<std::complex<double>>& a)
{
    dense::complex_matrix m(a.n, a.n);
    for (std::size_t i = 0; i < a.n; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            m(i, j) = a.entries[i * a.n + j];
    return dense::solve(m).values;
}

/// Q diag(d) Q^H with Q a product of three random Householder reflections:
/// a dense matrix with a chosen spectrum.
template <class Scalar>
dense_operator<Scalar> with_spectrum(const std::vector<double>& d, unsigned seed)
{
    const std::size_t n = d.size();
    dense_operator<Scalar> a{n, std::vector<Scalar>(n * n)};
    for (std::size_t i = 0; i < n; ++i)
        a.entries[i * n + i] = d[i];
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal;
    for (int reflection = 0; reflection < 3; ++reflection) {
        std::vector<Scalar> v(n);
        double norm2 = 0;
        for (auto& x : v) {
            x = static_cast<Scalar>(normal(engine));
            norm2 += std::norm(x);
        }
        // A := H A H with H = I - 2 v v^H / |v|^2, as A - v w^H - w v^H with
        // w = (2/|v|^2) (A v - (v^H A v / |v|^2) v).
        std::vector<Scalar> av(n, Scalar());
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                av[i] += a.entries[i * n + j] * v[j];
        Scalar vav = Scalar();
        for (std::size_t i = 0; i < n; ++i)
            vav += conjugate(v[i]) * av[i];
        std::vector<Scalar> w(n);
        for (std::size_t i = 0; i < n; ++i)
            w[i] = (2.0 / norm2) * (av[i] - (vav / norm2) * v[i]);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                a.entries[i * n + j] -= v[i] * conjugate(w[j]) + w[i] * conjugate(v[j]);
    }
    // Exactly Hermitian.
    for (std::size_t i = 0; i < n; ++i) {
        a.entries[i * n + i] = std::real(a.entries[i * n + i]);
        for (std::size_t j = 0; j < i; ++j)
            a.entries[j * n + i] = conjugate(a.entries[i * n + j]);
    }
    return a;
}

/// Standard normal entries (real parts and imaginary parts).
template <class Scalar>
dense_operator<Scalar> normal_matrix(std::size_t n, unsigned seed)
{
    dense_operator<Scalar> a{n, std::vector<Scalar>(n * n)};
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            Scalar x = static_cast<Scalar>(normal(engine));
            if constexpr (!std::is_same_v<Scalar, double>)
                if (i != j)
                    x += Scalar(0, normal(engine));
            a.entries[i * n + j] = x;
            a.entries[j * n + i] = conjugate(x);
        }
    return a;
}

std::vector<double> clustered_spectrum(std::size_t n)
{
    std::vector<double> d(n);
    for (std::size_t i = 0; i < n; ++i)
        d[i] = i < 40 ? static_cast<double>(i / 10) + 1e-9 * static_cast<double>(i % 10)
                      : 4.0 + static_cast<double>(i - 40) / static_cast<double>(n);
    return d;
}

std::vector<double> graded_spectrum(std::size_t n)
{
    std::vector<double> d(n);
    for (std::size_t i = 0; i < n; ++i)
        d[i] = std::pow(10.0, -10.0 * static_cast<double>(i) / static_cast<double>(n));
    return d;
}

std::vector<double> repeated_spectrum(std::size_t n)
{
    std::vector<double> d(n);
    for (std::size_t i = 0; i < n; ++i)
        d[i] = static_cast<double>(i / 3) - static_cast<double>(n) / 6;
    return d;
}

std::vector<double> crossing_zero_spectrum(std::size_t n)
{
    std::vector<double> d(n);
    std::mt19937 engine(11);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (auto& x : d)
        x = uniform(engine);
    return d;
}

/// A transformed copy: scale * A + shift * I.
template <class Scalar>
dense_operator<Scalar> transformed(dense_operator<Scalar> a, double scale, double shift)
{
    for (auto& x : a.entries)
        x *= scale;
    for (std::size_t i = 0; i < a.n; ++i)
        a.entries[i * a.n + i] += shift;
    return a;
}

/// Engine types over one matrix type.
template <class Scalar>
using space_of = varnel::vectorspace<dense::ublas::vector<Scalar>>;
template <class Scalar>
using standard_engine = varnel::lanczos<dense_operator<Scalar>, space_of<Scalar>>;
template <class Scalar>
using fast_engine
    = varnel::lanczos<dense_operator<Scalar>, space_of<Scalar>, varnel::fast_tmatrix<space_of<Scalar>>>;

/// Distance from value to the nearest of the ascending exact eigenvalues.
double distance_to_spectrum(const std::vector<double>& exact, double value)
{
    const auto above = std::lower_bound(exact.begin(), exact.end(), value);
    double d = std::numeric_limits<double>::infinity();
    if (above != exact.end())
        d = *above - value;
    if (above != exact.begin())
        d = std::min(d, value - *(above - 1));
    return d;
}

/// Every accepted eigenvalue lies within 10 times its bound, plus rounding,
/// of an eigenvalue of A.
::testing::AssertionResult within_bounds(const std::vector<double>& exact,
                                         const std::vector<double>& values,
                                         const std::vector<double>& bounds, double norm)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double d = distance_to_spectrum(exact, values[i]);
        if (!(d <= 10 * bounds[i] + rounding * norm))
            return ::testing::AssertionFailure()
                   << "accepted eigenvalue " << i << " = " << values[i] << " with bound "
                   << bounds[i] << " is " << d << " from the spectrum (norm " << norm << ")";
    }
    return ::testing::AssertionSuccess();
}

/// The distinct eigenvalues of A: exact values closer than rounding * norm
/// count once.
std::vector<double> distinct(const std::vector<double>& exact, double norm)
{
    std::vector<double> out;
    for (double x : exact)
        if (out.empty() || x - out.back() > rounding * norm)
            out.push_back(x);
    return out;
}

/// When all count values at one end have bounds within the tolerance, they
/// are the count distinct eigenvalues of A at that end: none missed, none
/// listed twice.
::testing::AssertionResult complete_end(const std::vector<double>& distinct_exact,
                                        const varnel::spectrum_end& end, std::size_t count,
                                        bool from_top, double norm)
{
    const double tolerance = 1e-10 * norm;
    if (end.eigenvalues.size() < count)
        return ::testing::AssertionSuccess();
    for (double bound : end.error_bounds)
        if (!(bound <= tolerance))
            return ::testing::AssertionSuccess(); // not converged: nothing claimed
    // Eigenvalues closer than the tolerance cannot be told apart.
    for (std::size_t i = 0; i < count && i + 1 < distinct_exact.size(); ++i) {
        const std::size_t e = from_top ? distinct_exact.size() - 1 - i : i;
        const std::size_t next = from_top ? e - 1 : e + 1;
        if (std::fabs(distinct_exact[e] - distinct_exact[next]) < 100 * tolerance)
            return ::testing::AssertionSuccess();
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t e = from_top ? distinct_exact.size() - count + i : i;
        const double got = end.eigenvalues[from_top ? end.eigenvalues.size() - count + i : i];
        if (!(std::fabs(got - distinct_exact[e]) <= 10 * tolerance + rounding * norm))
            return ::testing::AssertionFailure()
                   << (from_top ? "highest " : "lowest ") << count << ": entry " << i << " is "
                   << got << ", the exact one " << distinct_exact[e];
    }
    return ::testing::AssertionSuccess();
}

struct trust_case {
    std::string name;
    int family;  // 0 normal, 1 clustered, 2 graded, 3 repeated, 4 crossing zero
    bool complex;
    std::size_t n;
    std::uint32_t steps;
};

std::ostream& operator<<(std::ostream& os, const trust_case& c) { return os << c.name; }

/// Transforms: scale and shift.
struct transform {
    const char* name;
    double scale;
    double shift;
};
const transform transforms[] = {
    {"A", 1.0, 0.0},          {"-A", -1.0, 0.0},       {"2^40 A", std::ldexp(1.0, 40), 0.0},
    {"2^-40 A", std::ldexp(1.0, -40), 0.0}, {"A + 1e6 I", 1.0, 1e6}, {"A - 1e6 I", 1.0, -1e6},
    {"A + 1e8 I", 1.0, 1e8},
};

class Trust : public ::testing::TestWithParam<trust_case> {};

template <class Scalar>
dense_operator<Scalar> base_matrix(const trust_case& c)
{
    switch (c.family) {
    case 1: return with_spectrum<Scalar>(clustered_spectrum(c.n), 3);
    case 2: return with_spectrum<Scalar>(graded_spectrum(c.n), 4);
    case 3: return with_spectrum<Scalar>(repeated_spectrum(c.n), 5);
    case 4: return with_spectrum<Scalar>(crossing_zero_spectrum(c.n), 6);
    default: return normal_matrix<Scalar>(c.n, 7);
    }
}

/// The analyses of one run, as the tests compare them.
struct analysed {
    std::vector<double> values, bounds;
    std::vector<int> multiplicities;
    std::vector<varnel::spectrum_end> lowest, highest; // for counts 1, 5, 20
};

const std::size_t counts[] = {1, 5, 20};

template <class Engine>
analysed analyse(const Engine& engine)
{
    analysed a;
    a.values = engine.eigenvalues();
    a.bounds = engine.error_bounds();
    a.multiplicities = engine.multiplicities();
    if constexpr (std::is_same_v<Engine, fast_engine<double>>
                  || std::is_same_v<Engine, fast_engine<std::complex<double>>>) {
        for (std::size_t count : counts) {
            a.lowest.push_back(engine.lowest(count));
            a.highest.push_back(engine.highest(count));
        }
    }
    return a;
}

template <class Scalar>
void check_case(const trust_case& c)
{
    const dense_operator<Scalar> base = base_matrix<Scalar>(c);
    const std::vector<double> base_exact = dense_eigenvalues(base);
    analysed unscaled; // the run on A itself
    for (const transform& t : transforms) {
        SCOPED_TRACE(t.name);
        const dense_operator<Scalar> a = transformed(base, t.scale, t.shift);
        std::vector<double> exact = dense_eigenvalues(a);
        const double norm = std::max(std::fabs(exact.front()), std::fabs(exact.back()));
        const std::vector<double> distinct_exact = distinct(exact, norm);

        space_of<Scalar> space(c.n);
        standard_engine<Scalar> standard(a, space);
        fast_engine<Scalar> fast(a, space);
        varnel::fixed_lanczos_iteration<double> control(c.steps);
        standard.generate_tmatrix(control, Generator());
        varnel::fixed_lanczos_iteration<double> fast_control(c.steps);
        fast.generate_tmatrix(fast_control, Generator());

        const analysed s = analyse(standard);
        const analysed f = analyse(fast);
        EXPECT_TRUE(within_bounds(exact, s.values, s.bounds, norm)) << "standard";
        EXPECT_TRUE(within_bounds(exact, f.values, f.bounds, norm)) << "fast";
        EXPECT_LE(s.values.size(), distinct_exact.size()) << "standard";
        EXPECT_EQ(s.values.size(), f.values.size()) << "the analyses disagree";
        for (std::size_t k = 0; k < f.lowest.size(); ++k) {
            const auto& low = f.lowest[k];
            const auto& high = f.highest[k];
            EXPECT_TRUE(within_bounds(exact, low.eigenvalues, low.error_bounds, norm));
            EXPECT_TRUE(within_bounds(exact, high.eigenvalues, high.error_bounds, norm));
            EXPECT_TRUE(complete_end(distinct_exact, low, counts[k], false, norm));
            EXPECT_TRUE(complete_end(distinct_exact, high, counts[k], true, norm));
        }
        // Scaling by a power of two scales every step exactly: the same
        // counts and multiplicities, values scaled to rounding.
        if (t.shift == 0.0 && t.scale > 0) {
            if (t.scale == 1.0) {
                unscaled = s;
            } else {
                EXPECT_EQ(unscaled.multiplicities, s.multiplicities) << "standard";
                ASSERT_EQ(unscaled.values.size(), s.values.size());
                for (std::size_t i = 0; i < s.values.size(); ++i)
                    EXPECT_NEAR(unscaled.values[i] * t.scale, s.values[i],
                                1e-15 * norm + 4 * epsilon * std::fabs(s.values[i]));
            }
        }
    }
}

TEST_P(Trust, AcceptedValuesAreRightWithinTheirBounds)
{
    const trust_case& c = GetParam();
    if (c.complex)
        check_case<std::complex<double>>(c);
    else
        check_case<double>(c);
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, Trust,
    ::testing::Values(trust_case{"normal_real", 0, false, 200, 300},
                      trust_case{"normal_real_long", 0, false, 200, 600},
                      trust_case{"normal_complex", 0, true, 120, 300},
                      trust_case{"clustered", 1, false, 120, 360},
                      trust_case{"graded", 2, false, 120, 360},
                      trust_case{"repeated", 3, false, 120, 360},
                      trust_case{"crossing_zero", 4, false, 120, 360},
                      trust_case{"crossing_zero_complex", 4, true, 100, 300}),
    [](const auto& info) { return info.param.name; });

// A 1787-step T-matrix of the 300 x 300 Dirichlet Laplacian holds an
// unconverged copy 8.8e-11 below the converged 4th lowest eigenvalue, inside
// the grouping width: neither analysis may report the copy.
TEST(TrustFixture, Laplacian300GroupIsReportedAtItsConvergedMember)
{
    std::vector<double> alphas, betas;
    ASSERT_TRUE(read_tmatrix("lap300-tmatrix-1787.bin", 1787, alphas, betas));

    std::vector<double> exact;
    for (int p = 1; p <= 300; ++p)
        for (int q = 1; q <= 300; ++q)
            exact.push_back(4 - 2 * std::cos(p * M_PI / 301) - 2 * std::cos(q * M_PI / 301));
    std::sort(exact.begin(), exact.end());
    const double norm = 8.0;

    using Space = varnel::vectorspace<dense::real_vector>;
    const varnel::Tmatrix<Space> standard(alphas, betas);
    const varnel::fast_tmatrix<Space> fast(alphas, betas);
    EXPECT_TRUE(within_bounds(exact, standard.eigenvalues(), standard.error_bounds(), norm));
    EXPECT_TRUE(within_bounds(exact, fast.eigenvalues(), fast.error_bounds(), norm));
    const auto low = fast.lowest(10);
    EXPECT_TRUE(within_bounds(exact, low.eigenvalues, low.error_bounds, norm));
    ASSERT_GE(low.eigenvalues.size(), 4u);
    EXPECT_NEAR(low.eigenvalues[3], 0.001089267198301824, 1e-12);
}

// A 12926-step run on the 300 x 300 anisotropic Laplacian (2 + 2 sqrt 2 on
// the diagonal, -1 to the x neighbours, -sqrt 2 to the y neighbours), from
// varnel's centred start: at each of these sizes a group among the 100
// lowest holds converged copies and, 1e-12 to 5e-12 below them, a copy that
// is leaving.  The group must report a converged copy, not the one leaving.
TEST(TrustFixture, Anisotropic300CopyLeavingAGroupIsNotReported)
{
    std::vector<double> alphas, betas;
    ASSERT_TRUE(read_tmatrix("aniso300-tmatrix-12926.bin", 12926, alphas, betas));

    const std::vector<double> exact = anisotropic_laplacian_spectrum(300);
    // What an accepted value may be off by beyond its bound: a few hundred
    // roundings of ||T|| = 4 + 4 sqrt 2, far below the 1e-12..5e-12 of the
    // copy leaving.
    const double slack = 1e-12;

    using Space = varnel::vectorspace<dense::real_vector>;
    for (std::size_t k : {12872u, 12926u}) {
        SCOPED_TRACE("size " + std::to_string(k));
        const std::vector<double> a(alphas.begin(), alphas.begin() + static_cast<std::ptrdiff_t>(k));
        const std::vector<double> b(betas.begin(), betas.begin() + static_cast<std::ptrdiff_t>(k));
        const varnel::fast_tmatrix<Space> fast(a, b);
        const auto low = fast.lowest(100);
        for (std::size_t i = 0; i < low.eigenvalues.size(); ++i) {
            const double d = distance_to_spectrum(exact, low.eigenvalues[i]);
            EXPECT_LE(d, 10 * low.error_bounds[i] + slack)
                << "value " << i << " = " << low.eigenvalues[i] << " with bound "
                << low.error_bounds[i];
        }
    }
}

// A 3110-step T-matrix (varnel-eigs --lowest 269 --threads 1, which ended
// converged there) of 1000 times the Laplacian of a graph of 2439 vertices
// in disjoint paths, cycles and complete graphs K_m (m up to 29).  K_m has
// the eigenvalue m, many times over: the T-matrix holds 30 to 100 copies of
// each 1000 m, scattered below it by up to 1e-7 (3e-12 relative), most of
// them crowding within a few roundings of it.  Two copies of the tail that
// happen to lie within the spurious width of each other must not be taken
// for the converged copies: a group reports where its copies crowd.  Paths
// and cycles have no eigenvalue above 4000, so every value above it is an
// integer multiple of 1000.
TEST(TrustFixture, Graph2439ScatteredCopiesAreReportedWhereTheyCrowd)
{
    const std::size_t steps = 3110;
    std::vector<double> alphas, betas;
    ASSERT_TRUE(read_tmatrix("graph2439-tmatrix-3110.bin", steps, alphas, betas));
    const double norm = 29000;
    // Far below the 1e-8 .. 7e-8 by which the tail's pairs miss.
    const double slack = 100 * epsilon * norm;

    using Space = varnel::vectorspace<dense::real_vector>;
    const varnel::fast_tmatrix<Space> fast(alphas, betas);
    const auto high = fast.highest(20);
    ASSERT_EQ(high.eigenvalues.size(), 20u);
    for (std::size_t i = 0; i < high.eigenvalues.size(); ++i) {
        const double value = high.eigenvalues[i];
        ASSERT_GT(value, 4000.5);
        const double exact = 1000 * std::round(value / 1000);
        EXPECT_LE(std::fabs(value - exact), high.error_bounds[i] + slack)
            << "value " << i << " = " << value << " with bound " << high.error_bounds[i];
    }
}

// The 20 x 15 Laplacian from the start vector of seed 6: a copy that has not
// converged sits 2e-10 below the highest eigenvalue.
TEST(TrustFixture, Laplacian20x15HighestWithSeed6)
{
    const std::size_t nx = 20, ny = 15, n = nx * ny;
    dense_operator<double> a{n, std::vector<double>(n * n)};
    for (std::size_t y = 0; y < ny; ++y)
        for (std::size_t x = 0; x < nx; ++x) {
            const std::size_t i = x + nx * y;
            a.entries[i * n + i] = 4;
            if (x + 1 < nx)
                a.entries[i * n + i + 1] = a.entries[(i + 1) * n + i] = -1;
            if (y + 1 < ny)
                a.entries[i * n + i + nx] = a.entries[(i + nx) * n + i] = -1;
        }
    std::vector<double> exact;
    for (std::size_t p = 1; p <= nx; ++p)
        for (std::size_t q = 1; q <= ny; ++q)
            exact.push_back(4 - 2 * std::cos(static_cast<double>(p) * M_PI / 21)
                            - 2 * std::cos(static_cast<double>(q) * M_PI / 16));
    std::sort(exact.begin(), exact.end());
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        space_of<double> space(n);
        fast_engine<double> engine(a, space);
        varnel::fast_iteration_nhighest<double> control(3000, 6, 500 * epsilon,
                                                        varnel::epsilon_two_thirds);
        engine.generate_tmatrix(control, Generator(seed));
        const auto high = engine.highest(6);
        EXPECT_TRUE(within_bounds(exact, high.eigenvalues, high.error_bounds, 8.0));
    }
}

// 0, 1, 1 + 5e-12 and 2, three of them repeated, in a dense basis: 1 and
// 1 + 5e-12 lie within the grouping width (eps^(2/3) ||T||, 7.3e-11 here)
// and were reported as one value, converged, by both analyses.  From 30
// steps on, each has copies that agree to rounding, so both are reported.
// (After 10 steps the copies of 1 + 5e-12 lie 1.3e-13 apart, with bounds
// of 1e-9 and more: nothing places a second eigenvalue there yet, and 1 is
// reported converged beside them.)
TEST(TrustFixture, TwoEigenvaluesWithinTheGroupingWidthAreTwoValues)
{
    const dense_operator<double> a
        = with_spectrum<double>({0, 0, 0, 1, 1 + 5e-12, 2, 2, 2}, 8);
    const std::vector<double> exact = dense_eigenvalues(a);
    const double norm = 2.0;
    for (std::uint32_t steps : {30u, 60u, 120u}) {
        SCOPED_TRACE("steps " + std::to_string(steps));
        space_of<double> space(a.n);
        standard_engine<double> standard(a, space);
        fast_engine<double> fast(a, space);
        varnel::fixed_lanczos_iteration<double> control(steps);
        standard.generate_tmatrix(control, Generator());
        varnel::fixed_lanczos_iteration<double> fast_control(steps);
        fast.generate_tmatrix(fast_control, Generator());
        const auto low = fast.lowest(3);
        const auto high = fast.highest(3);
        for (const auto* values : {&standard.eigenvalues(), &fast.eigenvalues(), &low.eigenvalues,
                                   &high.eigenvalues}) {
            // 1 and 1 + 5e-12 each within 1e-13 of a value of its own.
            std::vector<std::size_t> nearest;
            for (const double e : {1.0, 1 + 5e-12}) {
                std::size_t best = 0;
                for (std::size_t i = 1; i < values->size(); ++i)
                    if (std::fabs((*values)[i] - e) < std::fabs((*values)[best] - e))
                        best = i;
                ASSERT_FALSE(values->empty());
                EXPECT_NEAR((*values)[best], e, 1e-13);
                nearest.push_back(best);
            }
            EXPECT_NE(nearest[0], nearest[1]);
        }
        EXPECT_TRUE(within_bounds(exact, standard.eigenvalues(), standard.error_bounds(), norm));
        EXPECT_TRUE(within_bounds(exact, fast.eigenvalues(), fast.error_bounds(), norm));
        EXPECT_EQ(standard.eigenvalues().size(), 4u);
        EXPECT_EQ(fast.eigenvalues().size(), 4u);
    }
}

// Results read through a reference do not move when another end is asked.
TEST(TrustFixture, AccessorResultsStayWhileAnEndIsAsked)
{
    const dense_operator<double> a = normal_matrix<double>(60, 1);
    space_of<double> space(60);
    fast_engine<double> engine(a, space);
    varnel::fixed_lanczos_iteration<double> control(120);
    engine.generate_tmatrix(control, Generator());
    const auto& all = engine.eigenvalues();
    const std::vector<double> copy = all;
    const auto low = engine.lowest(2);
    EXPECT_EQ(low.eigenvalues.size(), 2u);
    EXPECT_EQ(all, copy);
    EXPECT_EQ(engine.eigenvalues(), copy);
}

} // namespace

namespace {

// With every_value, a wanted value that a first block misses (a cluster can
// hold it just outside the window there) is looked for in larger blocks:
// every converged eigenvalue of a clustered spectrum gets its vector, and
// every vector reported ok is one.
TEST(TrustRitz, EveryConvergedValueOfAClusteredSpectrumGetsItsVector)
{
    for (const int family : {1, 3}) {
        SCOPED_TRACE("family " + std::to_string(family));
        const trust_case c{"", family, false, 120, 0};
        const dense_operator<double> a = base_matrix<double>(c);
        const std::vector<double> exact = dense_eigenvalues(a);
        const double norm = std::max(std::fabs(exact.front()), std::fabs(exact.back()));
        space_of<double> space(c.n);
        fast_engine<double> engine(a, space);
        varnel::fast_iteration_nlowest<double> control(2000, 12, 1e-12, 1e-12 * norm);
        engine.generate_tmatrix(control, Generator());
        const auto low = engine.lowest(12);
        std::vector<double> wanted;
        for (std::size_t i = 0; i < low.eigenvalues.size(); ++i)
            if (low.error_bounds[i] <= 1e-12 * norm)
                wanted.push_back(low.eigenvalues[i]);
        ASSERT_FALSE(wanted.empty());
        std::vector<dense::real_vector> vectors;
        varnel::Info<double> info;
        const int extra = 2 * static_cast<int>(engine.tmatrix_size());
        engine.eigenvectors(wanted.begin(), wanted.end(), std::back_inserter(vectors), info,
                            Generator(), extra, true);
        for (std::size_t j = 0; j < wanted.size(); ++j) {
            EXPECT_EQ(info.error_info(j), varnel::Info<double>::ok) << "value " << wanted[j];
            if (info.error_info(j) != varnel::Info<double>::ok)
                continue;
            dense::real_vector y(c.n);
            apply_matrix(a, vectors[j], y);
            const double norm_x = boost::numeric::ublas::norm_2(vectors[j]);
            y -= wanted[j] * vectors[j];
            EXPECT_LE(boost::numeric::ublas::norm_2(y) / norm_x, 1e-9 * norm) << "value " << wanted[j];
        }
    }
}

} // namespace
