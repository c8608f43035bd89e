// The five-point Laplacian of an nx x ny grid (zero boundary values), the
// test problem of the PETSc tests: its rows and its eigenvalues in closed form.
#ifndef VARNEL_PETSC_TESTS_LAPLACIAN_HPP
#define VARNEL_PETSC_TESTS_LAPLACIAN_HPP

#include <algorithm>
#include <cmath>
#include <vector>

namespace petsc_tests {

struct laplacian {
    int nx;
    int ny;

    int size() const { return nx * ny; }

    /// Calls visit(column, value) for the stored entries of row r (grid
    /// point (r mod nx, r div nx)) in ascending column order.
    template <class Visit>
    void row(int r, Visit visit) const
    {
        const int i = r % nx;
        const int j = r / nx;
        if (j > 0)
            visit(r - nx, -1.0);
        if (i > 0)
            visit(r - 1, -1.0);
        visit(r, 4.0);
        if (i + 1 < nx)
            visit(r + 1, -1.0);
        if (j + 1 < ny)
            visit(r + nx, -1.0);
    }

    /// Its eigenvalues 4 - 2 cos(p pi / (nx + 1)) - 2 cos(q pi / (ny + 1)),
    /// ascending.
    std::vector<double> exact() const
    {
        const double pi = 3.14159265358979323846;
        std::vector<double> values;
        for (int p = 1; p <= nx; ++p)
            for (int q = 1; q <= ny; ++q)
                values.push_back(4.0 - 2.0 * std::cos(p * pi / (nx + 1))
                                 - 2.0 * std::cos(q * pi / (ny + 1)));
        std::sort(values.begin(), values.end());
        return values;
    }
};

} // namespace petsc_tests

#endif
