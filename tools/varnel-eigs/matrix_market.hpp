// Reading a Hermitian matrix from a Matrix Market file into the lower
// triangle of a sparse Eigen matrix, with one-line errors that name the file
// and the line.
#ifndef VARNEL_EIGS_MATRIX_MARKET_HPP
#define VARNEL_EIGS_MATRIX_MARKET_HPP

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/SparseCore>

#include "exit_codes.hpp"

namespace varnel_eigs {

/// A failure to read the input: the exit code it earns and a one-line text.
struct input_error : std::runtime_error {
    input_error(int code, const std::string& message) : std::runtime_error(message), code(code) {}
    int code;
};

enum class field_kind { real, integer, pattern, complex };
enum class symmetry_kind { general, symmetric, hermitian };

/// What the banner and the size line of a file declare.
struct market_header {
    bool coordinate = true;
    field_kind field = field_kind::real;
    symmetry_kind symmetry = symmetry_kind::general;
    std::uint64_t rows = 0;
    std::uint64_t entries = 0; // values the file must give
    std::uint64_t size_line = 0;

    bool is_complex() const { return field == field_kind::complex; }
};

const char* const field_names[] = {"real", "integer", "pattern", "complex"};
const char* const symmetry_names[] = {"general", "symmetric", "hermitian"};

inline const char* field_name(field_kind f) { return field_names[static_cast<int>(f)]; }
inline const char* symmetry_name(symmetry_kind s) { return symmetry_names[static_cast<int>(s)]; }

/// Lines of one file, numbered from 1, with errors naming file and line.
class market_source {
public:
    explicit market_source(const std::string& path) : path(path), in(path)
    {
        if (!in) {
            const int error = errno;
            throw input_error(exit_unreadable,
                              path + ": cannot open: " + std::strerror(error ? error : ENOENT));
        }
    }

    const std::string& name() const { return path; }
    std::uint64_t line_number() const { return line; }

    /// Reads the next line into text; false at the end of the file.
    bool next_line(std::string& text)
    {
        if (!std::getline(in, text)) {
            if (in.bad())
                throw input_error(exit_unreadable, path + ": read error after line "
                                                       + std::to_string(line));
            return false;
        }
        ++line;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        return true;
    }

    /// Reads the next line that is neither blank nor a comment.
    bool next_data_line(std::string& text)
    {
        while (next_line(text)) {
            const auto first = text.find_first_not_of(" \t");
            if (first != std::string::npos && text[first] != '%')
                return true;
        }
        return false;
    }

