// Sturm counts and bisection for symmetric tridiagonal matrices: eigenvalues
// one at a time, without eigenvectors, in O(n) memory.
#ifndef VARNEL_STURM_HPP
#define VARNEL_STURM_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace varnel {
namespace sturm {

/// A view of the leading n x n block of a tridiagonal matrix: diagonal
/// alpha[0..n-1], off-diagonal beta[0..n-2] (beta[i] couples rows i, i+1).
struct tridiagonal {
    const double* alpha;
    const double* beta;
    std::size_t n;

    /// The matrix without its first row and column.
    tridiagonal without_first() const { return {alpha + 1, beta + 1, n - 1}; }
};

/// Smallest pivot magnitude allowed in the LDL^T factorisations below; a
/// pivot closer to 0 is replaced by its negative, as LAPACK's bisection does.
inline double pivot_floor(const tridiagonal& t)
{
    double largest = 1.0;
    for (std::size_t i = 0; i + 1 < t.n; ++i)
        largest = std::max(largest, t.beta[i] * t.beta[i]);
    return std::numeric_limits<double>::min() * largest;
}

/// One pivot of the LDL^T factorisation of T - sigma I.
inline double next_pivot(double alpha, double beta_before, double previous, double sigma,
                         double floor)
{
    const double d = (alpha - sigma) - beta_before * beta_before / previous;
    return std::fabs(d) < floor ? -floor : d;
}

/// Number of eigenvalues of t below sigma: the negative pivots of the LDL^T
/// factorisation of t - sigma I.  O(n).
inline std::size_t count_below(const tridiagonal& t, double sigma, double floor)
{
    if (t.n == 0)
        return 0;
    double d = t.alpha[0] - sigma;
    if (std::fabs(d) < floor)
        d = -floor;
    std::size_t count = d < 0 ? 1 : 0;
    for (std::size_t i = 1; i < t.n; ++i) {
        d = next_pivot(t.alpha[i], t.beta[i - 1], d, sigma, floor);
        count += d < 0 ? 1 : 0;
    }
    return count;
}

/// Number of eigenvalues of t in the open interval (low, high) for every
/// leading block: visit(m, count) for m = 1 .. n, in order, until visit
/// returns false.  Two factorisations run side by side: O(n).
template <class Visitor>
void count_in_leading_blocks(const tridiagonal& t, double low, double high, Visitor visit)
{
    const double floor = pivot_floor(t);
    double d_low = 0.0;
    double d_high = 0.0;
    std::size_t below_low = 0;
    std::size_t below_high = 0;
    for (std::size_t i = 0; i < t.n; ++i) {
        if (i == 0) {
            d_low = t.alpha[0] - low;
            d_high = t.alpha[0] - high;
            if (std::fabs(d_low) < floor)
                d_low = -floor;
            if (std::fabs(d_high) < floor)
                d_high = -floor;
        } else {
            d_low = next_pivot(t.alpha[i], t.beta[i - 1], d_low, low, floor);
            d_high = next_pivot(t.alpha[i], t.beta[i - 1], d_high, high, floor);
        }
        below_low += d_low < 0 ? 1 : 0;
        below_high += d_high < 0 ? 1 : 0;
        if (!visit(i + 1, below_high - below_low))
            return;
    }
}

/// An interval holding the whole spectrum of t (Gershgorin discs, widened by
/// a few rounding errors).  O(n).
inline std::pair<double, double> spectrum_bounds(const tridiagonal& t)
{
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (std::size_t i = 0; i < t.n; ++i) {
        const double radius = (i > 0 ? std::fabs(t.beta[i - 1]) : 0.0)
                              + (i + 1 < t.n ? std::fabs(t.beta[i]) : 0.0);
        low = std::min(low, t.alpha[i] - radius);
        high = std::max(high, t.alpha[i] + radius);
    }
    const double margin = 2 * std::numeric_limits<double>::epsilon()
                          * static_cast<double>(t.n + 1)
                          * std::max(std::fabs(low), std::fabs(high));
    return {low - margin - pivot_floor(t), high + margin + pivot_floor(t)};
}

/// Numbers of eigenvalues of t below each of three shifts, in one pass: the
/// three factorisations are independent, so their divisions overlap and the
/// pass costs little more than one count.  O(n).
inline void count_below_3(const tridiagonal& t, const double (&sigma)[3], double floor,
                          std::size_t (&count)[3])
{
    double d[3];
    for (int s = 0; s < 3; ++s) {
        count[s] = 0;
        if (t.n == 0)
            continue;
        d[s] = t.alpha[0] - sigma[s];
        if (std::fabs(d[s]) < floor)
            d[s] = -floor;
        count[s] = d[s] < 0 ? 1 : 0;
    }
    for (std::size_t i = 1; i < t.n; ++i)
        for (int s = 0; s < 3; ++s) {
            d[s] = next_pivot(t.alpha[i], t.beta[i - 1], d[s], sigma[s], floor);
            count[s] += d[s] < 0 ? 1 : 0;
        }
}

/// The index-th smallest eigenvalue of t (index counted from 1), by
/// quadrisection in [low, high], which must hold it: fewer than index
/// eigenvalues below low, at least index below high.  Each pass counts at
/// three points (count_below_3) and keeps a quarter of the interval; stops
/// when the interval is a few units in the last place wide: about 30
/// passes, O(30 n).
inline double eigenvalue(const tridiagonal& t, std::size_t index, double low, double high,
                         double floor)
{
    // Exact for one entry; the pivot floor would otherwise leave a zero
    // eigenvalue as a tiny negative number.
    if (t.n == 1)
        return t.alpha[0];
    const double epsilon = std::numeric_limits<double>::epsilon();
    for (int pass = 0; pass < 100; ++pass) {
        const double quarter = (high - low) / 4;
        const double points[3] = {low + quarter, low + 2 * quarter, low + 3 * quarter};
        if (!(high - low > 2 * epsilon * std::max(std::fabs(low), std::fabs(high)) + floor)
            || !(low < points[0] && points[0] < points[1] && points[1] < points[2]
                 && points[2] < high))
            break;
        std::size_t below[3];
        count_below_3(t, points, floor, below);
        if (below[0] >= index) {
            high = points[0];
        } else if (below[1] >= index) {
            low = points[0];
            high = points[1];
        } else if (below[2] >= index) {
            low = points[1];
            high = points[2];
        } else {
            low = points[2];
        }
    }
    return low + (high - low) / 2;
}

/// Where the index-th smallest eigenvalue of t lies, [low, high] holding it
/// as for eigenvalue(), against a narrow bracket around guess (relative_width
/// times the largest magnitude of low, high and guess on each side): side 0 when
/// inside [low, high] of the result (then that narrow bracket), -1 when
/// below it (then [low, its lower end]), +1 when above (then [its upper
/// end, high]).  At most two counts, O(n).
struct located {
    double low;
    double high;
    int side;
};
inline located locate(const tridiagonal& t, std::size_t index, double low, double high,
                      double floor, double guess, double relative_width = 1e-11)
{
    const double width
        = relative_width * std::max({std::fabs(low), std::fabs(high), std::fabs(guess)});
    const double near_low = std::max(low, guess - width);
    const double near_high = std::min(high, guess + width);
    if (!(near_low < near_high))
        return {low, high, guess < low ? 1 : -1};
    if (count_below(t, near_low, floor) >= index)
        return {low, near_low, -1};
    if (count_below(t, near_high, floor) < index)
        return {near_high, high, 1};
    return {near_low, near_high, 0};
}

/// As eigenvalue(), trying first a narrow bracket around guess (a value of
/// this eigenvalue from a nearby matrix, such as a shorter T-matrix of the
/// same run): two counts check the bracket, and the search in it takes
/// about a quarter of the passes of one over [low, high].  When the
/// eigenvalue has left the bracket the search continues on the side of it
/// where the eigenvalue lies.
inline double eigenvalue_near(const tridiagonal& t, std::size_t index, double low, double high,
                              double floor, double guess)
{
    const located where = locate(t, index, low, high, floor, guess);
    return eigenvalue(t, index, where.low, where.high, floor);
}

} // namespace sturm
} // namespace varnel

#endif
