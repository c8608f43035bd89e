// The plan of the Ritz-vector search: which leading blocks of the T-matrix
// are tried for a wanted eigenvalue, and how many.
#ifndef VARNEL_RITZ_SEARCH_HPP
#define VARNEL_RITZ_SEARCH_HPP

#include <algorithm>

namespace varnel {

/// How far the Ritz-vector search may go (eigenvectors()).
struct ritz_options {
    /// When > 0, values that show up only once in T (no m2) may try up to
    /// max_extra_steps / step blocks instead of 10.
    int max_extra_steps = 0;
    /// Lets every value's tries go on past 10, up to the same bound, and a
    /// block that misses the value not end the search: a caller that needs a
    /// vector for every converged eigenvalue sets it.
    bool every_value = false;
    /// Applies the operator to each Ritz vector for its residual
    /// ||A x - theta x|| in the report (one product per vector).  A caller
    /// that computes each vector's residual itself (that of the problem
    /// behind a shift-invert operator, where a product is a solve) turns it
    /// off; the report's residuals are then NaN.
    bool operator_residuals = true;
};

/// The blocks tried for one wanted value: first_size, then first_size +
/// size_step, ..., at most try_limit of them; first_size 0 when the value
/// has no copy in T (m1 = 0).
struct block_plan {
    int first_size = 0;
    int size_step = 0;
    int try_limit = 0;
};

/// The block sizes of the search, from m1 and m2 (the smallest leading
/// blocks holding one and two copies of the value) and the T-matrix length.
/// The fractions, in integer arithmetic:
/// - without m2: from 5/4 m1 + 1 up to min(13/8 m1 + 1, 11/8 length + 12);
/// - with m2: from (3 m1 + m2)/4 + 1 up to (3 m1 + 5 m2)/8 + 1;
/// - ten tries over that range, step (upper - first)/10 + 1; options may
///   allow more (ritz_options);
/// - an exhausted T-matrix (exact eigenvalues): the whole of it.
/// O(1); nothing throws.
inline block_plan plan_blocks(int m1, int m2, int length, bool exhausted,
                              const ritz_options& options)
{
    constexpr int usual_tries = 10;
    block_plan plan;
    plan.try_limit = usual_tries;
    if (exhausted) {
        plan.first_size = length;
        return plan;
    }
    if (m1 == 0)
        return plan;
    int upper = 0;
    if (m2 == 0) {
        const int size_cap = (11 * length) / 8 + 12;
        plan.first_size = (5 * m1) / 4 + 1;
        upper = std::min((13 * m1) / 8 + 1, size_cap);
    } else {
        plan.first_size = (3 * m1 + m2) / 4 + 1;
        upper = (3 * m1 + 5 * m2) / 8 + 1;
    }
    plan.size_step = (upper - plan.first_size) / usual_tries + 1;
    const int extra_tries = options.max_extra_steps / plan.size_step;
    if (m2 == 0 && options.max_extra_steps > 0)
        plan.try_limit = extra_tries;
    else if (m2 != 0 && options.every_value && options.max_extra_steps > 0)
        plan.try_limit = std::max(plan.try_limit, extra_tries);
    return plan;
}

} // namespace varnel

#endif