    [[noreturn]] void fail(int code, const std::string& message) const
    {
        throw input_error(code, path + ":" + std::to_string(std::max<std::uint64_t>(line, 1))
                                    + ": " + message);
    }

private:
    std::string path;
    std::ifstream in;
    std::uint64_t line = 0;
};

/// The words of text (separated by blanks and tabs) into words, reusing its
/// storage.
inline void split_words(const std::string& text, std::vector<std::string>& words)
{
    std::size_t count = 0;
    for (std::size_t at = text.find_first_not_of(" \t"); at != std::string::npos;) {
        const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
        if (count == words.size())
            words.emplace_back();
        words[count++].assign(text, at, end - at);
        at = text.find_first_not_of(" \t", end);
    }
    words.resize(count);
}

inline std::vector<std::string> split_words(const std::string& text)
{
    std::vector<std::string> words;
    split_words(text, words);
    return words;
}

inline std::string lower_case(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

/// The position of word among names, ignoring case; the number of names
/// when it is none of them.
template <class Names>
std::size_t keyword(const std::string& word, const Names& names)
{
    std::size_t i = 0;
    for (const char* name : names) {
        if (lower_case(word) == name)
            return i;
        ++i;
    }
    return i;
}
inline std::size_t keyword(const std::string& word, std::initializer_list<const char*> names)
{
    return keyword<std::initializer_list<const char*>>(word, names);
}

/// A whole decimal number, or the error of the source's current line.
inline std::uint64_t parse_count(const market_source& source, const std::string& word,
                                 const char* what)
{
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || word[0] == '-' || word[0] == '+')
        source.fail(exit_bad_input, std::string("bad ") + what + " '" + word + "'");
    if (errno == ERANGE)
        source.fail(exit_too_large, std::string(what) + " " + word + " is too large");
    return value;
}

/// A finite number, or the error of the source's current line.
inline double parse_value(const market_source& source, const std::string& word, bool integer)
{
    errno = 0;
    char* end = nullptr;
    const double value = integer ? static_cast<double>(std::strtoll(word.c_str(), &end, 10))
                                 : std::strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0')
        source.fail(exit_bad_input, std::string("bad ") + (integer ? "integer" : "number") + " '"
                                        + word + "'");
    if (!std::isfinite(value) || (errno == ERANGE && std::fabs(value) > 1))
        source.fail(exit_bad_input, "value '" + word + "' is not a finite number");
    return value;
}

/// Reads and checks the banner and the size line.
inline market_header read_header(market_source& source)
{
    std::string text;
    if (!source.next_line(text))
        source.fail(exit_bad_input, "empty file: not a Matrix Market file");
    const auto banner = split_words(text);
    if (banner.empty() || banner[0] != "%%MatrixMarket")
        source.fail(exit_bad_input, "not a Matrix Market file: the first line must begin with "
                                    "%%MatrixMarket");
    if (banner.size() != 5)
        source.fail(exit_bad_input, "bad banner: expected '%%MatrixMarket matrix FORMAT FIELD "
                                    "SYMMETRY'");
    market_header h;
    if (lower_case(banner[1]) != "matrix")
        source.fail(exit_bad_input, "unsupported object '" + banner[1] + "': only matrix");
    const std::size_t format = keyword(banner[2], {"coordinate", "array"});
    if (format == 2)
        source.fail(exit_bad_input, "unsupported format '" + banner[2]
                                        + "': only coordinate or array");
    h.coordinate = format == 0;
    const std::size_t field = keyword(banner[3], field_names);
    if (field == std::size(field_names))
        source.fail(exit_bad_input, "unsupported field '" + banner[3]
                                        + "': only real, integer, pattern or complex");
    h.field = static_cast<field_kind>(field);
    const std::size_t symmetry = keyword(banner[4], symmetry_names);
    if (symmetry == std::size(symmetry_names))
        source.fail(exit_bad_input, "unsupported symmetry '" + banner[4]
                                        + "': only general, symmetric or hermitian (a "
                                          "Hermitian matrix is needed)");
    h.symmetry = static_cast<symmetry_kind>(symmetry);
    if (h.field == field_kind::pattern && !h.coordinate)
        source.fail(exit_bad_input, "the pattern field needs the coordinate format");
    if (h.field == field_kind::complex && h.symmetry == symmetry_kind::symmetric)
        source.fail(exit_bad_input, "unsupported: a complex symmetric matrix is not Hermitian "
                                    "(declare it hermitian or general)");

    if (!source.next_data_line(text))
        source.fail(exit_bad_input, "missing size line");
    h.size_line = source.line_number();
    const auto sizes = split_words(text);
    const std::size_t expected = h.coordinate ? 3 : 2;
    if (sizes.size() != expected)
        source.fail(exit_bad_input, h.coordinate ? "bad size line: expected 'ROWS COLUMNS ENTRIES'"
                                                 : "bad size line: expected 'ROWS COLUMNS'");
    h.rows = parse_count(source, sizes[0], "row count");
    const std::uint64_t columns = parse_count(source, sizes[1], "column count");
    if (h.rows != columns)
        source.fail(exit_bad_input, "the matrix is " + sizes[0] + " x " + sizes[1]
                                        + ": only a square matrix has eigenvalues");
    if (h.rows == 0)
        source.fail(exit_bad_input, "the matrix is 0 x 0");
    if (h.rows > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        source.fail(exit_too_large, "the matrix is " + sizes[0] + " x " + sizes[1]
                                        + ": more rows than this program can index ("
                                        + std::to_string(std::numeric_limits<int>::max()) + ")");
    if (h.coordinate) {
        h.entries = parse_count(source, sizes[2], "entry count");
    } else {
        h.entries = h.symmetry == symmetry_kind::general ? h.rows * h.rows
                                                         : h.rows * (h.rows + 1) / 2;
    }
    return h;
}

/// The entries of a Hermitian matrix: its lower triangle, duplicates still
/// apart (they are summed when the sparse matrix is built).
template <class Scalar>
using lower_triangle = std::vector<Eigen::Triplet<Scalar, int>>;

namespace detail {

struct located {
    int row;
    int column;
    std::uint64_t line;
};

inline std::string format_scalar(double v)
{
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}
inline std::string format_scalar(const std::complex<double>& v)
{
    return format_scalar(v.real()) + (v.imag() < 0 ? " - " : " + ")
           + format_scalar(std::fabs(v.imag())) + "i";
}
inline double conjugate(double v) { return v; }
inline std::complex<double> conjugate(const std::complex<double>& v) { return std::conj(v); }

/// Checks that the entries of a general matrix form a Hermitian matrix and
/// keeps its lower triangle.  Duplicates are summed first.
template <class Scalar>
lower_triangle<Scalar> hermitian_part(const market_source& source,
                                      std::vector<Eigen::Triplet<Scalar, int>>& entries,
                                      std::vector<located>& places)
{
    std::vector<std::size_t> order(entries.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    auto key = [&](std::size_t k) { return std::make_pair(entries[k].row(), entries[k].col()); };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    // Summed entries, ascending by (row, column), each with its first line.
    std::vector<std::pair<located, Scalar>> sums;
    for (std::size_t k : order) {
        if (!sums.empty() && sums.back().first.row == entries[k].row()
            && sums.back().first.column == entries[k].col())
            sums.back().second += entries[k].value();
        else
            sums.push_back({places[k], entries[k].value()});
    }
    auto find = [&](int row, int column) -> const std::pair<located, Scalar>* {
        const auto at = std::lower_bound(
            sums.begin(), sums.end(), std::make_pair(row, column),
            [](const std::pair<located, Scalar>& s, const std::pair<int, int>& k) {
                return std::make_pair(s.first.row, s.first.column) < k;
            });
        if (at == sums.end() || at->first.row != row || at->first.column != column)
            return nullptr;
        return &*at;
    };
    // The mismatch that comes first in the file is the one reported.
    const std::pair<located, Scalar>* worst = nullptr;
    std::string worst_text;
    for (const auto& s : sums) {
        const auto* mirror = find(s.first.column, s.first.row);
        const Scalar other = mirror ? mirror->second : Scalar(0);
        if (s.second == conjugate(other))
            continue;
        if (worst && worst->first.line <= s.first.line)
            continue;
        worst = &s;
        const std::string at = "(" + std::to_string(s.first.row + 1) + ", "
                               + std::to_string(s.first.column + 1) + ")";
        const std::string mirrored = "(" + std::to_string(s.first.column + 1) + ", "
                                     + std::to_string(s.first.row + 1) + ")";
        if (s.first.row == s.first.column)
            worst_text = "diagonal entry " + at + " = " + format_scalar(s.second)
                         + " is not real";
        else
            worst_text = "entry " + at + " = " + format_scalar(s.second) + " but entry "
                         + mirrored
                         + (mirror ? " = " + format_scalar(other) : std::string(" is not given"));
    }
    if (worst)
        throw input_error(exit_bad_input, source.name() + ":" + std::to_string(worst->first.line)
                                              + ": the general matrix is not Hermitian: "
                                              + worst_text);
    lower_triangle<Scalar> lower;
    for (const auto& s : sums)
        if (s.first.row >= s.first.column)
            lower.emplace_back(s.first.row, s.first.column, s.second);
    return lower;
}

} // namespace detail

/// Reads the entries that follow the header: the lower triangle of the
/// Hermitian matrix.  Scalar is double, or std::complex<double> for a
/// complex file.  For a symmetric or hermitian file only the lower triangle
/// may be given; a general one must be Hermitian.
template <class Scalar>
lower_triangle<Scalar> read_entries(market_source& source, const market_header& h)
{
    constexpr bool complex = !std::is_same_v<Scalar, double>;
    const bool general = h.symmetry == symmetry_kind::general;
    const std::size_t value_words
        = h.field == field_kind::pattern ? 0 : (h.field == field_kind::complex ? 2 : 1);
    const std::size_t words_per_line = (h.coordinate ? 2 : 0) + value_words;
    const int n = static_cast<int>(h.rows);

    std::vector<Eigen::Triplet<Scalar, int>> entries;
    std::vector<detail::located> places;
    std::string text;
    std::vector<std::string> words;
    // Array entries run down the columns, of the lower triangle only unless
    // the matrix is general.
    int array_row = 0;
    int array_column = 0;
    for (std::uint64_t k = 0; k < h.entries; ++k) {
        if (!source.next_data_line(text))
            source.fail(exit_bad_input, "the file ends after " + std::to_string(k)
                                            + " entries; the size line declares "
                                            + std::to_string(h.entries));
        split_words(text, words);
        if (words.size() != words_per_line)
            source.fail(exit_bad_input, "expected " + std::to_string(words_per_line)
                                            + (words_per_line == 1 ? " field" : " fields")
                                            + " in entry " + std::to_string(k + 1) + ", found "
                                            + std::to_string(words.size()));
        int row = array_row;
        int column = array_column;
        if (h.coordinate) {
            const std::uint64_t i = parse_count(source, words[0], "row index");
            const std::uint64_t j = parse_count(source, words[1], "column index");
            if (i < 1 || j < 1 || i > h.rows || j > h.rows)
                source.fail(exit_bad_input, "index (" + words[0] + ", " + words[1]
                                                + ") out of range: the matrix is "
                                                + std::to_string(h.rows) + " x "
                                                + std::to_string(h.rows));
            row = static_cast<int>(i - 1);
            column = static_cast<int>(j - 1);
            if (!general && row < column)
                source.fail(exit_bad_input, "entry (" + words[0] + ", " + words[1]
                                                + ") lies above the diagonal: a "
                                                + symmetry_name(h.symmetry)
                                                + " file gives only the lower triangle");
        } else if (++array_row == n) {
            ++array_column;
            array_row = general ? 0 : array_column;
        }
        const std::size_t v = h.coordinate ? 2 : 0;
        Scalar value(1);
        if (value_words >= 1)
            value = Scalar(parse_value(source, words[v], h.field == field_kind::integer));
        if constexpr (complex) {
            if (value_words == 2)
                value = Scalar(value.real(), parse_value(source, words[v + 1], false));
            if (!general && row == column && value.imag() != 0)
                source.fail(exit_bad_input, "diagonal entry (" + std::to_string(row + 1) + ", "
                                                + std::to_string(row + 1)
                                                + ") of a Hermitian matrix is not real");
        }
        if (value == Scalar(0) && !general)
            continue;
        entries.emplace_back(row, column, value);
        if (general)
            places.push_back({row, column, source.line_number()});
    }
    if (source.next_data_line(text))
        source.fail(exit_bad_input, "more entries than the " + std::to_string(h.entries)
                                        + " the size line declares");
    if (general)
        return detail::hermitian_part(source, entries, places);
    return entries;
}

/// The Hermitian matrix from its lower triangle: column-major, duplicates
/// summed.
template <class Scalar>
Eigen::SparseMatrix<Scalar> lower_matrix(int n, const lower_triangle<Scalar>& entries)
{
    Eigen::SparseMatrix<Scalar> m(n, n);
    m.setFromTriplets(entries.begin(), entries.end());
    return m;
}

} // namespace varnel_eigs

#endif
