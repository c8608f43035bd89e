// Eigenvalues of a fixed 10 x 10 complex Hermitian matrix from a Lanczos run
// of 20 steps, then the eigenvectors of the three lowest.
#include <complex>

#include <boost/numeric/ublas/hermitian.hpp>
#include <boost/numeric/ublas/vector.hpp>

#include "demo_output.hpp"

int main()
{
    using Scalar = std::complex<double>;
    using Matrix = boost::numeric::ublas::hermitian_matrix<Scalar, boost::numeric::ublas::lower,
                                                           boost::numeric::ublas::row_major>;
    using Vector = boost::numeric::ublas::vector<Scalar>;
    const Matrix a = demo::counting_matrix<Matrix>([](int x) { return Scalar(x, 0.0); });
    demo::print_matrix(a);
    demo::twenty_steps_and_three_vectors<Vector>(a);
    return 0;
}
