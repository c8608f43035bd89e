// varnel-eigs --interval and --exact-count end to end, and many values with
// --lowest: windows of the anisotropic Laplacian checked against its closed
// form, the inertia count, the eigenvectors multiplied out here, and the
// command lines refused.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eigs_runner.hpp"

namespace {

using namespace eigs_runner;

namespace fs = std::filesystem;
const double pi = 3.14159265358979323846;
const double root2 = std::sqrt(2.0);

/// The m x m anisotropic Dirichlet Laplacian: 2 + 2 sqrt 2 on the diagonal,
/// -1 to the x neighbours, -sqrt 2 to the y neighbours, row i = x + m y.
struct grid {
    int m;

    /// The file of its lower triangle, quoted for the shell.
    std::string write(const fs::path& path) const
    {
        std::ostringstream entries;
        entries.precision(17);
        int count = 0;
        for (int y = 0; y < m; ++y)
            for (int x = 0; x < m; ++x) {
                const int i = x + m * y + 1;
                entries << i << ' ' << i << ' ' << 2 + 2 * root2 << '\n';
                ++count;
                if (x > 0) {
                    entries << i << ' ' << i - 1 << " -1\n";
                    ++count;
                }
                if (y > 0) {
                    entries << i << ' ' << i - m << ' ' << -root2 << '\n';
                    ++count;
                }
            }
        std::ofstream f(path);
        f << "%%MatrixMarket matrix coordinate real symmetric\n"
          << m * m << ' ' << m * m << ' ' << count << '\n'
          << entries.str();
        return "'" + path.string() + "'";
    }

    /// Its eigenvalues, ascending: 2 (1 - cos(p pi / (m + 1))) + 2 sqrt 2
    /// (1 - cos(q pi / (m + 1))), all distinct.
    std::vector<double> spectrum() const
    {
        std::vector<double> values;
        for (int p = 1; p <= m; ++p)
            for (int q = 1; q <= m; ++q)
                values.push_back(2 * (1 - std::cos(p * pi / (m + 1)))
                                 + 2 * root2 * (1 - std::cos(q * pi / (m + 1))));
        std::sort(values.begin(), values.end());
        return values;
    }

    /// A x.
    std::vector<double> times(const std::vector<double>& x) const
    {
        std::vector<double> y(x.size());
        for (int i = 0; i < m * m; ++i) {
            const int px = i % m, py = i / m;
            double v = (2 + 2 * root2) * x[i];
            if (px > 0)
                v -= x[i - 1];
            if (px + 1 < m)
                v -= x[i + 1];
            if (py > 0)
                v -= root2 * x[i - m];
            if (py + 1 < m)
                v -= root2 * x[i + m];
            y[i] = v;
        }
        return y;
    }
};

/// The window from halfway between the eigenvalues of ranks first - 1 and
/// first to halfway between those of ranks last and last + 1, as two words.
std::string window(const std::vector<double>& exact, std::size_t first, std::size_t last)
{
    char text[80];
    std::snprintf(text, sizeof text, "%.17g %.17g", (exact[first - 1] + exact[first]) / 2,
                  (exact[last] + exact[last + 1]) / 2);
    return text;
}

/// The columns of a Matrix Market array of real vectors.
std::vector<std::vector<double>> read_columns(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line) && line[0] == '%') {
    }
    std::istringstream size(line);
    std::size_t rows = 0, columns = 0;
    size >> rows >> columns;
    std::vector<std::vector<double>> result(columns, std::vector<double>(rows));
    for (auto& column : result)
        for (double& x : column)
            in >> x;
    return result;
}

// A window in the middle of the spectrum (ranks 60 ... 89 of 256): every
// eigenvalue there, none missing, none extra, each right to tolerance, and
// the inertia count equal to the closed form's.
TEST(VarnelEigsInterval, WindowInTheMiddleOfAClosedFormSpectrum)
{
    const grid g{16};
    const std::string file = g.write(scratch_dir() / "grid.mtx");
    const auto exact = g.spectrum();
    const outcome r = eigs(file + " --interval " + window(exact, 60, 89)
                           + " --exact-count --format json");
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    const auto found = json_numbers(r.out, "eigenvalue");
    ASSERT_EQ(found.size(), 30u) << r.out;
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_NEAR(found[i], exact[60 + i], 1e-11) << "rank " << 60 + i;
    EXPECT_EQ(json_numbers(r.out, "count"), (std::vector<double>{30, 30}));
    EXPECT_EQ(json_numbers(r.out, "exact_count"), std::vector<double>{30});
    EXPECT_NE(r.out.find("\"end\": \"interval\""), std::string::npos);
    EXPECT_NE(r.out.find("\"status\": \"converged\""), std::string::npos);
}

