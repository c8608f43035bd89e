// Sturm counts and bisection for symmetric tridiagonal matrices: eigenvalues
// one at a time, without eigenvectors, in O(n) memory; and the last
// component of one eigenvector from a twisted factorisation.
#ifndef VARNEL_STURM_HPP
#define VARNEL_STURM_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace varnel {
namespace sturm {

/// A view of the leading n x n block of a tridiagonal matrix: diagonal
/// alpha[0..n-1], off-diagonal beta[0..n-2] (beta[i] couples rows i, i+1).
struct count_memo;

struct tridiagonal {
    const double* alpha;
    const double* beta;
    std::size_t n;
    /// Where the counts of count_below_many may continue those made on a
    /// leading block of this matrix (count_memo); none when null.
    count_memo* memo = nullptr;

    /// The matrix without its first row and column (without a memo).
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

/// Shifts counted together in each pass of count_below_many: about as many
/// factorisations as one pass can run side by side before its divisions,
/// rather than their latency, bound it (a pass of this many costs about
/// one count where the compiler vectorises the pass, a third of that many
/// counts elsewhere; where the processor has AVX, the pass runs four
/// shifts to a vector, on some processors at about half the cost of two).
constexpr std::size_t count_batch = 12;
/// Shifts one pass of count_below_many takes at most where the processor
/// has AVX: the three vectors of a batch leave the divider waiting on
/// their divisions' latency, six keep it busy (on an AMD EPYC a pass of
/// 24 costs about 1.55 passes of 12, and one of 8 or fewer about 0.65).
/// Only the time changes: each shift's count is the same.
constexpr std::size_t wide_batch = 2 * count_batch;

namespace detail {
#if defined(__GNUC__)
/// Two doubles and two masks side by side, in one register where the
/// target has them (SSE2 on every x86-64).
typedef double double_pair __attribute__((vector_size(16)));
typedef long long mask_pair __attribute__((vector_size(16)));

/// count_below_each for the 2 Pairs shifts sigma, two to a vector: the
/// same operations on each lane as count_below, so the same counts, with
/// the divisions of two shifts in one instruction.  O(n).
template <std::size_t Pairs>
inline void count_below_pairs(const tridiagonal& t, const double* sigma, double floor,
                              std::size_t* count)
{
    const double_pair zero = {0.0, 0.0};
    const double_pair low = {floor, floor};
    const double_pair replaced = {-floor, -floor};
    double_pair shift[Pairs];
    double_pair d[Pairs];
    mask_pair negative[Pairs];
    const auto pivot = [&](double_pair x) {
        const double_pair magnitude = x < zero ? -x : x;
        return magnitude < low ? replaced : x;
    };
    const double_pair first = {t.alpha[0], t.alpha[0]};
    for (std::size_t p = 0; p < Pairs; ++p) {
        shift[p] = double_pair{sigma[2 * p], sigma[2 * p + 1]};
        d[p] = pivot(first - shift[p]);
        negative[p] = -(d[p] < zero);
    }
    for (std::size_t i = 1; i < t.n; ++i) {
        const double coupling = t.beta[i - 1] * t.beta[i - 1];
        const double_pair alpha = {t.alpha[i], t.alpha[i]};
        const double_pair square = {coupling, coupling};
        for (std::size_t p = 0; p < Pairs; ++p) {
            d[p] = pivot((alpha - shift[p]) - square / d[p]);
            negative[p] -= d[p] < zero;
        }
    }
    for (std::size_t p = 0; p < Pairs; ++p) {
        count[2 * p] = static_cast<std::size_t>(negative[p][0]);
        count[2 * p + 1] = static_cast<std::size_t>(negative[p][1]);
    }
}
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VARNEL_STURM_HAS_AVX 1
/// Four doubles and four masks side by side in an AVX register.  Only the
/// functions below built for AVX touch them; the rest of the library stays
/// as the compiler's target flags build it.
typedef double double_quad __attribute__((vector_size(32)));
typedef long long mask_quad __attribute__((vector_size(32)));

/// x in all four lanes.  O(1).
__attribute__((target("avx"))) inline double_quad quad_of(double x)
{
    return double_quad{x, x, x, x};
}

/// The four doubles from p.  O(1).
__attribute__((target("avx"))) inline double_quad quad_at(const double* p)
{
    return double_quad{p[0], p[1], p[2], p[3]};
}

/// The pivot of count_below for four shifts: -floor where |x| < floor
/// (|x| by clearing the sign bits: one instruction).
__attribute__((target("avx"))) inline double_quad quad_pivot(double_quad x, double_quad floor)
{
    constexpr long long all_but_sign = 0x7fffffffffffffffLL;
    const mask_quad magnitude_bits = {all_but_sign, all_but_sign, all_but_sign, all_but_sign};
    const double_quad magnitude
        = reinterpret_cast<double_quad>(reinterpret_cast<mask_quad>(x) & magnitude_bits);
    return magnitude < floor ? -floor : x;
}

/// count_below_pairs with four shifts to a vector, for processors with
/// AVX: the same operations on each lane (IEEE subtraction and division,
/// correctly rounded whatever the vector width), so the same counts, with
/// the divisions of four shifts in one instruction, which most such
/// processors issue about as often as those of two.  From row start on
/// when start > 0, from the pivots pivot[j] and counts count[j] of rows
/// before it (as a pass over the first start rows leaves them); the last
/// pivots into pivot, when not null.  O(n - start).
template <std::size_t Quads>
__attribute__((target("avx"))) inline void count_below_quads_from(const tridiagonal& t,
                                                                  std::size_t start,
                                                                  const double* sigma,
                                                                  double floor, std::size_t* count,
                                                                  double* pivot)
{
    const double_quad zero = quad_of(0.0);
    const double_quad low = quad_of(floor);
    double_quad shift[Quads];
    double_quad d[Quads];
    mask_quad negative[Quads];
    const double_quad first = quad_of(t.alpha[0]);
    for (std::size_t q = 0; q < Quads; ++q) {
        shift[q] = quad_at(sigma + 4 * q);
        if (start == 0) {
            d[q] = quad_pivot(first - shift[q], low);
            negative[q] = -(d[q] < zero);
        } else {
            d[q] = quad_at(pivot + 4 * q);
            const std::size_t* c = count + 4 * q;
            negative[q] = mask_quad{static_cast<long long>(c[0]), static_cast<long long>(c[1]),
                                    static_cast<long long>(c[2]), static_cast<long long>(c[3])};
        }
    }
    for (std::size_t i = std::max<std::size_t>(start, 1); i < t.n; ++i) {
        const double coupling = t.beta[i - 1] * t.beta[i - 1];
        const double_quad alpha = quad_of(t.alpha[i]);
        const double_quad square = quad_of(coupling);
        for (std::size_t q = 0; q < Quads; ++q) {
            d[q] = quad_pivot((alpha - shift[q]) - square / d[q], low);
            negative[q] -= d[q] < zero;
        }
    }
    for (std::size_t q = 0; q < Quads; ++q)
        for (std::size_t lane = 0; lane < 4; ++lane) {
            count[4 * q + lane] = static_cast<std::size_t>(negative[q][lane]);
            if (pivot != nullptr)
                pivot[4 * q + lane] = d[q][lane];
        }
}

/// count_below_quads_from over the whole of t.  O(n).
template <std::size_t Quads>
__attribute__((target("avx"))) inline void count_below_quads(const tridiagonal& t,
                                                             const double* sigma, double floor,
                                                             std::size_t* count)
{
    count_below_quads_from<Quads>(t, 0, sigma, floor, count, nullptr);
}

/// count_below_quads_from for m shifts, 0 < m <= wide_batch, over as few
/// vectors as hold them (a short last vector repeats the last shift), with
/// their states in pivot and count as there.  O(n - start).
inline void count_below_quads_from_upto(const tridiagonal& t, std::size_t start,
                                        const double* sigma, std::size_t m, double floor,
                                        std::size_t* count, double* pivot)
{
    constexpr std::size_t lanes = 4;
    static_assert(wide_batch == 6 * lanes, "one kernel for each number of vectors");
    double shifts[wide_batch];
    double pivots[wide_batch];
    std::size_t below[wide_batch];
    const std::size_t quads = (m + lanes - 1) / lanes;
    for (std::size_t j = 0; j < quads * lanes; ++j) {
        const std::size_t from = std::min(j, m - 1);
        shifts[j] = sigma[from];
        pivots[j] = start > 0 ? pivot[from] : 0.0;
        below[j] = start > 0 ? count[from] : 0;
    }
    switch (quads) {
    case 1: count_below_quads_from<1>(t, start, shifts, floor, below, pivots); break;
    case 2: count_below_quads_from<2>(t, start, shifts, floor, below, pivots); break;
    case 3: count_below_quads_from<3>(t, start, shifts, floor, below, pivots); break;
    case 4: count_below_quads_from<4>(t, start, shifts, floor, below, pivots); break;
    case 5: count_below_quads_from<5>(t, start, shifts, floor, below, pivots); break;
    default: count_below_quads_from<6>(t, start, shifts, floor, below, pivots); break;
    }
    std::copy(below, below + m, count);
    std::copy(pivots, pivots + m, pivot);
}

/// count_below for the m shifts sigma, 0 < m <= wide_batch, in one pass
/// of count_below_quads over as few vectors as hold them (a short last
/// vector repeats the last shift): count_below_quads_from_upto from row 0,
/// its last pivots dropped.  O(n).
inline void count_below_quads_upto(const tridiagonal& t, const double* sigma, std::size_t m,
                                   double floor, std::size_t* count)
{
    double pivots[wide_batch];
    count_below_quads_from_upto(t, 0, sigma, m, floor, count, pivots);
}

/// newton_at for four shifts to a vector, for processors with AVX, Quads
/// vectors in one pass: the same operations on each lane as newton_at, so
/// the same counts and corrections to the bit.  O(n).
template <std::size_t Quads>
__attribute__((target("avx"))) inline void newton_quads(const tridiagonal& t, const double* x,
                                                        double floor, std::size_t* below,
                                                        double* correction)
{
    const double_quad zero = quad_of(0.0);
    const double_quad minus_one = quad_of(-1.0);
    const double_quad low = quad_of(floor);
    double_quad shift[Quads];
    double_quad d[Quads];
    double_quad ratio[Quads];
    double_quad sum[Quads];
    mask_quad negative[Quads];
    const double_quad first = quad_of(t.alpha[0]);
    for (std::size_t q = 0; q < Quads; ++q) {
        shift[q] = quad_at(x + 4 * q);
        d[q] = quad_pivot(first - shift[q], low);
        ratio[q] = minus_one / d[q];
        sum[q] = ratio[q];
        negative[q] = -(d[q] < zero);
    }
    for (std::size_t i = 1; i < t.n; ++i) {
        const double coupling = t.beta[i - 1] * t.beta[i - 1];
        const double_quad alpha = quad_of(t.alpha[i]);
        const double_quad square = quad_of(coupling);
        for (std::size_t q = 0; q < Quads; ++q) {
            const double_quad over = square / d[q];
            d[q] = quad_pivot((alpha - shift[q]) - over, low);
            ratio[q] = (minus_one + over * ratio[q]) / d[q];
            sum[q] += ratio[q];
            negative[q] -= d[q] < zero;
        }
    }
    for (std::size_t q = 0; q < Quads; ++q)
        for (std::size_t lane = 0; lane < 4; ++lane) {
            below[4 * q + lane] = static_cast<std::size_t>(negative[q][lane]);
            correction[4 * q + lane] = -1.0 / sum[q][lane];
        }
}

/// True when the processor and the operating system run AVX instructions.
/// O(1) after the first call.
inline bool avx_available()
{
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return available;
}
#endif

/// count_below for the count_batch shifts sigma in one pass.  O(n).
inline void count_batch_below(const tridiagonal& t, const double (&sigma)[count_batch],
                              double floor, std::size_t (&count)[count_batch])
{
#if defined(VARNEL_STURM_HAS_AVX)
    static_assert(count_batch % 4 == 0, "shifts go four to a vector");
    if (t.n > 0 && avx_available()) {
        count_below_quads<count_batch / 4>(t, sigma, floor, count);
        return;
    }
#endif
#if defined(__GNUC__)
    static_assert(count_batch % 2 == 0, "shifts go two to a vector");
    if (t.n > 0) {
        count_below_pairs<count_batch / 2>(t, sigma, floor, count);
        return;
    }
#endif
    count_below_each(t, sigma, floor, count);
}
} // namespace detail

/// Counts of count_below_many carried from a T-matrix to a longer one that
/// begins with it, as a Lanczos run's T grows at its end only: for each
/// shift counted on the shorter one, the last pivot and the count, from
/// which a count on the longer one continues over its new rows alone (the
/// same operations, so the same count to the bit).  The states of one
/// T-matrix are kept until counts begin on another; they serve the next
/// one only when it begins with the entries of the first (a hash of their
/// bits) and has the same pivot floor.  Memory: O(shifts counted on the
/// two T-matrices).
class count_memo {
public:
    /// Counts on t with pivot floor floor follow: the states of the
    /// T-matrix before, when t extends it, serve them.  Nothing changes when
    /// t is the T-matrix of the last call.  O(n), nothing thrown but
    /// std::bad_alloc.
    void begin(const tridiagonal& t, double floor)
    {
        if (t.n == made_rows && floor == made_floor && hash_of(t, t.n) == made_hash)
            return;
        if (made_rows > 0 && made_rows < t.n && floor == made_floor
            && hash_of(t, made_rows) == made_hash) {
            kept.swap(made);
            kept_rows = made_rows;
        } else {
            kept.clear();
            kept_rows = 0;
        }
        made.clear();
        made_rows = t.n;
        made_floor = floor;
        made_hash = hash_of(t, t.n);
    }

