// From a finished Lanczos run to the eigenpairs of the report: the wanted
// end of the spectrum, the Ritz vectors and the run's status.
//
// Include after the header of the vector space (eigen.hpp, parallel_csr.hpp,
// petsc.hpp ...): the vector operations are called by their qualified names.
#ifndef VARNEL_EIGS_EIGENPAIRS_HPP
#define VARNEL_EIGS_EIGENPAIRS_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <varnel/fast_iteration.hpp>
#include <varnel/info.hpp>
#include <varnel/outcome.hpp>

#include "exit_codes.hpp"
#include "matrix_market.hpp"
#include "report.hpp"
#include "scaling.hpp"

namespace varnel_eigs {

/// The word for a vector's outcome in the report.  O(1); throws nothing.
inline const char* outcome_name(varnel::Info<double>::errorinfo e)
{
    return varnel::describe(varnel::outcome_of(e));
}

/// The message a report shows for the run that control ended: the
/// control's, for an exhausted space and a tolerance out of reach, else
/// none (the status says it all).  O(length of the message).
template <class Control>
std::string status_message_of(const Control& control)
{
    return control.failure_code == 2 || control.failure_code == varnel::out_of_reach_failure
               ? control.failure_message
               : "";
}

/// The steps, status and status message of the run that control ended.
/// O(1).
template <class Control>
void record_run(run_report& report, const Control& control)
{
    report.steps = control.iteration_count;
    report.status = varnel::describe(varnel::outcome_of(control.failure_code));
    report.status_message = status_message_of(control);
}

/// Appends to report.eigenpairs one value of the run on a copy of the
/// matrix scaled by 2^scale, with its bound (the analysis's, or the smaller
/// one the control recorded: varnel::run_error_bound) and convergence,
/// brought back to the matrix; appends the value of the copy to values.
/// O(log of the values the control recorded) amortised; throws input_error
/// (exit_failed, message after name) when the value brought back leaves the
/// range of double.
template <class Control>
void add_eigenpair(const Control& control, double value, double bound, int multiplicity,
                   run_report& report, int scale, const std::string& name,
                   std::vector<double>& values)
{
    bound = varnel::run_error_bound(control, value, bound);
    eigenpair_report e;
    e.eigenvalue = unscaled(value, scale);
    if (!std::isfinite(e.eigenvalue))
        throw input_error(exit_failed, name + ": computation failed: an eigenvalue "
                                              "is not a finite number (beyond the range of double)");
    e.error_bound = unscaled(bound, scale);
    e.multiplicity = multiplicity;
    e.converged = control.within_tolerance(value, bound);
    values.push_back(value);
    report.eigenpairs.push_back(e);
}

/// True for an engine whose analysis walks one end of the spectrum
/// (lowest(count), highest(count): the fast analysis).
template <class Engine, class = void>
struct walks_an_end : std::false_type {};
template <class Engine>
struct walks_an_end<Engine, std::void_t<decltype(std::declval<const Engine&>().lowest(
                                std::size_t(1)))>> : std::true_type {};

/// Appends to report.eigenpairs the wanted end of the engine's analysis, in
/// the order printed (lowest first, or highest first), with the values,
/// bounds and convergence of the run on a copy of the matrix scaled by
/// 2^scale brought back to the matrix.  Returns the values of the copy, for
/// its eigenvectors.  The fast analysis walks the wanted end only, as the
/// control's tests did (O(k) per group walked); the standard one reads its
/// full analysis (O(k^2) the first time).  Throws input_error (exit_failed,
/// message after name) when a value brought back leaves the range of double.
template <bool Highest, class Engine, class Control>
std::vector<double> wanted_eigenpairs(const Engine& engine, const Control& control,
                                      run_report& report, int scale, const std::string& name)
{
    std::vector<double> values;
    const auto add_all = [&](const auto& all_values, const auto& all_errors,
                             const auto& all_multiplicities) {
        const std::size_t found = std::min<std::size_t>(report.wanted, all_values.size());
        for (std::size_t k = 0; k < found; ++k) {
            const std::size_t i = Highest ? all_values.size() - 1 - k : k;
            add_eigenpair(control, all_values[i], all_errors[i], all_multiplicities[i], report,
                          scale, name, values);
        }
    };
    if constexpr (walks_an_end<Engine>::value) {
        const auto end = Highest ? engine.highest(report.wanted) : engine.lowest(report.wanted);
        add_all(end.eigenvalues, end.error_bounds, end.multiplicities);
    } else {
        add_all(engine.eigenvalues(), engine.error_bounds(), engine.multiplicities());
    }
    return values;
}

/// As wanted_eigenpairs for the window of the interval control: every
/// accepted eigenvalue of the engine in [control.low, control.high],
/// ascending; report.wanted becomes the inertia count when there is one,
/// else the number found.  O(k) per group of copies in the window.
template <class Engine, class Control>
std::vector<double> interval_eigenpairs(const Engine& engine, const Control& control,
                                        run_report& report, int scale, const std::string& name)
{
    const auto inside = engine.interval(control.low, control.high);
    std::vector<double> values;
    for (std::size_t i = 0; i < inside.eigenvalues.size(); ++i)
        add_eigenpair(control, inside.eigenvalues[i], inside.error_bounds[i],
                      inside.multiplicities[i], report, scale, name, values);
    report.wanted = static_cast<std::uint32_t>(report.exact_count ? *report.exact_count
                                                                  : report.eigenpairs.size());
    return values;
}

/// The Ritz vectors of values (eigenvalues of the engine's operator), with
/// their outcomes in the report's eigenpairs: each one delivered is
/// normalised and handed to finish(vector, theta, eigenpair), theta its
/// value in values (the one reported beside it, not the Rayleigh quotient
/// of the T-matrix block that made it), which may map it and returns its
/// residual; the others become zero vectors of space.
/// The tries may extend the T-matrix by up to twice its length.  With
/// operator_residuals off the engine applies no operator for residuals of
/// its own (finish computes the one reported).  Returns false when a vector
/// was not computed.  Throws what the engine and the vector operations
/// throw.
template <class Engine, class Space, class Vector, class Generator, class Finish>
bool ritz_vectors(Engine& engine, const Space& space, const std::vector<double>& values,
                  const Generator& gen, run_report& report, std::vector<Vector>& vectors,
                  Finish finish, bool operator_residuals = true)
{
    varnel::Info<double> info;
    // A converged eigenvalue may need a T-matrix well beyond the first
    // size tried: let the tries of every value, with or without a second
    // copy in the T-matrix, grow by up to twice the T-matrix length.
    constexpr std::size_t most_extra = std::size_t{1} << 30;
    const int extra = static_cast<int>(std::min(2 * engine.tmatrix_size(), most_extra));
    engine.eigenvectors(values.begin(), values.end(), std::back_inserter(vectors), info, gen,
                        varnel::ritz_options{extra, true, operator_residuals});
    bool complete = true;
    for (std::size_t k = 0; k < vectors.size(); ++k) {
        auto& e = report.eigenpairs[k];
        e.outcome = outcome_name(info.error_info(k));
        if (info.error_info(k) != varnel::Info<double>::ok) {
            complete = false;
            vectors[k] = make_vector(space);
            continue;
        }
        varnel::divide_by(vectors[k], varnel::vector_norm(vectors[k]));
        e.residual = finish(vectors[k], values[k], e);
    }
    return complete;
}

/// Whether the run delivered everything asked for: it converged (failure
/// code 0), every wanted eigenvalue was found and converged, and the vectors
/// (when asked for) are complete.  A run that the completeness rule ended
/// while copies still formed is reported as stopped with those not
/// converged, not as converged.  O(wanted).
inline bool settle_status(run_report& report, int failure_code, bool vectors_complete)
{
    std::size_t unconverged = 0;
    for (const auto& e : report.eigenpairs)
        unconverged += e.converged ? 0 : 1;
    if (failure_code == 0 && unconverged > 0)
        report.status = "stopped with " + std::to_string(unconverged) + " of "
                        + std::to_string(report.eigenpairs.size()) + " not converged";
    return failure_code == 0 && vectors_complete && unconverged == 0
           && report.eigenpairs.size() >= report.wanted;
}

} // namespace varnel_eigs

#endif
