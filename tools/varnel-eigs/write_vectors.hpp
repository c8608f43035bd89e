// The eigenvectors file of varnel-eigs: a Matrix Market array, one column
// per eigenvalue of the report.
#ifndef VARNEL_EIGS_WRITE_VECTORS_HPP
#define VARNEL_EIGS_WRITE_VECTORS_HPP

#include <complex>
#include <cstddef>
#include <ostream>
#include <type_traits>
#include <vector>

#include "report.hpp"

namespace varnel_eigs {

/// Writes the vectors (each with size() and operator[], entries double or
/// std::complex<double>) as the columns of a Matrix Market array, complex
/// when complex is set.  O(total entries); throws what the stream throws.
template <class Vector>
void write_vectors(std::ostream& out, const std::vector<Vector>& vectors,
                   const run_report& report, bool complex)
{
    out << "%%MatrixMarket matrix array " << (complex ? "complex" : "real") << " general\n";
    out << "% eigenvectors of " << report.file << ", one column per eigenvalue:\n%";
    for (const auto& e : report.eigenpairs)
        out << ' ' << number(e.eigenvalue);
    out << '\n' << report.rows << ' ' << vectors.size() << '\n';
    for (const auto& v : vectors)
        for (std::size_t i = 0; i < static_cast<std::size_t>(v.size()); ++i) {
            if constexpr (std::is_same_v<typename Vector::value_type, double>)
                out << number(v[i]) << '\n';
            else
                out << number(v[i].real()) << ' ' << number(v[i].imag()) << '\n';
        }
}

} // namespace varnel_eigs

#endif
