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
    std::vector<eigenpair_report> eigenpairs;
};

inline std::string number(double v, int digits = 17)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

inline std::string short_number(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.2e", v);
    return text;
}

inline std::string json_string(const std::string& s)
{
    std::string out = "\"";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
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
    }
    return out + "\"";
}

/// "1 step", "2 steps": count with the singular or plural noun.
inline std::string counted(std::uint64_t count, const char* singular, const char* plural)
{
    return std::to_string(count) + ' ' + (count == 1 ? singular : plural);
}

inline void print_table(std::ostream& out, const run_report& r)
{
    const bool vectors = !r.vectors_file.empty();
    out << "matrix   " << r.file << ": " << r.rows << " x " << r.rows << ", " << r.field << ' '
        << r.symmetry << ", " << counted(r.stored_entries, "entry", "entries")
        << " stored (lower triangle)\n";
    out << "wanted   " << r.wanted << (r.highest ? " highest " : " lowest ")
        << (r.wanted == 1 ? "eigenvalue" : "eigenvalues") << ", error bound at most max("
        << number(r.relative_tolerance, 3) << " |lambda|, " << number(r.absolute_tolerance, 3)
        << ")\n";
    out << "run      " << r.status << " after " << counted(r.steps, "step", "steps") << ", "
        << counted(r.products, "matrix-vector product", "matrix-vector products") << ", "
        << number(r.seconds, 3) << " s\n";
    if (!r.status_message.empty())
        out << "         " << r.status_message << '\n';
    if (vectors)
        out << "vectors  " << r.vectors_file << '\n';
    out << "\n   #  eigenvalue                 error bound   copies in T";
    out << (vectors ? "  residual  outcome\n" : "\n");
    for (std::size_t i = 0; i < r.eigenpairs.size(); ++i) {
        const auto& e = r.eigenpairs[i];
        char line[160];
        std::snprintf(line, sizeof line, "%4zu  %-25s  %-11s  %12d", i + 1,
                      number(e.eigenvalue).c_str(), short_number(e.error_bound).c_str(),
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
    out << "  \"matrix\": {\"file\": " << json_string(r.file) << ", \"rows\": " << r.rows
        << ", \"field\": " << json_string(r.field) << ", \"symmetry\": "
        << json_string(r.symmetry) << ", \"stored_entries\": " << r.stored_entries << "},\n";
    out << "  \"wanted\": {\"end\": " << (r.highest ? "\"highest\"" : "\"lowest\"")
        << ", \"count\": " << r.wanted << "},\n";
    out << "  \"relative_tolerance\": " << number(r.relative_tolerance)
        << ",\n  \"absolute_tolerance\": " << number(r.absolute_tolerance)
        << ",\n  \"max_steps\": " << r.max_steps << ",\n  \"seed\": "
        << (r.seed ? std::to_string(*r.seed) : std::string("null")) << ",\n";
    out << "  \"status\": " << json_string(r.status) << ",\n  \"message\": "
        << json_string(r.status_message) << ",\n";
    out << "  \"steps\": " << r.steps << ",\n  \"matrix_vector_products\": " << r.products
        << ",\n  \"seconds\": " << number(r.seconds, 6) << ",\n";
    out << "  \"vectors_file\": "
        << (vectors ? json_string(r.vectors_file) : std::string("null")) << ",\n";
    out << "  \"eigenvalues\": [";
    for (std::size_t i = 0; i < r.eigenpairs.size(); ++i) {
        const auto& e = r.eigenpairs[i];
        out << (i ? ",\n" : "\n") << "    {\"eigenvalue\": " << number(e.eigenvalue)
            << ", \"error_bound\": " << number(e.error_bound)
            << ", \"multiplicity\": " << e.multiplicity
            << ", \"converged\": " << (e.converged ? "true" : "false");
        if (vectors)
            out << ", \"residual\": " << (e.outcome == "ok" ? number(e.residual) : "null")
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
        out << i + 1 << ',' << number(e.eigenvalue) << ',' << number(e.error_bound) << ','
            << e.multiplicity << ',' << (e.converged ? "true" : "false");
        if (vectors)
            out << ',' << (e.outcome == "ok" ? number(e.residual) : "") << ',' << e.outcome;
        out << '\n';
    }
}

inline void print_report(std::ostream& out, const run_report& r, output_format format)
{
    switch (format) {
    case output_format::table: print_table(out, r); break;
    case output_format::json: print_json(out, r); break;
    case output_format::csv: print_csv(out, r); break;
    }
}

} // namespace varnel_eigs

#endif
