// Sturm counts and bisection for symmetric tridiagonal matrices: eigenvalues
// one at a time, without eigenvectors, in O(n) memory; and the last
// component of one eigenvector from a twisted factorisation.
#ifndef VARNEL_STURM_HPP
#define VARNEL_STURM_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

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

/// Numbers of eigenvalues of t below each of N shifts, in one pass: the N
/// factorisations are independent, so their divisions overlap and the pass
/// costs little more than one count for small N.  O(N n).
template <std::size_t N>
inline void count_below_each(const tridiagonal& t, const double (&sigma)[N], double floor,
                             std::size_t (&count)[N])
{
    double d[N];
    for (std::size_t s = 0; s < N; ++s) {
        count[s] = 0;
        if (t.n == 0)
            continue;
        d[s] = t.alpha[0] - sigma[s];
        if (std::fabs(d[s]) < floor)
            d[s] = -floor;
        count[s] = d[s] < 0 ? 1 : 0;
    }
    for (std::size_t i = 1; i < t.n; ++i)
        for (std::size_t s = 0; s < N; ++s) {
            d[s] = next_pivot(t.alpha[i], t.beta[i - 1], d[s], sigma[s], floor);
            count[s] += d[s] < 0 ? 1 : 0;
        }
}

/// count_below_each for three shifts.  O(n).
inline void count_below_3(const tridiagonal& t, const double (&sigma)[3], double floor,
                          std::size_t (&count)[3])
{
    count_below_each(t, sigma, floor, count);
}

/// The index-th smallest eigenvalue of t (index counted from 1), by
/// quadrisection in [low, high], which must hold it: fewer than index
/// eigenvalues below low, at least index below high.  Each pass counts at
/// three points (count_below_3) and keeps a quarter of the interval; stops
/// when the interval is a few units in the last place of its ends wide, or
/// no wider than width (an absolute precision, such as a few units of
/// ||t|| * epsilon, which the counts cannot resolve beyond anyway): about
/// 30 passes over the whole spectrum, O(30 n).
inline double eigenvalue(const tridiagonal& t, std::size_t index, double low, double high,
                         double floor, double width = 0.0)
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
            || !(high - low > width)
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
/// end, high]).  Two counts in one pass, O(n).
struct located {
    double low;
    double high;
    int side;
    double reach = 0.0; ///< the half-width of the narrow bracket
};
inline located locate(const tridiagonal& t, std::size_t index, double low, double high,
                      double floor, double guess, double relative_width = 1e-11)
{
    const double width
        = relative_width * std::max({std::fabs(low), std::fabs(high), std::fabs(guess)});
    const double near_low = std::max(low, guess - width);
    const double near_high = std::min(high, guess + width);
    if (!(near_low < near_high))
        return {low, high, guess < low ? 1 : -1, width};
    const double ends[2] = {near_low, near_high};
    std::size_t below[2];
    count_below_each(t, ends, floor, below);
    if (below[0] >= index)
        return {low, near_low, -1, width};
    if (below[1] < index)
        return {near_high, high, 1, width};
    return {near_low, near_high, 0, width};
}

/// Narrows where (from locate() around guess, side -1 or +1) by one pass
/// of three counts at distances 64, 64^2 and 64^3 times its reach from
/// guess on that side (those inside the bracket): an eigenvalue that has moved a
/// little beyond its guess, as the edge copy of a group does while a new
/// copy forms, is then bisected in a bracket not much wider than its move.
/// Side 0 is returned as it is.  O(n).
inline located widen_around(const tridiagonal& t, std::size_t index, const located& where,
                            double floor, double guess)
{
    if (where.side == 0)
        return where;
    constexpr double growth = 64;
    double points[3];
    double distance = where.reach;
    for (double& p : points) {
        distance *= growth;
        p = guess + where.side * distance;
    }
    // Ascending, and inside the bracket.
    if (where.side < 0)
        std::swap(points[0], points[2]);
    for (double& p : points)
        p = std::min(std::max(p, where.low), where.high);
    std::size_t below[3];
    count_below_3(t, points, floor, below);
    double low = where.low;
    double high = where.high;
    for (int j = 0; j < 3; ++j) {
        if (below[j] >= index) {
            high = std::min(high, points[j]);
            break;
        }
        low = std::max(low, points[j]);
    }
    return {low, high, where.side, where.reach};
}

