// The command line of varnel-eigs.
#ifndef VARNEL_EIGS_OPTIONS_HPP
#define VARNEL_EIGS_OPTIONS_HPP

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace varnel_eigs {

/// A command line that cannot be run; the text says why.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The most threads --threads accepts.
constexpr unsigned max_threads = 1024;

// set_option maps the word after --format onto these by exact, lower-case match; any other word is
// a usage_error.
enum class output_format { table, json, csv };

// What one command line asks for, with the defaults that stand when an option is absent. A
// std::optional member is used where every value in range is meaningful, so "not given" needs a
// state of its own; other members use an empty string or 0 as that mark. Only parse_options checks
// the combinations, so a struct filled in by hand has had none of them checked.
struct options {
    // Empty doubles as "no matrix seen yet" while parsing; "-" is stored like any other name.
    std::string matrix_path;
    bool highest = false;
    // At least 1 when it comes from the command line. --sigma uses the same number, which is why
    // it may be combined with --lowest.
    std::uint32_t count = 6;
    // The literal is the double epsilon 2^-52, so the default is 500 * 2.22e-16 = 1.11e-13, the
    // figure quoted in the help text.
    double relative_tolerance = 500 * 2.220446049250313e-16;
    // 0 is free to serve as the mark because the parser refuses any --max-steps below 2.
    std::uint32_t max_steps = 0; // 0: scaled to the matrix
    // Empty means no eigenvectors are wanted; set_option refuses an empty --vectors value so that
    // a request cannot be mistaken for that.
    std::string vectors_path;
    output_format format = output_format::table;
    // Optional because 0 is a valid seed and differs from giving none, which selects the
    // default-constructed generator.
    std::optional<std::uint32_t> seed;
    bool standard_analysis = false;
    // A value from the command line lies in 1 to max_threads, so 0 can only be the default.
    unsigned threads = 0; // 0: all cores
    // An explicit 0 (always run the recurrence again) has to stay distinct from none, hence the
    // optional.
    std::optional<std::uint64_t> memory_budget; // none: a quarter of the free memory
    // Optional because 0.0 is a legitimate shift.
    std::optional<double> sigma; // --sigma: the eigenvalues nearest it
    std::string b_path;          // --B: A x = lambda B x
    // Both ends are finite and LOW <= HIGH, as parse_pair ensures. The help text defines this
    // window as half-open, [LOW, HIGH), unlike the closed one of --interval.
    std::optional<std::pair<double, double>> count_interval; // --count-interval LOW HIGH
    std::optional<std::pair<double, double>> interval; // --interval A B: every eigenvalue in it
    // parse_options accepts this only together with interval, so when it is set after a full
    // parse, interval holds a value.
    bool exact_count = false;    // --exact-count: the count in --interval by inertia first
    // When this or version is set, parsing stopped at that word: matrix_path may be empty and the
    // combination checks have not run, so test these two before using the rest.
    bool help = false;
    bool version = false;
};

// Points to a string literal, which lives as long as the program and must not be freed. The
// defaults and limits written out in it (6, 1.11e-13, 1024, 4294967295) are copies of those in
// options, max_threads and the parsers; change them together.
inline const char* help_text()
{
    // In a raw string every line break and blank is printed as typed, and a backslash has no
    // special meaning. The text begins right after the opening parenthesis, so there is no blank
    // first line, and it ends at the first closing parenthesis directly followed by a double
    // quote, a pair that must therefore not occur inside it.
    return R"(Usage: varnel-eigs MATRIX.mtx [--lowest N | --highest N] [--tol T] [--max-steps M]
                   [--vectors FILE] [--format table|json|csv] [--seed S]
                   [--analysis fast|standard] [--threads N]
                   [--memory-budget SIZE] [--sigma S] [--B FILE]
       varnel-eigs MATRIX.mtx --interval A B [--exact-count] [--tol T] [--max-steps M]
                   [--vectors FILE] [--format F] [--seed S] [--threads N]
                   [--memory-budget SIZE]
       varnel-eigs MATRIX.mtx --count-interval LOW HIGH [--B FILE] [--format F]
       varnel-eigs --help | --version
Every option's value may also be given as --option=VALUE.

Finds the N lowest (default 6) or highest eigenvalues of the Hermitian matrix in
a Matrix Market file by the Lanczos method without re-orthogonalisation, and on
request their eigenvectors.

Input: coordinate or array format; real, integer, pattern or complex field;
symmetric, hermitian or general symmetry.  A symmetric or hermitian file gives
only the lower triangle; a general matrix must be exactly Hermitian.  Duplicate
coordinate entries are summed.  The matrix is stored sparse, lower triangle only.
The file must be a regular file, or "-" for standard input (a pipe too); a
file ending in .gz is decompressed as it is read, and standard input may be
compressed or not (when varnel-eigs was built with zlib).  Numbers are decimal (no hexadecimal, NaN or
infinity), separated by blanks or tabs; a line is at most 1048576 bytes.  A
matrix whose row sums of magnitudes lie outside 2^-128 ... 2^128 is solved
scaled by a power of two, its eigenvalues scaled back exactly.

Options:
  --lowest N        the N lowest distinct eigenvalues (default: 6), printed
                    lowest first
  --highest N       the N highest distinct eigenvalues instead, printed highest
                    first (from the wanted end inwards, as for --lowest).  N may
                    run into the thousands: the run keeps three vectors of the
                    matrix's size whatever N is; with --vectors the N
                    eigenvectors take N vectors of n entries (two each while they
                    are formed; a run they do not fit in is refused, exit 5)
  --interval A B    every distinct eigenvalue in [A, B] instead, printed lowest
                    first, and their count; the run ends once the eigenvalues in
                    the window and the next one beyond each end have converged
                    and the count has stayed the same over a further quarter of
                    the run.  With --vectors, the eigenvector of each (the
                    memory check comes after the run, when their number is
                    known).  Not with --lowest, --highest, --sigma, --B or
                    --analysis standard.  Its two values are two words, not
                    --interval=VALUE
  --exact-count     with --interval: first count the eigenvalues in [A, B]
                    exactly, from the inertia of LDL^T factorisations of A - A I
                    and A - B' I (B' the next number above B): the run then goes
                    on until it has found that many (or reaches the step limit)
                    and is complete only when it has.  Costs two sparse
                    factorisations (time and memory of their fill: about n^1.5
                    and n log n for a 2-D grid, more in 3-D).  Where LDL^T breaks
                    down (an end on an eigenvalue, or factors that need pivoted
                    LU) the report says there is no exact count and the run goes
                    on without one.  The count includes degeneracy: a window
                    holding a degenerate eigenvalue cannot reach it
  --tol T           relative tolerance: an eigenvalue has converged when its error
                    bound is at most max(T |lambda|, T s), s the largest row sum
                    of magnitudes of the matrix (default: 500 epsilon = 1.11e-13)
  --max-steps M     at most M Lanczos steps (default: 10 times the number of rows,
                    at least 100 and at most 50000 or 100 per eigenvalue wanted,
                    whichever is more, or at most 300 with --analysis standard)
  --vectors FILE    also compute the eigenvectors and write them to FILE as a Matrix
                    Market array, one unit-norm column per eigenvalue in the order
                    printed (a zero column for one that could not be computed).  The
                    report gives each vector's residual ||A x - theta x|| and outcome.
                    The T-matrix sizes tried for a vector grow up to twice the length
                    of the T-matrix beyond the first size tried; the T-matrix is
                    extended as needed.  FILE is written beside itself under a
                    temporary name and renamed into place once the results are
                    written, so a failed run leaves it as it was; it must not be
                    the matrix file.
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
  --threads N       run the matrix-vector products and vector operations on N
                    threads (default: all cores this process may use, at most
                    1024); the results are the same to the last bit for every N.
                    Not with --sigma, --B or --count-interval, whose sparse
                    factorisations and solves run on one thread (a note says so)
  --memory-budget SIZE
                    with --vectors (also with --sigma and --B, where each step
                    is a solve): keep the Lanczos vectors of the run while they
                    fit in SIZE bytes (a whole number, or with K, M, G or T for
                    powers of 1024: 512M, 2G) and form the eigenvectors from them,
                    instead of running the recurrence a second time; the vectors are
                    the same to the last bit either way.  A run that outgrows SIZE
                    keeps the vectors that fit and runs again only the steps
                    past them.  0: always run again.  Default: a quarter of the
                    memory free when the program starts.  With --sigma the kept
                    vectors also re-orthogonalise the steps whose Gram-Schmidt
                    costs less than about two solves: fewer solves, so the
                    results differ in their last digits from those of
                    --memory-budget 0
  --sigma S         the N eigenvalues nearest S instead (N of --lowest, default
                    6), by shift-invert: one sparse factorisation of A - S I (LDL^T,
                    or LU when that breaks down), then Lanczos on its inverse; the
                    report adds how many eigenvalues lie below S (the inertia of the
                    LDL^T factors, when LDL^T served).  Not with --highest or
                    --analysis standard
  --B FILE          the generalized problem A x = lambda B x, B Hermitian positive
                    definite of the same size (a Matrix Market file read as the
                    matrix is), through a sparse Cholesky factor of B; vectors are
                    B-orthonormal and their residual is ||A x - theta B x||.  With
                    --sigma, shift-invert with A - S B
  --count-interval LOW HIGH
                    only count the eigenvalues in [LOW, HIGH), exactly, from the
                    inertia of LDL^T factorisations of A - LOW I and A - HIGH I
                    (A - LOW B, A - HIGH B with --B): no Lanczos run.  Costs two
                    sparse factorisations; fails (exit 6) at an end where LDL^T
                    breaks down or that lies on an eigenvalue: move it a little.
                    Its two values are two words, not --count-interval=VALUE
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
     Krylov space of the start vector was exhausted) or a vector was not computed,
     or --interval found another number of eigenvalues than --exact-count
  2  bad command line
  3  the matrix file cannot be opened or read, or is a directory, a FIFO or a
     device
  4  the file is not a Hermitian Matrix Market matrix (bad banner, unsupported
     field or symmetry, not square, bad number or integer, integer out of range,
     line too long, index out of range, wrong number of entries, NaN or infinite
     value or sum of duplicates, general matrix not Hermitian), or the file of
     --B is not of the size of the matrix or not positive definite
  5  the declared matrix, or it and the eigenvectors of --vectors, are too large
     for the memory of this machine (its physical memory, or the address-space
     limit of ulimit -v), or memory ran out
  6  the computation failed (a NaN or infinity arose, an eigenvalue lies beyond
     the range of double, LAPACK failed, A - S I or A - S B is singular for the S
     of --sigma or --count-interval, or FILE of --vectors cannot be written)
  7  standard output could not be written (FILE of --vectors is then left as it
     was)
