// Reading a Hermitian matrix from a Matrix Market file into the lower
// triangle of a sparse Eigen matrix, with one-line errors that name the file
// and the line.
//
// The reader is strict: a number is a token of decimal digits (with sign,
// point and exponent where a real number allows them) and nothing else, so a
// NUL, a form feed or any other byte inside or before a token makes its line
// a bad line; tokens are separated by blanks and tabs only.  A line is at
// most max_line_bytes long.  Every message quotes at most the first 40 bytes
// of a token, with bytes that are not printable ASCII escaped.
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
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Eigen/SparseCore>

#ifdef VARNEL_EIGS_ZLIB
#include <zlib.h>
#endif

#include "exit_codes.hpp"
#include "printable.hpp"

namespace varnel_eigs {

/// A failure to read the input: the exit code it earns and a one-line text.
struct input_error : std::runtime_error {
    input_error(int code, const std::string& message) : std::runtime_error(message), code(code) {}
    int code;
};

/// The longest line the reader accepts, in bytes without the line end: far
/// beyond any line of a Matrix Market file, short enough that a file without
/// line ends (such as /dev/zero's bytes) is refused at once.
constexpr std::size_t max_line_bytes = std::size_t(1) << 20;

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

/// The name standard input goes by in messages and reports.
constexpr const char* standard_input_name = "standard input";

namespace detail {

/// A read-only stream buffer reading 64 KiB at a time through fill(); a
/// failed read ends the input and is kept: error (an errno value) and, when
/// errno does not say it, its text.
class reading_buffer : public std::streambuf {
public:
    int error = 0;
    std::string error_text;

protected:
    /// Reads up to size bytes into data: how many, 0 at the end of the input
    /// or on a failure (recorded in error).
    virtual std::size_t fill(char* data, std::size_t size) = 0;

    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        if (error != 0)
            return traits_type::eof();
        const std::size_t got = fill(buffer.data(), buffer.size());
        if (got == 0)
            return traits_type::eof();
        setg(buffer.data(), buffer.data(), buffer.data() + got);
        return traits_type::to_int_type(*gptr());
    }

private:
    static constexpr std::size_t buffer_bytes = std::size_t(1) << 16;
    std::vector<char> buffer = std::vector<char>(buffer_bytes);
};

/// Reads a file descriptor it owns, retried when interrupted; a failed read
/// keeps its errno in error.
class descriptor_buffer : public reading_buffer {
public:
    explicit descriptor_buffer(int fd) : fd(fd) {}
    ~descriptor_buffer() override { ::close(fd); }
    descriptor_buffer(const descriptor_buffer&) = delete;
    descriptor_buffer& operator=(const descriptor_buffer&) = delete;

protected:
    std::size_t fill(char* data, std::size_t size) override
    {
        ssize_t got = 0;
        do
            got = ::read(fd, data, size);
        while (got < 0 && errno == EINTR);
        if (got < 0) {
            error = errno;
            return 0;
        }
        return static_cast<std::size_t>(got);
    }

private:
    int fd;
};

#ifdef VARNEL_EIGS_ZLIB
/// Decompresses gzip data from a file descriptor it owns (zlib; data that
/// is not gzip passes through as it is).  A read error, corrupt or
/// truncated data ends the input after the data before it, with zlib's text
/// in error_text.
class gzip_buffer : public reading_buffer {
public:
    explicit gzip_buffer(int fd) : file(::gzdopen(fd, "rb"))
    {
        if (file == nullptr) {
            ::close(fd);
            error = ENOMEM;
        }
    }
    ~gzip_buffer() override
    {
        if (file != nullptr)
            ::gzclose(file);
    }
    gzip_buffer(const gzip_buffer&) = delete;
    gzip_buffer& operator=(const gzip_buffer&) = delete;

protected:
    std::size_t fill(char* data, std::size_t size) override
    {
        if (pending_error != 0) {
            // The data before the failure has been read: now the failure.
            error = pending_error;
            return 0;
        }
        const int got = ::gzread(file, data, static_cast<unsigned>(size));
        int code = Z_OK;
        const std::string text = ::gzerror(file, &code);
        if (got < 0 || (code != Z_OK && code != Z_STREAM_END)) {
            pending_error = code == Z_ERRNO ? errno : EIO;
            if (code != Z_ERRNO) { // zlib's text without its "<fd:N>: " prefix
                const std::size_t colon = text.rfind(": ");
                error_text = "bad compressed data: "
                             + (colon == std::string::npos ? text : text.substr(colon + 2));
            }
        }
        if (got <= 0) {
            error = pending_error;
            return 0;
        }
        return static_cast<std::size_t>(got);
    }

private:
    int pending_error = 0;
    gzFile file;
};
#endif

/// True when path names a gzip-compressed file (it ends in ".gz").
inline bool is_gzip_name(const std::string& path)
{
    return path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
}

} // namespace detail

