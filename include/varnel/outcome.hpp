// One vocabulary for how a run and each of its eigenvectors ended, beside
// the controls' failure codes and Info's per-vector codes.
#ifndef VARNEL_OUTCOME_HPP
#define VARNEL_OUTCOME_HPP

#include "info.hpp"

namespace varnel {

/// How a run ended; a control's failure_code is the same fact as a number.
enum class run_outcome {
    converged,        ///< every wanted eigenvalue within its tolerance (code 0)
    step_limit,       ///< the step limit was reached first (code 1)
    krylov_exhausted, ///< the start vector's Krylov space ended the run (code 2)
    cancelled,        ///< a progress callback ended the run (code 3)
    out_of_reach,     ///< the solves' error keeps the tolerance out of reach (code 4)
};

/// The outcome of a control's failure_code.  O(1); nothing throws.
inline run_outcome outcome_of(int failure_code)
{
    switch (failure_code) {
    case 0: return run_outcome::converged;
    case 1: return run_outcome::step_limit;
    case 2: return run_outcome::krylov_exhausted;
    case 4: return run_outcome::out_of_reach;
    default: return run_outcome::cancelled;
    }
}

/// The words for an outcome, as reports print them.  O(1).
inline const char* describe(run_outcome outcome)
{
    switch (outcome) {
    case run_outcome::converged: return "converged";
    case run_outcome::step_limit: return "step limit reached";
    case run_outcome::krylov_exhausted: return "Krylov space exhausted";
    case run_outcome::cancelled: return "cancelled";
    case run_outcome::out_of_reach: return "tolerance out of reach";
    }
    return "";
}

/// What became of one requested eigenvector.
enum class vector_outcome {
    ok,            ///< delivered
    no_eigenvalue, ///< the eigenvalue has no copy in any T-matrix block tried
    not_converged, ///< no block tried gave an error estimate within tolerance
};

/// The outcome of Info's per-vector code.  O(1); nothing throws.
inline vector_outcome outcome_of(Info<double>::errorinfo e)
{
    return e == Info<double>::ok              ? vector_outcome::ok
           : e == Info<double>::no_eigenvalue ? vector_outcome::no_eigenvalue
                                              : vector_outcome::not_converged;
}

/// The name of a vector outcome: "ok", "no_eigenvalue", "not_converged".
inline const char* describe(vector_outcome outcome)
{
    switch (outcome) {
    case vector_outcome::ok: return "ok";
    case vector_outcome::no_eigenvalue: return "no_eigenvalue";
    case vector_outcome::not_converged: return "not_converged";
    }
    return "";
}

} // namespace varnel

#endif
