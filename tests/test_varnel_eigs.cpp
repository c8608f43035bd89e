// varnel-eigs end to end: every bad input gets one clear line and its exit
// code with nothing on standard output; every encoding of a matrix gives its
// known eigenvalues; delivered vectors have unit norm and the residual
// reported; the shipped example files give the eigenvalues they state.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dense_reference.hpp"
#include "eigs_runner.hpp"

namespace {

namespace fs = std::filesystem;
using namespace eigs_runner;
using cplx = std::complex<double>;

const std::string source_dir = VARNEL_SOURCE_DIR;
const std::string data_dir = source_dir + "/tests/data/";
const double pi = 3.14159265358979323846;

/// The rows of CSV output after its header, split at the commas.
std::vector<std::vector<std::string>> csv_rows(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream cell_stream(line);
        for (std::string cell; std::getline(cell_stream, cell, ',');)
            cells.push_back(cell);
        if (line.back() == ',')
            cells.emplace_back();
        rows.push_back(cells);
    }
    return rows;
}

std::vector<double> csv_eigenvalues(const std::string& text)
{
    std::vector<double> values;
    for (const auto& row : csv_rows(text))
        values.push_back(std::stod(row.at(1)));
    return values;
}

void expect_values(const std::vector<double>& actual, const std::vector<double>& expected,
                   double tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance * std::max(1.0, std::fabs(expected[i])))
            << "eigenvalue " << i + 1;
}

struct bad_case {
    const char* file; // under tests/data/bad/
    int code;
    int line; // 0: the message names the file only
    const char* says;
};

const bad_case bad_cases[] = {
    {"missing.mtx", 3, 0, "cannot open"},
    {"empty.mtx", 4, 1, "empty file"},
    {"not-matrix-market.mtx", 4, 1, "not a Matrix Market file"},
    {"bad-banner.mtx", 4, 1, "bad banner"},
    {"unsupported-object.mtx", 4, 1, "unsupported object"},
    {"unsupported-format.mtx", 4, 1, "unsupported format"},
    {"unsupported-field.mtx", 4, 1, "unsupported field"},
    {"unsupported-symmetry.mtx", 4, 1, "unsupported symmetry"},
    {"complex-symmetric.mtx", 4, 1, "not Hermitian"},
    {"pattern-array.mtx", 4, 1, "coordinate format"},
    {"not-square.mtx", 4, 3, "3 x 4"},
    {"bad-size-line.mtx", 4, 2, "bad size line"},
    {"index-out-of-range.mtx", 4, 5, "index (4, 1) out of range"},
    {"index-zero.mtx", 4, 4, "index (0, 1) out of range"},
    {"upper-triangle.mtx", 4, 4, "above the diagonal"},
    {"fewer-entries.mtx", 4, 4, "ends after 2 entries"},
    {"array-fewer-entries.mtx", 4, 4, "ends after 2 entries"},
    {"more-entries.mtx", 4, 5, "more entries than the 2"},
    {"missing-value.mtx", 4, 4, "expected 3 fields"},
    {"bad-number.mtx", 4, 4, "bad number '1.5x'"},
    {"bad-integer.mtx", 4, 4, "bad integer '1.5'"},
    {"nan.mtx", 4, 4, "not a finite number"},
    {"infinity.mtx", 4, 6, "not a finite number"},
    {"overflow.mtx", 4, 3, "not a finite number"},
    {"complex-diagonal.mtx", 4, 4, "diagonal entry (2, 2)"},
    {"not-hermitian.mtx", 4, 4, "not Hermitian: entry (2, 1) = 5 but entry (1, 2) = 4"},
    {"not-hermitian-missing.mtx", 4, 4, "entry (2, 3) is not given"},
    {"not-hermitian-complex.mtx", 4, 3, "entry (2, 1) = 1 + 2i but entry (1, 2) = 1 + 2i"},
    {"too-many-rows.mtx", 5, 2, "more rows than"},
    {"too-many-entries.mtx", 5, 2, "GB of memory"},
    {"too-large-array.mtx", 5, 2, "GB of memory"},
};

