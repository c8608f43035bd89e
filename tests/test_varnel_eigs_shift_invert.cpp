// varnel-eigs --sigma and --B end to end: the values nearest a shift and of
// the finite-element pair K x = lambda M x from their closed forms, the
// inertia count, and one clear line with its exit code for each bad B.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dense_reference.hpp"
#include "eigs_runner.hpp"

namespace {

using namespace eigs_runner;

namespace fs = std::filesystem;
const double pi = 3.14159265358979323846;

/// A symmetric tridiagonal Matrix Market file: diagonal d, off-diagonal e.
std::string tridiagonal(const fs::path& dir, const std::string& name, int n, double d, double e)
{
    const fs::path p = dir / name;
    std::ofstream f(p);
    f << "%%MatrixMarket matrix coordinate real symmetric\n" << n << ' ' << n << ' ' << 2 * n - 1
      << '\n';
    f.precision(17);
    for (int i = 1; i <= n; ++i) {
        f << i << ' ' << i << ' ' << d << '\n';
        if (i < n)
            f << i + 1 << ' ' << i << ' ' << e << '\n';
    }
    return "'" + p.string() + "'";
}

/// The eigenvalue column of the csv output.
std::vector<double> csv_values(const std::string& out)
{
    std::vector<double> v;
    std::istringstream in(out);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line))
        v.push_back(std::stod(line.substr(line.find(',') + 1)));
    return v;
}

/// The eigenvalues (6/h^2)(1 - cos k pi h)/(2 + cos k pi h), k = 1 ... n,
/// of the linear finite elements on n nodes, K x = lambda M x.
std::vector<double> finite_element_spectrum(int n)
{
    const double h = 1.0 / (n + 1);
    std::vector<double> exact;
    for (int k = 1; k <= n; ++k) {
        const double c = std::cos(k * pi * h);
        exact.push_back(6 / (h * h) * (1 - c) / (2 + c));
    }
    return exact;
}

/// The entries of a vectors file, column after column.
std::vector<double> written_vectors(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line) && line[0] == '%') {
    }
    std::vector<double> x;
    for (double v; in >> v;)
        x.push_back(v);
    return x;
}

/// Column column (0 = index) of each row of the csv output.
std::vector<double> csv_column(const std::string& out, int column)
{
    std::vector<double> v;
    std::istringstream in(out);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i <= column; ++i)
            std::getline(fields, field, ',');
        v.push_back(std::stod(field));
    }
    return v;
}

/// ||(T1 - lambda T2) x|| for tridiag(e1, d1, e1) and tridiag(e2, d2, e2)
/// (T2 the identity when d2 = 1 and e2 = 0), x of size n.
double tridiagonal_residual(const double* x, int n, double lambda, double d1, double e1,
                            double d2, double e2)
{
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double neighbours = (i > 0 ? x[i - 1] : 0.0) + (i + 1 < n ? x[i + 1] : 0.0);
        const double r = (d1 * x[i] + e1 * neighbours) - lambda * (d2 * x[i] + e2 * neighbours);
        sum += r * r;
    }
    return std::sqrt(sum);
}

/// The number of the first JSON member called name.
double json_member(const std::string& text, const std::string& name)
{
    const std::string key = "\"" + name + "\": ";
    const auto at = text.find(key);
    return at == std::string::npos ? -1 : std::stod(text.substr(at + key.size()));
}

