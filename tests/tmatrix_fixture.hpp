// T-matrices of long runs stored under tests/data, for tests that need the
// state of a run far past the convergence of its first values.
#ifndef VARNEL_TESTS_TMATRIX_FIXTURE_HPP
#define VARNEL_TESTS_TMATRIX_FIXTURE_HPP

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

#endif
