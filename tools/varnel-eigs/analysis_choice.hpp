// The analysis and the end-of-spectrum control of a varnel-eigs run.
#ifndef VARNEL_EIGS_ANALYSIS_CHOICE_HPP
#define VARNEL_EIGS_ANALYSIS_CHOICE_HPP

#include <varnel/fast_iteration.hpp>
#include <varnel/fast_tmatrix.hpp>
#include <varnel/iteration.hpp>
#include <varnel/tmatrix.hpp>

namespace varnel_eigs {

/// The analysis and n-lowest or n-highest control of a run: the fast ones
/// for long runs, or the standard ones that analyse every step in full.
template <bool Fast, bool Highest, class Space>
struct analysis_choice;
template <bool Highest, class Space>
struct analysis_choice<true, Highest, Space> {
    using tmatrix = varnel::fast_tmatrix<Space>;
    using control = varnel::fast_iteration_nend<double, Highest>;
};
template <bool Highest, class Space>
struct analysis_choice<false, Highest, Space> {
    using tmatrix = varnel::Tmatrix<Space>;
    using control = varnel::lanczos_iteration_nwanted<double, Highest>;
};

} // namespace varnel_eigs

#endif