On an error nothing is written to standard output and one line to standard error.
)";
}

namespace detail {
// Converts the whole word as a decimal number in least ... 4294967295, or throws a usage_error
// that quotes option and word. Callers pass least as 0 for the seed, 1 for counts and threads, and
// 2 for the step limit.
inline std::uint32_t parse_unsigned(const std::string& option, const std::string& word,
                                    std::uint32_t least)
{
    // strtoull sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would make a good number look too large.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(word.c_str(), &end, 10);
    // An empty word needs its own test: strtoull returns 0 for it with *end at the terminator,
    // which would pass as seed 0. A stop before the terminator catches trailing text, as in
    // "12abc". The sign tests matter because strtoull accepts a minus and wraps:
    // "-18446744073709551615" would come out as 1.
    if (word.empty() || *end != '\0' || word[0] == '-' || word[0] == '+' || errno == ERANGE
        || value > 0xffffffffULL || value < least)
        throw usage_error(option + " needs a whole number"
                          + (least > 0 ? " of at least " + std::to_string(least) : std::string())
                          + ", not '" + word + "'");
    // Loses nothing, since the value was just checked against 0xffffffff.
    return static_cast<std::uint32_t>(value);
}

/// A number of bytes: digits, then optionally K, M, G or T (powers of 1024).
inline std::uint64_t parse_size(const std::string& option, const std::string& word)
{
    // The order carries meaning: the letter at position p stands for 1024^(p+1). Lower-case
    // letters are not found here, stay in the digits and are then refused as trailing text.
    static const std::string units = "KMGT";
    // The empty test must come first, because back() on an empty string is undefined.
    const std::size_t unit = word.empty() ? std::string::npos : units.find(word.back());
    // A lone unit such as "K" leaves no digits and is refused below.
    const std::string digits = unit == std::string::npos ? word : word.substr(0, word.size() - 1);
    // Ten bits for each power of 1024: for "512M" the position is 1 and the shift 20, giving 512 *
    // 2^20 = 536870912; for "2G" the shift is 30, giving 2147483648.
    const unsigned shift = unit == std::string::npos ? 0 : 10 * static_cast<unsigned>(unit + 1);
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(digits.c_str(), &end, 10);
    // Requiring a digit first refuses signs and leading blanks, both of which strtoull would take;
    // the cast is needed because isdigit is undefined for a negative char. The last test bounds
    // the value before shifting: with T the limit is (2^64 - 1) >> 40 = 16777215, so 16777215T
    // passes and 16777216T is refused instead of losing its top bit.
    if (digits.empty() || *end != '\0' || !std::isdigit(static_cast<unsigned char>(digits[0]))
        || errno == ERANGE || value > (std::numeric_limits<std::uint64_t>::max() >> shift))
        throw usage_error(option + " needs a size in bytes (such as 1073741824, 512M or 2G), not '"
                          + word + "'");
    return static_cast<std::uint64_t>(value) << shift;
}

/// A finite number for the option, or a usage_error.
inline double parse_number(const std::string& option, const std::string& word)
{
    // No errno is needed here: strtod returns an infinity on overflow, so "1e999" fails the
    // isfinite test, as do "inf" and "nan" written out.
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0' || !std::isfinite(value))
        throw usage_error(option + " needs a finite number, not '" + word + "'");
    return value;
}

/// The two numbers of an option such as --interval A B (names: "A B"):
/// value and the next word, finite, the first at most the second; i moves
/// past the second.  Two words only: not --option=VALUE.
inline std::pair<double, double> parse_pair(const std::string& option, const std::string& names,
                                            std::size_t equals, const std::string& value,
                                            const std::vector<std::string>& args, std::size_t& i)
{
    // On entry i is the index of value itself when the option was written as separate words, so
    // the second number is at i + 1. This test also makes the ++i below stay inside args.
    if (equals != std::string::npos || i + 1 >= args.size())
        throw usage_error(option + " needs two values: " + names);
    // Braced initialisers are evaluated left to right, so a bad first number is reported before i
    // moves. Advancing the caller's i is what keeps the second word, perhaps a negative number
    // such as -3, from being read as an option.
    const std::pair<double, double> ends{parse_number(option, value),
                                         parse_number(option, args[++i])};
    // Equal ends are allowed: "--interval 2 2" gives the window [2, 2].
    if (!(ends.first <= ends.second)) {
        // Splits names at its blank to word the message: "LOW HIGH" becomes "LOW <= HIGH".
        const std::size_t space = names.find(' ');
        throw usage_error(option + " needs " + names.substr(0, space)
                          + " <= " + names.substr(space + 1));
    }
    return ends;
}
} // namespace detail

