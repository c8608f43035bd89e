// Eigenvalues of a fixed 10 x 10 real symmetric matrix from a Lanczos run of
// 20 steps, then the eigenvectors of the three lowest.
#include <boost/numeric/ublas/symmetric.hpp>
#include <boost/numeric/ublas/vector.hpp>

#include "demo_output.hpp"

int main()
{
    using Matrix = boost::numeric::ublas::symmetric_matrix<double, boost::numeric::ublas::lower,
                                                           boost::numeric::ublas::row_major>;
    using Vector = boost::numeric::ublas::vector<double>;
    const Matrix a = demo::counting_matrix<Matrix>([](int x) { return x; });
    demo::print_matrix(a);
    demo::twenty_steps_and_three_vectors<Vector>(a);
    return 0;
}