TEST(VarnelEigsInput, EachBadFileGetsOneLineNamingFileAndLine)
{
    for (const auto& c : bad_cases) {
        SCOPED_TRACE(c.file);
        const std::string path = data_dir + "bad/" + c.file;
        const outcome r = eigs("'" + path + "'");
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, "");
        const std::string where
            = "varnel-eigs: " + path + (c.line ? ":" + std::to_string(c.line) : "") + ": ";
        EXPECT_EQ(r.err.rfind(where, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(VarnelEigsInput, BadCommandLinesExitWithTwo)
{
    const std::string file = "'" + data_dir + "good/path-pattern.mtx'";
    const std::pair<std::string, const char*> cases[] = {
        {"", "no matrix file"},
        {file + " --lowest 2 --highest 2", "only one of"},
        {file + " --lowest 0", "--lowest needs a whole number of at least 1"},
        {file + " --lowest", "--lowest needs a value"},
        {file + " --tol -1", "--tol needs a positive number"},
        {file + " --format xml", "--format is table, json or csv"},
        {file + " --analysis slow", "--analysis is fast or standard"},
        {file + " --seed 4294967296", "--seed needs a whole number"},
        {file + " --threads 0", "--threads needs a whole number of at least 1"},
        {file + " --threads 1025", "--threads is at most 1024"},
        {file + " --memory-budget 2X", "--memory-budget needs a size in bytes"},
        {file + " --memory-budget -1", "--memory-budget needs a size in bytes"},
        {file + " --memory-budget 17179869184G", "--memory-budget needs a size in bytes"},
        {file + " --colour", "unknown option --colour"},
        {file + " " + file, "more than one matrix file"},
    };
    for (const auto& [arguments, says] : cases) {
        SCOPED_TRACE(arguments);
        const outcome r = eigs(arguments);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

std::vector<double> demo_spectrum() { return dense::solve(dense::demo_matrix()).values; }

std::vector<double> ring_spectrum(int n, double theta)
{
    std::vector<double> values;
    for (int m = 0; m < n; ++m)
        values.push_back(-2 * std::cos(2 * pi * m / n - theta));
    std::sort(values.begin(), values.end());
    return values;
}

// The same matrices in each encoding the reader knows give the eigenvalues
// of a dense solve or a closed form, at both ends.
TEST(VarnelEigsInput, EveryEncodingGivesTheKnownEigenvalues)
{
    std::vector<double> path;
    for (int k = 8; k >= 1; --k)
        path.push_back(2 * std::cos(k * pi / 9));
    const std::pair<const char*, std::vector<double>> cases[] = {
        {"demo-array-symmetric.mtx", demo_spectrum()},
        {"demo-array-general.mtx", demo_spectrum()},
        {"demo-coordinate-general.mtx", demo_spectrum()},
        {"path-pattern.mtx", path},
        {"ring-complex-general.mtx", ring_spectrum(6, 0.2)},
    };
    for (const auto& [file, spectrum] : cases) {
        SCOPED_TRACE(file);
        const std::string quoted = "'" + data_dir + "good/" + file + "'";
        const outcome low = eigs(quoted + " --lowest 3 --format csv");
        EXPECT_EQ(low.code, 0) << low.err;
        expect_values(csv_eigenvalues(low.out), {spectrum.begin(), spectrum.begin() + 3}, 1e-12);
        const outcome high = eigs(quoted + " --highest 3 --format csv");
        EXPECT_EQ(high.code, 0) << high.err;
        expect_values(csv_eigenvalues(high.out), {spectrum.rbegin(), spectrum.rbegin() + 3}, 1e-12);
    }
}

// Runs that do not get everything asked for still report what they have,
// and exit with 1.
TEST(VarnelEigsRun, IncompleteRunsReportAndExitWithOne)
{
    const outcome limited
        = eigs("'" + source_dir + "/examples/data/laplace2d-20x15.mtx' --max-steps 10 --format csv");
    EXPECT_EQ(limited.code, 1);
    const auto rows = csv_rows(limited.out);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0][4], "false");

    // The zero matrix: one step, the exact eigenvalue 0, and no other.
    const outcome zero = eigs("'" + data_dir + "good/zero.mtx'");
    EXPECT_EQ(zero.code, 1);
    EXPECT_NE(zero.out.find("Krylov space exhausted"), std::string::npos) << zero.out;
    const outcome zero_csv = eigs("'" + data_dir + "good/zero.mtx' --format csv");
    EXPECT_EQ(csv_eigenvalues(zero_csv.out), std::vector<double>{0.0});
}

/// The columns of a Matrix Market array file.
template <class Scalar>
std::vector<std::vector<Scalar>> read_columns(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line) && line[0] == '%') {
    }
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::istringstream(line) >> rows >> columns;
    std::vector<std::vector<Scalar>> out(columns, std::vector<Scalar>(rows));
    for (auto& column : out)
        for (auto& x : column) {
            double re = 0;
            in >> re;
            if constexpr (std::is_same_v<Scalar, double>) {
                x = re;
            } else {
                double im = 0;
                in >> im;
                x = Scalar(re, im);
            }
        }
    EXPECT_TRUE(in) << path;
    return out;
}

/// Euclidean norm, summed in long double: a reference for the program's
/// own sums, whatever order they take.
template <class Scalar>
double norm(const std::vector<Scalar>& x)
{
    long double s = 0;
    for (const auto& v : x)
        s += static_cast<long double>(std::norm(v));
    return static_cast<double>(std::sqrt(s));
}

/// Runs with --vectors and checks each delivered vector: outcome ok, unit
/// norm, and the reported residual that of the vector as delivered, with
/// the matrix applied by multiply(x) and theta the reported eigenvalue.  The
/// residuals are small, and agree, on the scale of the matrix's norm (scale).
template <class Scalar, class Multiply>
std::vector<std::vector<Scalar>> check_vectors(const std::string& arguments, std::size_t count,
                                               Multiply multiply, double scale = 100)
{
    const fs::path dir = scratch_dir();
    const fs::path vectors = dir / "vectors.mtx";
    const outcome r = eigs(arguments + " --format csv --vectors '" + vectors.string() + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    const auto rows = csv_rows(r.out);
    const auto columns = read_columns<Scalar>(vectors);
    EXPECT_EQ(rows.size(), count);
    EXPECT_EQ(columns.size(), count);
    for (std::size_t k = 0; k < std::min(rows.size(), columns.size()); ++k) {
        SCOPED_TRACE(testing::Message() << "vector " << k + 1);
        EXPECT_EQ(rows[k].at(6), "ok");
        const auto& x = columns[k];
        EXPECT_NEAR(norm(x), 1.0, 1e-15);
        std::vector<Scalar> residual = multiply(x);
        for (std::size_t i = 0; i < x.size(); ++i)
            residual[i] -= std::stod(rows[k][1]) * x[i];
        const double reported = std::stod(rows[k].at(5));
        const double computed = norm(residual);
        EXPECT_LT(reported, 1e-11 * scale);
        EXPECT_NEAR(computed, reported, 1e-3 * computed + 1e-14 * scale);
    }
    return columns;
}

/// x -> a x for a dense matrix a (which must outlive it), in the order of
/// the rows.  O(n^2) per product.
auto dense_product(const dense::real_matrix& a)
{
    return [&a](const std::vector<double>& x) {
        std::vector<double> y(x.size(), 0.0);
        for (std::size_t i = 0; i < x.size(); ++i)
            for (std::size_t j = 0; j < x.size(); ++j)
                y[i] += a(i, j) * x[j];
        return y;
    };
}

TEST(VarnelEigsVectors, UnitNormWithTheResidualOfTheDeliveredVector)
{
    const auto a = dense::demo_matrix();
    const auto expected = dense::solve(a);
    const auto columns = check_vectors<double>(
        "'" + data_dir + "good/demo-array-symmetric.mtx' --lowest 3", 3, dense_product(a));
    for (std::size_t k = 0; k < columns.size(); ++k) {
        double overlap = 0;
        for (std::size_t i = 0; i < 10; ++i)
            overlap += expected.vector_element(i, k) * columns[k][i];
        EXPECT_NEAR(std::fabs(overlap), 1.0, 1e-12) << "vector " << k + 1;
    }

    // The complex ring, multiplied by its stencil.
    const cplx hop = -std::polar(1.0, 0.2);
    check_vectors<cplx>("'" + data_dir + "good/ring-complex-general.mtx' --highest 2", 2,
                        [hop](const std::vector<cplx>& x) {
                            const std::size_t n = x.size();
                            std::vector<cplx> y(n);
                            for (std::size_t j = 0; j < n; ++j)
                                y[j] = hop * x[(j + n - 1) % n] + std::conj(hop) * x[(j + 1) % n];
                            return y;
                        });
}

// Q diag(lambda) Q^T with clusters of three eigenvalues 1e-12 (relative)
// apart, norm 962: the lowest value is a cluster, whose Ritz vector mixes
// its members.  The residual reported must be that of the column written
// with the eigenvalue printed beside it, ||A x - lambda x||, even where the
// vector's own Rayleigh quotient lies 2e-9 from lambda.
TEST(VarnelEigsVectors, ResidualInAClusterIsThatOfThePrintedEigenvalue)
{
    const std::string path = data_dir + "tight-clusters-38.mtx";
    const auto a = dense::read_symmetric_market(path);
    const double norm_a = 962.2096759423536;
    const auto expected = dense::solve(a);
    EXPECT_NEAR(-expected.values.front(), norm_a, 1e-12 * norm_a);
    check_vectors<double>("'" + path + "' --lowest 3", 3, dense_product(a), norm_a);
}

// A random sparse symmetric matrix on which the lowest eigenvalues converge
// but their vectors need T-matrices well beyond the first sizes tried (with
// the engine's default tries both come back not converged).
TEST(VarnelEigsVectors, ConvergedEigenvaluesOfALargeSparseMatrixGetTheirVectors)
{
    const int n = 20000;
    const int per_row = 5;
    const fs::path file = scratch_dir() / "random.mtx";
    std::vector<std::vector<std::pair<int, double>>> lower(n);
    {
        std::mt19937 engine(42);
        std::uniform_real_distribution<double> value(-1, 1);
        std::uniform_int_distribution<int> column(0, n - 1);
        FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fprintf(out, "%%%%MatrixMarket matrix coordinate real symmetric\n%d %d %d\n", n, n,
                     n * (per_row + 1));
        for (int i = 0; i < n; ++i) {
            const double d = value(engine);
            std::fprintf(out, "%d %d %.17g\n", i + 1, i + 1, d);
            lower[static_cast<std::size_t>(i)].push_back({i, d});
            for (int k = 0; k < per_row; ++k) {
                const int j = column(engine);
                const double v = value(engine);
                std::fprintf(out, "%d %d %.17g\n", std::max(i, j) + 1, std::min(i, j) + 1, v);
                lower[static_cast<std::size_t>(std::max(i, j))].push_back({std::min(i, j), v});
            }
        }
        std::fclose(out);
    }
    check_vectors<double>("'" + file.string() + "' --lowest 2", 2,
                          [&lower](const std::vector<double>& x) {
                              std::vector<double> y(x.size(), 0.0);
                              for (std::size_t i = 0; i < lower.size(); ++i)
                                  for (const auto& [j, v] : lower[i]) {
                                      const auto c = static_cast<std::size_t>(j);
                                      y[i] += v * x[c];
                                      if (c != i)
                                          y[c] += v * x[i];
                                  }
                              return y;
                          });
}

/// The values of a "% lowest eigenvalues: ..." style comment line.
std::vector<double> stated(const std::string& text, const std::string& which)
{
    const std::string key = "% " + which + " eigenvalues:";
    const auto at = text.find(key);
    EXPECT_NE(at, std::string::npos) << key;
    std::istringstream in(text.substr(at + key.size(), text.find('\n', at) - at - key.size()));
    std::vector<double> values;
    for (double v; in >> v;)
        values.push_back(v);
    return values;
}

/// The numbers of the members called name in the JSON document, in order.
std::vector<double> json_numbers(const std::string& text, const std::string& name)
{
    std::vector<double> values;
    const std::string key = "\"" + name + "\": ";
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        values.push_back(std::stod(text.substr(at + key.size())));
    return values;
}

std::vector<double> json_eigenvalues(const std::string& text)
{
    return json_numbers(text, "eigenvalue");
}

// Large enough that every kernel splits among the threads at its default
// grain: the printed digits and the vectors written are the same bytes.
TEST(VarnelEigsThreads, EveryThreadCountWritesTheSameBytes)
{
    const int n = 40000;
    const fs::path dir = scratch_dir();
    const fs::path file = dir / "ring.mtx";
    {
        std::mt19937 engine(9);
        std::uniform_real_distribution<double> value(-1, 1);
        std::uniform_int_distribution<int> column(0, n - 1);
        FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fprintf(out, "%%%%MatrixMarket matrix coordinate complex hermitian\n%d %d %d\n", n,
                     n, 3 * n);
        for (int i = 0; i < n; ++i) {
            std::fprintf(out, "%d %d %.17g 0\n", i + 1, i + 1, value(engine));
            for (int k = 0; k < 2; ++k) {
                int j = column(engine);
                if (j == i)
                    j = (i + 1) % n;
                std::fprintf(out, "%d %d %.17g %.17g\n", std::max(i, j) + 1, std::min(i, j) + 1,
                             value(engine), value(engine));
            }
        }
        std::fclose(out);
    }
    // Threads, and the ways to the vectors: the re-run (--memory-budget 0),
    // the kept basis (the default budget) and a budget the run outgrows.
    const std::pair<int, std::string> runs[] = {
        {1, " --memory-budget 0"}, {3, ""}, {16, " --memory-budget 5M"}};
    std::string reference_out;
    std::string reference_vectors;
    for (const auto& [threads, budget] : runs) {
        SCOPED_TRACE("threads = " + std::to_string(threads) + budget);
        const fs::path vectors = dir / ("vectors-" + std::to_string(threads) + ".mtx");
        const outcome r = eigs("'" + file.string() + "' --lowest 2 --format csv --vectors '"
                               + vectors.string() + "' --threads " + std::to_string(threads)
                               + budget);
        ASSERT_EQ(r.code, 0) << r.err;
        if (reference_out.empty()) {
            reference_out = r.out;
            reference_vectors = read_file(vectors);
            continue;
        }
        EXPECT_EQ(r.out, reference_out);
        EXPECT_TRUE(read_file(vectors) == reference_vectors);
    }

    // A budget below one vector (40000 complex elements) is refused before
    // anything is written.
    const fs::path untouched = dir / "untouched.mtx";
    std::ofstream(untouched) << "before\n";
    const outcome small = eigs("'" + file.string() + "' --vectors '" + untouched.string()
                               + "' --memory-budget 600K");
    EXPECT_EQ(small.code, 2);
    EXPECT_EQ(small.out, "");
    EXPECT_NE(small.err.find("--memory-budget 614400 cannot hold one Lanczos vector of this "
                             "matrix (640000 bytes)"),
              std::string::npos)
        << small.err;
    EXPECT_EQ(read_file(untouched), "before\n");

    // --help states the bound of --threads.
    const outcome help = eigs("--help");
    EXPECT_NE(help.out.find("at most\n                    1024)"), std::string::npos) << help.out;

    // The kept basis saves the second pass: fewer products for the same
    // bits; the report says which way the vectors came, in JSON and table.
    auto json_run = [&](const std::string& budget) {
        const outcome r = eigs("'" + file.string() + "' --lowest 2 --format json --vectors '"
                               + (dir / "json.mtx").string() + "'" + budget);
        EXPECT_EQ(r.code, 0) << r.err;
        return r.out;
    };
    const std::string kept = json_run("");
    const std::string rerun = json_run(" --memory-budget 0");
    const std::string outgrown = json_run(" --memory-budget 5M");
    EXPECT_LT(json_numbers(kept, "matrix_vector_products").at(0),
              json_numbers(rerun, "matrix_vector_products").at(0));
    EXPECT_NE(kept.find("\"vectors_from\": \"kept basis\",\n"), std::string::npos) << kept;
    EXPECT_NE(rerun.find("\"vectors_from\": \"re-run\",\n"), std::string::npos) << rerun;
    // Outgrown: the leading vectors kept, only the later steps re-run.
    EXPECT_NE(outgrown.find("\"vectors_from\": \"kept basis and re-run\",\n"),
              std::string::npos)
        << outgrown;
    EXPECT_LT(json_numbers(outgrown, "matrix_vector_products").at(0),
              json_numbers(rerun, "matrix_vector_products").at(0));
    const outcome table = eigs("'" + file.string() + "' --lowest 2 --vectors '"
                               + (dir / "table.mtx").string() + "'");
    EXPECT_NE(table.out.find("vectors  " + (dir / "table.mtx").string()
                             + " (from the kept Lanczos basis)\n"),
              std::string::npos)
        << table.out;
    const outcome none = eigs("'" + file.string() + "' --lowest 2 --format json");
    EXPECT_NE(none.out.find("\"vectors_from\": null,\n"), std::string::npos) << none.out;
}

TEST(VarnelEigsShippedData, GiveTheEigenvaluesTheyState)
{
    int files = 0;
    for (const auto& entry : fs::directory_iterator(source_dir + "/examples/data")) {
        if (entry.path().extension() != ".mtx")
            continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        const std::string text = read_file(entry.path());
        const std::string quoted = "'" + entry.path().string() + "'";
        const outcome low = eigs(quoted + " --format json");
        EXPECT_EQ(low.code, 0) << low.err;
        expect_values(json_eigenvalues(low.out), stated(text, "lowest"), 1e-11);
        // Standard error is no terminal here: no progress display.
        EXPECT_EQ(low.err, "");
        // Another start vector, the same eigenvalues.
        const outcome high = eigs(quoted + " --highest 6 --seed 2024 --format json");
        EXPECT_EQ(high.code, 0) << high.err;
        EXPECT_NE(high.out.find("\"seed\": 2024,"), std::string::npos);
        expect_values(json_eigenvalues(high.out), stated(text, "highest"), 1e-11);
        // The standard analysis, after every step in full, finds the same.
        const outcome standard = eigs(quoted + " --analysis standard --format json");
        EXPECT_EQ(standard.code, 0) << standard.err;
        expect_values(json_eigenvalues(standard.out), json_eigenvalues(low.out), 1e-12);
    }
    EXPECT_GE(files, 3);
}

// The shipped files are what their generator writes.
TEST(VarnelEigsShippedData, AreWhatTheGeneratorWrites)
{
    const fs::path dir = scratch_dir() / "data";
    fs::create_directories(dir);
    const outcome r = run_program(VARNEL_EXAMPLE_DATA_PROGRAM, "'" + dir.string() + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(read_file(entry.path()),
                  read_file(source_dir + "/examples/data/" + entry.path().filename().string()));
    }
    EXPECT_EQ(files, 3);
}

} // namespace

namespace {

/// Writes the 1-D Dirichlet Laplacian of n rows (2 on the diagonal, -1
/// beside it) as a Matrix Market file in the test's scratch directory.
fs::path write_chain_laplacian(std::size_t n)
{
    const fs::path path = scratch_dir() / "chain.mtx";
    std::ofstream out(path);
    out << "%%MatrixMarket matrix coordinate integer symmetric\n"
        << n << ' ' << n << ' ' << 2 * n - 1 << '\n';
    for (std::size_t i = 1; i <= n; ++i) {
        out << i << ' ' << i << " 2\n";
        if (i < n)
            out << i + 1 << ' ' << i << " -1\n";
    }
    return path;
}

/// The count lowest eigenvalues 2 (1 - cos(k pi / (n + 1))) of that matrix.
std::vector<double> chain_laplacian_lowest(std::size_t n, std::size_t count)
{
    std::vector<double> values;
    for (std::size_t k = 1; k <= count; ++k)
        values.push_back(2 * (1 - std::cos(static_cast<double>(k) * pi / static_cast<double>(n + 1))));
    return values;
}

} // namespace

// A start vector drawn from [0, 1) holds little of the eigenvectors that are
// odd about the middle of the chain: with it the default run on 2000 rows
// converged without the second lowest eigenvalue.  The centred start vector
// finds them all.
TEST(VarnelEigsRun, ChainLaplacianLowestNoneMissing)
{
    const std::size_t n = 2000;
    const outcome r = eigs("'" + write_chain_laplacian(n).string() + "' --format csv");
    EXPECT_EQ(r.code, 0) << r.err;
    expect_values(csv_eigenvalues(r.out), chain_laplacian_lowest(n, 6), 1e-10);
}

// A newcomer's details: --version, --option=value, singular words for one,
// and the T-matrix copies named for what they are.
TEST(VarnelEigsRun, VersionEqualsFormAndWording)
{
    const outcome version = eigs("--version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("varnel-eigs ", 0), 0u) << version.out;

    const std::string zero = "'" + data_dir + "good/zero.mtx'";
    const outcome one = eigs(zero + " --lowest=1");
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_NE(one.out.find("wanted   1 lowest eigenvalue, "), std::string::npos) << one.out;
    EXPECT_NE(one.out.find(" after 1 step, 1 matrix-vector product, "), std::string::npos)
        << one.out;
    EXPECT_EQ(one.out.find("multiplicity"), std::string::npos) << one.out;
    EXPECT_NE(one.out.find("copies in T"), std::string::npos) << one.out;
    EXPECT_NE(one.out.find("not its degeneracy (not measured)"), std::string::npos);

    // --name=value gives what --name value gives.
    const std::string laplace = "'" + source_dir + "/examples/data/laplace2d-20x15.mtx'";
    const outcome spaced = eigs(laplace + " --highest 2 --format csv");
    const outcome joined = eigs(laplace + " --highest=2 --format=csv");
    EXPECT_EQ(joined.code, spaced.code);
    EXPECT_EQ(joined.out, spaced.out);
    EXPECT_EQ(csv_rows(joined.out).size(), 2u);
    EXPECT_EQ(eigs(laplace + " --lowest=").code, 2);
    EXPECT_EQ(eigs(laplace + " --colour=red").code, 2);
}

/// Runs a shell command line in the test's scratch directory; standard
/// output and standard error are kept.
outcome run_shell(const std::string& line)
{
    const fs::path dir = scratch_dir();
    const std::string command = "cd '" + dir.string() + "' && { " + line + " ; } >'"
                                + (dir / "out").string() + "' 2>'" + (dir / "err").string()
                                + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir / "out"),
            read_file(dir / "err")};
}

