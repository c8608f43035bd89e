// Eigenvalues of a fixed 10 x 10 complex Hermitian matrix from a Lanczos run
// of 20 steps, then the eigenvectors of the three lowest.
#include <complex>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <boost/numeric/ublas/io.hpp>
#include <boost/numeric/ublas/hermitian.hpp>
#include <boost/numeric/ublas/vector.hpp>
#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/lanczos.hpp>

int main()
{
    using Scalar = std::complex<double>;
    using Matrix = boost::numeric::ublas::hermitian_matrix<Scalar, boost::numeric::ublas::lower,
                                                           boost::numeric::ublas::row_major>;
    using Vector = boost::numeric::ublas::vector<Scalar>;
    using Space = varnel::vectorspace<Vector>;
    const int size = 10;

    Matrix a(size, size);
    int counter = 1;
    for (int i = 0; i < size; ++i)
        for (int j = 0; j <= i; ++j)
            a(i, j) = Scalar(counter++, 0.0);

    std::cout << std::endl;
    std::cout << "Printing matrix\n";
    std::cout << "--------------------------------\n\n";
    std::cout << a << std::endl;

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
        std::cout << e.what() << std::endl;
    }
    std::cout << "#         eigenvalue         error         multiplicity\n";
    std::cout.precision(10);
    for (int i = 0; i < static_cast<int>(eigenvalues.size()); ++i)
        std::cout << i << "\t" << eigenvalues[i] << "\t" << errors[i] << "\t"
                  << multiplicities[i] << "\n";

    std::cout << "\nEigen vectors computations for 3 lowest eigenvalues:\n\n";

    std::vector<Vector> eigenvectors;
    varnel::Info<double> info;
    try {
        const auto wanted = std::min<std::size_t>(3, eigenvalues.size());
        engine.eigenvectors(eigenvalues.begin(), eigenvalues.begin() + wanted,
                            std::back_inserter(eigenvectors), info, gen, 0);
    } catch (const std::runtime_error& e) {
        std::cout << e.what() << std::endl;
    }

    std::cout << "Printing eigen Vectors:" << std::endl << std::endl;
    for (const auto& v : eigenvectors) {
        for (std::size_t i = 0; i < v.size(); ++i)
            std::cout << v(i) << "\n";
        std::cout << "\n\n";
    }

    std::cout << " Information about the eigen vectors computations:\n\n";
    for (int j = 0; j < static_cast<int>(info.size()); ++j) {
        const int k = j + 1;
        std::cout << " m1(" << k << "): " << info.m1(j) << ", m2(" << k << "): " << info.m2(j)
                  << ", ma(" << k << "): " << info.ma(j) << " eigenvalue(" << k
                  << "): " << info.eigenvalue(j) << " residual(" << k << "): " << info.residual(j)
                  << " error_info(" << k << "): " << info.error_info(j) << std::endl
                  << std::endl;
    }
    return 0;
}
