// T-matrices of long runs stored under tests/data, for tests that need the
// state of a run far past the convergence of its first values.
#ifndef VARNEL_TESTS_TMATRIX_FIXTURE_HPP
#define VARNEL_TESTS_TMATRIX_FIXTURE_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <ios>
#include <string>
#include <vector>

#include <gtest/gtest.h>

/// Reads a T-matrix of size n from tests/data/name: n alphas, then n betas,
/// as little-endian doubles.  O(n).
inline ::testing::AssertionResult read_tmatrix(const std::string& name, std::size_t n,
                                               std::vector<double>& alphas,
                                               std::vector<double>& betas)
{
    const std::string path = VARNEL_SOURCE_DIR "/tests/data/" + name;
    std::ifstream in(path, std::ios::binary);
    alphas.assign(n, 0.0);
    betas.assign(n, 0.0);
    const auto bytes = static_cast<std::streamsize>(n * sizeof(double));
    in.read(reinterpret_cast<char*>(alphas.data()), bytes);
    in.read(reinterpret_cast<char*>(betas.data()), bytes);
    if (!in)
        return ::testing::AssertionFailure() << "cannot read " << n << " steps from " << path;
    return ::testing::AssertionSuccess();
}

/// The eigenvalues of the anisotropic Dirichlet Laplacian of a grid x grid
/// mesh (2 + 2 sqrt 2 on the diagonal, -1 to the x neighbours, -sqrt 2 to
/// the y neighbours) in closed form, ascending: 2 (1 - cos(p pi / (grid +
/// 1))) + 2 sqrt 2 (1 - cos(q pi / (grid + 1))).  O(grid^2 log grid).
inline std::vector<double> anisotropic_laplacian_spectrum(int grid)
{
    std::vector<double> exact;
    for (int p = 1; p <= grid; ++p)
        for (int q = 1; q <= grid; ++q)
            exact.push_back(2 * (1 - std::cos(p * M_PI / (grid + 1)))
                            + 2 * std::sqrt(2.0) * (1 - std::cos(q * M_PI / (grid + 1))));
    std::sort(exact.begin(), exact.end());
    return exact;
}

#endif