// "-" reads standard input, a pipe included, and a .mtx.gz file is read
// through zlib: both give the file's own results.  Truncated compressed
// data is a read error (3) naming the line it stopped at.
TEST(VarnelEigsRun, StandardInputAndCompressedFiles)
{
    const std::string tool = "'" + std::string(VARNEL_EIGS_PROGRAM) + "'";
    const std::string matrix = "'" + source_dir + "/examples/data/heisenberg-12.mtx'";
    const std::string args = " --lowest 2 --format csv";
    const outcome plain = run_shell(tool + " " + matrix + args);
    ASSERT_EQ(plain.code, 0) << plain.err;

    const outcome redirected = run_shell(tool + " -" + args + " < " + matrix);
    EXPECT_EQ(redirected.code, 0) << redirected.err;
    EXPECT_EQ(redirected.out, plain.out);
    const outcome piped = run_shell("cat " + matrix + " | " + tool + " -" + args);
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.out, plain.out);
    const outcome named = run_shell(tool + " - < " + matrix);
    EXPECT_NE(named.out.find("matrix   standard input: 924 x 924"), std::string::npos)
        << named.out;

    const outcome compressed = run_shell("gzip -c " + matrix + " > m.mtx.gz && " + tool
                                         + " m.mtx.gz" + args);
    EXPECT_EQ(compressed.code, 0) << compressed.err;
    EXPECT_EQ(compressed.out, plain.out);
    const outcome compressed_pipe = run_shell("gzip -c " + matrix + " | " + tool + " -" + args);
    EXPECT_EQ(compressed_pipe.code, 0) << compressed_pipe.err;
    EXPECT_EQ(compressed_pipe.out, plain.out);

    const outcome truncated = run_shell("gzip -c " + matrix + " | head -c 3000 > t.mtx.gz && "
                                        + tool + " t.mtx.gz");
    EXPECT_EQ(truncated.code, 3);
    EXPECT_TRUE(truncated.out.empty());
    EXPECT_NE(truncated.err.find("t.mtx.gz: read error after line "), std::string::npos)
        << truncated.err;
    EXPECT_NE(truncated.err.find("bad compressed data: unexpected end of file"),
              std::string::npos)
        << truncated.err;
    const outcome empty = run_shell(tool + " - < /dev/null");
    EXPECT_EQ(empty.code, 4);
    EXPECT_NE(empty.err.find("standard input:1: empty file"), std::string::npos) << empty.err;
}

