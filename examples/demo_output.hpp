// What the three demonstration programs share: their 10 x 10 matrix and the
// printing of matrices, eigenvalue tables, eigenvectors and the report on
// them.  Each program keeps its own main and its own texts.
#ifndef VARNEL_EXAMPLES_DEMO_OUTPUT_HPP
#define VARNEL_EXAMPLES_DEMO_OUTPUT_HPP

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/numeric/ublas/io.hpp>
#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/lanczos.hpp>

namespace demo {

/// The 10 x 10 matrix whose lower triangle holds 1, 2, ..., 55 row by row,
/// entries made from an int by to_scalar.
template <class Matrix, class ToScalar>
Matrix counting_matrix(ToScalar to_scalar)
{
    const int size = 10;
    Matrix a(size, size);
    int counter = 1;
    for (int i = 0; i < size; ++i)
        for (int j = 0; j <= i; ++j)
            a(i, j) = to_scalar(counter++);
    return a;
}

/// The matrix under its heading.
template <class Matrix>
void print_matrix(const Matrix& a)
{
    std::cout << "\n";
    std::cout << "Printing matrix\n";
    std::cout << "--------------------------------\n\n";
    std::cout << a << std::endl;
}

/// One line per accepted eigenvalue under header, 10 significant digits.
inline void print_table(const char* header, const std::vector<double>& eigenvalues,
                        const std::vector<double>& errors, const std::vector<int>& multiplicities)
{
    std::cout << header;
    std::cout.precision(10);
    for (int i = 0; i < static_cast<int>(eigenvalues.size()); ++i)
        std::cout << i << "\t" << eigenvalues[i] << "\t" << errors[i] << "\t"
                  << multiplicities[i] << "\n";
}

/// The Ritz vectors of the (at most) three lowest eigenvalues, from a re-run
/// with gen; a failure is printed, and what was computed kept.
template <class Engine, class Vector, class Generator>
void lowest_three_vectors(Engine& engine, const std::vector<double>& eigenvalues,
                          std::vector<Vector>& eigenvectors, varnel::Info<double>& info,
                          Generator gen)
{
    try {
        const auto wanted = std::min<std::size_t>(3, eigenvalues.size());
        engine.eigenvectors(eigenvalues.begin(), eigenvalues.begin() + wanted,
                            std::back_inserter(eigenvectors), info, gen, 0);
    } catch (const std::runtime_error& e) {
        std::cout << e.what() << "\n";
    }
}

/// The vectors under title, one element a line, two blank lines after each;
/// then the report on them under report_title.
template <class Vector>
void print_vectors(const char* title, const std::vector<Vector>& eigenvectors,
                   const char* report_title, const varnel::Info<double>& info)
{
    std::cout << title;
    for (const auto& v : eigenvectors) {
        for (std::size_t i = 0; i < v.size(); ++i)
            std::cout << v(i) << "\n";
        std::cout << "\n\n";
    }
    std::cout << report_title;
    for (int j = 0; j < static_cast<int>(info.size()); ++j) {
        const int k = j + 1;
        std::cout << " m1(" << k << "): " << info.m1(j) << ", m2(" << k << "): " << info.m2(j)
                  << ", ma(" << k << "): " << info.ma(j) << " eigenvalue(" << k
                  << "): " << info.eigenvalue(j) << " residual(" << k << "): " << info.residual(j)
                  << " error_info(" << k << "): " << info.error_info(j) << "\n\n";
    }
}

/// The run of the fixed-size programs over a: 20 Lanczos steps from the
/// default generator, the table of accepted eigenvalues, the vectors of the
/// three lowest and the report on them.
template <class Vector, class Matrix>
void twenty_steps_and_three_vectors(const Matrix& a)
{
    using Space = varnel::vectorspace<Vector>;
    boost::lagged_fibonacci607 gen;
    Space space(a.size1());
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
    print_table("#         eigenvalue         error         multiplicity\n", eigenvalues, errors,
                multiplicities);

    std::cout << "\nEigen vectors computations for 3 lowest eigenvalues:\n\n";
    std::vector<Vector> eigenvectors;
    varnel::Info<double> info;
    lowest_three_vectors(engine, eigenvalues, eigenvectors, info, gen);
    print_vectors("Printing eigen Vectors:\n\n", eigenvectors,
                  " Information about the eigen vectors computations:\n\n", info);
}

} // namespace demo

#endif
