// varnel-eigs --sigma and --B end to end: the values nearest a shift and of
// the finite-element pair K x = lambda M x from their closed forms, the
// inertia count, and one clear line with its exit code for each bad B.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
    std::vector<double> exact;
    for (int k = 1; k <= n; ++k) {
        const double c = std::cos(k * pi * h);
        exact.push_back(6 / (h * h) * (1 - c) / (2 + c));
    }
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
// without a second run of solves: the same bits as the re-run (budget 0) and
// as a budget the run outgrows, in fewer solves.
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
            EXPECT_EQ(csv.out, reference_out) << budget;
            EXPECT_TRUE(written == reference_vectors) << budget;
        }
        EXPECT_LT(products[1], products[0]);
        EXPECT_EQ(products[2], products[0]);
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

} // namespace