namespace {

// The tolerances scale with the matrix: the 20 x 15 Laplacian times 1e-8, 1
// and 1e8 gives its eigenvalues to the same relative accuracy, every vector
// ok, with residuals that small relative to the norm.
TEST(VarnelEigsRun, TolerancesScaleWithTheMatrix)
{
    const int nx = 20, ny = 15;
    std::vector<double> exact;
    for (int p = 1; p <= nx; ++p)
        for (int q = 1; q <= ny; ++q)
            exact.push_back(4 - 2 * std::cos(p * pi / (nx + 1)) - 2 * std::cos(q * pi / (ny + 1)));
    std::sort(exact.begin(), exact.end());
    for (const double scale : {1e-8, 1.0, 1e8}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        const fs::path file = scratch_dir() / "scaled.mtx";
        {
            std::ofstream out(file);
            out.precision(17);
            out << "%%MatrixMarket matrix coordinate real symmetric\n"
                << nx * ny << ' ' << nx * ny << ' ' << nx * ny + (nx - 1) * ny + nx * (ny - 1)
                << '\n';
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    const int i = x + nx * y + 1;
                    out << i << ' ' << i << ' ' << 4 * scale << '\n';
                    if (x + 1 < nx)
                        out << i + 1 << ' ' << i << ' ' << -scale << '\n';
                    if (y + 1 < ny)
                        out << i + nx << ' ' << i << ' ' << -scale << '\n';
                }
        }
        const fs::path vectors = scratch_dir() / "vectors.mtx";
        const outcome r = eigs("'" + file.string() + "' --lowest 6 --tol 1e-10 --format csv --vectors '"
                               + vectors.string() + "'");
        ASSERT_EQ(r.code, 0) << r.err;
        const auto rows = csv_rows(r.out);
        ASSERT_EQ(rows.size(), 6u);
        const double norm = 8 * scale;
        // The distinct lowest eigenvalues (the grid has no degeneracy there).
        for (std::size_t k = 0; k < rows.size(); ++k) {
            EXPECT_NEAR(std::stod(rows[k].at(1)), exact[k] * scale, 1e-9 * norm) << k;
            EXPECT_EQ(rows[k].at(6), "ok") << k;
            EXPECT_LE(std::stod(rows[k].at(5)), 1e-9 * norm) << k;
        }
    }
}

} // namespace

