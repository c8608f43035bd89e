// The 2 lowest eigenvalues of a fixed 10 x 10 real symmetric matrix, then,
// continuing the same Lanczos run, the 7 lowest, and finally the
// eigenvectors of the three lowest.
#include <iostream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <vector>

#include <boost/numeric/ublas/io.hpp>
#include <boost/numeric/ublas/symmetric.hpp>
#include <boost/numeric/ublas/vector.hpp>
#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/lanczos.hpp>

int main()
{
    using Matrix = boost::numeric::ublas::symmetric_matrix<double, boost::numeric::ublas::lower,
                                                           boost::numeric::ublas::row_major>;
    using Vector = boost::numeric::ublas::vector<double>;
    using Space = varnel::vectorspace<Vector>;
    using Control = varnel::lanczos_iteration_nlowest<double>;
    const int size = 10;
    const int max_iterations = 100;
    const double epsilon = std::numeric_limits<double>::epsilon();
    const double relative_tolerance = 500 * epsilon;
    const double absolute_tolerance = 3.666852862501036e-11; // epsilon^(2/3)

    Matrix a(size, size);
    int counter = 1;
    for (int i = 0; i < size; ++i)
        for (int j = 0; j <= i; ++j)
            a(i, j) = counter++;

    std::cout << "\n";
    std::cout << "Printing matrix\n";
    std::cout << "--------------------------------\n\n";
    std::cout << a << std::endl;

    boost::lagged_fibonacci607 gen;
    Space space(size);
    varnel::lanczos<Matrix, Space> engine(a, space);

    std::vector<double> eigenvalues;
    std::vector<double> errors;
    std::vector<int> multiplicities;
    auto print_table = [&]() {
        std::cout << "#        eigenvalue            error         multiplicity\n";
        std::cout.precision(10);
        for (int i = 0; i < static_cast<int>(eigenvalues.size()); ++i)
            std::cout << i << "\t" << eigenvalues[i] << "\t" << errors[i] << "\t"
                      << multiplicities[i] << "\n";
    };
    auto read_results = [&](const Control& iter) {
        eigenvalues = engine.eigenvalues();
        errors = engine.error_bounds();
        multiplicities = engine.multiplicities();
        std::cout << "number of iterations: " << iter.iteration_count << "\n";
    };

    std::cout << "Computation of 2 lowest converged eigenvalues\n\n";
    std::cout << "-----------------------------------\n\n";
    Control first_iter(max_iterations, 2, relative_tolerance, absolute_tolerance);
    try {
        engine.generate_tmatrix(first_iter, gen);
        read_results(first_iter);
    } catch (const std::runtime_error& e) {
        std::cout << e.what() << "\n";
    }
    print_table();

    std::cout << "\nMore converged eigenvalues\n\n";
    std::cout << "-----------------------------------\n\n";
    try {
        Control more_iter(max_iterations, 7, relative_tolerance, absolute_tolerance);
        engine.generate_tmatrix(more_iter);
        read_results(more_iter);
    } catch (const std::runtime_error& e) {
        std::cout << e.what() << "\n";
    }
    print_table();

    std::cout << "\nEigen vectors computations for 3 lowest eigenvalues:\n\n";

    std::vector<Vector> eigenvectors;
    varnel::Info<double> info;
    try {
        const auto wanted = std::min<std::size_t>(3, eigenvalues.size());
        engine.eigenvectors(eigenvalues.begin(), eigenvalues.begin() + wanted,
                            std::back_inserter(eigenvectors), info, gen, 0);
    } catch (const std::runtime_error& e) {
        std::cout << e.what() << "\n";
    }

    std::cout << "Printing eigenvectors:\n\n";
    for (const auto& v : eigenvectors) {
        for (std::size_t i = 0; i < v.size(); ++i)
            std::cout << v(i) << "\n";
        std::cout << "\n\n";
    }

    std::cout << " Information about the eigenvector computations:\n\n";
    for (int j = 0; j < static_cast<int>(info.size()); ++j) {
        const int k = j + 1;
        std::cout << " m1(" << k << "): " << info.m1(j) << ", m2(" << k << "): " << info.m2(j)
                  << ", ma(" << k << "): " << info.ma(j) << " eigenvalue(" << k
                  << "): " << info.eigenvalue(j) << " residual(" << k << "): " << info.residual(j)
                  << " error_info(" << k << "): " << info.error_info(j) << "\n\n";
    }
    return 0;
}