/// Lines of one input, numbered from 1, with errors naming file and line.
class market_source {
public:
    /// Opens the file at path, "-" being standard input.  Refuses
    /// (exit_unreadable) what cannot be opened, a directory, and a named
    /// file that is not a regular file (a FIFO would wait for a writer, a
    /// device may never end); standard input may be a pipe, as asked for.
    /// A file whose name ends in ".gz", and standard input, are read through
    /// zlib when the tool is built with it (gzip or plain data alike).
    /// Never blocks opening a named file.
    explicit market_source(const std::string& path)
        : path(path == "-" ? std::string(standard_input_name) : printable(path))
    {
        if (path == "-") {
            const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
            if (fd < 0)
                fail_unreadable(std::string("cannot read: ") + std::strerror(errno));
            read_from(fd, true);
            return;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            fail_unreadable(std::string("cannot open: ") + std::strerror(errno));
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || S_ISDIR(opened.st_mode) || !S_ISREG(opened.st_mode)) {
            const int error = errno;
            ::close(fd);
            if (S_ISDIR(opened.st_mode))
                fail_unreadable("is a directory, not a matrix file");
            if (opened.st_mode != 0)
                fail_unreadable("not a regular file (a FIFO, device or socket): give a regular "
                                "Matrix Market file");
            fail_unreadable(std::string("cannot read: ") + std::strerror(error));
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            const int error = errno;
            ::close(fd);
            fail_unreadable(std::string("cannot read: ") + std::strerror(error));
        }
        status = opened;
        read_from(fd, detail::is_gzip_name(path));
    }

    /// Reads from a buffer the caller owns and keeps alive; name is used in
    /// messages (made printable).  file_status() is then all zero.
    market_source(const std::string& name, std::streambuf& buffer)
        : path(printable(name)), in(&buffer)
    {
    }

    /// The name as messages print it.
    const std::string& name() const { return path; }
    std::uint64_t line_number() const { return line; }
    /// The status of an opened file (device and inode tell it apart).
    const struct stat& file_status() const { return status; }