// K x = lambda M x of the linear finite elements on n = 50 nodes: lowest,
// and nearest a shift with the count below it.
TEST(VarnelEigsShiftInvert, FiniteElementPairFromClosedForm)
{
    const int n = 50;
    const double h = 1.0 / (n + 1);
    const std::vector<double> exact = finite_element_spectrum(n);
    fs::path dir = scratch_dir();
    const std::string k = tridiagonal(dir, "k.mtx", n, 2 / h, -1 / h);
    const std::string m = tridiagonal(dir, "m.mtx", n, 4 * h / 6, h / 6);
    const auto lowest = csv_values(
        eigs(k + " --B " + m + " --lowest 3 --format csv").out);
    ASSERT_EQ(lowest.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(lowest[i], exact[i], 1e-9 * exact[i]);

    const double sigma = 0.5 * (exact[19] + exact[20]);
    const std::string s = std::to_string(sigma);
    const outcome near = eigs(k + " --B " + m + " --sigma " + s + " --lowest 4");
    EXPECT_EQ(near.code, 0) << near.err;
    EXPECT_NE(near.out.find("inertia  20 eigenvalues below"), std::string::npos) << near.out;
    const auto values
        = csv_values(eigs(k + " --B " + m + " --sigma " + s + " --format csv").out);
    ASSERT_EQ(values.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(values[i], exact[17 + i], 1e-9 * exact[17 + i]) << i;

    // Exact counts without a run, at ends between the closed-form values.
    for (const auto& [low, high] : {std::pair{0, 20}, std::pair{5, 17}, std::pair{31, 50}}) {
        const double a = low == 0 ? 0.0 : 0.5 * (exact[low - 1] + exact[low]);
        const double b = high == n ? 2 * exact[n - 1] : 0.5 * (exact[high - 1] + exact[high]);
        const outcome count = eigs(k + " --B " + m + " --count-interval "
                                                      + std::to_string(a) + " "
                                                      + std::to_string(b) + " --format csv");
        EXPECT_EQ(count.code, 0) << count.err;
        EXPECT_EQ(count.out.substr(count.out.rfind(',') + 1), std::to_string(high - low) + "\n")
            << count.out;
    }
    fs::remove_all(dir);
}

// The Lanczos vectors kept within --memory-budget give the eigenvectors
// without a second run of solves: the same bits as the re-run (budget 0), in
// fewer solves; a budget the run outgrows re-runs only the steps past it.
// With a shift the steps within the budget are re-orthogonalised against
// the kept vectors.
TEST(VarnelEigsShiftInvert, KeptBasisSparesTheSecondRunOfSolves)
{
    const int n = 50;
    const double h = 1.0 / (n + 1);
    fs::path dir = scratch_dir();
    const std::string k = tridiagonal(dir, "k.mtx", n, 2 / h, -1 / h);
    const std::string m = tridiagonal(dir, "m.mtx", n, 4 * h / 6, h / 6);
    for (const std::string& problem : {std::string(" --sigma 3000"), " --B " + m + " --sigma 3000",
                                      " --B " + m + " --lowest 3"}) {
        SCOPED_TRACE(problem);
        std::string reference_out, reference_vectors;
        std::vector<double> products;
        // A shift's run with the default budget re-orthogonalises its first
        // steps (a few here: the factors have two entries a row): the same
        // values to rounding, in fewer solves.
        const bool shifted = problem.find("--sigma") != std::string::npos;
        // Re-run, kept (the default budget), outgrown (three vectors of 400 bytes).
        for (const char* budget : {" --memory-budget 0", "", " --memory-budget 1200"}) {
            const fs::path vectors = dir / "vectors.mtx";
            const std::string run = k + problem + " --vectors '" + vectors.string() + "'" + budget;
            const outcome csv = eigs(run + " --format csv");
            ASSERT_EQ(csv.code, 0) << csv.err;
            const std::string written = read_file(vectors);
            const outcome json = eigs(run + " --format json");
            ASSERT_EQ(json.code, 0) << json.err;
            products.push_back(json_member(json.out, "matrix_vector_products"));
            if (reference_out.empty()) {
                reference_out = csv.out;
                reference_vectors = written;
                continue;
            }
            if (shifted) {
                const std::vector<double> values = csv_values(csv.out);
                const std::vector<double> reference = csv_values(reference_out);
                ASSERT_EQ(values.size(), reference.size());
                const std::vector<double> x = written_vectors(vectors);
                ASSERT_EQ(x.size(), values.size() * n);
                const bool with_b = problem.find("--B") != std::string::npos;
                for (std::size_t i = 0; i < values.size(); ++i) {
                    EXPECT_NEAR(values[i], reference[i], 1e-12 * reference[i]) << i;
                    // The vectors, re-run past the budget or not, are the
                    // problem's eigenvectors.
                    EXPECT_LT(tridiagonal_residual(&x[i * n], n, values[i], 2 / h, -1 / h,
                                                   with_b ? 4 * h / 6 : 1.0, with_b ? h / 6 : 0.0),
                              1e-6 * values[i])
                        << i;
                }
                continue;
            }
            EXPECT_EQ(csv.out, reference_out) << budget;
            EXPECT_TRUE(written == reference_vectors) << budget;
        }
        EXPECT_LT(products[1], products[0]);
        EXPECT_LT(products[2], products[0]);
        // Threads do not apply to these runs, and a note says so.
        const outcome threaded = eigs(k + problem + " --threads 2 --format csv");
        EXPECT_EQ(threaded.code, 0) << threaded.err;
        EXPECT_NE(threaded.err.find("note: --threads does not apply"), std::string::npos)
            << threaded.err;
    }
    fs::remove_all(dir);
}

// With the Lanczos vectors kept, the eigenvectors of a --sigma or --B run
// cost no application of the operator beyond the run's steps: the residual
// reported is the problem's own, ||A x - lambda B x||, from products with A
// and B.  Checked against the residual of the written vectors by hand and
// the values against the closed forms.
TEST(VarnelEigsShiftInvert, VectorsCostNoSolveBeyondTheRun)
{
    const int n = 50;
    const double h = 1.0 / (n + 1);
    const std::vector<double> pair = finite_element_spectrum(n);
    std::vector<double> alone; // K alone: (2 - 2 cos(j pi h)) / h
    for (int j = 1; j <= n; ++j)
        alone.push_back((2 - 2 * std::cos(j * pi * h)) / h);
    fs::path dir = scratch_dir();
    const std::string k = tridiagonal(dir, "k.mtx", n, 2 / h, -1 / h);
    const std::string m = tridiagonal(dir, "m.mtx", n, 4 * h / 6, h / 6);
    const fs::path vectors = dir / "vectors.mtx";
    const struct {
        std::string problem;
        bool with_b;
        std::size_t first; // index of the first value wanted in the spectrum
    } cases[] = {
        {" --sigma 150", false, 31},
        {" --B " + m + " --sigma 3000", true, 14},
        {" --B " + m, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        const std::string run
            = k + c.problem + " --lowest 4 --vectors '" + vectors.string() + "'";
        const outcome csv = eigs(run + " --format csv");
        ASSERT_EQ(csv.code, 0) << csv.err;
        const std::vector<double> values = csv_column(csv.out, 1);
        const std::vector<double> residuals = csv_column(csv.out, 5);
        const std::vector<double> x = written_vectors(vectors);
        ASSERT_EQ(values.size(), 4u);
        ASSERT_EQ(x.size(), 4u * n);
        const std::vector<double>& exact = c.with_b ? pair : alone;
        for (std::size_t j = 0; j < 4; ++j) {
            EXPECT_NEAR(values[j], exact[c.first + j], 1e-9 * exact[c.first + j]) << j;
            const double by_hand
                = tridiagonal_residual(&x[j * n], n, values[j], 2 / h, -1 / h,
                                       c.with_b ? 4 * h / 6 : 1.0, c.with_b ? h / 6 : 0.0);
            EXPECT_NEAR(residuals[j], by_hand, 1e-3 * by_hand + 1e-12) << j;
            EXPECT_LT(residuals[j], 1e-6 * values[j]) << j;
        }
        const outcome json = eigs(run + " --format json");
        ASSERT_EQ(json.code, 0) << json.err;
        EXPECT_EQ(json_member(json.out, "matrix_vector_products"), json_member(json.out, "steps"));
        EXPECT_NE(json.out.find("\"vectors_from\": \"kept basis\",\n"), std::string::npos)
            << json.out;
    }
    fs::remove_all(dir);
}

// Matrices far outside 2^-128 ... 2^128 run on copies scaled by powers of
// two: the same eigenvalues of the finite-element pair, times 2^(a - b) for A
// scaled by 2^a and B by 2^b, the same counts, and eigenvectors B-orthonormal
// for the B given (those of the unscaled pair times 2^(-b/2)).
TEST(VarnelEigsShiftInvert, FarScaledMatricesGiveTheScaledResults)
{
    const int n = 50;
    const double h = 1.0 / (n + 1);
    const std::vector<double> exact = finite_element_spectrum(n);
    const double sigma = 0.5 * (exact[19] + exact[20]);
    fs::path dir = scratch_dir();
    const struct {
        int a, b; // powers of two of K and M; b = 0: no --B, K alone
        std::string run;
    } cases[] = {
        {600, 0, "--sigma"}, {-600, 0, "--sigma"}, {0, -701, "--B --sigma"},
        {560, 601, "--B --sigma"}, {-600, 300, "--B"}, {700, 0, "--count"},
        {-450, 451, "--B --count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b) + " " + c.run);
        const bool with_b = c.run.find("--B") != std::string::npos;
        const int value_power = c.a - (with_b ? c.b : 0);
        const std::string k = tridiagonal(dir, "k.mtx", n, std::ldexp(2 / h, c.a),
                                          std::ldexp(-1 / h, c.a));
        const std::string m = tridiagonal(dir, "m.mtx", n, std::ldexp(4 * h / 6, c.b),
                                          std::ldexp(h / 6, c.b));
        // K alone: its eigenvalues are the tridiagonal's, not the pair's.
        std::vector<double> reference = exact;
        if (!with_b)
            for (int j = 0; j < n; ++j)
                reference[static_cast<std::size_t>(j)]
                    = (2 - 2 * std::cos((j + 1) * pi * h)) / h;
        const double shift = with_b ? sigma : 0.5 * (reference[19] + reference[20]);
        std::ostringstream scaled_shift;
        scaled_shift.precision(17);
        scaled_shift << std::ldexp(shift, value_power);
        const std::string pair = k + (with_b ? " --B " + m : std::string());
        if (c.run.find("--count") != std::string::npos) {
            const outcome count = eigs(pair + " --count-interval 0 " + scaled_shift.str()
                                       + " --format csv");
            EXPECT_EQ(count.code, 0) << count.err;
            EXPECT_EQ(count.out.substr(count.out.rfind(',') + 1), "20\n") << count.out;
            continue;
        }
        const bool near = c.run.find("--sigma") != std::string::npos;
        const fs::path vectors = dir / "vectors.mtx";
        const outcome r = eigs(pair + (near ? " --sigma " + scaled_shift.str() : "")
                               + " --lowest 4 --format csv --vectors '" + vectors.string() + "'");
        ASSERT_EQ(r.code, 0) << r.err;
        const auto values = csv_values(r.out);
        ASSERT_EQ(values.size(), 4u);
        const std::size_t first = near ? 18 : 0;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(std::ldexp(values[i], -value_power), reference[first + i],
                        1e-9 * reference[first + i])
                << i;
        // Each written vector x has x^T B x = 1 for the B given (the
        // identity without --B): for tridiag(e, d, e), d sum x_i^2 + 2 e sum x_i x_(i+1).
        const std::vector<double> x = written_vectors(vectors);
        ASSERT_EQ(x.size(), 4u * n);
        for (int j = 0; j < 4; ++j) {
            double diagonal = 0, off = 0;
            for (int i = 0; i < n; ++i) {
                const double xi = x[static_cast<std::size_t>(j * n + i)];
                diagonal += xi * xi;
                if (i + 1 < n)
                    off += xi * x[static_cast<std::size_t>(j * n + i + 1)];
            }
            const double b_norm = with_b ? std::ldexp(4 * h / 6, c.b) * diagonal
                                                 + 2 * std::ldexp(h / 6, c.b) * off
                                           : diagonal;
            EXPECT_NEAR(b_norm, 1.0, 1e-10) << "vector " << j;
        }
    }
    fs::remove_all(dir);
}

// Bad B and bad shifts: one line on standard error, nothing on standard
// output, the documented exit code.
TEST(VarnelEigsShiftInvert, ErrorsAreOneLineWithTheirCodes)
{
    fs::path dir = scratch_dir();
    const std::string a = tridiagonal(dir, "a.mtx", 9, 2, -1);
    const std::string small = tridiagonal(dir, "small.mtx", 8, 1, 0);
    const std::string indefinite = tridiagonal(dir, "indef.mtx", 9, 1, 2);
    const struct {
        std::string arguments;
        int code;
        std::string text;
    } cases[] = {
        {a + " --B " + small, 4, "B is 8 x 8 but A is 9 x 9"},
        {a + " --B " + indefinite, 4, "B is not positive definite"},
        {a + " --B '" + (dir / "missing.mtx").string() + "'", 3, "cannot open"},
        {a + " --sigma 2", 6, "singular"},
        // A shift within rounding of an eigenvalue of a 152-row matrix whose
        // norm is 9.6e-4: the check solve showed a condition of 2.2e12, and
        // the run listed a value 2.7e-9 from every eigenvalue as converged.
        {"'" VARNEL_SOURCE_DIR "/tests/data/shift-next-to-eigenvalue.mtx'"
         " --sigma -0.00039466498057260144 --lowest 12 --tol 1e-8",
         6, "singular"},
        {a + " --sigma x", 2, "--sigma needs a finite number"},
        {a + " --sigma 1 --highest 2", 2, "--sigma takes the count of --lowest"},
        {a + " --sigma 1 --analysis standard", 2, "fast analysis only"},
        {a + " --count-interval 3 1", 2, "--count-interval needs LOW <= HIGH"},
        {a + " --count-interval 1", 2, "--count-interval needs two values"},
        {a + " --count-interval 1 2 --B " + indefinite, 4, "B is not positive definite"},
        {a + " --count-interval 2 2.5", 6, "singular"},
        {a + " --count-interval 2.5 3", 6, "gives no inertia"},
    };
    for (const auto& c : cases) {
        const outcome o = eigs(c.arguments);
        EXPECT_EQ(o.code, c.code) << c.arguments << "\n" << o.err;
        EXPECT_TRUE(o.out.empty()) << c.arguments;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_NE(o.err.find(c.text), std::string::npos) << o.err;
    }
    fs::remove_all(dir);
}

// Shifts 5.7e-13 and 1e-9 from an eigenvalue of the 152-row matrix of norm
// 9.6e-4 (conditions of 1e8 and 7e4): every value within its bound of the
// dense solve.  Re-orthogonalised steps at the condition of 1e8 gave values
// 1.5e-10 beyond their bounds (tolerance 4e-12) reported converged: the
// components Gram-Schmidt drops there are not covered by the bounds, so such
// runs take plain steps.
TEST(VarnelEigsShiftInvert, ShiftsNextToAnEigenvalueKeepTheirBounds)
{
    const std::string path = VARNEL_SOURCE_DIR "/tests/data/shift-next-to-eigenvalue.mtx";
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::size_t n = 0, entries = 0;
    in >> n >> n >> entries;
    dense::real_matrix a(n, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            a(i, j) = 0.0;
    for (std::size_t k = 0; k < entries; ++k) {
        std::size_t i = 0, j = 0;
        double value = 0.0;
        in >> i >> j >> value;
        a(i - 1, j - 1) = value;
    }
    const std::vector<double> exact = dense::solve(a).values;
    for (const char* sigma : {"-0.00039466498", "-0.000394664"}) {
        SCOPED_TRACE(sigma);
        const outcome run = eigs("'" + path + "' --sigma " + std::string(sigma)
                                 + " --lowest 12 --tol 1e-8 --format csv");
        EXPECT_EQ(run.code, 0) << run.err;
        const std::vector<double> values = csv_column(run.out, 1);
        const std::vector<double> bounds = csv_column(run.out, 2);
        ASSERT_EQ(values.size(), 12u) << run.out;
        for (std::size_t i = 0; i < values.size(); ++i) {
            double nearest = std::numeric_limits<double>::infinity();
            for (const double e : exact)
                nearest = std::min(nearest, std::fabs(e - values[i]));
            // The dense solve's own rounding: a few hundred eps ||A||.
            EXPECT_LE(nearest, bounds[i] + 1e-16) << "value " << i << ": " << values[i];
        }
    }
}

/// The lower triangle of the 2-D Laplacian on an nx x ny grid as a Matrix
/// Market file, and its eigenvalues 4 - 2 cos(i pi / (nx + 1)) - 2 cos(j pi
/// / (ny + 1)) in spectrum.
std::string laplacian_2d(const fs::path& dir, int nx, int ny, std::vector<double>& spectrum)
{
    const fs::path p = dir / "laplacian.mtx";
    std::ofstream f(p);
    const int n = nx * ny;
    f << "%%MatrixMarket matrix coordinate real symmetric\n"
      << n << ' ' << n << ' ' << n + (nx - 1) * ny + nx * (ny - 1) << '\n';
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int k = j * nx + i + 1;
            f << k << ' ' << k << " 4\n";
            if (i + 1 < nx)
                f << k + 1 << ' ' << k << " -1\n";
            if (j + 1 < ny)
                f << k + nx << ' ' << k << " -1\n";
        }
    spectrum.clear();
    for (int i = 1; i <= nx; ++i)
        for (int j = 1; j <= ny; ++j)
            spectrum.push_back(4.0 - 2.0 * std::cos(i * pi / (nx + 1))
                               - 2.0 * std::cos(j * pi / (ny + 1)));
    return "'" + p.string() + "'";
}

// A shift 1e-7 from the eigenvalue 3 of the 20 x 15 Laplacian (a condition
// of 8e7), the 12 nearest at the default tolerance: the eigenvalues of T
// hold to a fraction of epsilon theta_max = 2.2e-9 only, 1.5e-13 in lambda
// at 0.12 from the shift.  The run said every value had converged, ten of
// them up to 3.7e-13 from the closed form with bounds of 2.5e-15.  Every
// value must lie within its bound of it, and a value said converged must
// have its bound within the tolerance.
TEST(VarnelEigsShiftInvert, ValuesFarFromAShiftNextToAnEigenvalueKeepTheirBounds)
{
    std::vector<double> spectrum;
    const std::string a = laplacian_2d(scratch_dir(), 20, 15, spectrum);
    const outcome run = eigs(a + " --sigma 3.0000001 --lowest 12 --format csv");
    const std::vector<double> values = csv_column(run.out, 1);
    const std::vector<double> bounds = csv_column(run.out, 2);
    ASSERT_EQ(values.size(), 12u) << run.out << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::getline(lines, line);
    const double tolerance = 500 * 2.220446049250313e-16 * 8; // the floor: 500 eps ||A||_inf
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::getline(lines, line);
        double nearest = std::numeric_limits<double>::infinity();
        for (const double e : spectrum)
            nearest = std::min(nearest, std::fabs(e - values[i]));
        EXPECT_LE(nearest, bounds[i] + 4e-16 * values[i]) << line;
        if (line.find("true") != std::string::npos) {
            EXPECT_LE(bounds[i], std::max(tolerance, 500 * 2.220446049250313e-16 * values[i]))
                << line;
        }
    }
    if (run.code == 0) {
        EXPECT_EQ(run.out.find("false"), std::string::npos) << run.out;
    }
}

} // namespace

namespace {

// --sigma on the 1-D Laplacian tridiag(-1, 2, -1), n = 300: a tolerance the
// run reaches and one it cannot.  Every value lies within its bound of the
// closed form 4 sin^2(k pi / (2 (n + 1))), and a value (or the run) said to
// have converged has its bound within the tolerance asked.
TEST(VarnelEigsShiftInvert, NothingConvergedBeyondTheTolerance)
{
    const int n = 300;
    fs::path dir = scratch_dir();
    const std::string a = tridiagonal(dir, "a.mtx", n, 2, -1);
    std::vector<double> exact;
    for (int k = 1; k <= n; ++k) {
        const double s = std::sin(k * pi / (2.0 * (n + 1)));
        exact.push_back(4 * s * s);
    }
    const double sigma = 0.5;
    std::sort(exact.begin(), exact.end(), [sigma](double x, double y) {
        return std::fabs(x - sigma) < std::fabs(y - sigma);
    });
    exact.resize(6);
    std::sort(exact.begin(), exact.end());
    struct tolerance_case {
        const char* options;
        double tolerance;
        int code;
    };
    const double row_sum = 4;
    for (const tolerance_case c : {tolerance_case{"", 500 * 2.220446049250313e-16, 0},
                                   tolerance_case{" --tol 1e-17 --max-steps 600", 1e-17, 1}}) {
        SCOPED_TRACE(c.options);
        const outcome run = eigs(a + " --sigma 0.5 --lowest 6 --format csv" + c.options);
        EXPECT_EQ(run.code, c.code) << run.err;
        const std::vector<double> values = csv_column(run.out, 1);
        const std::vector<double> bounds = csv_column(run.out, 2);
        ASSERT_EQ(values.size(), exact.size()) << run.out;
        std::istringstream lines(run.out);
        std::string line;
        std::getline(lines, line);
        for (std::size_t i = 0; i < exact.size(); ++i) {
            std::getline(lines, line);
            EXPECT_LE(std::fabs(values[i] - exact[i]), bounds[i] + 4e-16 * exact[i]) << line;
            if (line.substr(line.rfind(',') + 1) == "true") {
                EXPECT_LE(bounds[i], c.tolerance * std::max(std::fabs(values[i]), row_sum))
                    << line;
            }
        }
        // A tolerance below the solves' error ends the run once the values
        // are as near as the solves let them come, not at the step limit.
        if (c.code != 0) {
            const outcome json = eigs(a + " --sigma 0.5 --lowest 6 --format json" + c.options);
            EXPECT_EQ(json.code, 1);
            EXPECT_NE(json.out.find("\"status\": \"tolerance out of reach\""), std::string::npos)
                << json.out;
            EXPECT_LT(json_member(json.out, "steps"), 300);
        }
    }
    fs::remove_all(dir);
}

} // namespace

namespace {

// Thirty copies of a 7 x 7 random block down the diagonal: 7 distinct
// eigenvalues, 10 wanted nearest the shift.  The run's space closes after 7
// steps, but without re-orthogonalising every step the copies of the same
// values went on forming up to the step limit (ten times the rows, a solve
// each).  It ends as exhausted, soon, with the block's values (dense solve).
TEST(VarnelEigsShiftInvert, FewerDistinctValuesThanWantedEndExhaustedSoon)
{
    const std::size_t m = 7, reps = 30, n = m * reps;
    const dense::real_matrix block = dense::random_symmetric(m, 3);
    const std::vector<double> expected = dense::solve(block).values;
    const fs::path file = scratch_dir() / "blocks.mtx";
    {
        std::ofstream out(file);
        out.precision(17);
        out << "%%MatrixMarket matrix coordinate real symmetric\n"
            << n << ' ' << n << ' ' << reps * m * (m + 1) / 2 << '\n';
        for (std::size_t r = 0; r < reps; ++r)
            for (std::size_t i = 0; i < m; ++i)
                for (std::size_t j = 0; j <= i; ++j)
                    out << r * m + i + 1 << ' ' << r * m + j + 1 << ' ' << block(i, j) << '\n';
    }
    const outcome run = eigs("'" + file.string() + "' --sigma 0.1 --lowest 10 --format json");
    EXPECT_NE(run.out.find("\"status\": \"Krylov space exhausted\""), std::string::npos)
        << run.out << run.err;
    EXPECT_LT(json_member(run.out, "steps"), 20.0 * m) << run.out;
    std::vector<double> values = json_numbers(run.out, "eigenvalue");
    std::sort(values.begin(), values.end());
    ASSERT_EQ(values.size(), expected.size()) << run.out;
    for (std::size_t i = 0; i < m; ++i)
        EXPECT_NEAR(values[i], expected[i], 1e-12) << "value " << i;
}

} // namespace
