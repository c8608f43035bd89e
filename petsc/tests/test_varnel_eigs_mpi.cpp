// varnel-eigs-mpi end to end under mpiexec with 1, 2 and 4 ranks: the
// Laplacian's eigenvalues from a Matrix Market and a PETSc binary file; every
// bad input ends every rank with varnel-eigs's exit code and one line; a NaN
// in the last rank's part of a binary file ends every rank cleanly; entries
// whose squares leave the range of double are solved scaled, as varnel-eigs
// solves them; progress shows on the terminal only.  A hung rank shows as the
// exit code of timeout.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "laplacian.hpp"

namespace {

namespace fs = std::filesystem;
const std::string source_dir = VARNEL_SOURCE_DIR;
const int hung = 124; // the exit code of timeout(1)

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path scratch()
{
    const fs::path dir = fs::path(::testing::TempDir())
                         / ("varnel_eigs_mpi." + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

struct scratch_cleanup : ::testing::Environment {
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(scratch(), ignored);
    }
};
[[maybe_unused]] auto* const cleanup = ::testing::AddGlobalTestEnvironment(new scratch_cleanup);

struct result {
    int code = -1;
    std::string out;
    std::string err;
};

/// Runs a command line with standard output and error to files.
result run_command(const std::string& command)
{
    const fs::path out = scratch() / "out.txt";
    const fs::path err = scratch() / "err.txt";
    const int status
        = std::system((command + " >" + out.string() + " 2>" + err.string()).c_str());
    result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

/// varnel-eigs-mpi on the given number of ranks, ended after a minute.
/// Open MPI runs as root only when told so twice.
result run_mpi(int ranks, const std::string& arguments)
{
    return run_command("OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 timeout 60 "
                       MPIEXEC_PROGRAM " -q --oversubscribe -n "
                       + std::to_string(ranks) + " " VARNEL_EIGS_MPI_PROGRAM " " + arguments);
}

result run_serial(const std::string& arguments)
{
    return run_command(VARNEL_EIGS_PROGRAM " " + arguments);
}

std::size_t lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

/// The eigenvalue column of CSV output.
std::vector<double> csv_values(const std::string& out)
{
    std::vector<double> values;
    std::istringstream in(out);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        const auto first = line.find(',');
        values.push_back(std::stod(line.substr(first + 1)));
    }
    return values;
}

using petsc_tests::laplacian;
using stored_row = std::vector<std::pair<int, double>>;

void put_int32(std::ofstream& out, std::int64_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    const char b[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                       static_cast<char>(u >> 8), static_cast<char>(u)};
    out.write(b, 4);
}

void put_double(std::ofstream& out, double v)
{
    std::uint64_t u = 0;
    static_assert(sizeof u == sizeof v);
    std::memcpy(&u, &v, sizeof u);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.put(static_cast<char>(u >> shift));
}

/// Writes rows as a PETSc binary matrix file; change edits (row, k-th
/// entry) values before they are written.
template <class Change>
fs::path write_binary(const std::string& name, const laplacian& g, Change change)
{
    const fs::path path = scratch() / name;
    std::vector<stored_row> rows(static_cast<std::size_t>(g.size()));
    std::int64_t entries = 0;
    for (int r = 0; r < g.size(); ++r) {
        g.row(r, [&](int c, double v) { rows[static_cast<std::size_t>(r)].emplace_back(c, v); });
        entries += static_cast<std::int64_t>(rows[static_cast<std::size_t>(r)].size());
    }
    change(rows);
    std::ofstream out(path, std::ios::binary);
    for (const std::int64_t v : {std::int64_t{1211216}, std::int64_t{g.size()},
                                 std::int64_t{g.size()}, entries})
        put_int32(out, v);
    for (const auto& row : rows)
        put_int32(out, static_cast<std::int64_t>(row.size()));
    for (const auto& row : rows)
        for (const auto& e : row)
            put_int32(out, e.first);
    for (const auto& row : rows)
        for (const auto& e : row)
            put_double(out, e.second);
    return path;
}

const std::string laplacian_file = source_dir + "/examples/data/laplace2d-20x15.mtx";
const laplacian grid{20, 15};
const int rank_counts[] = {1, 2, 4};

TEST(VarnelEigsMpi, LaplacianOnAnyNumberOfRanksFromBothFormats)
{
    const auto exact = grid.exact();
    const fs::path binary = write_binary("laplacian.petsc", grid, [](auto&) {});
    const std::string options = " --lowest 6 --format csv";
    const result one = run_mpi(1, laplacian_file + options);
    ASSERT_EQ(one.code, 0) << one.err;
    const auto alone = csv_values(one.out);
    ASSERT_EQ(alone.size(), 6u);
    for (const int ranks : rank_counts)
        for (const std::string& file : {laplacian_file, binary.string()}) {
            SCOPED_TRACE(std::to_string(ranks) + " ranks, " + file);
            const result r = run_mpi(ranks, file + options);
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const auto values = csv_values(r.out);
            ASSERT_EQ(values.size(), 6u);
            // The default tolerance: 500 epsilon relative, 3.67e-11 at least.
            for (std::size_t k = 0; k < values.size(); ++k) {
                const double tolerance = std::max(1.11e-13 * exact[k], 3.67e-11) * 4;
                EXPECT_NEAR(values[k], exact[k], tolerance) << "eigenvalue " << k;
                EXPECT_NEAR(values[k], alone[k], tolerance) << "eigenvalue " << k;
            }
        }
}

/// The grid's Laplacian as a symmetric Matrix Market file (lower triangle),
/// entry (r, c, v) written as value(r, c, v).
template <class Value>
fs::path write_market(const std::string& name, const laplacian& g, Value value)
{
    const fs::path path = scratch() / name;
    std::ostringstream text;
    text.precision(17);
    std::int64_t entries = 0;
    for (int r = 0; r < g.size(); ++r)
        g.row(r, [&](int c, double v) {
            if (c <= r) {
                text << r + 1 << ' ' << c + 1 << ' ' << value(r, c, v) << '\n';
                ++entries;
            }
        });
    std::ofstream(path) << "%%MatrixMarket matrix coordinate real symmetric\n"
                        << g.size() << ' ' << g.size() << ' ' << entries << '\n'
                        << text.str();
    return path;
}

// Entries whose squares (or sums of them) leave the range of double: solved,
// as varnel-eigs solves them, on a copy scaled by a power of two, from both
// formats; eigenvalues s times the closed form, converged, finite bounds.
TEST(VarnelEigsMpi, ExtremeMagnitudesAreSolvedScaled)
{
    const auto exact = grid.exact();
    const std::string options = " --lowest 4 --format csv";
    for (const double s : {1e300, 1e155, 1e-300}) {
        std::vector<fs::path> files
            = {write_market("scaled.mtx", grid, [&](int, int, double v) { return v * s; })};
        if (s == 1e300)
            files.push_back(write_binary("scaled.petsc", grid, [&](auto& rows) {
                for (auto& row : rows)
                    for (auto& e : row)
                        e.second *= s;
            }));
        const result serial = run_serial(files[0].string() + options);
        ASSERT_EQ(serial.code, 0) << serial.err;
        const auto reference = csv_values(serial.out);
        for (const auto& file : files) {
            SCOPED_TRACE(testing::Message() << "scale " << s << ", " << file.filename());
            const result r = run_mpi(2, file.string() + options);
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("inf"), std::string::npos) << r.out;
            const auto values = csv_values(r.out);
            ASSERT_EQ(values.size(), 4u) << r.out;
            for (std::size_t k = 0; k < values.size(); ++k) {
                const double tolerance = std::max(1.11e-13 * exact[k], 3.67e-11) * 4;
                EXPECT_NEAR(values[k] / s, exact[k], tolerance) << "eigenvalue " << k;
                EXPECT_NEAR(values[k] / s, reference[k] / s, tolerance) << "eigenvalue " << k;
            }
        }
    }
}

// With standard error on a terminal (through mpiexec, which forwards it),
// rank 0 shows the progress line there and clears it before the end; the
// report on standard output is the one a run without a terminal writes.
TEST(VarnelEigsMpi, ProgressOnTheTerminalLeavesTheOutputAlone)
{
    if (run_command("command -v script").code != 0)
        GTEST_SKIP() << "script(1) is not installed: no terminal to run on";
    // Long enough (about a second) for the display to appear after its
    // half-second wait.
    const laplacian large{200, 200};
    const fs::path file = write_market("large.mtx", large, [](int, int, double v) { return v; });
    const std::string arguments = file.string() + " --lowest 10 --format csv";
    const result plain = run_mpi(2, arguments);
    EXPECT_EQ(plain.err, "");
    const fs::path out = scratch() / "terminal-out.csv";
    const result terminal = run_command(
        "script -qec 'OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 timeout 60 "
        MPIEXEC_PROGRAM " -q --oversubscribe -n 2 " VARNEL_EIGS_MPI_PROGRAM " " + arguments
        + " >" + out.string() + "' /dev/null");
    EXPECT_EQ(terminal.code, plain.code) << terminal.out;
    EXPECT_EQ(read_file(out), plain.out);
    // The terminal got progress lines only, each replaced by the next, the
    // last one cleared.
    const std::string clear = "\r\033[K";
    EXPECT_EQ(terminal.out.rfind(clear + "varnel-eigs-mpi: ", 0), 0u) << terminal.out;
    EXPECT_NE(terminal.out.find(" steps, "), std::string::npos) << terminal.out;
    EXPECT_EQ(terminal.out.find('\n'), std::string::npos) << terminal.out;
    ASSERT_GE(terminal.out.size(), clear.size());
    EXPECT_EQ(terminal.out.substr(terminal.out.size() - clear.size()), clear);
}

TEST(VarnelEigsMpi, StandardInputAndCompressedFilesAsVarnelEigsReadsThem)
{
    const std::string options = " --lowest 3 --format csv";
    const result serial = run_serial(laplacian_file + options);
    ASSERT_EQ(serial.code, 0) << serial.err;
    const auto expected = csv_values(serial.out);
    // mpiexec gives its standard input to rank 0, which reads the matrix.
    const result piped = run_mpi(2, "-" + options + " <" + laplacian_file);
    const fs::path gz = scratch() / "laplacian.mtx.gz";
    const result zipped = run_command("gzip -c " + laplacian_file + " >" + gz.string());
    ASSERT_EQ(zipped.code, 0) << zipped.err;
    const result compressed = run_mpi(2, gz.string() + options);
    // Without zlib, varnel-eigs refuses .gz files; so does varnel-eigs-mpi.
    const result serial_gz = run_serial(gz.string() + options);
    for (const result* r : {&piped, &compressed}) {
        const int wanted_code = r == &compressed ? serial_gz.code : 0;
        ASSERT_EQ(r->code, wanted_code) << r->err;
        if (wanted_code != 0)
            continue;
        const auto values = csv_values(r->out);
        ASSERT_EQ(values.size(), expected.size());
        for (std::size_t k = 0; k < values.size(); ++k)
            EXPECT_NEAR(values[k], expected[k], 4e-12) << "eigenvalue " << k;
    }
}

TEST(VarnelEigsMpi, ReportAndVectorsAsVarnelEigsGivesThem)
{
    const fs::path vectors = scratch() / "vectors.mtx";
    const result r = run_mpi(4, laplacian_file + " --lowest 3 --vectors " + vectors.string());
    ASSERT_EQ(r.code, 0) << r.err;
    const result serial = run_serial(laplacian_file + " --lowest 3 --vectors "
                                     + (scratch() / "serial.mtx").string());
    ASSERT_EQ(serial.code, 0) << serial.err;
    // The same first two lines (matrix, entries stored; wanted values and
    // the tolerance, whose floor scales with the matrix) and table header.
    auto first_lines = [](const std::string& text) {
        return text.substr(0, text.find('\n', text.find('\n') + 1));
    };
    EXPECT_EQ(first_lines(r.out), first_lines(serial.out));
    EXPECT_NE(r.out.find("  residual  outcome\n"), std::string::npos);
    EXPECT_EQ(lines(r.out), lines(serial.out));
    // Three unit columns of 300 entries after the banner, two comments and
    // the size line.
    const std::string text = read_file(vectors);
    EXPECT_EQ(text.rfind("%%MatrixMarket matrix array real general\n", 0), 0u);
    EXPECT_EQ(lines(text), 4u + 3 * 300);
    EXPECT_NE(text.find("\n300 3\n"), std::string::npos);
}

TEST(VarnelEigsMpi, BadFilesEndEveryRankWithTheExitCodeOfVarnelEigs)
{
    // One file for each stage of reading and each exit code (each run
    // starts an MPI job: seconds, not milliseconds).
    std::vector<fs::path> files;
    for (const char* name : {"bad-banner", "not-square", "nan", "fewer-entries", "more-entries",
                             "index-out-of-range", "not-hermitian", "too-large-array",
                             "complex-diagonal", "empty"})
        files.push_back(source_dir + "/tests/data/bad/" + name + ".mtx");
    files.push_back(scratch() / "missing.mtx");
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const result serial = run_serial(file.string());
        const result r = run_mpi(2, file.string());
        int expected = serial.code;
#ifndef VARNEL_EIGS_MPI_COMPLEX
        // Without the complex build complex matrices are refused as input.
        if (read_file(file).find(" complex ") != std::string::npos && serial.code == 0)
            expected = 4;
#endif
        ASSERT_NE(expected, 0);
        EXPECT_EQ(r.code, expected) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("varnel-eigs-mpi: ", 0), 0u) << r.err;
    }
    const result usage = run_mpi(4, laplacian_file + " --lowest 0");
    EXPECT_EQ(usage.code, 2);
    EXPECT_EQ(lines(usage.err), 1u) << usage.err;
}

