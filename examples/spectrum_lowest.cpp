// The 2 lowest eigenvalues of a fixed 10 x 10 real symmetric matrix, then,
// continuing the same Lanczos run, the 7 lowest, and finally the
// eigenvectors of the three lowest.
#include <iostream>
#include <limits>
#include <stdexcept>
#include <vector>

#include <boost/numeric/ublas/symmetric.hpp>
#include <boost/numeric/ublas/vector.hpp>
#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/lanczos.hpp>

#include "demo_output.hpp"

// Drives one Lanczos engine through two stages and then asks it for eigenvectors. Each stage
// builds a fresh iteration control, runs generate_tmatrix and copies the engine's results into
// three vectors shared by the whole function, which are then printed. The first stage has to come
// first, since the second passes no generator and goes on from the T-matrix already built.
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
    // About 1.11e-13, that is 500 times 2.22e-16.
    const double relative_tolerance = 500 * epsilon;
    // About 3.67e-11, the same constant that sets the relative width within which eigenvalues of T
    // are grouped as copies.
    const double absolute_tolerance = varnel::epsilon_two_thirds;

    const Matrix a = demo::counting_matrix<Matrix>([](int x) { return x; });
    demo::print_matrix(a);

    boost::lagged_fibonacci607 gen;
    Space space(size);
    varnel::lanczos<Matrix, Space> engine(a, space);

    std::vector<double> eigenvalues;
    std::vector<double> errors;
    std::vector<int> multiplicities;
    const char* header = "#        eigenvalue            error         multiplicity\n";
    // Captures by reference, so a call overwrites the previous stage's results. It runs only after
    // generate_tmatrix has returned.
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
    // Outside the try block, so the table is printed even after a failure; if generate_tmatrix
    // threw, the vectors are still empty.
    demo::print_table(header, eigenvalues, errors, multiplicities);

    std::cout << "\nMore converged eigenvalues\n\n";
    std::cout << "-----------------------------------\n\n";
    try {
        Control more_iter(max_iterations, 7, relative_tolerance, absolute_tolerance);
        engine.generate_tmatrix(more_iter);
        read_results(more_iter);
    } catch (const std::runtime_error& e) {
        std::cout << e.what() << "\n";
    }
    // If the second generate_tmatrix threw, this prints the first stage's values again.
    demo::print_table(header, eigenvalues, errors, multiplicities);

    std::cout << "\nEigen vectors computations for 3 lowest eigenvalues:\n\n";
    std::vector<Vector> eigenvectors;
    varnel::Info<double> info;
    // Works from the eigenvalues last read, normally those of the second stage.
    demo::lowest_three_vectors(engine, eigenvalues, eigenvectors, info, gen);
    demo::print_vectors("Printing eigenvectors:\n\n", eigenvectors,
                        " Information about the eigenvector computations:\n\n", info);
    return 0;
}