    /// True when counts on t with pivot floor floor go through count().
    /// O(1).
    bool serves(const tridiagonal& t, double floor) const
    {
        return t.n == made_rows && floor == made_floor && t.n > 0;
    }

    /// count_below_many(t, sigma, m, floor, count) for a t that serves():
    /// each shift counted on t already read from its state (a shift given
    /// twice is counted once), each counted
    /// on the T-matrix before continued from its state there, the others
    /// over all of t, wide_batch to a pass; the states kept for the next.
    /// O((n - rows before) per pass of shifts kept, n per pass of the
    /// others, O(1) for a shift read); throws std::bad_alloc.
    void count(const tridiagonal& t, const double* sigma, std::size_t m, double floor,
               std::size_t* below);

private:
    struct state {
        double pivot;
        std::size_t below;
    };

    /// A hash of the bits of the first rows diagonal and rows - 1
    /// off-diagonal entries of t (FNV-1a).  O(rows).
    static std::uint64_t hash_of(const tridiagonal& t, std::size_t rows)
    {
        constexpr std::uint64_t offset = 14695981039346656037ULL, prime = 1099511628211ULL;
        std::uint64_t h = offset;
        const auto mix = [&h](double x) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &x, sizeof bits);
            h = (h ^ bits) * prime;
        };
        for (std::size_t i = 0; i < rows; ++i)
            mix(t.alpha[i]);
        for (std::size_t i = 0; i + 1 < rows; ++i)
            mix(t.beta[i]);
        return h;
    }