TEST(VarnelEigsMpi, FaultsOnTheLastRankEndEveryRankCleanly)
{
    const int last_row = grid.size() - 1;
    struct fault {
        const char* name;
        double value;
        int code;
        const char* says;
    };
    // A NaN stored in the file: bad input.
    const fault faults[] = {
        {"nan", std::nan(""), 4, "NaN"},
    };
    for (const auto& f : faults)
        for (const int ranks : rank_counts) {
            SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(ranks) + " ranks");
            const fs::path file = write_binary(std::string(f.name) + ".petsc", grid,
                                               [&](auto& rows) {
                                                   for (auto& e : rows[last_row])
                                                       if (e.first == last_row)
                                                           e.second = f.value;
                                               });
            const result r = run_mpi(ranks, file.string());
            EXPECT_NE(r.code, hung);
            EXPECT_EQ(r.code, f.code) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(lines(r.err), 1u) << r.err;
            EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
        }

    // An entry so large that the last rank's part of the residual would
    // overflow in the norm: solved scaled, as varnel-eigs solves it (the
    // Krylov space is exhausted: an incomplete run).
    const double huge = 1e300;
    const fs::path market = write_market("huge.mtx", grid, [&](int r, int c, double v) {
        return r == last_row && c == last_row ? huge : v;
    });
    const result serial = run_serial(market.string() + " --format csv");
    ASSERT_NE(serial.code, 6) << serial.err;
    const auto reference = csv_values(serial.out);
    const fs::path binary = write_binary("huge.petsc", grid, [&](auto& rows) {
        for (auto& e : rows[last_row])
            if (e.first == last_row)
                e.second = huge;
    });
    for (const int ranks : rank_counts) {
        SCOPED_TRACE("huge entry, " + std::to_string(ranks) + " ranks");
        const result r = run_mpi(ranks, binary.string() + " --format csv");
        EXPECT_NE(r.code, hung);
        EXPECT_EQ(r.code, serial.code) << r.err;
        EXPECT_EQ(r.err, serial.err);
        const auto values = csv_values(r.out);
        ASSERT_EQ(values.size(), reference.size()) << r.out;
        for (std::size_t k = 0; k < values.size(); ++k)
            EXPECT_NEAR(values[k], reference[k], 1e-14 * huge) << "eigenvalue " << k;
    }

    const fs::path unsymmetric = write_binary("unsymmetric.petsc", grid, [](auto& rows) {
        rows[0].back().second = -2.0;
    });
    const result r = run_mpi(2, unsymmetric.string());
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_EQ(lines(r.err), 1u) << r.err;

    // Cut short: the header declares more than the file holds.
    const fs::path whole = write_binary("whole.petsc", grid, [](auto&) {});
    const std::string bytes = read_file(whole);
    const fs::path cut = scratch() / "cut.petsc";
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 8);
    const result c = run_mpi(4, cut.string());
    EXPECT_EQ(c.code, 4) << c.err;
    EXPECT_EQ(lines(c.err), 1u) << c.err;
}