namespace {

// A run that stops with wanted values still unconverged (the completeness
// rule ends it while copies form) says so in its status and exits with 1.
TEST(VarnelEigsRun, StatusSaysWhenWantedValuesAreNotConverged)
{
    const int nx = 16, ny = 16;
    const fs::path file = scratch_dir() / "lap16.mtx";
    {
        std::ofstream out(file);
        out << "%%MatrixMarket matrix coordinate real symmetric\n"
            << nx * ny << ' ' << nx * ny << ' ' << nx * ny + 2 * (nx - 1) * ny << '\n';
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const int i = x + nx * y + 1;
                out << i << ' ' << i << " 4\n";
                if (x + 1 < nx)
                    out << i + 1 << ' ' << i << " -1\n";
                if (y + 1 < ny)
                    out << i + nx << ' ' << i << " -1\n";
            }
    }
    const outcome r = eigs("'" + file.string() + "' --lowest 60 --format csv");
    const auto rows = csv_rows(r.out);
    bool all_converged = !rows.empty();
    for (const auto& row : rows)
        all_converged = all_converged && row.at(4) == "true";
    EXPECT_EQ(r.code, all_converged ? 0 : 1) << r.err;
    const outcome table = eigs("'" + file.string() + "' --lowest 60");
    if (!all_converged) {
        EXPECT_EQ(table.out.find("run      converged"), std::string::npos) << table.out;
    }
}