    static std::uint64_t key_of(double shift)
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &shift, sizeof bits);
        return bits;
    }

    std::unordered_map<std::uint64_t, state> kept; // on the first kept_rows rows
    std::unordered_map<std::uint64_t, state> made; // on the T-matrix of begin()
    std::size_t kept_rows = 0;
    std::size_t made_rows = 0;
    double made_floor = 0.0;
    std::uint64_t made_hash = 0;
};

/// Numbers of eigenvalues of t below each of the m shifts sigma[0..m),
/// into count[0..m), count_batch shifts per pass (where the processor has
/// AVX, up to wide_batch, and a short last pass only as many vectors as
/// it needs): the same numbers as m calls of count_below.
/// O(n ceil(m / count_batch)).
inline void count_below_many(const tridiagonal& t, const double* sigma, std::size_t m,
                             double floor, std::size_t* count)
{
#if defined(VARNEL_STURM_HAS_AVX)
    if (t.n > 0 && detail::avx_available()) {
        if (t.memo != nullptr && t.memo->serves(t, floor)) {
            t.memo->count(t, sigma, m, floor, count);
            return;
        }
        for (std::size_t first = 0; first < m; first += wide_batch)
            detail::count_below_quads_upto(t, sigma + first, std::min(wide_batch, m - first),
                                           floor, count + first);
        return;
    }
#endif
    for (std::size_t first = 0; first < m; first += count_batch) {
        const std::size_t size = std::min(count_batch, m - first);
        double shifts[count_batch];
        std::size_t below[count_batch];
        // A short last batch repeats its last shift: the pass costs the same.
        for (std::size_t j = 0; j < count_batch; ++j)
            shifts[j] = sigma[first + std::min(j, size - 1)];
        detail::count_batch_below(t, shifts, floor, below);
        std::copy(below, below + size, count + first);
    }
}