/// As eigenvalue(), trying first a narrow bracket around guess (a value of
/// this eigenvalue from a nearby matrix, such as a shorter T-matrix of the
/// same run): two counts check the bracket, and the search in it takes
/// about a quarter of the passes of one over [low, high].  When the
/// eigenvalue has left the bracket the search continues on the side of it
/// where the eigenvalue lies, narrowed by widen_around().  Stops at width as eigenvalue() does.
inline double eigenvalue_near(const tridiagonal& t, std::size_t index, double low, double high,
                              double floor, double guess, double width = 0.0)
{
    const located where = widen_around(t, index, locate(t, index, low, high, floor, guess), floor,
                                       guess);
    return eigenvalue(t, index, where.low, where.high, floor, width);
}

/// The last component of the unit eigenvector of t for its eigenvalue
/// lambda (an accurate one, such as bisection gives), up to sign, from a
/// twisted factorisation of t - lambda I: the LDL^T pivots from the top and
/// from the bottom meet at the row r where the twist |gamma_r| is smallest,
/// the vector with z_r = 1 follows from the two factors, and the result is
/// z_n / ||z||.  As accurate as inverse iteration (z is an exact eigenvector
/// of a matrix within a few rounding errors of t), in two factorisations and
/// two sweeps, without random starts or iterations; for an isolated
/// eigenvalue (an eigenvalue within rounding of another has no single
/// eigenvector).  NaN when a pivot or the norm is not finite.  work holds
/// 3 n doubles afterwards.  O(n).
inline double last_component(const tridiagonal& t, double lambda, double floor,
                             std::vector<double>& work)
{
    const std::size_t n = t.n;
    if (n == 0)
        return std::numeric_limits<double>::quiet_NaN();
    if (n == 1)
        return 1.0;
    work.resize(3 * n);
    double* from_top = work.data();
    double* from_bottom = from_top + n;
    double* z = from_bottom + n;
    from_top[0] = t.alpha[0] - lambda;
    if (std::fabs(from_top[0]) < floor)
        from_top[0] = -floor;
    for (std::size_t i = 1; i < n; ++i)
        from_top[i] = next_pivot(t.alpha[i], t.beta[i - 1], from_top[i - 1], lambda, floor);
    from_bottom[n - 1] = t.alpha[n - 1] - lambda;
    if (std::fabs(from_bottom[n - 1]) < floor)
        from_bottom[n - 1] = -floor;
    for (std::size_t i = n - 1; i-- > 0;)
        from_bottom[i] = next_pivot(t.alpha[i], t.beta[i], from_bottom[i + 1], lambda, floor);
    // The twist at row r: its pivot from above plus what the rows below add.
    std::size_t r = 0;
    double smallest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        const double twist = std::fabs(from_top[i] + from_bottom[i] - (t.alpha[i] - lambda));
        if (twist < smallest) {
            smallest = twist;
            r = i;
        }
    }
    z[r] = 1.0;
    for (std::size_t i = r; i-- > 0;)
        z[i] = -(t.beta[i] / from_top[i]) * z[i + 1];
    for (std::size_t i = r + 1; i < n; ++i)
        z[i] = -(t.beta[i - 1] / from_bottom[i]) * z[i - 1];
    double squares = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        squares += z[i] * z[i];
    const double norm = std::sqrt(squares);
    if (!std::isfinite(norm) || !std::isfinite(smallest))
        return std::numeric_limits<double>::quiet_NaN();
    return z[n - 1] / norm;
}

} // namespace sturm
} // namespace varnel

#endif