/// Sets the option name (known) to value.
inline void set_option(options& o, bool& count_given, const std::string& name,
                       const std::string& value)
{
    // One flag covers both names, so a repeated --lowest is refused as well as a mix of the two.
    // The other options handled here may be repeated, and the last value wins.
    if (name == "--lowest" || name == "--highest") {
        if (count_given)
            throw usage_error("give only one of --lowest and --highest");
        count_given = true;
        o.highest = name == "--highest";
        o.count = detail::parse_unsigned(name, value, 1);
    } else if (name == "--tol") {
        // Parsed here rather than by parse_number because zero and negative values are refused
        // too. The member is written before it is checked, which does no harm as the throw
        // abandons the options being built.
        char* end = nullptr;
        o.relative_tolerance = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || !std::isfinite(o.relative_tolerance)
            || !(o.relative_tolerance > 0))
            throw usage_error("--tol needs a positive number, not '" + value + "'");
    } else if (name == "--sigma") {
        o.sigma = detail::parse_number(name, value);
    } else if (name == "--B") {
        o.b_path = value;
    } else if (name == "--max-steps") {
        // The minimum of 2 keeps 0 free for "scaled to the matrix".
        o.max_steps = detail::parse_unsigned(name, value, 2);
    } else if (name == "--vectors") {
        if (value.empty())
            throw usage_error("--vectors needs a file name, not an empty one");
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
        // With other words refused first, the single comparison below is enough to tell the two
        // apart.
        if (value != "fast" && value != "standard")
            throw usage_error("--analysis is fast or standard, not '" + value + "'");
        o.standard_analysis = value == "standard";
    } else if (name == "--memory-budget") {
        o.memory_budget = detail::parse_size(name, value);
    } else if (name == "--threads") {
        o.threads = detail::parse_unsigned(name, value, 1);
        // parse_unsigned checks only the lower bound of 1 and the 32-bit range, so the upper limit
        // is applied here.
        if (o.threads > max_threads)
            throw usage_error("--threads is at most " + std::to_string(max_threads) + ", not '"
                              + value + "'");
    } else {
        // Whatever matched no branch above is taken as --seed. A new single-value option added to
        // the known table of parse_options therefore needs its own branch here, or it would
        // silently set the seed.
        o.seed = detail::parse_unsigned(name, value, 0);
    }
}

