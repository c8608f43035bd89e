// The rule both T-matrix analyses apply to the eigenvalues of T: their
// tolerances, how copies are grouped, which groups are spurious and what
// value and error bound a group reports.
#ifndef VARNEL_EIGENVALUE_GROUPS_HPP
#define VARNEL_EIGENVALUE_GROUPS_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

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

/// epsilon^(2/3) = 3.666852862501036e-11: the relative width within which
/// eigenvalues of T group as copies, and the default error tolerance of
/// Ritz vectors.
constexpr double epsilon_two_thirds = 3.666852862501036e-11;

/// The tolerances for a T-matrix of size k whose eigenvalues have largest
/// magnitude norm.  O(1); nothing throws.
inline group_tolerances make_group_tolerances(std::size_t k, double norm)
{
    const double epsilon = std::numeric_limits<double>::epsilon();
    group_tolerances t;
    t.spurious = 2 * epsilon * norm * (spurious_margin + std::sqrt(static_cast<double>(k)));
    t.multiplicity = std::fmax(5 * t.spurious, epsilon_two_thirds * norm);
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
/// width: the first member is not trusted.  The group is split into
/// clusters of members that follow each other within tolerances.settled; a
/// cluster's bound is |beta_k| times the norm of its members' last
/// components (the bound of their joint eigenspace, whatever basis of it the
/// solver returned).  A cluster of one member that T-hat shares is set aside
/// (none when all are); the group reports the first member of the kept
/// cluster with the smallest bound, that bound, and as multiplicity the
/// number of members kept.  A copy still forming, further off, is a cluster
/// of its own and does not hold back the converged one.
///
/// bound(j) is |beta_k| times the last eigenvector component of member j;
/// the components of a group must be an orthonormal set.  Calls member,
/// shared and bound at most once per member; O(count) besides them.  Throws
/// what they throw, and std::bad_alloc.
template <class Member, class Shared, class Bound>
group_verdict judge_group(std::size_t count, Member member, Shared shared, Bound bound,
                          const group_tolerances& tolerances)
{
    const double first = member(0);
    if (count == 1)
        return shared(first) ? group_verdict{first, 0.0, 0} : group_verdict{first, bound(0), 1};
    if (member(count - 1) - first <= tolerances.settled)
        return {first, 0.0, static_cast<int>(count)};

    struct cluster {
        double value;   // its first member
        double last;    // its last member
        double squares; // the sum of its members' squared bounds
        int size;
    };
    std::vector<cluster> clusters;
    for (std::size_t j = 0; j < count; ++j) {
        const double value = j == 0 ? first : member(j);
        const double error = bound(j);
        if (clusters.empty() || value - clusters.back().last > tolerances.settled)
            clusters.push_back({value, value, 0.0, 0});
        cluster& c = clusters.back();
        c.last = value;
        c.squares += error * error;
        ++c.size;
    }
    std::vector<bool> set_aside(clusters.size());
    for (std::size_t i = 0; i < clusters.size(); ++i)
        set_aside[i] = clusters[i].size == 1 && shared(clusters[i].value);
    const bool none_kept = std::find(set_aside.begin(), set_aside.end(), false) == set_aside.end();

    group_verdict verdict{first, std::numeric_limits<double>::infinity(), 0};
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        if (set_aside[i] && !none_kept)
            continue;
        verdict.multiplicity += clusters[i].size;
        const double error = std::sqrt(clusters[i].squares);
        if (error < verdict.error) {
            verdict.value = clusters[i].value;
            verdict.error = error;
        }
    }
    return verdict;
}

} // namespace varnel

#endif