// A window between two neighbouring eigenvalues, and one beyond the
// spectrum, hold none: count 0 (0 by inertia too), exit 0.
TEST(VarnelEigsInterval, EmptyWindowsCountZero)
{
    const grid g{10};
    const std::string file = g.write(scratch_dir() / "grid.mtx");
    const auto exact = g.spectrum();
    const double gap = exact[41] - exact[40];
    char between[80];
    std::snprintf(between, sizeof between, "%.17g %.17g", exact[40] + gap / 4,
                  exact[41] - gap / 4);
    for (const std::string& ends : {std::string(between), std::string("20 30")}) {
        SCOPED_TRACE(ends);
        const outcome r = eigs(file + " --interval " + ends + " --exact-count --format json");
        EXPECT_EQ(r.code, 0) << r.err << r.out;
        EXPECT_TRUE(json_numbers(r.out, "eigenvalue").empty()) << r.out;
        EXPECT_EQ(json_numbers(r.out, "count"), (std::vector<double>{0, 0}));
        EXPECT_EQ(json_numbers(r.out, "exact_count"), std::vector<double>{0});
        const outcome table = eigs(file + " --interval " + ends);
        EXPECT_EQ(table.code, 0) << table.err;
        EXPECT_NE(table.out.find("count    0 eigenvalues in ["), std::string::npos) << table.out;
    }
}

// --vectors with --interval: one unit column per eigenvalue found, whose
// residual, multiplied out here, is small and matches the report's; the
// table's count line.
TEST(VarnelEigsInterval, VectorsOfEveryValueInTheWindow)
{
    const grid g{12};
    const fs::path dir = scratch_dir();
    const std::string file = g.write(dir / "grid.mtx");
    const auto exact = g.spectrum();
    const fs::path vectors = dir / "vectors.mtx";
    const outcome r = eigs(file + " --interval " + window(exact, 70, 77) + " --vectors '"
                           + vectors.string() + "' --format json");
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    const auto values = json_numbers(r.out, "eigenvalue");
    const auto residuals = json_numbers(r.out, "residual");
    ASSERT_EQ(values.size(), 8u) << r.out;
    ASSERT_EQ(residuals.size(), 8u);
    const auto columns = read_columns(vectors);
    ASSERT_EQ(columns.size(), 8u);
    for (std::size_t k = 0; k < columns.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(values[k], exact[70 + k], 1e-11);
        double norm = 0, residual = 0;
        const auto ax = g.times(columns[k]);
        for (std::size_t i = 0; i < ax.size(); ++i) {
            norm += columns[k][i] * columns[k][i];
            residual += (ax[i] - values[k] * columns[k][i]) * (ax[i] - values[k] * columns[k][i]);
        }
        EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-12);
        EXPECT_LT(std::sqrt(residual), 1e-8);
        EXPECT_NEAR(std::sqrt(residual), residuals[k], 1e-12);
    }

    const outcome table = eigs(file + " --interval " + window(exact, 70, 77) + " --exact-count");
    EXPECT_EQ(table.code, 0) << table.err;
    EXPECT_NE(table.out.find("count    8 eigenvalues in ["), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("as the inertia count"), std::string::npos) << table.out;
}

// A run stopped by the step limit before it has the inertia count says how
// many are missing and exits 1; an end on an eigenvalue (A - end I singular)
// gives no exact count, said in the report, and the run goes on without it.
TEST(VarnelEigsInterval, ShortOrMissingCountsAreReported)
{
    const grid g{16};
    const fs::path dir = scratch_dir();
    const std::string file = g.write(dir / "grid.mtx");
    const auto exact = g.spectrum();
    const outcome short_run = eigs(file + " --interval " + window(exact, 60, 89)
                                   + " --exact-count --max-steps 60");
    EXPECT_EQ(short_run.code, 1) << short_run.err;
    EXPECT_NE(short_run.out.find("step limit reached"), std::string::npos) << short_run.out;
    EXPECT_NE(short_run.out.find("but the inertia count (LDL^T factors at both ends) is 30"),
              std::string::npos)
        << short_run.out;
    EXPECT_NE(short_run.out.find(" missing\n"), std::string::npos) << short_run.out;

    // diag(1, ..., 6): 2 is an eigenvalue to the last bit.
    const fs::path diagonal = dir / "diagonal.mtx";
    {
        std::ofstream f(diagonal);
        f << "%%MatrixMarket matrix coordinate real symmetric\n6 6 6\n";
        for (int i = 1; i <= 6; ++i)
            f << i << ' ' << i << ' ' << i << '\n';
    }
    const outcome on_value = eigs("'" + diagonal.string() + "' --interval 2 3.5 --exact-count");
    EXPECT_EQ(on_value.code, 0) << on_value.err;
    EXPECT_NE(on_value.out.find("count    2 eigenvalues in [2, 3.5]; no exact count: A - 2 I is "
                                "singular"),
              std::string::npos)
        << on_value.out;
    const outcome json = eigs("'" + diagonal.string()
                              + "' --interval 2 3.5 --exact-count --format json");
    // Bisection gives them to a few units in the last place.
    const std::vector<double> found = json_numbers(json.out, "eigenvalue");
    ASSERT_EQ(found.size(), 2u) << json.out;
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_NEAR(found[i], 2.0 + static_cast<double>(i), 1e-15) << json.out;
    EXPECT_NE(json.out.find("\"exact_count\": null"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"no_exact_count\": \"A - 2 I is singular"), std::string::npos)
        << json.out;
}