    /// Reads the next line, without its line end (a final "\r" is dropped
    /// too), into text; false at the end of the input.  O(length of the
    /// line).  A line longer than max_line_bytes is a bad line; a read error
    /// is exit_unreadable.
    bool next_line(std::string& text)
    {
        text.clear();
        using traits = std::streambuf::traits_type;
        auto c = in->sbumpc();
        if (traits::eq_int_type(c, traits::eof())) {
            check_read();
            return false;
        }
        ++line;
        for (; !traits::eq_int_type(c, traits::eof()) && c != '\n'; c = in->sbumpc()) {
            if (text.size() == max_line_bytes)
                fail(exit_bad_input, "line longer than " + std::to_string(max_line_bytes)
                                         + " bytes: not a Matrix Market line");
            text.push_back(traits::to_char_type(c));
        }
        check_read();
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
    /// Reads from fd, which this source then owns: through zlib when
    /// compressed may be (refused when the tool has no zlib and the name
    /// says gzip), else directly.
    void read_from(int fd, bool compressed)
    {
#ifdef VARNEL_EIGS_ZLIB
        if (compressed) {
            owned = std::make_unique<detail::gzip_buffer>(fd);
            in = owned.get();
            check_read();
            return;
        }
#else
        if (compressed && path != standard_input_name) {
            ::close(fd);
            fail_unreadable("a compressed (.gz) file, and this varnel-eigs was built without "
                            "zlib: decompress it first (gunzip -k) or rebuild with zlib1g-dev");
        }
#endif
        owned = std::make_unique<detail::descriptor_buffer>(fd);
        in = owned.get();
    }

    [[noreturn]] void fail_unreadable(const std::string& message) const
    {
        throw input_error(exit_unreadable, path + ": " + message);
    }

    void check_read() const
    {
        if (owned && owned->error != 0)
            throw input_error(exit_unreadable,
                              path + ": read error after line " + std::to_string(line) + ": "
                                  + (owned->error_text.empty() ? std::strerror(owned->error)
                                                               : owned->error_text));
    }

    std::string path;
    std::unique_ptr<detail::reading_buffer> owned;
    std::streambuf* in = nullptr;
    struct stat status {};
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

namespace detail {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// The length of the run of digits at word[at...].
inline std::size_t digits_at(const std::string& word, std::size_t at)
{
    std::size_t end = at;
    while (end < word.size() && is_digit(word[end]))
        ++end;
    return end - at;
}

/// True when word is a decimal integer: an optional sign when signed, then
/// digits, and nothing else.
inline bool is_integer_token(const std::string& word, bool is_signed)
{
    const std::size_t sign = is_signed && !word.empty() && (word[0] == '+' || word[0] == '-');
    return word.size() > sign && digits_at(word, sign) == word.size() - sign;
}

/// True when word is a decimal real number: [sign] digits [. [digits]] or
/// [sign] . digits, then an optional exponent e or E, [sign], digits.
inline bool is_real_token(const std::string& word)
{
    std::size_t at = !word.empty() && (word[0] == '+' || word[0] == '-');
    const std::size_t whole = digits_at(word, at);
    at += whole;
    std::size_t fraction = 0;
    if (at < word.size() && word[at] == '.') {
        fraction = digits_at(word, at + 1);
        at += 1 + fraction;
    }
    if (whole + fraction == 0)
        return false;
    if (at < word.size() && (word[at] == 'e' || word[at] == 'E')) {
        ++at;
        if (at < word.size() && (word[at] == '+' || word[at] == '-'))
            ++at;
        const std::size_t exponent = digits_at(word, at);
        if (exponent == 0)
            return false;
        at += exponent;
    }
    return at == word.size();
}

/// True when word spells an infinity or a NaN, as some writers print them.
inline bool is_non_finite_token(const std::string& word)
{
    const std::size_t sign = !word.empty() && (word[0] == '+' || word[0] == '-');
    const std::string rest = lower_case(word.substr(sign));
    return rest == "inf" || rest == "infinity" || rest == "nan";
}

} // namespace detail

/// A whole decimal number of at most 64 bits, or the error of the source's
/// current line: a bad line when word is not digits alone, or its value does
/// not fit.  O(length of word).
inline std::uint64_t parse_count(const market_source& source, const std::string& word,
                                 const char* what)
{
    if (!detail::is_integer_token(word, false))
        source.fail(exit_bad_input, std::string("bad ") + what + " " + quoted(word));
    std::uint64_t value = 0;
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    for (const char c : word) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (largest - digit) / 10)
            source.fail(exit_bad_input, std::string(what) + " " + quoted(word)
                                            + ": integer out of range (at most "
                                            + std::to_string(largest) + ")");
        value = value * 10 + digit;
    }
    return value;
}

