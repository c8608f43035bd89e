// Writes the Matrix Market files of examples/data/ into a directory: small
// Hermitian matrices with known eigenvalues, which each file names in two
// comment lines ("% lowest eigenvalues: ..." and "% highest eigenvalues:
// ...", distinct values, 12 significant digits).
//
//   make-example-data DIRECTORY
//
// laplace2d-20x15.mtx   the 5-point Laplacian on a 20 x 15 grid, Dirichlet
//                       boundary (real symmetric, coordinate); closed form.
// heisenberg-12.mtx     the periodic Heisenberg chain of 12 spins 1/2, sum of
//                       Pauli products s_i . s_(i+1), on the states with as
//                       many spins up as down (integer symmetric); eigenvalues
//                       by a dense solve.
// flux-ring-100.mtx     a ring of 100 sites with hopping -exp(i theta),
//                       theta = 0.2 (complex hermitian); closed form
//                       -2 cos(2 pi m / 100 - theta).
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <Eigen/Dense>

namespace {

const double pi = 3.14159265358979323846;

std::string format(double v, int digits)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

/// The distinct values (closer than 1e-9 relative counts as one), ascending.
std::vector<double> distinct(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::vector<double> out;
    for (double v : values)
        if (out.empty() || v - out.back() > 1e-9 * std::max(1.0, std::fabs(v)))
            out.push_back(v);
    return out;
}

struct entry {
    int row; // 1-based, row >= column
    int column;
    std::complex<double> value;
};

void write(const std::string& path, const std::string& field, const std::string& symmetry,
           const std::string& title, int n, const std::vector<entry>& entries,
           const std::vector<double>& eigenvalues)
{
    const auto values = distinct(eigenvalues);
    std::ofstream out(path);
    out << "%%MatrixMarket matrix coordinate " << field << ' ' << symmetry << '\n';
    out << "% " << title << '\n';
    out << "% lowest eigenvalues:";
    for (std::size_t i = 0; i < 6; ++i)
        out << ' ' << format(values[i], 12);
    out << "\n% highest eigenvalues:";
    for (std::size_t i = 0; i < 6; ++i)
        out << ' ' << format(values[values.size() - 1 - i], 12);
    out << '\n' << n << ' ' << n << ' ' << entries.size() << '\n';
    for (const auto& e : entries) {
        out << e.row << ' ' << e.column;
        if (field == "complex")
            out << ' ' << format(e.value.real(), 17) << ' ' << format(e.value.imag(), 17);
        else if (field == "integer")
            out << ' ' << static_cast<long>(e.value.real());
        else
            out << ' ' << format(e.value.real(), 17);
        out << '\n';
    }
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void laplace2d(const std::string& dir)
{
    const int nx = 20;
    const int ny = 15;
    std::vector<entry> entries;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int k = 1 + i + nx * j;
            if (j > 0)
                entries.push_back({k, k - nx, -1.0});
            if (i > 0)
                entries.push_back({k, k - 1, -1.0});
            entries.push_back({k, k, 4.0});
        }
    std::vector<double> values;
    for (int q = 1; q <= ny; ++q)
        for (int p = 1; p <= nx; ++p)
            values.push_back(4 - 2 * std::cos(p * pi / (nx + 1)) - 2 * std::cos(q * pi / (ny + 1)));
    write(dir + "/laplace2d-20x15.mtx", "real", "symmetric",
          "5-point Laplacian, 20 x 15 grid, Dirichlet boundary: 4 - 2 cos(p pi/21) - 2 cos(q pi/16)",
          nx * ny, entries, values);
}

void heisenberg(const std::string& dir)
{
    const int spins = 12;
    // The states with spins/2 bits set, numbered in ascending order.
    std::vector<unsigned> states;
    std::map<unsigned, int> index;
    for (unsigned s = 0; s < (1u << spins); ++s)
        if (__builtin_popcount(s) == spins / 2) {
            index[s] = static_cast<int>(states.size());
            states.push_back(s);
        }
    const int n = static_cast<int>(states.size());
    // s_i . s_j (Pauli): +1 for equal neighbours, -1 and a flip of 2 otherwise.
    std::map<std::pair<int, int>, double> lower;
    Eigen::MatrixXd dense = Eigen::MatrixXd::Zero(n, n);
    for (int a = 0; a < n; ++a) {
        const unsigned s = states[static_cast<std::size_t>(a)];
        for (int i = 0; i < spins; ++i) {
            const int j = (i + 1) % spins;
            const bool same = ((s >> i) & 1u) == ((s >> j) & 1u);
            lower[{a, a}] += same ? 1.0 : -1.0;
            dense(a, a) += same ? 1.0 : -1.0;
            if (!same) {
                const int b = index.at(s ^ (1u << i) ^ (1u << j));
                dense(b, a) += 2.0;
                if (b > a)
                    lower[{b, a}] += 2.0;
            }
        }
    }
    std::vector<entry> entries;
    for (const auto& [place, value] : lower)
        if (value != 0.0)
            entries.push_back({place.first + 1, place.second + 1, value});
    std::sort(entries.begin(), entries.end(), [](const entry& x, const entry& y) {
        return std::tie(x.column, x.row) < std::tie(y.column, y.row);
    });
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(dense, Eigen::EigenvaluesOnly);
    const Eigen::VectorXd ev = solver.eigenvalues();
    write(dir + "/heisenberg-12.mtx", "integer", "symmetric",
          "periodic Heisenberg chain, 12 spins 1/2, sum of Pauli products s_i . s_(i+1), "
          "6 spins up",
          n, entries, std::vector<double>(ev.data(), ev.data() + ev.size()));
}

void flux_ring(const std::string& dir)
{
    const int n = 100;
    const double theta = 0.2;
    const std::complex<double> hop = -std::polar(1.0, theta); // element (j+1, j)
    std::vector<entry> entries;
    for (int j = 1; j < n; ++j)
        entries.push_back({j + 1, j, hop});
    entries.push_back({n, 1, std::conj(hop)}); // element (1, n) is hop
    std::vector<double> values;
    for (int m = 0; m < n; ++m)
        values.push_back(-2 * std::cos(2 * pi * m / n - theta));
    write(dir + "/flux-ring-100.mtx", "complex", "hermitian",
          "ring of 100 sites, hopping -exp(0.2 i): -2 cos(2 pi m/100 - 0.2)", n, entries, values);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make-example-data DIRECTORY\n";
        return 2;
    }
    try {
        laplace2d(argv[1]);
        heisenberg(argv[1]);
        flux_ring(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "make-example-data: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
