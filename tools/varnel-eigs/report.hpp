// What varnel-eigs found, and its three printed forms: a table, one JSON
// document, or CSV.
#ifndef VARNEL_EIGS_REPORT_HPP
#define VARNEL_EIGS_REPORT_HPP

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "options.hpp"

namespace varnel_eigs {

/// One eigenvalue of the report; the vector fields are set with --vectors.
struct eigenpair_report {
    double eigenvalue = 0;
    double error_bound = 0;
    int multiplicity = 0;
    bool converged = false;
    double residual = 0;
    std::string outcome; // ok, no_eigenvalue, not_converged; empty without vectors
};

struct run_report {
    std::string file;
    std::uint64_t rows = 0;
    std::string field;
    std::string symmetry;
    std::uint64_t stored_entries = 0;
    bool highest = false;
    std::uint32_t wanted = 0;
    double relative_tolerance = 0;
    double absolute_tolerance = 0;
    std::uint32_t max_steps = 0;
    std::optional<std::uint32_t> seed;
    std::string status; // converged, step limit, exhausted
    std::string status_message;
    std::uint64_t steps = 0;
    std::uint64_t products = 0;
    double seconds = 0;
    std::string vectors_file;
    // Where the eigenvectors came from: the kept Lanczos basis, a re-run of
    // the recurrence, or the basis's leading vectors and a re-run after them.
    std::string vectors_from = "re-run";
    std::vector<eigenpair_report> eigenpairs;
    std::optional<double> sigma;              // --sigma: the eigenvalues nearest it
    std::string b_file;                       // --B: A x = lambda B x
    std::uint64_t b_stored_entries = 0;
    std::optional<std::uint64_t> below_sigma; // inertia count, when known
    std::optional<std::pair<double, double>> count_interval; // --count-interval
    std::uint64_t interval_count = 0;
    std::optional<std::pair<double, double>> interval; // --interval: every eigenvalue in it
    bool exact_count_asked = false;                    // --exact-count
    std::optional<std::uint64_t> exact_count;          // by inertia, when it could be had
    std::string no_exact_count;                        // why not, when asked
};


inline std::string number(double v, int digits = 17)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

/// A JSON number, or null for a NaN or an infinity (JSON has neither).
inline std::string json_number(double v, int digits = 17)
{
    return std::isfinite(v) ? number(v, digits) : std::string("null");
}

inline std::string short_number(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.2e", v);
    return text;
}

/// An error bound for the table and CSV: a bound that is not a number, or
/// infinite, bounds nothing and is shown as missing.
inline std::string bound_text(double v, bool short_form)
{
    if (!std::isfinite(v))
        return short_form ? "-" : "";
    return short_form ? short_number(v) : number(v);
}

/// The length of the well-formed UTF-8 sequence at s[at...], 0 when there
/// is none (a stray or truncated byte).  O(1).
inline std::size_t utf8_length(const std::string& s, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(s[at]);
    const std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                               : lead >= 0xe0 && lead <= 0xef ? 3
                               : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                              : 0;
    if (length == 0 || at + length > s.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(s[at + k]) & 0xc0) != 0x80)
            return 0;
    return length;
}

/// s as a JSON string: quotes, backslashes and control bytes escaped, and
/// each byte that is not part of well-formed UTF-8 written as U+FFFD, so
/// that the document stays valid whatever the file name holds.  O(size).
inline std::string json_string(const std::string& s)
{
    std::string out = "\"";
    for (std::size_t at = 0; at < s.size();) {
        const char c = s[at];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            const std::size_t length = utf8_length(s, at);
            out += length ? s.substr(at, length) : std::string("\\ufffd");
            at += length ? length : 1;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
        ++at;
    }
    return out + "\"";
}

/// "[A, B]" of --interval.
inline std::string interval_text(const run_report& r)
{
    return "[" + number(r.interval->first) + ", " + number(r.interval->second) + "]";
}

/// "lowest", "highest" or "nearest S" for the wanted line.
inline std::string wanted_end(const run_report& r)
{
    if (r.sigma)
        return "nearest " + number(*r.sigma);
    return r.highest ? "highest" : "lowest";
}

/// "1 step", "2 steps": count with the singular or plural noun.
inline std::string counted(std::uint64_t count, const char* singular, const char* plural)
{
    return std::to_string(count) + ' ' + (count == 1 ? singular : plural);
}