#if defined(VARNEL_STURM_HAS_AVX)
inline void count_memo::count(const tridiagonal& t, const double* sigma, std::size_t m,
                              double floor, std::size_t* below)
{
    // Shifts counted on t already are read, and a shift given twice is
    // counted once; then the shifts kept from before, then the others, each
    // run a pass at a time.
    std::vector<std::size_t> order;
    std::vector<std::size_t> fresh;
    std::unordered_map<std::uint64_t, std::size_t> first_given;
    std::vector<std::pair<std::size_t, std::size_t>> repeats; // (position, its first)
    for (std::size_t j = 0; j < m; ++j) {
        const std::uint64_t key = key_of(sigma[j]);
        const auto known = made.find(key);
        const auto given = first_given.emplace(key, j);
        if (known != made.end())
            below[j] = known->second.below;
        else if (!given.second)
            repeats.emplace_back(j, given.first->second);
        else if (kept_rows > 0 && kept.count(key) != 0)
            order.push_back(j);
        else
            fresh.push_back(j);
    }
    const std::size_t from_kept = order.size();
    order.insert(order.end(), fresh.begin(), fresh.end());
    const std::size_t counted = order.size();
    // A pass holds shifts of one kind only.
    for (std::size_t first = 0; first < counted;) {
        const bool continued = first < from_kept;
        const std::size_t end = std::min(first + wide_batch, continued ? from_kept : counted);
        double shifts[wide_batch];
        double pivots[wide_batch];
        std::size_t counts[wide_batch];
        for (std::size_t j = first; j < end; ++j) {
            shifts[j - first] = sigma[order[j]];
            if (continued) {
                const state& s = kept.at(key_of(shifts[j - first]));
                pivots[j - first] = s.pivot;
                counts[j - first] = s.below;
            }
        }
        detail::count_below_quads_from_upto(t, continued ? kept_rows : 0, shifts, end - first,
                                            floor, counts, pivots);
        for (std::size_t j = first; j < end; ++j) {
            below[order[j]] = counts[j - first];
            made[key_of(shifts[j - first])] = {pivots[j - first], counts[j - first]};
        }
        first = end;
    }
    for (const auto& [position, first] : repeats)
        below[position] = below[first];
}
#endif

/// One search of eigenvalue() or eigenvalues_in_brackets: eigenvalue index
/// of t (from 1) in [low, high], which must hold it as for eigenvalue().
struct bracket {
    std::size_t index;
    double low;
    double high;
};

/// The three points of a quadrisection pass over b, or false when
/// eigenvalue() stops there: b is a few units in the last place of its
/// ends wide, or no wider than width, or its quarters do not separate.
/// O(1).
inline bool quarter_points(const bracket& b, double floor, double width, double (&points)[3])
{
    const double epsilon = std::numeric_limits<double>::epsilon();
    const double low = b.low;
    const double high = b.high;
    const double quarter = (high - low) / 4;
    points[0] = low + quarter;
    points[1] = low + 2 * quarter;
    points[2] = low + 3 * quarter;
    return high - low > 2 * epsilon * std::max(std::fabs(low), std::fabs(high)) + floor
           && high - low > width && low < points[0] && points[0] < points[1]
           && points[1] < points[2] && points[2] < high;
}

/// Narrows b to the quarter holding its eigenvalue, from the numbers of
/// eigenvalues below the three points of the pass.  O(1).
inline void keep_quarter(bracket& b, const double (&points)[3], const std::size_t (&below)[3])
{
    if (below[0] >= b.index) {
        b.high = points[0];
    } else if (below[1] >= b.index) {
        b.low = points[0];
        b.high = points[1];
    } else if (below[2] >= b.index) {
        b.low = points[1];
        b.high = points[2];
    } else {
        b.low = points[2];
    }
}

/// The most quadrisection passes eigenvalue() makes in one bracket.
constexpr int max_passes = 100;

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
    bracket b{index, low, high};
    for (int pass = 0; pass < max_passes; ++pass) {
        double points[3];
        if (!quarter_points(b, floor, width, points))
            break;
        std::size_t below[3];
        count_below_3(t, points, floor, below);
        keep_quarter(b, points, below);
    }
    low = b.low;
    high = b.high;
    return low + (high - low) / 2;
}

/// eigenvalue(t, b.index, b.low, b.high, floor, width) for every bracket b,
/// ascending by b as given: the same quarter points and the same values,
/// the counts of every bracket still searching made together
/// (count_below_many), count_batch of them per pass over t.  Where a pass
/// has no room for a bracket's three points, its quarter is found from two
/// counts: the middle point's, then the outer point's on the side the
/// middle one leaves.  The point left out cannot change the quarter kept,
/// as count_below is monotone in the shift in IEEE arithmetic (while the
/// counts of two shifts agree, the smaller shift's pivot, correctly
/// rounded at each operation, is the larger).  About 8 m / count_batch
/// passes for m brackets in tight guesses (four quarters each), against
/// 12 m / count_batch with three counts each and 4 m one at a time.  O(n)
/// per pass; allocates O(m).
inline std::vector<double> eigenvalues_in_brackets(const tridiagonal& t,
                                                   std::vector<bracket> brackets, double floor,
                                                   double width = 0.0)
{
    std::vector<double> values(brackets.size());
    if (t.n == 1) {
        std::fill(values.begin(), values.end(), t.alpha[0]);
        return values;
    }
    // A bracket's pass: its quarter points, and the count at the middle one
    // once made (middle_known).
    struct search {
        std::size_t bracket;
        int passes; // quarters kept so far
        double points[3];
        bool middle_known;
        std::size_t middle_below;
    };
    std::vector<search> searching;
    for (std::size_t i = 0; i < brackets.size(); ++i)
        searching.push_back({i, 0, {0.0, 0.0, 0.0}, false, 0});
    // The shifts of a round: points[j] of the search at position of[j].
    std::vector<double> points;
    std::vector<std::size_t> below;
    std::vector<std::size_t> of;
    std::vector<search> still;
    while (!searching.empty()) {
        still.clear();
        points.clear();
        of.clear();
        std::size_t starting = 0; // searches counting their middle point only
        for (search s : searching) {
            if (!s.middle_known) {
                if (s.passes == max_passes
                    || !quarter_points(brackets[s.bracket], floor, width, s.points))
                    continue;
                ++starting;
            }
            still.push_back(s);
        }
        // Every search one count (its middle point, or the outer one on the
        // middle's side), and three where the batches have room for them.
        const std::size_t single = still.size();
        const std::size_t room
            = (single + count_batch - 1) / count_batch * count_batch - single;
        std::size_t whole = std::min(starting, single <= count_batch / 3 ? single : room / 2);
        for (std::size_t j = 0; j < still.size(); ++j) {
            search& s = still[j];
            const std::size_t index = brackets[s.bracket].index;
            if (s.middle_known) {
                points.push_back(s.points[s.middle_below >= index ? 0 : 2]);
                of.push_back(j);
            } else if (whole > 0) {
                --whole;
                points.insert(points.end(), s.points, s.points + 3);
                of.insert(of.end(), 3, j);
            } else {
                points.push_back(s.points[1]);
                of.push_back(j);
            }
        }
        below.resize(points.size());
        count_below_many(t, points.data(), points.size(), floor, below.data());
        searching.clear();
        for (std::size_t m = 0; m < points.size(); ++m) {
            search& s = still[of[m]];
            bracket& b = brackets[s.bracket];
            if (m + 1 < points.size() && of[m + 1] == of[m]) {
                // All three points counted.
                const std::size_t c[3] = {below[m], below[m + 1], below[m + 2]};
                keep_quarter(b, s.points, c);
                ++s.passes;
                searching.push_back(s);
                m += 2;
            } else if (!s.middle_known) {
                s.middle_known = true;
                s.middle_below = below[m];
                searching.push_back(s);
            } else {
                // The point not counted has, by monotonicity, the count on
                // the same side of b.index as the middle's.
                const std::size_t c[3]
                    = {s.middle_below >= b.index ? below[m] : s.middle_below, s.middle_below,
                       s.middle_below >= b.index ? s.middle_below : below[m]};
                keep_quarter(b, s.points, c);
                ++s.passes;
                s.middle_known = false;
                searching.push_back(s);
            }
        }
    }
    for (std::size_t i = 0; i < brackets.size(); ++i)
        values[i] = brackets[i].low + (brackets[i].high - brackets[i].low) / 2;
    return values;
}

