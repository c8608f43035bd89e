// Benchmark problems as CSR matrices, and the one matrix-vector kernel that
// every solver in the benchmark uses.
#ifndef VARNEL_BENCH_PROBLEMS_HPP
#define VARNEL_BENCH_PROBLEMS_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace bench {

/// A square sparse matrix in compressed-row form.
struct csr_matrix {
    std::size_t rows = 0;
    std::vector<std::size_t> row_start; // rows + 1 entries
    std::vector<std::uint32_t> column;
    std::vector<double> value;

    std::size_t nonzeros() const { return value.size(); }
    std::size_t bytes() const
    {
        return row_start.size() * sizeof(std::size_t) + column.size() * sizeof(std::uint32_t)
               + value.size() * sizeof(double);
    }
};

/// y := A x, rows in order, each row's products summed in column order.
inline void multiply(const csr_matrix& a, const double* x, double* y)
{
    for (std::size_t i = 0; i < a.rows; ++i) {
        double sum = 0.0;
        for (std::size_t k = a.row_start[i]; k < a.row_start[i + 1]; ++k)
            sum += a.value[k] * x[a.column[k]];
        y[i] = sum;
    }
}

/// Builds a matrix row by row: row(i, emit) calls emit(j, v) for the
/// entries of row i; entries of one row are sorted and duplicates summed.
template <class Row>
csr_matrix build_by_rows(std::size_t rows, Row row)
{
    csr_matrix a;
    a.rows = rows;
    a.row_start.reserve(rows + 1);
    a.row_start.push_back(0);
    std::vector<std::pair<std::uint32_t, double>> entries;
    for (std::size_t i = 0; i < rows; ++i) {
        entries.clear();
        row(i, [&](std::size_t j, double v) { entries.emplace_back(static_cast<std::uint32_t>(j), v); });
        std::sort(entries.begin(), entries.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first; });
        for (std::size_t k = 0; k < entries.size(); ++k) {
            if (!a.column.empty() && a.row_start.back() < a.column.size()
                && a.column.back() == entries[k].first)
                a.value.back() += entries[k].second;
            else {
                a.column.push_back(entries[k].first);
                a.value.push_back(entries[k].second);
            }
        }
        a.row_start.push_back(a.column.size());
    }
    return a;
}

/// Five-point Laplacian on an nx x ny grid with zero boundary values, with
/// weight wx on the x couplings and wy on the y ones: 2 wx + 2 wy on the
/// diagonal, -wx to the x neighbours, -wy to the y neighbours, row
/// i = x + nx y.  Its eigenvalues are 2 wx (1 - cos(p pi / (nx + 1))) +
/// 2 wy (1 - cos(q pi / (ny + 1))), p <= nx, q <= ny.
inline csr_matrix weighted_laplacian_2d(std::size_t nx, std::size_t ny, double wx, double wy)
{
    return build_by_rows(nx * ny, [&](std::size_t i, auto emit) {
        const std::size_t x = i % nx;
        const std::size_t y = i / nx;
        if (y > 0)
            emit(i - nx, -wy);
        if (x > 0)
            emit(i - 1, -wx);
        emit(i, 2 * wx + 2 * wy);
        if (x + 1 < nx)
            emit(i + 1, -wx);
        if (y + 1 < ny)
            emit(i + nx, -wy);
    });
}

/// Five-point Laplacian on an nx x ny grid with zero boundary values.
inline csr_matrix laplacian_2d(std::size_t nx, std::size_t ny)
{
    return weighted_laplacian_2d(nx, ny, 1.0, 1.0);
}

/// Spin-1/2 Heisenberg chain H = sum_i S_i . S_{i+1}, periodic, length
/// sites, in the sector of zero total S^z (basis: bit patterns with
/// sites/2 bits set, ascending).
inline csr_matrix heisenberg_chain(unsigned sites)
{
    std::vector<std::uint32_t> states;
    std::vector<std::uint32_t> index(std::size_t{1} << sites, 0);
    for (std::uint32_t s = 0; s < (1u << sites); ++s)
        if (static_cast<unsigned>(__builtin_popcount(s)) == sites / 2) {
            index[s] = static_cast<std::uint32_t>(states.size());
            states.push_back(s);
        }
    return build_by_rows(states.size(), [&](std::size_t i, auto emit) {
        const std::uint32_t s = states[i];
        double diagonal = 0.0;
        for (unsigned site = 0; site < sites; ++site) {
            const unsigned next = (site + 1) % sites;
            const bool a = (s >> site) & 1u;
            const bool b = (s >> next) & 1u;
            if (a == b) {
                diagonal += 0.25;
            } else {
                diagonal -= 0.25;
                emit(index[s ^ (1u << site) ^ (1u << next)], 0.5);
            }
        }
        emit(i, diagonal);
    });
}

/// Random sparse symmetric matrix: each row draws per_row / 2 partners with
/// values uniform in [-1, 1) (mirrored into the partner's row) and a
/// diagonal uniform in [-1, 1): about per_row + 1 nonzeros per row.
inline csr_matrix random_sparse(std::size_t rows, unsigned per_row, unsigned seed)
{
    std::mt19937_64 engine(seed);
    std::uniform_int_distribution<std::size_t> pick(0, rows - 1);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<std::vector<std::pair<std::uint32_t, double>>> extra(rows);
    std::vector<double> diagonal(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        diagonal[i] = uniform(engine);
        for (unsigned k = 0; k < per_row / 2; ++k) {
            std::size_t j = pick(engine);
            if (j == i)
                j = (j + 1) % rows;
            const double v = uniform(engine);
            extra[i].emplace_back(static_cast<std::uint32_t>(j), v);
            extra[j].emplace_back(static_cast<std::uint32_t>(i), v);
        }
    }
    return build_by_rows(rows, [&](std::size_t i, auto emit) {
        emit(i, diagonal[i]);
        for (const auto& e : extra[i])
            emit(e.first, e.second);
    });
}

/// Anderson model on a periodic side^3 lattice: hopping -1 between nearest
/// neighbours, site energies uniform in [-disorder/2, disorder/2).
inline csr_matrix anderson_3d(std::size_t side, double disorder, unsigned seed)
{
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(-disorder / 2, disorder / 2);
    const std::size_t n = side * side * side;
    std::vector<double> energy(n);
    for (auto& e : energy)
        e = uniform(engine);
    return build_by_rows(n, [&](std::size_t i, auto emit) {
        const std::size_t x = i % side;
        const std::size_t y = (i / side) % side;
        const std::size_t z = i / (side * side);
        auto site = [&](std::size_t a, std::size_t b, std::size_t c) {
            return a % side + side * (b % side) + side * side * (c % side);
        };
        emit(i, energy[i]);
        emit(site(x + 1, y, z), -1.0);
        emit(site(x + side - 1, y, z), -1.0);
        emit(site(x, y + 1, z), -1.0);
        emit(site(x, y + side - 1, z), -1.0);
        emit(site(x, y, z + 1), -1.0);
        emit(site(x, y, z + side - 1), -1.0);
    });
}

} // namespace bench

#endif