// A tolerance below the rounding of the run (epsilon ||T|| in every bound)
// cannot be met: on the 300 x 300 anisotropic Laplacian the lowest values
// converge alone, their Lanczos bounds far below it.  Once they would have
// converged by those bounds the run ends, out of reach (exit 1, failure 4
// with its message), instead of running to its step limit.
TEST(VarnelEigsRun, ToleranceBelowTheRoundingIsOutOfReach)
{
    const std::size_t m = 300;
    const fs::path file = scratch_dir() / "aniso300.mtx";
    {
        FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        const double r2 = std::sqrt(2.0);
        std::fprintf(out, "%%%%MatrixMarket matrix coordinate real symmetric\n%zu %zu %zu\n", m * m,
                     m * m, m * m + 2 * m * (m - 1));
        for (std::size_t y = 0; y < m; ++y)
            for (std::size_t x = 0; x < m; ++x) {
                const std::size_t i = x + m * y + 1;
                std::fprintf(out, "%zu %zu %.17g\n", i, i, 2 + 2 * r2);
                if (x + 1 < m)
                    std::fprintf(out, "%zu %zu -1\n", i + 1, i);
                if (y + 1 < m)
                    std::fprintf(out, "%zu %zu %.17g\n", i + m, i, -r2);
            }
        std::fclose(out);
    }
    const outcome run = eigs("'" + file.string() + "' --lowest 5 --tol 1e-16 --format json");
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.out.find("\"status\": \"tolerance out of reach\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("it cannot converge; a larger tolerance is needed"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("\"converged\": true"), std::string::npos) << run.out;
}

