// Uses the installed headers and target: the lowest eigenvalue of the 6x6
// second-difference matrix tridiag(-1, 2, -1) is 2 - 2 cos(pi/7).
#include <cmath>
#include <cstddef>
#include <iostream>
#include <vector>

#include <boost/numeric/ublas/symmetric.hpp>
#include <boost/numeric/ublas/vector.hpp>
#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/varnel.hpp>

// Builds the matrix, runs Lanczos on it, prints the eigenvalues found and exits with 1 unless the
// first agrees with the closed form to 1e-10.
int main()
{
    namespace ublas = boost::numeric::ublas;
    using Matrix = ublas::symmetric_matrix<double, ublas::lower, ublas::row_major>;
    using Vector = ublas::vector<double>;

    const std::size_t n = 6;
    Matrix A(n, n);
    // uBLAS leaves new double storage uninitialised, and the loop below writes only two diagonals.
    A.clear();
    for (std::size_t i = 0; i < n; ++i) {
        A(i, i) = 2.0;
        // Row 0 has no left neighbour, and the unsigned i - 1 would wrap around.
        if (i > 0)
            A(i, i - 1) = -1.0;
    }

    varnel::vectorspace<Vector> space(n);
    varnel::lanczos<Matrix, varnel::vectorspace<Vector>> engine(A, space);
    varnel::fixed_lanczos_iteration<double> ctl(12);
    boost::lagged_fibonacci607 gen;
    engine.generate_tmatrix(ctl, gen);

    const std::vector<double>& ev = engine.eigenvalues();
    std::cout.precision(12);
    for (double e : ev)
        std::cout << e << '\n';

    const double pi = std::acos(-1.0);
    const double lowest = 2.0 - 2.0 * std::cos(pi / 7.0);
    // Tests for empty first, as front() needs an element; the expected value is about 0.198.
    if (ev.empty() || std::abs(ev.front() - lowest) > 1e-10) {
        std::cerr << "lowest eigenvalue: expected " << lowest << '\n';
        return 1;
    }
    return 0;
}