#ifdef VARNEL_EIGS_MPI_COMPLEX
TEST(VarnelEigsMpi, ComplexMatricesGoToTheComplexBuild)
{
    // The ring of examples/data/flux-ring-100.mtx: hopping -exp(0.2 i),
    // eigenvalues -2 cos(2 pi m / 100 - 0.2).
    const int n = 100;
    const std::complex<double> down = -std::polar(1.0, 0.2); // element (r + 1, r)
    std::vector<double> exact;
    for (int m = 0; m < n; ++m)
        exact.push_back(-2 * std::cos(2 * 3.14159265358979323846 * m / n - 0.2));
    std::sort(exact.begin(), exact.end());

    // The same ring as a PETSc binary file of the complex build; unless
    // hermitian, one entry is not the conjugate of its mirror.
    auto write_ring = [&](const fs::path& binary, bool hermitian) {
        std::ofstream out(binary, std::ios::binary);
        for (const std::int64_t v : {std::int64_t{1211216}, std::int64_t{n}, std::int64_t{n},
                                     std::int64_t{2 * n}})
            put_int32(out, v);
        for (int r = 0; r < n; ++r)
            put_int32(out, 2);
        std::vector<std::pair<int, std::complex<double>>> entries;
        for (int r = 0; r < n; ++r) {
            std::vector<std::pair<int, std::complex<double>>> row
                = {{(r + n - 1) % n, down}, {(r + 1) % n, std::conj(down)}};
            std::sort(row.begin(), row.end(),
                      [](const auto& x, const auto& y) { return x.first < y.first; });
            entries.insert(entries.end(), row.begin(), row.end());
        }
        for (const auto& e : entries)
            put_int32(out, e.first);
        if (!hermitian)
            entries[0].second = std::conj(entries[0].second);
        for (const auto& e : entries) {
            put_double(out, e.second.real());
            put_double(out, e.second.imag());
        }
    };
    const fs::path binary = scratch() / "ring.petsc";
    write_ring(binary, true);
    const std::string ring_file = source_dir + "/examples/data/flux-ring-100.mtx";
    for (const int ranks : rank_counts)
        for (const std::string& file : {ring_file, binary.string()}) {
            SCOPED_TRACE(std::to_string(ranks) + " ranks, " + file);
            const result r = run_mpi(ranks, file + " --lowest 4 --format csv");
            ASSERT_EQ(r.code, 0) << r.err;
            const auto values = csv_values(r.out);
            ASSERT_EQ(values.size(), 4u);
            for (std::size_t k = 0; k < values.size(); ++k)
                EXPECT_NEAR(values[k], exact[k], 4 * 3.67e-11) << "eigenvalue " << k;
        }

    const fs::path broken = scratch() / "not-hermitian.petsc";
    write_ring(broken, false);
    const result r = run_mpi(2, broken.string());
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("not Hermitian"), std::string::npos) << r.err;
}
#endif

} // namespace