// The default step limit: 10 steps a row, at least 100, and at most 50,000 or
// 100 per value wanted, whichever is more, for the fast analysis (the 1000
// lowest of a 300 x 300 grid take 48,682 steps, the 1500 lowest more than
// 50,000); an interval, whose count is not known, keeps 50,000.  A diagonal
// of three distinct values ends its runs after a few steps.
TEST(VarnelEigsRun, DefaultStepLimitGrowsWithTheValuesWanted)
{
    const std::size_t n = 8000;
    const fs::path file = scratch_dir() / "three-values.mtx";
    {
        std::ofstream out(file);
        out << "%%MatrixMarket matrix coordinate real symmetric\n"
            << n << ' ' << n << ' ' << n << '\n';
        for (std::size_t i = 1; i <= n; ++i)
            out << i << ' ' << i << ' ' << 1 + i % 3 << '\n';
    }
    const struct {
        const char* arguments;
        double max_steps;
    } cases[] = {
        {"--lowest 6", 50000},     {"--lowest 700", 70000},   {"--highest 1000", 80000},
        {"--interval 0 4", 50000}, {"--lowest 5 --analysis standard", 300},
    };
    for (const auto& c : cases) {
        const outcome run = eigs("'" + file.string() + "' " + c.arguments + " --format json");
        const std::vector<double> limit = json_numbers(run.out, "max_steps");
        ASSERT_EQ(limit.size(), 1u) << c.arguments << '\n' << run.out << run.err;
        EXPECT_EQ(limit[0], c.max_steps) << c.arguments;
    }
}

} // namespace