/// The count of eigenvalues of t below x and the Newton correction of its
/// characteristic polynomial there: -1 / sum_i d_i'(x) / d_i(x) over the
/// LDL^T pivots d_i of t - x I, which moves x to an eigenvalue next to it,
/// quadratically once near.  The correction is NaN or infinite when a pivot
/// derivative overflows.  One pass whose two divisions per row overlap:
/// O(n).
struct newton_point {
    std::size_t below;
    double correction;
};
inline newton_point newton_at(const tridiagonal& t, double x, double floor)
{
    double d = t.alpha[0] - x;
    if (std::fabs(d) < floor)
        d = -floor;
    double ratio = -1.0 / d; // d_i' / d_i, with d_1' = -1
    double sum = ratio;
    std::size_t below = d < 0 ? 1 : 0;
    for (std::size_t i = 1; i < t.n; ++i) {
        const double q = t.beta[i - 1] * t.beta[i - 1] / d;
        d = (t.alpha[i] - x) - q;
        if (std::fabs(d) < floor)
            d = -floor;
        ratio = (-1.0 + q * ratio) / d;
        sum += ratio;
        below += d < 0 ? 1 : 0;
    }
    return {below, -1.0 / sum};
}

/// Points newton_many takes in one pass where the processor has AVX.
constexpr std::size_t newton_batch = 16;

/// newton_at(t, x[j], floor) for each of the m points x[0..m), into
/// point[0..m): the same counts and corrections to the bit, newton_batch
/// points per pass where the processor has AVX (a short last pass only as
/// many vectors as it needs), else one at a time.
/// O(n ceil(m / newton_batch)).
inline void newton_many(const tridiagonal& t, const double* x, std::size_t m, double floor,
                        newton_point* point)
{
#if defined(VARNEL_STURM_HAS_AVX)
    if (t.n > 0 && detail::avx_available()) {
        constexpr std::size_t lanes = 4;
        static_assert(newton_batch == 4 * lanes, "one kernel for each number of vectors");
        for (std::size_t first = 0; first < m; first += newton_batch) {
            const std::size_t size = std::min(newton_batch, m - first);
            const std::size_t quads = (size + lanes - 1) / lanes;
            double shifts[newton_batch];
            std::size_t below[newton_batch];
            double correction[newton_batch];
            // A short last vector repeats the last point.
            for (std::size_t j = 0; j < quads * lanes; ++j)
                shifts[j] = x[first + std::min(j, size - 1)];
            switch (quads) {
            case 1: detail::newton_quads<1>(t, shifts, floor, below, correction); break;
            case 2: detail::newton_quads<2>(t, shifts, floor, below, correction); break;
            case 3: detail::newton_quads<3>(t, shifts, floor, below, correction); break;
            default: detail::newton_quads<4>(t, shifts, floor, below, correction); break;
            }
            for (std::size_t j = 0; j < size; ++j)
                point[first + j] = {below[j], correction[j]};
        }
        return;
    }
#endif
    for (std::size_t j = 0; j < m; ++j)
        point[j] = newton_at(t, x[j], floor);
}

/// The width at which eigenvalue() stops in [low, high]: a few units in the
/// last place of its ends, or width when wider.  O(1).
inline double final_width(double low, double high, double floor, double width)
{
    const double epsilon = std::numeric_limits<double>::epsilon();
    return std::max(2 * epsilon * std::max(std::fabs(low), std::fabs(high)) + floor, width);
}

/// Newton steps pay only in a bracket this many final widths wide or wider.
constexpr double newton_worth_it = 4096;

/// True when eigenvalue_by_newton() searches [low, high] as eigenvalue()
/// does, with no Newton step.  O(1).
inline bool quadrisection_only(const tridiagonal& t, double low, double high, double floor,
                               double width)
{
    return t.n <= 1 || !(high - low > newton_worth_it * final_width(low, high, floor, width));
}

