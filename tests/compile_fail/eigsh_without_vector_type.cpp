// Must not compile: eigsh() on a matrix-free type without naming the vector
// type.  The test expects the static_assert's message.
#include <cstddef>

#include <boost/numeric/ublas/vector.hpp>
#include <varnel/eigsh.hpp>

namespace mine {
struct operator_1d {
    std::size_t n;
};
std::size_t matrix_dimension(const operator_1d& a) { return a.n; }
void apply_matrix(const operator_1d&, const boost::numeric::ublas::vector<double>& x,
                  boost::numeric::ublas::vector<double>& y)
{
    y = x;
}
} // namespace mine

int main() { return varnel::eigsh(mine::operator_1d{10}, 2, varnel::lowest).ok() ? 0 : 1; }