/// The table's lines on the matrix and B.
inline void print_matrices(std::ostream& out, const run_report& r)
{
    out << "matrix   " << r.file << ": " << r.rows << " x " << r.rows << ", " << r.field << ' '
        << r.symmetry << ", " << counted(r.stored_entries, "entry", "entries")
        << " stored (lower triangle)\n";
    if (!r.b_file.empty())
        out << "B        " << r.b_file << ": " << counted(r.b_stored_entries, "entry", "entries")
            << " stored (lower triangle), A x = lambda B x\n";
}

/// The JSON members on the matrix and B.
inline void print_json_matrices(std::ostream& out, const run_report& r)
{
    out << "  \"matrix\": {\"file\": " << json_string(r.file) << ", \"rows\": " << r.rows
        << ", \"field\": " << json_string(r.field) << ", \"symmetry\": "
        << json_string(r.symmetry) << ", \"stored_entries\": " << r.stored_entries << "},\n";
    if (!r.b_file.empty())
        out << "  \"b_matrix\": {\"file\": " << json_string(r.b_file)
            << ", \"stored_entries\": " << r.b_stored_entries << "},\n";
}

/// The report of --count-interval in the format asked for.
inline void print_count(std::ostream& out, const run_report& r, output_format format)
{
    const std::string low = number(r.count_interval->first);
    const std::string high = number(r.count_interval->second);
    switch (format) {
    case output_format::table:
        print_matrices(out, r);
        out << "count    " << counted(r.interval_count, "eigenvalue", "eigenvalues") << " in ["
            << low << ", " << high << ") (inertia of LDL^T factors at both ends), "
            << number(r.seconds, 3) << " s\n";
        break;
    case output_format::json:
        out << "{\n";
        print_json_matrices(out, r);
        out << "  \"interval\": [" << low << ", " << high << "],\n  \"count\": " << r.interval_count
            << ",\n  \"seconds\": " << number(r.seconds, 6) << "\n}\n";
        break;
    case output_format::csv:
        out << "low,high,count\n" << low << ',' << high << ',' << r.interval_count << '\n';
        break;
    }
}

/// The table's line on the count of an --interval run, with the inertia
/// count when there is one and what is missing from it.
inline void print_interval_count(std::ostream& out, const run_report& r)
{
    const std::uint64_t found = r.eigenpairs.size();
    out << "count    " << counted(found, "eigenvalue", "eigenvalues") << " in " << interval_text(r);
    if (r.exact_count && *r.exact_count == found)
        out << ", as the inertia count (LDL^T factors at both ends)";
    else if (r.exact_count)
        out << ", but the inertia count (LDL^T factors at both ends) is " << *r.exact_count
            << (found < *r.exact_count
                    ? ": " + std::to_string(*r.exact_count - found) + " missing"
                    : std::string(": a value found lies outside within its error bound"));
    else if (r.exact_count_asked)
        out << "; no exact count: " << r.no_exact_count;
    out << '\n';
}

inline void print_table(std::ostream& out, const run_report& r)
{
    const bool vectors = !r.vectors_file.empty();
    print_matrices(out, r);
    const std::string noun = r.wanted == 1 ? "eigenvalue" : "eigenvalues";
    if (r.interval)
        out << "wanted   every eigenvalue in " << interval_text(r);
    else
        out << "wanted   " << r.wanted
            << (r.sigma ? " " + noun + " " + wanted_end(r) : " " + wanted_end(r) + " " + noun);
    out << ", error bound at most max(" << number(r.relative_tolerance, 3) << " |lambda|, "
        << number(r.absolute_tolerance, 3) << ")\n";
    out << "run      " << r.status << " after " << counted(r.steps, "step", "steps") << ", "
        << counted(r.products, "matrix-vector product", "matrix-vector products") << ", "
        << number(r.seconds, 3) << " s\n";
    if (!r.status_message.empty())
        out << "         " << r.status_message << '\n';
    if (r.below_sigma)
        out << "inertia  " << counted(*r.below_sigma, "eigenvalue", "eigenvalues") << " below "
            << number(*r.sigma)
            << " (LDL^T factors)\n";
    if (r.interval)
        print_interval_count(out, r);
    if (vectors)
        out << "vectors  " << r.vectors_file
            << (r.vectors_from == "kept basis" ? " (from the kept Lanczos basis)\n"
                : r.vectors_from == "re-run"
                    ? " (by re-running the recurrence)\n"
                    : " (from the kept Lanczos basis and a re-run of the later steps)\n");
    out << "\n   #  eigenvalue                 error bound   copies in T";
    out << (vectors ? "  residual  outcome\n" : "\n");
    for (std::size_t i = 0; i < r.eigenpairs.size(); ++i) {
        const auto& e = r.eigenpairs[i];
        char line[160];
        std::snprintf(line, sizeof line, "%4zu  %-25s  %-11s  %12d", i + 1,
                      number(e.eigenvalue).c_str(), bound_text(e.error_bound, true).c_str(),
                      e.multiplicity);
        out << line;
        if (!e.converged)
            out << "  (not converged)";
        if (vectors) {
            std::snprintf(line, sizeof line, "  %-8s  %s",
                          e.outcome == "ok" ? short_number(e.residual).c_str() : "-",
                          e.outcome.c_str());
            out << line;
        }
        out << '\n';
    }
    out << "\ncopies in T: copies of the eigenvalue in the Lanczos T-matrix, not its degeneracy "
           "(not measured)\n";
}