/// As eigenvalue(), with Newton steps on the characteristic polynomial
/// once the bracket holds no other eigenvalue (quadrisection passes until
/// then, where a step would leave the bracket or is not finite, and after a
/// step not below half the one before: Newton creeping), each
/// step's count narrowing the bracket: far fewer passes when the bracket is
/// wide, as for an eigenvalue far from any guess.  Once a step is shorter
/// than a few final widths, two counts around the point check that it
/// brackets the eigenvalue; the bracket is then finished as eigenvalue()
/// does.  O(n) per pass, at most newton_steps of them before the finish.
inline double eigenvalue_by_newton(const tridiagonal& t, std::size_t index, double low,
                                   double high, double floor, double width = 0.0)
{
    constexpr int newton_steps = 40;
    constexpr double converged_widths = 64;
    constexpr double creeping = 0.5;
    const auto final_width = [&] { return sturm::final_width(low, high, floor, width); };
    if (quadrisection_only(t, low, high, floor, width))
        return eigenvalue(t, index, low, high, floor, width);
    std::size_t counts[2];
    const double ends[2] = {low, high};
    count_below_each(t, ends, floor, counts);
    std::size_t below_low = counts[0];
    std::size_t below_high = counts[1];
    double x = low + (high - low) / 2;
    double last_step = std::numeric_limits<double>::infinity();
    bool slow = false;
    for (int step = 0; step < newton_steps && high - low > newton_worth_it * final_width();
         ++step) {
        if (below_high != below_low + 1 || slow) {
            // More than one eigenvalue in the bracket, or Newton creeping
            // (as from outside a cluster of them): a quadrisection pass.
            slow = false;
            last_step = std::numeric_limits<double>::infinity();
            const double quarter = (high - low) / 4;
            const double points[3] = {low + quarter, low + 2 * quarter, low + 3 * quarter};
            std::size_t below[3];
            count_below_3(t, points, floor, below);
            int j = 0;
            while (j < 3 && below[j] < index)
                ++j;
            if (j > 0) {
                low = points[j - 1];
                below_low = below[j - 1];
            }
            if (j < 3) {
                high = points[j];
                below_high = below[j];
            }
            x = low + (high - low) / 2;
            continue;
        }
        const newton_point p = newton_at(t, x, floor);
        if (p.below >= index) {
            high = x;
            below_high = p.below;
        } else {
            low = x;
            below_low = p.below;
        }
        const double next = x + p.correction;
        const bool inside = std::isfinite(next) && low < next && next < high;
        // Steps this short are rounding: the counts cannot place the
        // eigenvalue closer than a few units of width (when given).
        const double close = std::max(final_width() / 2, converged_widths * width);
        if (inside && std::fabs(p.correction) < close) {
            // Converged: bracket the point itself.
            const double around[2] = {std::max(low, next - close), std::min(high, next + close)};
            count_below_each(t, around, floor, counts);
            if (counts[0] < index && counts[1] >= index) {
                low = around[0];
                high = around[1];
                break;
            }
        }
        // Near the eigenvalue each step is far shorter than the last.
        slow = inside && std::fabs(p.correction) > creeping * last_step;
        last_step = std::fabs(p.correction);
        x = inside ? next : low + (high - low) / 2;
    }
    return eigenvalue(t, index, low, high, floor, width);
}