// Command lines that cannot be run: one line, exit 2, nothing on standard
// output.
TEST(VarnelEigsInterval, BadCommandLinesExitWithTwo)
{
    const grid g{4};
    const std::string file = g.write(scratch_dir() / "grid.mtx");
    struct bad {
        const char* args;
        const char* says;
    };
    const bad cases[] = {
        {" --interval 2 1", "--interval needs A <= B"},
        {" --interval nan 1", "--interval needs a finite number, not 'nan'"},
        {" --interval 1 two", "--interval needs a finite number, not 'two'"},
        {" --interval 1", "--interval needs two values: A B"},
        {" --interval=1 2", "--interval needs two values: A B"},
        {" --interval 1 2 --lowest 3", "not with --lowest"},
        {" --highest 3 --interval 1 2", "not with --lowest, --highest"},
        {" --interval 1 2 --sigma 1.5", "not with --lowest, --highest, --sigma"},
        {" --interval 1 2 --analysis standard", "--interval runs on the fast analysis only"},
        {" --exact-count", "--exact-count goes with --interval"},
    };
    for (const bad& c : cases) {
        SCOPED_TRACE(c.args);
        const outcome r = eigs(file + c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// Many values with --lowest: the 200 lowest of the 300-row Dirichlet chain
// (2 on the diagonal, -1 beside it; eigenvalues 2 - 2 cos(k pi / 301)) with
// their vectors, one accumulator each in one pass; residuals multiplied out
// here.
TEST(VarnelEigsMany, HundredsLowestWithVectors)
{
    const int n = 300;
    const fs::path dir = scratch_dir();
    const fs::path chain = dir / "chain.mtx";
    {
        std::ofstream f(chain);
        f << "%%MatrixMarket matrix coordinate real symmetric\n" << n << ' ' << n << ' '
          << 2 * n - 1 << '\n';
        for (int i = 1; i <= n; ++i) {
            f << i << ' ' << i << " 2\n";
            if (i < n)
                f << i + 1 << ' ' << i << " -1\n";
        }
    }
    const fs::path vectors = dir / "vectors.mtx";
    const outcome r = eigs("'" + chain.string() + "' --lowest 200 --vectors '" + vectors.string()
                           + "' --format json");
    EXPECT_EQ(r.code, 0) << r.err;
    const auto values = json_numbers(r.out, "eigenvalue");
    ASSERT_EQ(values.size(), 200u);
    const auto columns = read_columns(vectors);
    ASSERT_EQ(columns.size(), 200u);
    for (std::size_t k = 0; k < values.size(); ++k) {
        EXPECT_NEAR(values[k], 2 - 2 * std::cos(double(k + 1) * pi / (n + 1)), 1e-12)
            << "rank " << k;
        const auto& x = columns[k];
        double residual = 0;
        for (int i = 0; i < n; ++i) {
            const double ax = 2 * x[i] - (i > 0 ? x[i - 1] : 0.0) - (i + 1 < n ? x[i + 1] : 0.0);
            residual += (ax - values[k] * x[i]) * (ax - values[k] * x[i]);
        }
        EXPECT_LT(std::sqrt(residual), 1e-8) << "vector " << k;
    }
}

// The eigenvectors of --vectors are counted in the memory check before
// anything is read: 5000 of 200000 entries do not fit in 1 GB (exit 5).
TEST(VarnelEigsMany, VectorsThatDoNotFitAreRefused)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not apply under AddressSanitizer";
#else
    const fs::path dir = scratch_dir();
    const fs::path input = dir / "rows.mtx";
    {
        std::ofstream f(input);
        f << "%%MatrixMarket matrix coordinate real symmetric\n200000 200000 1\n1 1 1\n";
    }
    const outcome r = run_program(VARNEL_EIGS_PROGRAM,
                                  "'" + input.string() + "' --lowest 5000 --vectors '"
                                      + (dir / "v.mtx").string() + "'",
                                  "ulimit -v 1000000; ");
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("--vectors: 5000 eigenvectors of 200000 entries"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "v.mtx"));
#endif
}

} // namespace