inline void print_json(std::ostream& out, const run_report& r)
{
    const bool vectors = !r.vectors_file.empty();
    out << "{\n";
    print_json_matrices(out, r);
    out << "  \"wanted\": {\"end\": "
        << (r.sigma      ? "\"nearest\", \"sigma\": " + number(*r.sigma)
            : r.interval ? std::string("\"interval\"")
                         : std::string(r.highest ? "\"highest\"" : "\"lowest\""))
        << ", \"count\": " << r.wanted << "},\n";
    if (r.interval)
        out << "  \"interval\": [" << number(r.interval->first) << ", "
            << number(r.interval->second) << "],\n  \"count\": " << r.eigenpairs.size()
            << ",\n  \"exact_count\": "
            << (r.exact_count ? std::to_string(*r.exact_count) : std::string("null"))
            << ",\n  \"no_exact_count\": " << json_string(r.no_exact_count) << ",\n";
    if (r.sigma)
        out << "  \"below_sigma\": "
            << (r.below_sigma ? std::to_string(*r.below_sigma) : std::string("null")) << ",\n";
    out << "  \"relative_tolerance\": " << json_number(r.relative_tolerance)
        << ",\n  \"absolute_tolerance\": " << json_number(r.absolute_tolerance)
        << ",\n  \"max_steps\": " << r.max_steps << ",\n  \"seed\": "
        << (r.seed ? std::to_string(*r.seed) : std::string("null")) << ",\n";
    out << "  \"status\": " << json_string(r.status) << ",\n  \"message\": "
        << json_string(r.status_message) << ",\n";
    out << "  \"steps\": " << r.steps << ",\n  \"matrix_vector_products\": " << r.products
        << ",\n  \"seconds\": " << json_number(r.seconds, 6) << ",\n";
    out << "  \"vectors_file\": "
        << (vectors ? json_string(r.vectors_file) : std::string("null")) << ",\n";
    out << "  \"vectors_from\": "
        << (vectors ? json_string(r.vectors_from) : std::string("null"))
        << ",\n";
    out << "  \"eigenvalues\": [";
    for (std::size_t i = 0; i < r.eigenpairs.size(); ++i) {
        const auto& e = r.eigenpairs[i];
        out << (i ? ",\n" : "\n") << "    {\"eigenvalue\": " << json_number(e.eigenvalue)
            << ", \"error_bound\": " << json_number(e.error_bound)
            << ", \"multiplicity\": " << e.multiplicity
            << ", \"converged\": " << (e.converged ? "true" : "false");
        if (vectors)
            out << ", \"residual\": " << (e.outcome == "ok" ? json_number(e.residual) : "null")
                << ", \"outcome\": " << json_string(e.outcome);
        out << '}';
    }
    out << (r.eigenpairs.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

inline void print_csv(std::ostream& out, const run_report& r)
{
    const bool vectors = !r.vectors_file.empty();
    out << "index,eigenvalue,error_bound,multiplicity,converged"
        << (vectors ? ",residual,outcome\n" : "\n");
    for (std::size_t i = 0; i < r.eigenpairs.size(); ++i) {
        const auto& e = r.eigenpairs[i];
        out << i + 1 << ',' << number(e.eigenvalue) << ',' << bound_text(e.error_bound, false)
            << ',' << e.multiplicity << ',' << (e.converged ? "true" : "false");
        if (vectors)
            out << ',' << (e.outcome == "ok" ? number(e.residual) : "") << ',' << e.outcome;
        out << '\n';
    }
}

inline void print_report(std::ostream& out, const run_report& r, output_format format)
{
    if (r.count_interval) {
        print_count(out, r, format);
        return;
    }
    switch (format) {
    case output_format::table: print_table(out, r); break;
    case output_format::json: print_json(out, r); break;
    case output_format::csv: print_csv(out, r); break;
    }
}

} // namespace varnel_eigs

#endif