/// eigenvalue_by_newton(t, b.index, b.low, b.high, floor, width) for every
/// bracket b, in the order given: the same decisions for each bracket, so
/// the same values to the bit, with the passes of all brackets made
/// together.  A round takes from each bracket still searching what its
/// next decision needs (the counts at its ends, a quadrisection pass, a
/// Newton step, or the two counts around a converged point): the counts of
/// the round in count_below_many, its Newton steps in newton_many.  The
/// finishing bisections are eigenvalues_in_brackets.  For m brackets
/// holding eigenvalues far from their ends, about 2 + 6 m / newton_batch
/// rounds and the finish, against about 21 quarters each by bisection
/// alone.  O(n) per pass; allocates O(m).
inline std::vector<double> eigenvalues_by_newton(const tridiagonal& t,
                                                 std::vector<bracket> brackets, double floor,
                                                 double width = 0.0)
{
    constexpr int newton_steps = 40;
    constexpr double converged_widths = 64;
    constexpr double creeping = 0.5;
    enum class next { ends, quarters, newton, around, done };
    struct search {
        next wants;
        std::size_t below_low;
        std::size_t below_high;
        double x;
        double last_step;
        bool slow;
        int step;
        double around[2];
        double correction; // of the Newton step the around counts check
    };
    std::vector<search> searches(brackets.size());
    for (std::size_t i = 0; i < brackets.size(); ++i) {
        const bracket& b = brackets[i];
        searches[i] = {quadrisection_only(t, b.low, b.high, floor, width) ? next::done : next::ends,
                       0, 0, b.low + (b.high - b.low) / 2,
                       std::numeric_limits<double>::infinity(), false, 0, {0.0, 0.0}, 0.0};
    }
    // What search i asks for next within its loop, or done at its end.
    const auto decide = [&](std::size_t i) {
        search& s = searches[i];
        const bracket& b = brackets[i];
        if (s.step >= newton_steps
            || !(b.high - b.low > newton_worth_it * final_width(b.low, b.high, floor, width)))
            s.wants = next::done;
        else if (s.below_high != s.below_low + 1 || s.slow)
            s.wants = next::quarters;
        else
            s.wants = next::newton;
    };
    std::vector<double> counted;
    std::vector<std::size_t> below;
    std::vector<double> stepped;
    std::vector<newton_point> points;
    for (;;) {
        counted.clear();
        stepped.clear();
        for (std::size_t i = 0; i < brackets.size(); ++i) {
            const search& s = searches[i];
            const bracket& b = brackets[i];
            const double quarter = (b.high - b.low) / 4;
            switch (s.wants) {
            case next::ends: counted.insert(counted.end(), {b.low, b.high}); break;
            case next::quarters:
                counted.insert(counted.end(),
                               {b.low + quarter, b.low + 2 * quarter, b.low + 3 * quarter});
                break;
            case next::around: counted.insert(counted.end(), s.around, s.around + 2); break;
            case next::newton: stepped.push_back(s.x); break;
            case next::done: break;
            }
        }
        if (counted.empty() && stepped.empty())
            break;
        below.resize(counted.size());
        count_below_many(t, counted.data(), counted.size(), floor, below.data());
        points.resize(stepped.size());
        newton_many(t, stepped.data(), stepped.size(), floor, points.data());
        std::size_t c = 0; // the next count of the round
        std::size_t p = 0; // the next Newton step of the round
        for (std::size_t i = 0; i < brackets.size(); ++i) {
            search& s = searches[i];
            bracket& b = brackets[i];
            switch (s.wants) {
            case next::ends:
                s.below_low = below[c];
                s.below_high = below[c + 1];
                c += 2;
                decide(i);
                break;
            case next::quarters: {
                const double quarter = (b.high - b.low) / 4;
                const double at[3] = {b.low + quarter, b.low + 2 * quarter, b.low + 3 * quarter};
                s.slow = false;
                s.last_step = std::numeric_limits<double>::infinity();
                int j = 0;
                while (j < 3 && below[c + static_cast<std::size_t>(j)] < b.index)
                    ++j;
                if (j > 0) {
                    b.low = at[j - 1];
                    s.below_low = below[c + static_cast<std::size_t>(j) - 1];
                }
                if (j < 3) {
                    b.high = at[j];
                    s.below_high = below[c + static_cast<std::size_t>(j)];
                }
                c += 3;
                s.x = b.low + (b.high - b.low) / 2;
                ++s.step;
                decide(i);
                break;
            }
            case next::newton: {
                const newton_point& q = points[p++];
                if (q.below >= b.index) {
                    b.high = s.x;
                    s.below_high = q.below;
                } else {
                    b.low = s.x;
                    s.below_low = q.below;
                }
                const double step_to = s.x + q.correction;
                const bool inside = std::isfinite(step_to) && b.low < step_to && step_to < b.high;
                const double close = std::max(final_width(b.low, b.high, floor, width) / 2,
                                              converged_widths * width);
                s.correction = q.correction;
                if (inside && std::fabs(q.correction) < close) {
                    s.around[0] = std::max(b.low, step_to - close);
                    s.around[1] = std::min(b.high, step_to + close);
                    s.wants = next::around;
                    break;
                }
                s.slow = inside && std::fabs(q.correction) > creeping * s.last_step;
                s.last_step = std::fabs(q.correction);
                s.x = inside ? step_to : b.low + (b.high - b.low) / 2;
                ++s.step;
                decide(i);
                break;
            }
            case next::around: {
                const std::size_t counts[2] = {below[c], below[c + 1]};
                c += 2;
                if (counts[0] < b.index && counts[1] >= b.index) {
                    b.low = s.around[0];
                    b.high = s.around[1];
                    s.wants = next::done;
                    break;
                }
                // The converged point's step was inside the bracket.
                s.slow = std::fabs(s.correction) > creeping * s.last_step;
                s.last_step = std::fabs(s.correction);
                s.x = s.x + s.correction;
                ++s.step;
                decide(i);
                break;
            }
            case next::done: break;
            }
        }
    }
    return eigenvalues_in_brackets(t, std::move(brackets), floor, width);
}

/// Points a search from one end of a bracket counts at: wide_batch of
/// them, each this many times nearer the end than the next.
constexpr double end_point_ratio = 4;

