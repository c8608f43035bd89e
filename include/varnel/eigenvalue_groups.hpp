// The rule both T-matrix analyses apply to the eigenvalues of T: their
// tolerances, how copies are grouped, which groups are spurious and what
// value and error bound a group reports.
#ifndef VARNEL_EIGENVALUE_GROUPS_HPP
#define VARNEL_EIGENVALUE_GROUPS_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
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
    /// settled: its copies agree to this width (see judge_group).
    double settled = 0.0;
    /// How far from an eigenvalue of the matrix a member of T may lie beyond
    /// its own error bound (see copies_of_one): settled in a short run,
    /// growing with the square of the run's length.
    double scatter = 0.0;
};

/// Margin of the spurious test, in roundings of the norm of T: the two
/// solves of T and T-hat each err by a few units of epsilon * ||T||, growing
/// slowly with the size k; genuine eigenvalues lie far further from T-hat.
constexpr double spurious_margin = 32.0;

/// Width of a settled group, in units of epsilon * ||T||: about 4.4e-13 ||T||.
constexpr double settled_width = 2000.0;

/// Growth of the scatter width with the size k of T: scatter_growth * k^2
/// epsilon ||T|| once that exceeds the settled width.  Without
/// re-orthogonalisation the copies of an eigenvalue spread about it as the
/// run goes on, each with a small bound of its own: on 1000 times the
/// Laplacian of a graph of disjoint complete graphs (tests/data/graph2439-
/// tmatrix-3110.bin) members lie up to 354, 2283, 12878 and 26818 epsilon
/// ||T|| beyond their bounds from the nearest eigenvalue after 300, 1000,
/// 2000 and 3110 steps (about 0.003 k^2); on a rotated diagonal of a few
/// values repeated 33 times, 4300 after 394 steps (0.028 k^2); on the
/// 300 x 300 Laplacians far less.  This is a few times the worst seen;
/// past about 900 steps it exceeds half the grouping width, and no group
/// is cut.
constexpr double scatter_growth = 0.1;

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
    const double steps = static_cast<double>(k);
    t.scatter = std::fmax(t.settled, scatter_growth * steps * steps * epsilon * norm);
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
/// Copies that agree to rounding (each within tolerances.spurious of the
/// next) are exact to it: a second copy appears only once the first has
/// converged.  A group that is one such run of copies reports its first
/// member with bound 0 and multiplicity count, without reading any bound.
///
/// Otherwise the group is split into clusters of members that follow each
/// other within tolerances.spurious.  A cluster of two or more has converged
/// (bound 0); a cluster of one has the bound bound(j).  The first member is
/// not trusted: a copy joining or leaving the converged ones can sit a few
/// thousand roundings from them for dozens of steps.  Of several clusters
/// of copies the one with the most members stands for the group: copies
/// scattered in a long run can pair by chance far from where they crowd.
/// - A group that has settled (its members within tolerances.settled of the
///   first) reports the first member of the cluster chosen so,
///   bound 0 and multiplicity count: its copies agree to that width.
/// - In a wider group some copies have not converged or are spurious values
///   inside the grouping width.  A cluster of one that T-hat shares is set
///   aside (none is when all are); the group reports the first member of the
///   kept cluster chosen so, its bound, and as multiplicity
///   the number of members kept.  A copy still forming, further off, is a
///   cluster of its own and does not hold back the converged one.
///
/// bound(j) is |beta_k| times the last eigenvector component of member j.
/// Bounds are read only when no cluster of copies is kept.  Calls member,
/// shared and bound at most once per member; O(count) besides them.  Throws what they throw, and std::bad_alloc.
template <class Member, class Shared, class Bound>
group_verdict judge_group(std::size_t count, Member member, Shared shared, Bound bound,
                          const group_tolerances& tolerances)
{
    const double first = member(0);
    if (count == 1)
        return shared(first) ? group_verdict{first, 0.0, 0} : group_verdict{first, bound(0), 1};

    struct cluster {
        double value;      // its first member
        double last;       // its last member
        std::size_t start; // the index of its first member
        int size;
    };
    std::vector<cluster> clusters;
    for (std::size_t j = 0; j < count; ++j) {
        const double value = j == 0 ? first : member(j);
        if (clusters.empty() || value - clusters.back().last > tolerances.spurious)
            clusters.push_back({value, value, j, 0});
        cluster& c = clusters.back();
        c.last = value;
        ++c.size;
    }
    if (clusters.size() == 1)
        return {first, 0.0, static_cast<int>(count)};

    // The cluster not skipped with the smallest bound, and that bound: the
    // largest cluster of copies when there is one (the first of equals;
    // bound 0, no bound read), else the single member with the smallest
    // bound.  In a long run the copies of a converged eigenvalue crowd about
    // it with a tail of scattered ones, two of which may follow each other
    // within the spurious width by chance: the crowd is the largest cluster.
    const auto best_of = [&](const std::vector<bool>& skip) {
        std::size_t largest = clusters.size();
        for (std::size_t i = 0; i < clusters.size(); ++i)
            if (!skip[i] && clusters[i].size > 1
                && (largest == clusters.size() || clusters[i].size > clusters[largest].size))
                largest = i;
        if (largest != clusters.size())
            return std::make_pair(largest, 0.0);
        std::pair<std::size_t, double> best{clusters.size(), 0.0};
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            if (skip[i])
                continue;
            const double error = bound(clusters[i].start);
            if (best.first == clusters.size() || error < best.second)
                best = {i, error};
        }
        return best;
    };
    if (clusters.back().last - first <= tolerances.settled)
        return {clusters[best_of(std::vector<bool>(clusters.size())).first].value, 0.0,
                static_cast<int>(count)};

    std::vector<bool> set_aside(clusters.size());
    for (std::size_t i = 0; i < clusters.size(); ++i)
        set_aside[i] = clusters[i].size == 1 && shared(clusters[i].value);
    if (std::find(set_aside.begin(), set_aside.end(), false) == set_aside.end())
        std::fill(set_aside.begin(), set_aside.end(), false);
    const auto best = best_of(set_aside);
    int kept = 0;
    for (std::size_t i = 0; i < clusters.size(); ++i)
        if (!set_aside[i])
            kept += clusters[i].size;
    return {clusters[best.first].value, best.second, kept};
}

