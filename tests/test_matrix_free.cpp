// A user's own types in the user's own namespace drive the engine through
// argument-dependent lookup: a 2D Laplacian stencil that is never stored,
// over uBLAS vectors and over a vector type of the user's.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include <boost/numeric/ublas/vector.hpp>
#include <boost/random/lagged_fibonacci.hpp>

#include <varnel/lanczos.hpp>

namespace user {

/// The five-point Laplacian with Dirichlet boundary on an nx x ny grid:
/// 4 on the diagonal, -1 for each neighbour.  Point (i, j) is row i + nx j.
struct laplacian_2d {
    std::size_t nx;
    std::size_t ny;
};

std::size_t matrix_dimension(const laplacian_2d& a) { return a.nx * a.ny; }

template <class Vector>
void stencil(const laplacian_2d& a, const Vector& x, Vector& y)
{
    Vector r(x.size());
    for (std::size_t j = 0; j < a.ny; ++j)
        for (std::size_t i = 0; i < a.nx; ++i) {
            const std::size_t k = i + a.nx * j;
            double s = 4 * x[k];
            if (i > 0)
                s -= x[k - 1];
            if (i + 1 < a.nx)
                s -= x[k + 1];
            if (j > 0)
                s -= x[k - a.nx];
            if (j + 1 < a.ny)
                s -= x[k + a.nx];
            r[k] = s;
        }
    y = r;
}

void apply_matrix(const laplacian_2d& a, const boost::numeric::ublas::vector<double>& x,
                  boost::numeric::ublas::vector<double>& y)
{
    stencil(a, x, y);
}

/// A vector type of the user's with no uBLAS in it: the operations the
/// engine needs are defined here, beside it.
class field {
public:
    using value_type = double;
    explicit field(std::size_t n = 0) : values(n, 0.0) {}
    std::size_t size() const { return values.size(); }
    double& operator[](std::size_t i) { return values[i]; }
    double operator[](std::size_t i) const { return values[i]; }
    auto begin() { return values.begin(); }
    auto end() { return values.end(); }
    field& operator/=(double d)
    {
        for (double& v : values)
            v /= d;
        return *this;
    }
    field& operator-=(const field& x)
    {
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] -= x[i];
        return *this;
    }
    field& operator+=(const field& x)
    {
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] += x[i];
        return *this;
    }

private:
    std::vector<double> values;
};

field operator*(double a, const field& x)
{
    field r(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        r[i] = a * x[i];
    return r;
}

template <class Generator>
void generate(field& v, Generator& gen)
{
    Generator copy(gen);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = copy();
}

double inner_product(const field& x, const field& y)
{
    double s = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        s += x[i] * y[i];
    return s;
}

double vector_norm(const field& x) { return std::sqrt(inner_product(x, x)); }

void apply_matrix(const laplacian_2d& a, const field& x, field& y) { stencil(a, x, y); }

} // namespace user

namespace {

const double relative_tolerance = 500 * std::numeric_limits<double>::epsilon();
const double absolute_tolerance = varnel::epsilon_two_thirds;
const double pi = 3.14159265358979323846;

/// Closed form: 4 - 2 cos(p pi / (nx+1)) - 2 cos(q pi / (ny+1)), p, q >= 1.
double grid_eigenvalue(const user::laplacian_2d& a, std::size_t p, std::size_t q)
{
    return 4 - 2 * std::cos(static_cast<double>(p) * pi / static_cast<double>(a.nx + 1))
           - 2 * std::cos(static_cast<double>(q) * pi / static_cast<double>(a.ny + 1));
}

std::vector<double> grid_spectrum(const user::laplacian_2d& a)
{
    std::vector<double> values;
    for (std::size_t q = 1; q <= a.ny; ++q)
        for (std::size_t p = 1; p <= a.nx; ++p)
            values.push_back(grid_eigenvalue(a, p, q));
    std::sort(values.begin(), values.end());
    return values;
}

/// The run for the 4 lowest eigenvalues and the vectors of the 2 lowest.
template <class Vector>
struct grid_run {
    std::vector<double> values;
    std::vector<double> errors;
    std::vector<Vector> vectors;
    varnel::Info<double> info;
    int failure_code;
};

template <class Vector>
grid_run<Vector> run_grid(const user::laplacian_2d& a)
{
    using Space = varnel::vectorspace<Vector>;
    varnel::lanczos<user::laplacian_2d, Space> engine(a, Space(matrix_dimension(a)));
    boost::lagged_fibonacci607 gen;
    varnel::lanczos_iteration_nlowest<double> control(500, 4, relative_tolerance,
                                                      absolute_tolerance);
    engine.generate_tmatrix(control, gen);
    grid_run<Vector> run;
    run.failure_code = control.failure_code;
    run.values = engine.eigenvalues();
    run.errors = engine.error_bounds();
    engine.eigenvectors(run.values.begin(), run.values.begin() + 2,
                        std::back_inserter(run.vectors), run.info, gen);
    return run;
}

const user::laplacian_2d grid{9, 7};

TEST(MatrixFree, StencilOverUblasGivesTheClosedFormEigenpairs)
{
    const auto run = run_grid<boost::numeric::ublas::vector<double>>(grid);
    ASSERT_EQ(run.failure_code, 0);
    const auto expected = grid_spectrum(grid);
    ASSERT_GE(run.values.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(run.values[i], expected[i], 1e-12) << "eigenvalue " << i;

    // The lowest is the (1, 1) mode sin(pi x) sin(pi y), the next (2, 1).
    const std::size_t modes[2][2] = {{1, 1}, {2, 1}};
    ASSERT_NEAR(run.values[1], grid_eigenvalue(grid, 2, 1), 1e-12);
    for (std::size_t k = 0; k < 2; ++k) {
        ASSERT_EQ(run.info.error_info(k), varnel::Info<double>::ok);
        EXPECT_LT(run.info.residual(k), 1e-9);
        const auto& v = run.vectors[k];
        double overlap = 0;
        double mode_norm = 0;
        for (std::size_t j = 0; j < grid.ny; ++j)
            for (std::size_t i = 0; i < grid.nx; ++i) {
                const double u
                    = std::sin(static_cast<double>(modes[k][0] * (i + 1)) * pi
                               / static_cast<double>(grid.nx + 1))
                      * std::sin(static_cast<double>(modes[k][1] * (j + 1)) * pi
                                 / static_cast<double>(grid.ny + 1));
                overlap += u * v[i + grid.nx * j];
                mode_norm += u * u;
            }
        EXPECT_NEAR(std::fabs(overlap) / std::sqrt(mode_norm) / varnel::vector_norm(v), 1.0,
                    1e-10)
            << "vector " << k;
    }
}

// With the user's vector type, whose operations do the same arithmetic, the
// run is the uBLAS run to the last bit.
TEST(MatrixFree, UserVectorTypeRepeatsTheUblasRun)
{
    const auto reference = run_grid<boost::numeric::ublas::vector<double>>(grid);
    const auto run = run_grid<user::field>(grid);
    EXPECT_EQ(run.failure_code, reference.failure_code);
    EXPECT_EQ(run.values, reference.values);
    EXPECT_EQ(run.errors, reference.errors);
    ASSERT_EQ(run.vectors.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(run.info.ma(k), reference.info.ma(k));
        EXPECT_EQ(run.info.residual(k), reference.info.residual(k));
        for (std::size_t i = 0; i < matrix_dimension(grid); ++i)
            ASSERT_EQ(run.vectors[k][i], reference.vectors[k][i]) << "vector " << k;
    }
}

} // namespace
