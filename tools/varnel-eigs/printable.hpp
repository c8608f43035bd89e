// Bytes from a file or a command line made safe for a one-line message on a
// terminal: nothing a terminal would act on, nothing that breaks the line.
#ifndef VARNEL_EIGS_PRINTABLE_HPP
#define VARNEL_EIGS_PRINTABLE_HPP

#include <cstddef>
#include <cstdio>
#include <string>

namespace varnel_eigs {

/// The most bytes of a token that a message quotes.
constexpr std::size_t quoted_token_bytes = 40;

/// s with each byte outside printable ASCII, and the backslash, written as
/// \xHH.  O(size of s); throws only std::bad_alloc.
inline std::string printable(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '\\') {
            out += c;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", u);
            out += escape;
        }
    }
    return out;
}

/// A token for a message: in single quotes, its first quoted_token_bytes
/// bytes made printable, followed by "..." when it is longer.  O(1) in the
/// size of the token.
inline std::string quoted(const std::string& token)
{
    const bool cut = token.size() > quoted_token_bytes;
    return "'" + printable(token.substr(0, quoted_token_bytes)) + (cut ? "...'" : "'");
}

} // namespace varnel_eigs

#endif