/// The m eigenvalues of t with indices first .. first + m - 1 (from 1),
/// ascending, all in [low, high], which must hold them: fewer than first
/// eigenvalues below low, at least first + m - 1 below high; each to
/// width, as eigenvalue_by_newton gives it.  They are the eigenvalues
/// next to one end of the bracket (low when from_low, else high), found
/// without guesses: one pass of counts at wide_batch points whose
/// distances from that end grow by end_point_ratio up to the other end
/// brackets each within about its distance from the end, then all are
/// searched together (eigenvalues_by_newton).  For m up to
/// newton_batch about the passes of one search.  O(n) per pass;
/// allocates O(m).
inline std::vector<double> eigenvalues_near_end(const tridiagonal& t, std::size_t first,
                                                std::size_t m, double low, double high,
                                                double floor, double width, bool from_low)
{
    // Ascending points strictly inside the bracket.
    std::vector<double> points;
    double distance = high - low;
    for (std::size_t j = 0; j < wide_batch; ++j) {
        distance /= end_point_ratio;
        const double p = from_low ? low + distance : high - distance;
        if (low < p && p < high)
            points.push_back(p);
    }
    if (from_low)
        std::reverse(points.begin(), points.end());
    std::vector<std::size_t> below(points.size());
    count_below_many(t, points.data(), points.size(), floor, below.data());
    std::vector<bracket> brackets;
    std::size_t next = 0; // the first point that may have index below it
    for (std::size_t index = first; index < first + m; ++index) {
        while (next < points.size() && below[next] < index)
            ++next;
        brackets.push_back({index, next == 0 ? low : points[next - 1],
                            next == points.size() ? high : points[next]});
    }
    return eigenvalues_by_newton(t, std::move(brackets), floor, width);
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
inline located locate_within(const tridiagonal& t, std::size_t index, double low, double high,
                             double floor, double guess, double width);
inline located locate(const tridiagonal& t, std::size_t index, double low, double high,
                      double floor, double guess, double relative_width = 1e-11)
{
    return locate_within(
        t, index, low, high, floor, guess,
        relative_width * std::max({std::fabs(low), std::fabs(high), std::fabs(guess)}));
}

/// As locate(), the narrow bracket's half-width given: [guess - width,
/// guess + width] within [low, high].  O(n).
inline located locate_within(const tridiagonal& t, std::size_t index, double low, double high,
                             double floor, double guess, double width)
{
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
/// where the eigenvalue lies, narrowed by widen_around(), by
/// eigenvalue_by_newton().  Stops at width as eigenvalue() does.
inline double eigenvalue_near(const tridiagonal& t, std::size_t index, double low, double high,
                              double floor, double guess, double width = 0.0)
{
    const located where = widen_around(t, index, locate(t, index, low, high, floor, guess), floor,
                                       guess);
    return eigenvalue_by_newton(t, index, where.low, where.high, floor, width);
}

namespace detail {
/// The rest of last_component once the pivots of t - lambda I from the top
/// and from the bottom are known (row i's at top[i * stride] and
/// bottom[i * stride]): the twist, the vector z with z_r = 1 (into z, n
/// doubles) and z_n / ||z||; NaN when a pivot or the norm is not finite.
/// O(n).
inline double twisted_last_component(const tridiagonal& t, double lambda, const double* top,
                                     const double* bottom, std::size_t stride, double* z)
{
    const std::size_t n = t.n;
    // The twist at row r: its pivot from above plus what the rows below add.
    std::size_t r = 0;
    double smallest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        const double twist
            = std::fabs(top[i * stride] + bottom[i * stride] - (t.alpha[i] - lambda));
        if (twist < smallest) {
            smallest = twist;
            r = i;
        }
    }
    z[r] = 1.0;
    for (std::size_t i = r; i-- > 0;)
        z[i] = -(t.beta[i] / top[i * stride]) * z[i + 1];
    for (std::size_t i = r + 1; i < n; ++i)
        z[i] = -(t.beta[i - 1] / bottom[i * stride]) * z[i - 1];
    double squares = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        squares += z[i] * z[i];
    const double norm = std::sqrt(squares);
    if (!std::isfinite(norm) || !std::isfinite(smallest))
        return std::numeric_limits<double>::quiet_NaN();
    return z[n - 1] / norm;
}

#if defined(VARNEL_STURM_HAS_AVX)
/// The LDL^T pivots of t - lambda I from the top and from the bottom for
/// four lambdas side by side, in one loop (the four chains of each
/// direction in one AVX vector, the two directions overlapping): row i's
/// of lambda[lane] into top[4 i + lane] and bottom[4 i + lane], the same
/// operations on each lane as last_component, so the same pivots.  O(n).
__attribute__((target("avx"))) inline void twisted_pivots_quad(const tridiagonal& t,
                                                               const double* lambda,
                                                               double floor, double* top,
                                                               double* bottom)
{
    const std::size_t n = t.n;
    const double_quad low = quad_of(floor);
    const double_quad shift = quad_at(lambda);
    const double first = t.alpha[0];
    const double last = t.alpha[n - 1];
    double_quad down = quad_pivot(quad_of(first) - shift, low);
    double_quad up = quad_pivot(quad_of(last) - shift, low);
    std::memcpy(top, &down, sizeof down);
    std::memcpy(bottom + 4 * (n - 1), &up, sizeof up);
    for (std::size_t i = 1; i < n; ++i) {
        const double alpha_down = t.alpha[i];
        const double coupling_down = t.beta[i - 1] * t.beta[i - 1];
        down = quad_pivot((quad_of(alpha_down) - shift) - quad_of(coupling_down) / down, low);
        std::memcpy(top + 4 * i, &down, sizeof down);
        const std::size_t j = n - 1 - i;
        const double alpha_up = t.alpha[j];
        const double coupling_up = t.beta[j] * t.beta[j];
        up = quad_pivot((quad_of(alpha_up) - shift) - quad_of(coupling_up) / up, low);
        std::memcpy(bottom + 4 * j, &up, sizeof up);
    }
}
#endif
} // namespace detail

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
    from_bottom[n - 1] = t.alpha[n - 1] - lambda;
    if (std::fabs(from_bottom[n - 1]) < floor)
        from_bottom[n - 1] = -floor;
    // The two factorisations in one loop: each pivot waits on a division
    // of its own chain, so the two chains' divisions overlap.
    for (std::size_t i = 1; i < n; ++i) {
        from_top[i] = next_pivot(t.alpha[i], t.beta[i - 1], from_top[i - 1], lambda, floor);
        const std::size_t j = n - 1 - i;
        from_bottom[j] = next_pivot(t.alpha[j], t.beta[j], from_bottom[j + 1], lambda, floor);
    }
    return detail::twisted_last_component(t, lambda, from_top, from_bottom, 1, z);
}

/// last_component for each of the m eigenvalues lambda[0..m) of t, into
/// last[0..m): the same values, the factorisations of four of them side
/// by side where the processor has AVX (about half the time of one at a
/// time).  work holds 9 n doubles afterwards.  O(n m).
inline void last_components_many(const tridiagonal& t, const double* lambda, std::size_t m,
                                 double floor, std::vector<double>& work, double* last)
{
    std::size_t first = 0;
#if defined(VARNEL_STURM_HAS_AVX)
    constexpr std::size_t lanes = 4;
    const std::size_t n = t.n;
    if (n > 1 && m > 1 && detail::avx_available()) {
        work.resize((2 * lanes + 1) * n);
        double* top = work.data();
        double* bottom = top + lanes * n;
        double* z = bottom + lanes * n;
        for (; first < m; first += lanes) {
            const std::size_t size = std::min(lanes, m - first);
            // A short last quad repeats its last value.
            double shifts[lanes];
            for (std::size_t lane = 0; lane < lanes; ++lane)
                shifts[lane] = lambda[first + std::min(lane, size - 1)];
            detail::twisted_pivots_quad(t, shifts, floor, top, bottom);
            for (std::size_t lane = 0; lane < size; ++lane)
                last[first + lane] = detail::twisted_last_component(
                    t, shifts[lane], top + lane, bottom + lane, lanes, z);
        }
        return;
    }
#endif
    for (; first < m; ++first)
        last[first] = last_component(t, lambda[first], floor, work);
}

} // namespace sturm
} // namespace varnel

#endif