/// Parses the arguments after the program name.
inline options parse_options(const std::vector<std::string>& args)
{
    options o;
    // Tells an explicit "--lowest 6" from the default of 6, which count alone cannot; set_option
    // sets it and the --interval check after the loop reads it.
    bool count_given = false;
    // The body moves i too, past each value it consumes, so a value is not examined as an option
    // even when it starts with a dash.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes effect at once: later words and the checks after the loop are skipped, so no
        // matrix is needed. An error in an earlier word is still thrown first, and in "--vectors
        // --help" the second word is the file name.
        if (a == "--help" || a == "-h") {
            o.help = true;
            return o;
        }
        if (a == "--version") {
            o.version = true;
            return o;
        }
        // The size test lets a lone "-", standard input, fall through to the matrix name.
        if (a.size() > 1 && a[0] == '-') {
            // Handled before the table because it takes no value. "--exact-count=1" does not match
            // here and is refused as an unknown option.
            if (a == "--exact-count") {
                o.exact_count = true;
                continue;
            }
            // The options that take a value. Each name listed needs handling either in set_option
            // or, for those with two values, in the branches below.
            static const char* const known[] = {"--lowest",  "--highest", "--tol",
                                                "--max-steps", "--vectors", "--format",
                                                "--seed",    "--analysis", "--threads",
                                                "--memory-budget", "--sigma", "--B",
                                                "--count-interval", "--interval"};
            // --option=VALUE is --option VALUE.
            const std::size_t equals = a.find('=');
            // Without an equals sign the position is npos and substr returns the whole word. Only
            // the first sign splits, so "--vectors=a=b.mtx" names the file a=b.mtx.
            const std::string name = a.substr(0, equals);
            // Compares text, not pointers, because name is a std::string. Done before the value is
            // looked for, so that a misspelt last word is reported as unknown rather than as
            // lacking a value.
            if (std::find(std::begin(known), std::end(known), name) == std::end(known))
                throw usage_error("unknown option " + name);
            if (equals == std::string::npos && i + 1 >= args.size())
                throw usage_error(a + " needs a value");
            // "--tol=" yields an empty value, which is left to the option's own check. The ++i
            // stays in range thanks to the test just above.
            const std::string value = equals != std::string::npos ? a.substr(equals + 1)
                                                                  : args[++i];
            // The two-value options are handled here rather than in set_option because they must
            // read a further word and move i.
            if (name == "--count-interval") {
                o.count_interval = detail::parse_pair(name, "LOW HIGH", equals, value, args, i);
            } else if (name == "--interval") {
                o.interval = detail::parse_pair(name, "A B", equals, value, args, i);
            } else {
                set_option(o, count_given, name, value);
            }
        } else if (o.matrix_path.empty()) {
            // The matrix may stand anywhere among the options, not just first.
            o.matrix_path = a;
        } else {
            throw usage_error("more than one matrix file: '" + o.matrix_path + "' and '" + a
                              + "'");
        }
    }
    // The checks from here on wait until all words are read, since options may come in any order.
    if (o.matrix_path.empty())
        throw usage_error("no matrix file given");
    // "--sigma 2 --lowest 4" is accepted and asks for the 4 eigenvalues nearest 2.
    if (o.sigma && o.highest)
        throw usage_error("--sigma takes the count of --lowest, not --highest");
    if (o.count_interval && (o.sigma || !o.vectors_path.empty()))
        throw usage_error("--count-interval counts only: not with --sigma or --vectors");
    if ((o.sigma || !o.b_path.empty()) && o.standard_analysis)
        throw usage_error("--sigma and --B run on the fast analysis only");
    // Uses count_given, so even "--lowest 6", equal to the default, is refused. Together with the
    // --count-interval check above, this leaves at most one of sigma, interval and count_interval
    // set.
    if (o.interval && (count_given || o.sigma || o.count_interval || !o.b_path.empty()))
        throw usage_error("--interval asks for every eigenvalue in [A, B]: not with --lowest, "
                          "--highest, --sigma, --count-interval or --B");
    if (o.interval && o.standard_analysis)
        throw usage_error("--interval runs on the fast analysis only");
    if (o.exact_count && !o.interval)
        throw usage_error("--exact-count goes with --interval");
    // Reached only when every check has passed: matrix_path is not empty and the combinations
    // refused above do not occur.
    return o;
}

} // namespace varnel_eigs

#endif
