// The exit codes of varnel-eigs, as its --help lists them.
#ifndef VARNEL_EIGS_EXIT_CODES_HPP
#define VARNEL_EIGS_EXIT_CODES_HPP

namespace varnel_eigs {

enum exit_code : int {
    exit_ok = 0,         // every wanted eigenvalue (and vector) delivered
    exit_incomplete = 1, // results printed, but not all of them converged
    exit_usage = 2,      // bad command line
    exit_unreadable = 3, // the file cannot be opened or read
    exit_bad_input = 4,  // the file is not a Hermitian Matrix Market matrix
    exit_too_large = 5,  // the declared matrix does not fit in memory
    exit_failed = 6,     // the computation failed (a NaN or infinity, LAPACK, writing)
    exit_write_failed = 7, // standard output could not be written
};

} // namespace varnel_eigs

#endif
