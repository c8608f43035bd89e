// Matrices far outside the range of double's squares are solved on a copy
// scaled by a power of two: the exponent of that power, and the way back.
#ifndef VARNEL_EIGS_SCALING_HPP
#define VARNEL_EIGS_SCALING_HPP

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <Eigen/SparseCore>

namespace varnel_eigs {

/// Matrices whose row sums of magnitudes (a bound of every eigenvalue) lie
/// within 2^-scale_range ... 2^scale_range are solved as they are: their
/// products, squares and sums of squares stay far inside the range of
/// double.
constexpr int scale_range = 128;

/// The exponent k of the power of two 2^k that brings a largest row sum of
/// magnitudes B = row_sum 2^unit into [1, 2), or 0 when B already lies
/// within 2^-scale_range ... 2^scale_range.  unit is the exponent of the
/// largest magnitude (so that row_sum neither overflows nor underflows) and
/// row_sum > 0.  O(1); throws nothing.
inline int scale_exponent_of(int unit, double row_sum)
{
    const int exponent = unit + std::ilogb(row_sum);
    return std::abs(exponent) <= scale_range ? 0 : -exponent;
}

/// The largest row sum of magnitudes of the Hermitian matrix whose lower
/// triangle is given, in units of 2^unit: a bound of every eigenvalue's
/// magnitude, the scale of the matrix.  With unit the exponent of the largest
/// magnitude the sums cannot overflow; with unit 0 the caller keeps the
/// matrix in range (scale_exponent).  O(n + N); n doubles.
template <class Scalar>
double largest_row_sum(const Eigen::SparseMatrix<Scalar>& lower, int unit = 0)
{
    std::vector<double> sums(static_cast<std::size_t>(lower.rows()), 0.0);
    for (Eigen::Index column = 0; column < lower.outerSize(); ++column)
        for (typename Eigen::SparseMatrix<Scalar>::InnerIterator it(lower, column); it; ++it) {
            const double size = std::ldexp(std::abs(it.value()), -unit);
            sums[static_cast<std::size_t>(it.row())] += size;
            if (it.row() != column)
                sums[static_cast<std::size_t>(column)] += size;
        }
    return sums.empty() ? 0.0 : *std::max_element(sums.begin(), sums.end());
}

/// scale_exponent_of for the Hermitian matrix whose lower triangle is
/// given; 0 for the zero matrix.  O(n + N); n doubles.
template <class Scalar>
int scale_exponent(const Eigen::SparseMatrix<Scalar>& lower)
{
    double largest = 0;
    for (Eigen::Index k = 0; k < lower.nonZeros(); ++k)
        largest = std::max(largest, std::abs(lower.valuePtr()[k]));
    if (largest == 0)
        return 0;
    const int unit = std::ilogb(largest);
    return scale_exponent_of(unit, largest_row_sum(lower, unit));
}

/// x of the copy scaled by 2^k, scaled back: x 2^-k, exact unless it leaves
/// the range of double.  O(1), throws nothing.
inline double unscaled(double x, int k) { return k == 0 ? x : std::ldexp(x, -k); }

} // namespace varnel_eigs

#endif
