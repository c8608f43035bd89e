// The rule both T-matrix analyses apply to the eigenvalues of T: their
// tolerances, how copies are grouped, which groups are spurious and what
// value and error bound a group reports.
#ifndef VARNEL_EIGENVALUE_GROUPS_HPP
#define VARNEL_EIGENVALUE_GROUPS_HPP

#include <cmath>
#include <cstddef>
#include <limits>

namespace varnel {

/// The tolerances of one analysis, all proportional to the norm of T (the
/// largest eigenvalue magnitude), so that A, -A and 2^k A are analysed alike.
struct group_tolerances {
    /// Closeness of an eigenvalue of T to one of T-hat that makes it
    /// spurious: a few dozen roundings of the two eigen-solves.
    double spurious = 0.0;
    /// Eigenvalues of T within this of a group's first member are copies of
    /// one eigenvalue (the width the Ritz-vector code also uses).
    double multiplicity = 0.0;
    /// A group whose members all lie within this of its first member has
    /// settled: its copies agree to rounding and its value is exact to it.
    double settled = 0.0;
};

/// Margin of the spurious test, in roundings of the norm of T: the two
/// solves of T and T-hat each err by a few units of epsilon * ||T||, growing
/// slowly with the size k; genuine eigenvalues lie far further from T-hat.
constexpr double spurious_margin = 32.0;

/// Width of a settled group, in units of epsilon * ||T||: about 4.4e-13 ||T||.
constexpr double settled_width = 2000.0;

/// The tolerances for a T-matrix of size k whose eigenvalues have largest
/// magnitude norm; error_tolerance scales the grouping width.  O(1); nothing
/// throws.
inline group_tolerances make_group_tolerances(std::size_t k, double norm, double error_tolerance)
{
    const double epsilon = std::numeric_limits<double>::epsilon();
    group_tolerances t;
    t.spurious = 2 * epsilon * norm * (spurious_margin + std::sqrt(static_cast<double>(k)));
    t.multiplicity = std::fmax(5 * t.spurious, error_tolerance * norm);
    t.settled = settled_width * epsilon * norm;
    return t;
}

/// What a group of copies reports.
struct group_verdict {
    double value = 0.0;
    double error = 0.0;
    int multiplicity = 0; // 0: spurious
};

/// The verdict on a group of count eigenvalues of T, member(0) <= ... <=
/// member(count - 1), all within the grouping width of the first.
///
/// One member is spurious when shared(value) (T-hat has an eigenvalue within
/// the spurious tolerance), else it reports its own bound, bound(0).
///
/// A group of copies that has settled (its last member within
/// tolerances.settled of its first) reports its first member with bound 0
/// and multiplicity count: a second copy appears only once the first has
/// converged, so copies that agree to rounding are exact to it.
///
/// In a group whose copies disagree beyond rounding, some are copies that
/// have not converged yet or spurious values, lying inside the grouping
/// width: the first member is not trusted.  The members T-hat shares are set
/// aside (none when it shares them all); the group reports the kept member
/// with the smallest own bound, and as its bound |beta_k| times the norm of
/// the kept members' last components (the bound of their joint eigenspace,
/// whatever basis of it the solver returned); its multiplicity is the number
/// of members kept.
///
/// bound(j) is |beta_k| times the last eigenvector component of member j;
/// the components of a group must be an orthonormal set.  Calls member,
/// shared and bound at most once per member; O(count) besides them.  Throws
/// what they throw.
template <class Member, class Shared, class Bound>
group_verdict judge_group(std::size_t count, Member member, Shared shared, Bound bound,
                          const group_tolerances& tolerances)
{
    const double first = member(0);
    if (count == 1)
        return shared(first) ? group_verdict{first, 0.0, 0} : group_verdict{first, bound(0), 1};
    if (member(count - 1) - first <= tolerances.settled)
        return {first, 0.0, static_cast<int>(count)};

    // Two passes over the members: those kept, then (when T-hat shares every
    // member) all of them.
    for (int pass = 0; pass < 2; ++pass) {
        group_verdict verdict{first, 0.0, 0};
        double smallest = std::numeric_limits<double>::infinity();
        double squares = 0.0;
        for (std::size_t j = 0; j < count; ++j) {
            const double value = j == 0 ? first : member(j);
            if (pass == 0 && shared(value))
                continue;
            const double error = bound(j);
            squares += error * error;
            ++verdict.multiplicity;
            if (error < smallest) {
                smallest = error;
                verdict.value = value;
            }
        }
        if (verdict.multiplicity > 0) {
            verdict.error = std::sqrt(squares);
            return verdict;
        }
    }
    return {first, 0.0, static_cast<int>(count)}; // not reached: pass 1 keeps every member
}

} // namespace varnel

#endif
