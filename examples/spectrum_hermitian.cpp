// Eigenvalues of a fixed 10 x 10 complex Hermitian matrix from a Lanczos run
// of 20 steps, then the eigenvectors of the three lowest.
#include <complex>
#include <iostream>
#include <stdexcept>
#include <vector>

#include <boost/numeric/ublas/hermitian.hpp>
#include <boost/numeric/ublas/vector.hpp>
#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/lanczos.hpp>

#include "demo_output.hpp"

int main()
{
    using Scalar = std::complex<double>;
    using Matrix = boost::numeric::ublas::hermitian_matrix<Scalar, boost::numeric::ublas::lower,
                                                           boost::numeric::ublas::row_major>;
    using Vector = boost::numeric::ublas::vector<Scalar>;
    using Space = varnel::vectorspace<Vector>;
    const int size = 10;

    const Matrix a = demo::counting_matrix<Matrix>([](int x) { return Scalar(x, 0.0); });
    demo::print_matrix(a);

    boost::lagged_fibonacci607 gen;
    Space space(size);
    varnel::lanczos<Matrix, Space> engine(a, space);

    std::cout << "Computation of eigenvalues with fixed size of T-matrix\n\n";
    std::cout << "-----------------------------------\n\n";

    std::vector<double> eigenvalues;
    std::vector<double> errors;
    std::vector<int> multiplicities;
    varnel::fixed_lanczos_iteration<double> iter(20);
    try {
        engine.generate_tmatrix(iter, gen);
        eigenvalues = engine.eigenvalues();
        errors = engine.error_bounds();
        multiplicities = engine.multiplicities();
    } catch (const std::runtime_error& e) {
        std::cout << e.what() << "\n";
    }
    demo::print_table("#         eigenvalue         error         multiplicity\n", eigenvalues,
                      errors, multiplicities);

    std::cout << "\nEigen vectors computations for 3 lowest eigenvalues:\n\n";
    std::vector<Vector> eigenvectors;
    varnel::Info<double> info;
    demo::lowest_three_vectors(engine, eigenvalues, eigenvectors, info, gen);
    demo::print_vectors("Printing eigen Vectors:\n\n", eigenvectors,
                        " Information about the eigen vectors computations:\n\n", info);
    return 0;
}