/// A finite number, or the error of the source's current line.  With
/// integer set the token must be a whole number of at most 64 bits.
/// O(length of word).
inline double parse_value(const market_source& source, const std::string& word, bool integer)
{
    if (detail::is_non_finite_token(word))
        source.fail(exit_bad_input, "value " + quoted(word) + " is not a finite number");
    if (integer) {
        if (!detail::is_integer_token(word, true))
            source.fail(exit_bad_input, "bad integer " + quoted(word));
        errno = 0;
        const long long value = std::strtoll(word.c_str(), nullptr, 10);
        if (errno == ERANGE)
            source.fail(exit_bad_input, "integer " + quoted(word)
                                            + " out of range (a 64-bit integer is needed)");
        return static_cast<double>(value);
    }
    if (!detail::is_real_token(word))
        source.fail(exit_bad_input, "bad number " + quoted(word));
    const double value = std::strtod(word.c_str(), nullptr);
    if (!std::isfinite(value))
        source.fail(exit_bad_input, "value " + quoted(word)
                                        + " is beyond the range of double: not a finite number");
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
        source.fail(exit_bad_input, "unsupported object " + quoted(banner[1]) + ": only matrix");
    const std::size_t format = keyword(banner[2], {"coordinate", "array"});
    if (format == 2)
        source.fail(exit_bad_input, "unsupported format " + quoted(banner[2])
                                        + ": only coordinate or array");
    h.coordinate = format == 0;
    const std::size_t field = keyword(banner[3], field_names);
    if (field == std::size(field_names))
        source.fail(exit_bad_input, "unsupported field " + quoted(banner[3])
                                        + ": only real, integer, pattern or complex");
    h.field = static_cast<field_kind>(field);
    const std::size_t symmetry = keyword(banner[4], symmetry_names);
    if (symmetry == std::size(symmetry_names))
        source.fail(exit_bad_input, "unsupported symmetry " + quoted(banner[4])
                                        + ": only general, symmetric or hermitian (a "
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
    const std::string shape = std::to_string(h.rows) + " x " + std::to_string(columns);
    if (h.rows != columns)
        source.fail(exit_bad_input, "the matrix is " + shape
                                        + ": only a square matrix has eigenvalues");
    if (h.rows == 0)
        source.fail(exit_bad_input, "the matrix is 0 x 0");
    if (h.rows > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        source.fail(exit_too_large, "the matrix is " + shape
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

/// One entry as read: its place, its value and the line it came from.
template <class Scalar>
struct read_entry {
    int row;
    int column;
    Scalar value;
    std::uint64_t line;
};

/// The entries of a Hermitian matrix: its lower triangle, duplicates summed,
/// ascending by column and then row.
template <class Scalar>
using lower_triangle = std::vector<read_entry<Scalar>>;

/// Bytes that reading the entries of h takes at its peak: the entries as
/// read, then the sparse matrix built from them, per entry, and the column
/// starts of the sparse matrix per row.
inline double reading_bytes(const market_header& h)
{
    const double scalar = h.is_complex() ? 16 : 8;
    const double as_read = h.is_complex() ? sizeof(read_entry<std::complex<double>>)
                                          : sizeof(read_entry<double>);
    return static_cast<double>(h.entries) * (as_read + scalar + sizeof(int))
           + static_cast<double>(h.rows) * sizeof(int);
}

namespace detail {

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
inline bool is_finite(double v) { return std::isfinite(v); }
inline bool is_finite(const std::complex<double>& v)
{
    return std::isfinite(v.real()) && std::isfinite(v.imag());
}

inline std::string place(int row, int column)
{
    return "(" + std::to_string(row + 1) + ", " + std::to_string(column + 1) + ")";
}

/// Sorts the entries by column, row and line, and sums the duplicates in the
/// order of their lines, each sum keeping the line of its first entry.  A sum
/// that passes the range of double is refused at the line of the entry that
/// made it do so.  O(N log N) time, in place.
template <class Scalar>
void sum_duplicates(const market_source& source, std::vector<read_entry<Scalar>>& entries)
{
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.column != b.column ? a.column < b.column
                                    : (a.row != b.row ? a.row < b.row : a.line < b.line);
    });
    std::size_t kept = 0;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        auto& last = entries[kept - (kept > 0)];
        if (kept > 0 && last.row == entries[k].row && last.column == entries[k].column) {
            last.value += entries[k].value;
            if (!is_finite(last.value))
                throw input_error(exit_bad_input,
                                  source.name() + ":" + std::to_string(entries[k].line)
                                      + ": the sum of the duplicate entries "
                                      + place(last.row, last.column)
                                      + " passes the range of double: not a finite number");
        } else {
            entries[kept++] = entries[k];
        }
    }
    entries.resize(kept);
}

/// Checks that the summed entries of a general matrix (sorted as by
/// sum_duplicates) form a Hermitian matrix and keeps its lower triangle.
/// The mismatch that comes first in the file is reported.  O(N log N).
template <class Scalar>
void keep_hermitian_part(const market_source& source, std::vector<read_entry<Scalar>>& sums)
{
    auto find = [&](int row, int column) -> const read_entry<Scalar>* {
        const auto before = [](const read_entry<Scalar>& s, const std::pair<int, int>& k) {
            return std::make_pair(s.column, s.row) < k;
        };
        const auto at
            = std::lower_bound(sums.begin(), sums.end(), std::make_pair(column, row), before);
        if (at == sums.end() || at->row != row || at->column != column)
            return nullptr;
        return &*at;
    };
    const read_entry<Scalar>* worst = nullptr;
    std::string worst_text;
    for (const auto& s : sums) {
        const auto* mirror = find(s.column, s.row);
        const Scalar other = mirror ? mirror->value : Scalar(0);
        if (s.value == conjugate(other))
            continue;
        if (worst && worst->line <= s.line)
            continue;
        worst = &s;
        if (s.row == s.column)
            worst_text = "diagonal entry " + place(s.row, s.column) + " = "
                         + format_scalar(s.value) + " is not real";
        else
            worst_text = "entry " + place(s.row, s.column) + " = " + format_scalar(s.value)
                         + " but entry " + place(s.column, s.row)
                         + (mirror ? " = " + format_scalar(other) : std::string(" is not given"));
    }
    if (worst)
        throw input_error(exit_bad_input, source.name() + ":" + std::to_string(worst->line)
                                              + ": the general matrix is not Hermitian: "
                                              + worst_text);
    sums.erase(std::remove_if(sums.begin(), sums.end(),
                              [](const read_entry<Scalar>& s) { return s.row < s.column; }),
               sums.end());
}

} // namespace detail

/// Reads the entries that follow the header: the lower triangle of the
/// Hermitian matrix, duplicates summed.  Scalar is double, or
/// std::complex<double> for a complex file.  For a symmetric or hermitian
/// file only the lower triangle may be given; a general one must be
/// Hermitian.  O(N log N) time for N entries; the caller checks beforehand
/// that reading_bytes(h) fits in memory.
template <class Scalar>
lower_triangle<Scalar> read_entries(market_source& source, const market_header& h)
{
    constexpr bool complex = !std::is_same_v<Scalar, double>;
    const bool general = h.symmetry == symmetry_kind::general;
    const std::size_t value_words
        = h.field == field_kind::pattern ? 0 : (h.field == field_kind::complex ? 2 : 1);
    const std::size_t words_per_line = (h.coordinate ? 2 : 0) + value_words;
    const int n = static_cast<int>(h.rows);

    std::vector<read_entry<Scalar>> entries;
    entries.reserve(static_cast<std::size_t>(h.entries));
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
            const std::string at = "(" + std::to_string(i) + ", " + std::to_string(j) + ")";
            if (i < 1 || j < 1 || i > h.rows || j > h.rows)
                source.fail(exit_bad_input, "index " + at + " out of range: the matrix is "
                                                + std::to_string(h.rows) + " x "
                                                + std::to_string(h.rows));
            row = static_cast<int>(i - 1);
            column = static_cast<int>(j - 1);
            if (!general && row < column)
                source.fail(exit_bad_input, "entry " + at + " lies above the diagonal: a "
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
                source.fail(exit_bad_input, "diagonal entry " + detail::place(row, row)
                                                + " of a Hermitian matrix is not real");
        }
        if (value == Scalar(0) && !general)
            continue;
        entries.push_back({row, column, value, source.line_number()});
    }
    if (source.next_data_line(text))
        source.fail(exit_bad_input, "more entries than the " + std::to_string(h.entries)
                                        + " the size line declares");
    detail::sum_duplicates(source, entries);
    if (general)
        detail::keep_hermitian_part(source, entries);
    return entries;
}

/// The Hermitian matrix from its lower triangle as read_entries gives it
/// (sorted by column, then row, no duplicates): column-major, built in
/// place without a second copy of the entries.  O(n + N).
template <class Scalar>
Eigen::SparseMatrix<Scalar> lower_matrix(int n, const lower_triangle<Scalar>& entries)
{
    Eigen::SparseMatrix<Scalar> m(n, n);
    m.reserve(static_cast<Eigen::Index>(entries.size()));
    std::size_t k = 0;
    for (int column = 0; column < n; ++column) {
        m.startVec(column);
        for (; k < entries.size() && entries[k].column == column; ++k)
            m.insertBack(entries[k].row, column) = entries[k].value;
    }
    m.finalize();
    return m;
}

} // namespace varnel_eigs

#endif