/// The number of members of a group of count eigenvalues of T, member(0) <=
/// ... <= member(count - 1), all within the grouping width of its edge
/// member (the first, or from_top the last), that may stand for one
/// eigenvalue of the matrix, counted from that edge: count, or fewer where
/// the group must be cut because it holds two.
///
/// The grouping width, eps^(2/3) ||T||, is far wider than the tolerance
/// asked of a value; two eigenvalues closer than it must not be reported as
/// one.  What tells them apart is where each member puts an eigenvalue:
/// within tolerances.scatter (how far copies of one eigenvalue stray beyond
/// their bounds, rounding of the recurrence and of the products included)
/// of
/// - a cluster of two or more members that follow each other within
///   tolerances.spurious (copies that agree to rounding have converged), or
/// - a member alone there, widened by its error bound bound(j).
/// Members whose widened places share a point may be copies of one
/// eigenvalue and stay together; the first member, from the edge, whose
/// place lies wholly beyond the common part of those before it stands for
/// another eigenvalue, and the group is cut before it.  A copy still
/// forming, or a spurious value, has a large bound and cuts nothing.
///
/// A group spanning no more than 2 tolerances.scatter is never cut, and no
/// bound is read: the common case of copies of one converged eigenvalue,
/// and every group of a run longer than a few thousand steps.
/// Otherwise bound is called at most once per member alone in its cluster.
/// O(count) besides bound's cost; throws what member and bound throw.
template <class Member, class Bound>
std::size_t copies_of_one(std::size_t count, Member member, Bound bound,
                          const group_tolerances& tolerances, bool from_top)
{
    if (count < 2 || member(count - 1) - member(0) <= 2 * tolerances.scatter)
        return count;
    // The places of the clusters, from the edge inwards, and the common part
    // of those taken so far: [common_low, common_high].
    double common_low = -HUGE_VAL;
    double common_high = HUGE_VAL;
    std::size_t taken = 0; // members in the clusters taken
    std::size_t j = 0;     // members visited from the edge
    while (j < count) {
        const auto at = [&](std::size_t i) { return member(from_top ? count - 1 - i : i); };
        // The cluster from visit position j: members chained within the
        // spurious width.
        std::size_t end = j + 1;
        double near = at(j);
        double far = near;
        while (end < count && std::fabs(at(end) - far) <= tolerances.spurious)
            far = at(end++);
        double widening = tolerances.scatter;
        if (end - j == 1)
            widening += bound(from_top ? count - 1 - j : j);
        const double low = std::fmin(near, far) - widening;
        const double high = std::fmax(near, far) + widening;
        if (from_top ? high < common_low : low > common_high)
            return taken;
        common_low = std::fmax(common_low, low);
        common_high = std::fmin(common_high, high);
        taken = end;
        j = end;
    }
    return count;
}

} // namespace varnel

#endif
