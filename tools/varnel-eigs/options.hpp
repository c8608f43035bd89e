// The command line of varnel-eigs.
#ifndef VARNEL_EIGS_OPTIONS_HPP
#define VARNEL_EIGS_OPTIONS_HPP

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnel_eigs {

/// A command line that cannot be run; the text says why.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class output_format { table, json, csv };

struct options {
    std::string matrix_path;
    bool highest = false;
    std::uint32_t count = 6;
    double relative_tolerance = 500 * 2.220446049250313e-16;
    std::uint32_t max_steps = 0; // 0: scaled to the matrix
    std::string vectors_path;
    output_format format = output_format::table;
    std::optional<std::uint32_t> seed;
    bool standard_analysis = false;
    bool help = false;
    bool version = false;
};

inline const char* help_text()
{
    return R"(Usage: varnel-eigs MATRIX.mtx [--lowest N | --highest N] [--tol T] [--max-steps M]
                   [--vectors FILE] [--format table|json|csv] [--seed S]
                   [--analysis fast|standard]
       varnel-eigs --help | --version
Every option's value may also be given as --option=VALUE.

Finds the N lowest (default 6) or highest eigenvalues of the Hermitian matrix in
a Matrix Market file by the Lanczos method without re-orthogonalisation, and on
request their eigenvectors.

Input: coordinate or array format; real, integer, pattern or complex field;
symmetric, hermitian or general symmetry.  A symmetric or hermitian file gives
only the lower triangle; a general matrix must be exactly Hermitian.  Duplicate
coordinate entries are summed.  The matrix is stored sparse, lower triangle only.

Options:
  --lowest N        the N lowest distinct eigenvalues (default: 6), printed
                    lowest first
  --highest N       the N highest distinct eigenvalues instead, printed highest
                    first (from the wanted end inwards, as for --lowest)
  --tol T           relative tolerance: an eigenvalue has converged when its error
                    bound is at most max(T |lambda|, epsilon^(2/3) = 3.67e-11)
                    (default: 500 epsilon = 1.11e-13)
  --max-steps M     at most M Lanczos steps (default: 10 times the number of rows,
                    at least 100 and at most 50000)
  --vectors FILE    also compute the eigenvectors and write them to FILE as a Matrix
                    Market array, one unit-norm column per eigenvalue in the order
                    printed (a zero column for one that could not be computed).  The
                    report gives each vector's residual ||A x - theta x|| and outcome.
                    The T-matrix sizes tried for a vector grow up to twice the length
                    of the T-matrix beyond the first size tried; the T-matrix is
                    extended as needed.
  --format F        table (default), json (one JSON document) or csv
  --seed S          seed of the lagged Fibonacci generator that draws the start
                    vector (an integer 0 to 4294967295); without it the
                    default-constructed generator is used.  Each number u in [0, 1)
                    it draws becomes the entry 2u - 1, centred on zero
  --analysis A      fast (default): the T-matrix analysis for long runs, O(k)
                    memory and O(k^2) time at most per analysis for k steps, with
                    convergence tested on a schedule; standard: the full analysis
                    with eigenvectors after every step, O(k^3) time and O(k^2)
                    memory, for short runs and to cross-check the fast one
  --help            print this text
  --version         print the version

Copies in T (the "multiplicity" of JSON and CSV): the number of copies of an
eigenvalue in the Lanczos T-matrix.  It is not a degeneracy: the degeneracy of
an eigenvalue in the matrix is not measured.  A single start vector finds each
distinct eigenvalue once, so "the 7 lowest" are the 7 lowest distinct
eigenvalues.

While it runs on a terminal, progress is shown on standard error.

Exit codes:
  0  every wanted eigenvalue (and vector) delivered
  1  results printed, but not all wanted eigenvalues converged (step limit, or the
     Krylov space of the start vector was exhausted) or a vector was not computed
  2  bad command line
  3  the matrix file cannot be opened or read
  4  the file is not a Hermitian Matrix Market matrix (bad banner, unsupported
     field or symmetry, not square, index out of range, wrong number of entries,
     NaN or infinite value, general matrix not Hermitian)
  5  the declared matrix is too large for the memory of this machine
  6  the computation failed (a NaN or infinity arose, LAPACK failed, or FILE of
     --vectors cannot be written)
On an error nothing is written to standard output and one line to standard error.
)";
}

namespace detail {
inline std::uint32_t parse_unsigned(const std::string& option, const std::string& word,
                                    std::uint32_t least)
{
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || word[0] == '-' || word[0] == '+' || errno == ERANGE
        || value > 0xffffffffULL || value < least)
        throw usage_error(option + " needs a whole number"
                          + (least > 0 ? " of at least " + std::to_string(least) : std::string())
                          + ", not '" + word + "'");
    return static_cast<std::uint32_t>(value);
}
} // namespace detail

/// Sets the option name (known) to value.
inline void set_option(options& o, bool& count_given, const std::string& name,
                       const std::string& value)
{
    if (name == "--lowest" || name == "--highest") {
        if (count_given)
            throw usage_error("give only one of --lowest and --highest");
        count_given = true;
        o.highest = name == "--highest";
        o.count = detail::parse_unsigned(name, value, 1);
    } else if (name == "--tol") {
        char* end = nullptr;
        o.relative_tolerance = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || !std::isfinite(o.relative_tolerance)
            || !(o.relative_tolerance > 0))
            throw usage_error("--tol needs a positive number, not '" + value + "'");
    } else if (name == "--max-steps") {
        o.max_steps = detail::parse_unsigned(name, value, 2);
    } else if (name == "--vectors") {
        o.vectors_path = value;
    } else if (name == "--format") {
        if (value == "table")
            o.format = output_format::table;
        else if (value == "json")
            o.format = output_format::json;
        else if (value == "csv")
            o.format = output_format::csv;
        else
            throw usage_error("--format is table, json or csv, not '" + value + "'");
    } else if (name == "--analysis") {
        if (value != "fast" && value != "standard")
            throw usage_error("--analysis is fast or standard, not '" + value + "'");
        o.standard_analysis = value == "standard";
    } else {
        o.seed = detail::parse_unsigned(name, value, 0);
    }
}

/// Parses the arguments after the program name.
inline options parse_options(const std::vector<std::string>& args)
{
    options o;
    bool count_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
            return o;
        }
        if (a == "--version") {
            o.version = true;
            return o;
        }
        if (a.size() > 1 && a[0] == '-') {
            static const char* const known[] = {"--lowest",  "--highest", "--tol",
                                                "--max-steps", "--vectors", "--format",
                                                "--seed",    "--analysis"};
            // --option=VALUE is --option VALUE.
            const std::size_t equals = a.find('=');
            const std::string name = a.substr(0, equals);
            if (std::find(std::begin(known), std::end(known), name) == std::end(known))
                throw usage_error("unknown option " + name);
            if (equals == std::string::npos && i + 1 >= args.size())
                throw usage_error(a + " needs a value");
            const std::string value = equals != std::string::npos ? a.substr(equals + 1)
                                                                  : args[++i];
            set_option(o, count_given, name, value);
        } else if (o.matrix_path.empty()) {
            o.matrix_path = a;
        } else {
            throw usage_error("more than one matrix file: '" + o.matrix_path + "' and '" + a
                              + "'");
        }
    }
    if (o.matrix_path.empty())
        throw usage_error("no matrix file given");
    return o;
}

} // namespace varnel_eigs

#endif
