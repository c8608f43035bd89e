// Must not compile: a fast control on an engine with the default analysis.
// The test expects the static_assert's message, not an error deep inside.
#include <boost/numeric/ublas/symmetric.hpp>
#include <boost/random/lagged_fibonacci.hpp>
#include <varnel/lanczos.hpp>

int main()
{
    using Matrix = boost::numeric::ublas::symmetric_matrix<double>;
    using Space = varnel::vectorspace<boost::numeric::ublas::vector<double>>;
    Matrix a(3, 3);
    a.clear();
    varnel::lanczos<Matrix, Space> engine(a, Space(3));
    varnel::fast_iteration_nlowest<double> control(10, 1, 1e-10, 1e-10);
    engine.generate_tmatrix(control, boost::lagged_fibonacci607());
}
