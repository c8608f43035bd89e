// The reader of varnel-eigs run on arbitrary bytes, and what it must never
// do: shared by the mutation fuzzer of the tests and the libFuzzer target.
#ifndef VARNEL_TESTS_READER_CHECK_HPP
#define VARNEL_TESTS_READER_CHECK_HPP

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <sstream>
#include <string>

#include "varnel-eigs/matrix_market.hpp"

namespace reader_check {

/// The outcome of reading some bytes: whether a matrix was read, and what
/// went wrong (empty when nothing did).
struct verdict {
    bool read = false;
    std::string fault;
};

inline bool printable_ascii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
    });
}

/// The fault of a refusal, if any: a reader's exit code (4 or 5) and one
/// printable line of at most 400 bytes beginning "fuzz.mtx:LINE: ".
inline std::string refusal_fault(const varnel_eigs::input_error& e)
{
    const std::string m = e.what();
    if (e.code != varnel_eigs::exit_bad_input && e.code != varnel_eigs::exit_too_large)
        return "exit code " + std::to_string(e.code) + ": " + m;
    const std::string name = "fuzz.mtx:";
    const std::size_t colon = m.find(": ", name.size());
    if (m.rfind(name, 0) != 0 || colon == std::string::npos || colon == name.size()
        || !std::all_of(m.begin() + static_cast<std::ptrdiff_t>(name.size()),
                        m.begin() + static_cast<std::ptrdiff_t>(colon),
                        [](char c) { return c >= '0' && c <= '9'; }))
        return "no file and line: " + m;
    if (!printable_ascii(m) || m.size() > 400)
        return "not one short printable line: " + varnel_eigs::printable(m);
    return "";
}

/// Reads bytes as varnel-eigs does, refusing more than budget bytes for the
/// entries as varnel-eigs refuses more than the memory, and checks the
/// outcome: a matrix of finite values with at most the declared entries, or
/// a refusal without fault.  Any other exception is a fault too.
inline verdict check_reader(const std::string& bytes, double budget = 64e6)
{
    std::stringbuf buffer(bytes);
    varnel_eigs::market_source source("fuzz.mtx", buffer);
    verdict v;
    try {
        const auto h = varnel_eigs::read_header(source);
        if (varnel_eigs::reading_bytes(h) > budget)
            source.fail(varnel_eigs::exit_too_large, "beyond the budget");
        const int n = static_cast<int>(h.rows);
        auto check = [&](const auto& m) {
            if (static_cast<std::uint64_t>(m.nonZeros()) > h.entries)
                v.fault = "more entries stored than declared";
            for (Eigen::Index k = 0; k < m.nonZeros(); ++k)
                if (!std::isfinite(std::abs(m.valuePtr()[k])))
                    v.fault = "a value that is not finite";
        };
        if (h.is_complex())
            check(varnel_eigs::lower_matrix(
                n, varnel_eigs::read_entries<std::complex<double>>(source, h)));
        else
            check(varnel_eigs::lower_matrix(n, varnel_eigs::read_entries<double>(source, h)));
        v.read = true;
    } catch (const varnel_eigs::input_error& e) {
        v.fault = refusal_fault(e);
    } catch (const std::exception& e) {
        v.fault = std::string("unexpected exception: ") + e.what();
    }
    return v;
}

} // namespace reader_check

#endif
