// varnel-eigs-mpi: varnel-eigs over the ranks of an MPI job, on PETSc.
//
//     mpiexec -q -n P varnel-eigs-mpi MATRIX [options of varnel-eigs]
//
// MATRIX is a Matrix Market file (read on rank 0 and sent to the ranks that
// own its rows) or a PETSc binary matrix file (loaded in parallel by
// MatLoad), told apart by their first bytes.  The options, the report and
// the exit codes are those of varnel-eigs; only rank 0 prints.
//
// Every rank ends with the same exit code.  Each phase (command line,
// reading, distribution, run, eigenvectors, output) ends with an agreement:
// one all-reduce of the ranks' outcomes, after which either every rank goes
// on or every rank stops, and rank 0 prints the message of the lowest rank
// that failed.  A failure that can arise on one rank only inside a
// collective operation (memory, a PETSc error) ends the job by MPI_Abort
// with the exit code, after that rank's one message.
#include <varnel/petsc.hpp>
// After it: eigen.hpp brings in the engine (and the Matrix Market reader's
// Eigen types).
#include <varnel/eigen.hpp>
#include <varnel/eigsh.hpp>
#include <varnel/fast_iteration.hpp>
#include <varnel/fast_tmatrix.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/random/lagged_fibonacci.hpp>

#include "analysis_choice.hpp"
#include "eigenpairs.hpp"
#include "exit_codes.hpp"
#include "matrix_market.hpp"
#include "memory.hpp"
#include "options.hpp"
#include "output_file.hpp"
#include "progress.hpp"
#include "report.hpp"
#include "scaling.hpp"
#include "write_vectors.hpp"

namespace varnel_eigs {
namespace {

#if defined(PETSC_USE_COMPLEX)
const bool complex_build = true;
#else
const bool complex_build = false;
#endif
/// The name in messages, of both builds: the command users run.
const char* const program = "varnel-eigs-mpi";
/// The build on the complex PETSc, beside this program.
const char* const complex_program = "varnel-eigs-mpi-complex";
using generator_type = varnel::centred_generator<boost::lagged_fibonacci607>;

int world_rank()
{
    int rank = 0;
    MPI_Comm_rank(PETSC_COMM_WORLD, &rank);
    return rank;
}

int world_size()
{
    int size = 0;
    MPI_Comm_size(PETSC_COMM_WORLD, &size);
    return size;
}

/// What one rank made of a phase: exit_ok, or an exit code and its text.
struct outcome {
    int code = exit_ok;
    std::string message;
};

/// Collective: every rank learns whether any rank failed.  When one did,
/// every rank returns the code of the lowest failed rank, and rank 0 has
/// printed that rank's message; else exit_ok.  Two all-reduces and, on
/// failure, one broadcast.
int agree(const outcome& mine)
{
    const int rank = world_rank();
    const int candidate = mine.code != exit_ok ? rank : world_size();
    int first_failed = 0;
    MPI_Allreduce(&candidate, &first_failed, 1, MPI_INT, MPI_MIN, PETSC_COMM_WORLD);
    if (first_failed == world_size())
        return exit_ok;
    std::array<int, 2> head = {mine.code, static_cast<int>(mine.message.size())};
    MPI_Bcast(head.data(), 2, MPI_INT, first_failed, PETSC_COMM_WORLD);
    std::string text = mine.message;
    text.resize(static_cast<std::size_t>(head[1]));
    MPI_Bcast(text.data(), head[1], MPI_CHAR, first_failed, PETSC_COMM_WORLD);
    if (rank == 0)
        std::cerr << program << ": " << text << '\n';
    return head[0];
}

/// Runs one phase on this rank, turning what it throws into an outcome;
/// path names the input in the messages.
template <class Phase>
outcome attempt(const std::string& path, Phase phase)
{
    try {
        phase();
        return {};
    } catch (const input_error& e) {
        return {e.code, e.what()};
    } catch (const std::bad_alloc&) {
        return {exit_too_large, path + ": out of memory"};
    } catch (const std::exception& e) {
        return {exit_failed, path + ": computation failed: " + e.what()};
    }
}

/// For a phase inside which the ranks meet in collective operations: a
/// failure there that only this rank may see cannot wait for an agreement,
/// so it ends the job after this rank's one message.  The failures every
/// rank meets alike (a NaN in a reduced value) come back as outcomes.
template <class Phase>
outcome attempt_collective(const std::string& path, Phase phase)
{
    outcome local;
    try {
        phase();
        return {};
    } catch (const varnel::petsc_error& e) {
        local = e.code == PETSC_ERR_MEM
                    ? outcome{exit_too_large, path + ": out of memory"}
                    : outcome{exit_failed, path + ": computation failed: " + e.what()};
    } catch (const std::bad_alloc&) {
        local = {exit_too_large, path + ": out of memory"};
    } catch (const input_error& e) {
        return {e.code, e.what()};
    } catch (const std::exception& e) {
        return {exit_failed, path + ": computation failed: " + e.what()};
    }
    std::cerr << program << ": " << local.message << '\n';
    MPI_Abort(PETSC_COMM_WORLD, local.code);
    return local;
}

/// True when this process's standard error reaches a terminal: it is one,
/// or, under an MPI launcher, it is a pipe that the parent process holds (the
/// launcher forwarding it, as mpiexec does on its own machine) and the
/// parent's own standard error is a terminal.  Reads /proc/PARENT/fd;
/// throws nothing.
bool standard_error_reaches_terminal()
{
    if (isatty(STDERR_FILENO) == 1)
        return true;
    struct stat mine = {};
    if (std::getenv("OMPI_COMM_WORLD_SIZE") == nullptr && std::getenv("PMI_SIZE") == nullptr)
        return false;
    if (::fstat(STDERR_FILENO, &mine) != 0 || !S_ISFIFO(mine.st_mode))
        return false;
    const std::string parent = "/proc/" + std::to_string(::getppid()) + "/fd";
    std::error_code error;
    bool forwarded = false;
    for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
        struct stat held = {};
        if (::stat(entry.path().c_str(), &held) == 0 && held.st_dev == mine.st_dev
            && held.st_ino == mine.st_ino)
            forwarded = true;
    }
    if (!forwarded)
        return false;
    const int fd = ::open((parent + "/2").c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool terminal = isatty(fd) == 1;
    ::close(fd);
    return terminal;
}

/// Clears the progress line when a phase ends, however it ends, so that
/// the messages and the report start on a clean line.
struct progress_cleared_at_end {
    progress_display& display;
    ~progress_cleared_at_end() { display.clear(); }
};

/// Owns one PETSc Mat.
struct matrix_holder {
    matrix_holder() = default;
    matrix_holder(const matrix_holder&) = delete;
    matrix_holder& operator=(const matrix_holder&) = delete;
    ~matrix_holder()
    {
        if (a)
            MatDestroy(&a);
    }
    Mat a = nullptr;
};

using varnel::detail::petsc_check;

/// Rows [first, end) of each rank when n rows are split over the ranks as
/// PETSc splits them.  O(ranks).
std::vector<PetscInt> row_starts(PetscInt n, int ranks)
{
    std::vector<PetscInt> starts(static_cast<std::size_t>(ranks) + 1, 0);
    for (int r = 0; r < ranks; ++r)
        starts[static_cast<std::size_t>(r) + 1]
            = starts[static_cast<std::size_t>(r)] + n / ranks + (n % ranks > r ? 1 : 0);
    return starts;
}

/// The first bytes of a PETSc binary matrix file: its class id, big-endian.
constexpr unsigned char petsc_matrix_magic[4] = {0x00, 0x12, 0x7b, 0x50};

/// True when path is a regular file that starts as a PETSc binary matrix.
/// Opened without blocking, so that a FIFO is left to the Matrix Market
/// reader to refuse.  O(1).
bool is_petsc_binary(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status = {};
    unsigned char head[4] = {};
    const bool binary = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
                        && ::read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head)
                        && std::memcmp(head, petsc_matrix_magic, sizeof head) == 0;
    ::close(fd);
    return binary;
}

/// The place and value of an entry as the Matrix Market reader gives it,
/// whether as an Eigen triplet or as a plain record.
template <class E>
auto row_of(const E& e) -> decltype(e.row())
{
    return e.row();
}
template <class E>
auto row_of(const E& e) -> decltype(e.row + 0)
{
    return e.row;
}
template <class E>
auto column_of(const E& e) -> decltype(e.col())
{
    return e.col();
}
template <class E>
auto column_of(const E& e) -> decltype(e.column + 0)
{
    return e.column;
}
template <class E>
auto value_of(const E& e) -> decltype(e.value())
{
    return e.value();
}
template <class E>
auto value_of(const E& e) -> decltype(e.value + 0)
{
    return e.value;
}

/// Refuses, before anything is allocated, a declared matrix that rank 0
/// cannot read and hand out: per entry the entry as read, the Hermitian
/// check of a general file, both triangles waiting to be sent, and their
/// sparse storage; per row the counts and the vectors.  O(1).
void check_memory(const market_source& source, const market_header& h)
{
    const double per_entry = 24 + (h.symmetry == symmetry_kind::general ? 56 : 0) + 2 * 16
                             + 2 * 12;
    const double per_row = 8 * 8 + 4 * sizeof(PetscInt);
    const double needed = static_cast<double>(h.entries) * per_entry
                          + static_cast<double>(h.rows) * per_row;
    check_fits(source, h, needed, " on rank 0");
}

/// The entries of a Matrix Market file as rank 0 read them: real or complex.
struct market_entries {
    lower_triangle<double> real;
    lower_triangle<std::complex<double>> complex;

    /// Calls visit(row, column, value) for every entry read, value as a
    /// PetscScalar.  O(entries).
    template <class Visit>
    void each(Visit visit) const
    {
        for (const auto& e : real)
            visit(row_of(e), column_of(e), PetscScalar(value_of(e)));
#if defined(PETSC_USE_COMPLEX)
        for (const auto& e : complex)
            visit(row_of(e), column_of(e), PetscScalar(value_of(e)));
#endif
    }

    void clear()
    {
        lower_triangle<double>().swap(real);
        lower_triangle<std::complex<double>>().swap(complex);
    }
};

/// Fills the rows and entries of a Matrix Market file into a (rank 0 reads;
/// the entries travel to their rows' owners when the matrix is assembled).
/// Collective phases, each ended by an agreement; returns the exit code.
int load_market(const options& o, run_report& report, matrix_holder& m)
{
    const int rank = world_rank();
    market_entries entries;
    std::uint64_t rows = 0;
    int code = agree(attempt(o.matrix_path, [&] {
        if (rank != 0)
            return;
        market_source source(o.matrix_path);
        const market_header h = read_header(source);
        check_memory(source, h);
        if (h.is_complex() && !complex_build)
            source.fail(exit_bad_input, "complex matrices need " + std::string(complex_program)
                                            + ", built on the complex PETSc");
        report.field = field_name(h.field);
        report.symmetry = symmetry_name(h.symmetry);
        if (h.is_complex())
            entries.complex = read_entries<std::complex<double>>(source, h);
        else
            entries.real = read_entries<double>(source, h);
        rows = h.rows;
    }));
    if (code != exit_ok)
        return code;
    MPI_Bcast(&rows, 1, MPI_UINT64_T, 0, PETSC_COMM_WORLD);
    report.rows = rows;
    const auto n = static_cast<PetscInt>(rows);
    const auto starts = row_starts(n, world_size());

    return agree(attempt_collective(o.matrix_path, [&] {
        // Preallocation: rank 0 counts each row's entries in the owner's
        // diagonal block and outside it, and scatters the counts.
        std::vector<PetscInt> diagonal_counts;
        std::vector<PetscInt> other_counts;
        if (rank == 0) {
            diagonal_counts.assign(static_cast<std::size_t>(n), 0);
            other_counts.assign(static_cast<std::size_t>(n), 0);
            auto owner = [&](PetscInt i) {
                return std::upper_bound(starts.begin(), starts.end(), i) - starts.begin() - 1;
            };
            auto count = [&](PetscInt i, PetscInt j) {
                auto& counts = owner(i) == owner(j) ? diagonal_counts : other_counts;
                ++counts[static_cast<std::size_t>(i)];
            };
            entries.each([&](PetscInt i, PetscInt j, PetscScalar) {
                count(i, j);
                if (i != j)
                    count(j, i);
            });
        }
        const PetscInt local = starts[static_cast<std::size_t>(rank) + 1]
                               - starts[static_cast<std::size_t>(rank)];
        std::vector<PetscMPIInt> counts;
        std::vector<PetscMPIInt> offsets;
        for (std::size_t r = 0; r + 1 < starts.size(); ++r) {
            counts.push_back(static_cast<PetscMPIInt>(starts[r + 1] - starts[r]));
            offsets.push_back(static_cast<PetscMPIInt>(starts[r]));
        }
        std::vector<PetscInt> my_diagonal(static_cast<std::size_t>(local));
        std::vector<PetscInt> my_other(static_cast<std::size_t>(local));
        MPI_Scatterv(diagonal_counts.data(), counts.data(), offsets.data(), MPIU_INT,
                     my_diagonal.data(), static_cast<int>(local), MPIU_INT, 0, PETSC_COMM_WORLD);
        MPI_Scatterv(other_counts.data(), counts.data(), offsets.data(), MPIU_INT,
                     my_other.data(), static_cast<int>(local), MPIU_INT, 0, PETSC_COMM_WORLD);

        petsc_check(MatCreate(PETSC_COMM_WORLD, &m.a), "MatCreate");
        petsc_check(MatSetSizes(m.a, local, local, n, n), "MatSetSizes");
        petsc_check(MatSetType(m.a, MATAIJ), "MatSetType");
        petsc_check(MatXAIJSetPreallocation(m.a, 1, my_diagonal.data(), my_other.data(),
                                            nullptr, nullptr),
                    "MatXAIJSetPreallocation");
        // Duplicates are summed, as varnel-eigs sums them.
        // The upper triangle is the conjugate of the lower one.
        entries.each([&](PetscInt i, PetscInt j, PetscScalar v) {
            petsc_check(MatSetValue(m.a, i, j, v, ADD_VALUES), "MatSetValue");
            if (i != j)
                petsc_check(MatSetValue(m.a, j, i, varnel::detail::conjugate_entry(v), ADD_VALUES),
                            "MatSetValue");
        });
        entries.clear();
        petsc_check(MatAssemblyBegin(m.a, MAT_FINAL_ASSEMBLY), "MatAssemblyBegin");
        petsc_check(MatAssemblyEnd(m.a, MAT_FINAL_ASSEMBLY), "MatAssemblyEnd");
    }));
}

/// Reads a big-endian 32-bit integer of a PETSc binary file.
bool read_int32(std::istream& in, std::int64_t& value)
{
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4))
        return false;
    const std::uint32_t u = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16)
                            | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    value = static_cast<std::int32_t>(u);
    return true;
}

/// Reads one big-endian double of a PETSc binary file.
bool read_double(std::istream& in, double& value)
{
    unsigned char b[8];
    if (!in.read(reinterpret_cast<char*>(b), 8))
        return false;
    std::uint64_t u = 0;
    for (const unsigned char byte : b)
        u = (u << 8) | byte;
    std::memcpy(&value, &u, sizeof value);
    return true;
}

/// Checks a PETSc binary matrix file on this rank before MatLoad reads it:
/// header, row lengths, column indices, values (finite; parts of
/// `parts_per_value` doubles each: 1 real, 2 complex) and the end of the
/// file, so that a bad file is refused by every rank together rather than
/// inside MatLoad.  One pass over the file; throws input_error.
void check_petsc_binary(const std::string& path, int parts_per_value)
{
    std::ifstream in(path, std::ios::binary);
    auto bad = [&](const std::string& what) {
        throw input_error(exit_bad_input, path + ": not a PETSc binary Hermitian matrix: " + what);
    };
    if (!in)
        throw input_error(exit_unreadable, path + ": cannot open: " + std::strerror(errno));
    std::int64_t head[4] = {};
    for (auto& h : head)
        if (!read_int32(in, h))
            bad("the header is cut short");
    const std::int64_t rows = head[1];
    const std::int64_t columns = head[2];
    const std::int64_t entries = head[3];
    if (rows <= 0 || rows != columns)
        bad("it is " + std::to_string(rows) + " x " + std::to_string(columns) + ", not square");
    if (entries < 0)
        bad("a negative number of entries");
    std::int64_t total = 0;
    for (std::int64_t i = 0; i < rows; ++i) {
        std::int64_t length = 0;
        if (!read_int32(in, length))
            bad("the row lengths are cut short");
        if (length < 0 || length > columns)
            bad("row " + std::to_string(i) + " has " + std::to_string(length) + " entries");
        total += length;
    }
    if (total != entries)
        bad("the rows hold " + std::to_string(total) + " entries, the header says "
            + std::to_string(entries));
    for (std::int64_t k = 0; k < entries; ++k) {
        std::int64_t column = 0;
        if (!read_int32(in, column))
            bad("the column indices are cut short");
        if (column < 0 || column >= columns)
            bad("column index " + std::to_string(column) + " out of range");
    }
    for (std::int64_t k = 0; k < entries * parts_per_value; ++k) {
        double value = 0;
        if (!read_double(in, value))
            bad("the values are cut short");
        if (!std::isfinite(value))
            bad("a NaN or infinite value");
    }
    if (in.peek() != std::char_traits<char>::eof())
        bad("more data than the header declares");
}

/// True when the PETSc binary matrix at path has exactly the size of a
/// complex one (16-byte values), as told by its header.  O(1).
bool is_complex_binary(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::int64_t>(in.tellg());
    in.seekg(0);
    std::int64_t head[4] = {};
    for (auto& h : head)
        if (!read_int32(in, h))
            return false;
    const std::int64_t rows = head[1];
    const std::int64_t entries = head[3];
    return entries > 0 && rows > 0 && size == 16 + 4 * rows + 4 * entries + 16 * entries;
}

/// Loads a PETSc binary matrix in parallel, after rank 0 has checked it,
/// and refuses one that is not exactly symmetric.  Returns the exit code.
int load_binary(const options& o, run_report& report, matrix_holder& m)
{
    int code = agree(attempt(o.matrix_path, [&] {
        if (world_rank() == 0)
            check_petsc_binary(o.matrix_path, complex_build ? 2 : 1);
    }));
    if (code != exit_ok)
        return code;
    PetscBool symmetric = PETSC_FALSE;
    code = agree(attempt_collective(o.matrix_path, [&] {
        PetscViewer viewer = nullptr;
        petsc_check(PetscViewerBinaryOpen(PETSC_COMM_WORLD, o.matrix_path.c_str(),
                                          FILE_MODE_READ, &viewer),
                    "PetscViewerBinaryOpen");
        petsc_check(MatCreate(PETSC_COMM_WORLD, &m.a), "MatCreate");
        petsc_check(MatSetType(m.a, MATAIJ), "MatSetType");
        const PetscErrorCode loaded = MatLoad(m.a, viewer);
        PetscViewerDestroy(&viewer);
        petsc_check(loaded, "MatLoad");
#if defined(PETSC_USE_COMPLEX)
        // PETSc's AIJ matrices have no Hermitian test: A - A^H must be zero.
        matrix_holder difference;
        petsc_check(MatHermitianTranspose(m.a, MAT_INITIAL_MATRIX, &difference.a),
                    "MatHermitianTranspose");
        petsc_check(MatAXPY(difference.a, -1.0, m.a, DIFFERENT_NONZERO_PATTERN), "MatAXPY");
        PetscReal largest = 0;
        petsc_check(MatNorm(difference.a, NORM_INFINITY, &largest), "MatNorm");
        symmetric = largest == 0 ? PETSC_TRUE : PETSC_FALSE;
#else
        petsc_check(MatIsSymmetric(m.a, 0.0, &symmetric), "MatIsSymmetric");
#endif
    }));
    if (code != exit_ok)
        return code;
    PetscInt rows = 0;
    MatGetSize(m.a, &rows, nullptr);
    report.rows = static_cast<std::uint64_t>(rows);
    report.field = complex_build ? "complex" : "real";
    report.symmetry = "general";
    outcome refused;
    if (!symmetric)
        refused = {exit_bad_input, o.matrix_path + ": the matrix is not "
                                       + (complex_build ? "Hermitian" : "symmetric")};
    return agree(refused);
}

/// Entries of the lower triangle of the assembled matrix, as varnel-eigs
/// counts them: (all stored + stored diagonal) / 2.  O(local entries);
/// collective.
std::uint64_t lower_entries(Mat a)
{
    PetscInt first = 0;
    PetscInt end = 0;
    petsc_check(MatGetOwnershipRange(a, &first, &end), "MatGetOwnershipRange");
    std::uint64_t counts[2] = {0, 0}; // all, diagonal
    for (PetscInt i = first; i < end; ++i) {
        PetscInt length = 0;
        const PetscInt* columns = nullptr;
        petsc_check(MatGetRow(a, i, &length, &columns, nullptr), "MatGetRow");
        counts[0] += static_cast<std::uint64_t>(length);
        counts[1] += std::count(columns, columns + length, i);
        petsc_check(MatRestoreRow(a, i, &length, &columns, nullptr), "MatRestoreRow");
    }
    std::uint64_t totals[2] = {0, 0};
    MPI_Allreduce(counts, totals, 2, MPI_UINT64_T, MPI_SUM, PETSC_COMM_WORLD);
    return (totals[0] + totals[1]) / 2;
}

/// The entries of v on rank 0 (empty elsewhere).  Collective; throws
/// petsc_error.
std::vector<PetscScalar> gather_on_rank0(const varnel::petsc_vector& v)
{
    VecScatter scatter = nullptr;
    Vec all = nullptr;
    petsc_check(VecScatterCreateToZero(v.get(), &scatter, &all), "VecScatterCreateToZero");
    const varnel::petsc_vector owner(all);
    const PetscErrorCode begun = VecScatterBegin(scatter, v.get(), all, INSERT_VALUES,
                                                 SCATTER_FORWARD);
    const PetscErrorCode ended = begun ? begun
                                       : VecScatterEnd(scatter, v.get(), all, INSERT_VALUES,
                                                       SCATTER_FORWARD);
    VecScatterDestroy(&scatter);
    petsc_check(ended, "VecScatter");
    const varnel::detail::local_entries entries(owner);
    std::vector<PetscScalar> values(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        values[i] = entries[i];
    return values;
}

/// The largest of x over the ranks: exact, the same on every rank.  One
/// all-reduce.
double largest_over_ranks(double x)
{
    double largest = 0;
    MPI_Allreduce(&x, &largest, 1, MPI_DOUBLE, MPI_MAX, PETSC_COMM_WORLD);
    return largest;
}

/// The exponent of the power of two by which varnel-eigs scales this matrix
/// (scale_exponent_of; 0 for a matrix in range or zero), from its stored
/// rows: the largest magnitude, then the largest row sum of magnitudes in
/// units of the largest's power of two, so that no sum overflows.  The same
/// on every rank.  Two passes over the local rows, two all-reduces;
/// collective; throws petsc_error.
int matrix_scale_exponent(Mat a)
{
    PetscInt first = 0;
    PetscInt end = 0;
    petsc_check(MatGetOwnershipRange(a, &first, &end), "MatGetOwnershipRange");
    // Calls visit(values, length) for every local row.
    auto each_row = [&](auto visit) {
        for (PetscInt i = first; i < end; ++i) {
            PetscInt length = 0;
            const PetscScalar* values = nullptr;
            petsc_check(MatGetRow(a, i, &length, nullptr, &values), "MatGetRow");
            visit(values, length);
            petsc_check(MatRestoreRow(a, i, &length, nullptr, &values), "MatRestoreRow");
        }
    };
    double local_largest = 0;
    each_row([&](const PetscScalar* values, PetscInt length) {
        for (PetscInt k = 0; k < length; ++k)
            local_largest = std::max(local_largest, static_cast<double>(std::abs(values[k])));
    });
    const double largest = largest_over_ranks(local_largest);
    if (largest == 0)
        return 0;
    const int unit = std::ilogb(largest);
    double local_sum = 0;
    each_row([&](const PetscScalar* values, PetscInt length) {
        double sum = 0;
        for (PetscInt k = 0; k < length; ++k)
            sum += std::ldexp(static_cast<double>(std::abs(values[k])), -unit);
        local_sum = std::max(local_sum, sum);
    });
    return scale_exponent_of(unit, largest_over_ranks(local_sum));
}

/// Writes text to standard output; throws input_error (exit_write_failed)
/// when that fails, as on a full disk or a closed pipe.
void write_standard_output(const std::string& text)
{
    errno = 0;
    std::cout << text;
    std::cout.flush();
    if (!std::cout)
        throw input_error(exit_write_failed,
                          std::string("standard output: write error")
                              + (errno ? std::string(": ") + std::strerror(errno) : ""));
}

/// The run, the eigenvectors and the report, in agreed phases, on the
/// matrix a scaled by 2^scale (matrix_scale_exponent) with the floor of the
/// tolerance of that copy; the report has the eigenvalues, bounds and
/// residuals of the matrix read.  Returns the exit code.
template <bool Highest, bool Fast>
int run(const options& o, Mat a, int scale, double floor, run_report& report,
        progress_display& display, clock_type::time_point start)
{
    using Space = varnel::petsc_space;
    using Vector = varnel::petsc_vector;
    std::uint64_t products = 0;
    const varnel::callable_matrix product(report.rows, [&](const Vector& x, Vector& y) {
        ++products;
        varnel::apply_matrix(a, x, y);
    });
    using choice = analysis_choice<Fast, Highest, Space>;
    using Engine = varnel::lanczos<decltype(product), Space, typename choice::tmatrix>;
    const bool rank0 = world_rank() == 0;

    // As varnel-eigs: the vectors file replaces the old one only once the
    // report has been written.
    std::optional<output_file> vectors_out;
    int code = agree(attempt(o.matrix_path, [&] {
        if (!rank0 || o.vectors_path.empty())
            return;
        struct stat input = {};
        if (::stat(o.matrix_path.c_str(), &input) != 0)
            throw input_error(exit_unreadable,
                              o.matrix_path + ": cannot open: " + std::strerror(errno));
        vectors_out.emplace(o.vectors_path, input);
    }));
    if (code != exit_ok)
        return code;

    boost::lagged_fibonacci607 seeded;
    if (o.seed)
        seeded.seed(*o.seed);
    const generator_type gen(seeded);
    typename choice::control control(report.max_steps, report.wanted, report.relative_tolerance,
                                     floor);
    control.progress = show_steps(display);
    // The Ritz vectors converge to the tolerance the eigenvalues do.
    const double error_tolerance = floor;
    std::vector<Vector> vectors;
    std::unique_ptr<Engine> engine;
    code = agree(attempt_collective(o.matrix_path, [&] {
        const progress_cleared_at_end cleared{display};
        engine = std::make_unique<Engine>(product, Space(a));
        engine->set_error_tolerance(error_tolerance);
        engine->generate_tmatrix(control, gen);
    }));
    if (code != exit_ok)
        return code;
    record_run(report, control);
    std::vector<double> values;
    code = agree(attempt(o.matrix_path, [&] {
        values = wanted_eigenpairs<Highest>(*engine, control, report, scale, o.matrix_path);
    }));
    if (code != exit_ok)
        return code;

    bool vectors_complete = true;
    if (!o.vectors_path.empty()) {
        std::vector<std::vector<PetscScalar>> columns;
        code = agree(attempt_collective(o.matrix_path, [&] {
            const progress_cleared_at_end cleared{display};
            display.show("computing " + std::to_string(values.size()) + " eigenvectors");
            const Space space(a);
            Vector residual = varnel::make_vector(space);
            vectors_complete
                = ritz_vectors(*engine, space, values, gen, report, vectors,
                               [&](const Vector& v, double theta, eigenpair_report&) {
                                   varnel::apply_matrix(product, v, residual);
                                   varnel::subtract_scaled(residual, theta, v);
                                   return unscaled(varnel::vector_norm(residual), scale);
                               });
            for (const auto& v : vectors)
                columns.push_back(gather_on_rank0(v));
        }));
        if (code != exit_ok)
            return code;
        report.vectors_file = o.vectors_path;
        code = agree(attempt(o.matrix_path, [&] {
            if (!rank0)
                return;
            write_vectors(vectors_out->out(), columns, report, complex_build);
            vectors_out->finish();
        }));
        if (code != exit_ok)
            return code;
    }
    const bool complete = settle_status(report, control.failure_code, vectors_complete);
    report.products = products;
    report.seconds = seconds_since(start);
    // Nothing is put in place unless the report could be written.
    code = agree(attempt(o.matrix_path, [&] {
        if (!rank0)
            return;
        std::ostringstream text;
        print_report(text, report, o.format);
        write_standard_output(text.str());
        if (vectors_out)
            vectors_out->commit();
    }));
    if (code != exit_ok)
        return code;
    return complete ? exit_ok : exit_incomplete;
}

/// The whole program once PETSc is up; every rank returns the same code.
int main_program(int argc, char** argv)
{
    const auto start = clock_type::now();
    const bool rank0 = world_rank() == 0;
    options o;
    try {
        o = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const usage_error& e) {
        // Every rank parses the same words and fails alike.
        if (rank0)
            std::cerr << program << ": " << e.what() << " (see " << program << " --help)\n";
        return exit_usage;
    }
    if (o.help || o.version) {
        const std::string text
            = o.version ? std::string(program) + " " + VARNEL_VERSION + "\n"
                        : std::string(program) + " runs as varnel-eigs over the ranks of an MPI job:\n"
                              + "  mpiexec -q -n P " + program + " MATRIX [options]\n"
                              + "MATRIX may also be a PETSc binary matrix file (MatLoad); the\n"
                              + "options, the report and the exit codes are those below.\n\n"
                              + help_text();
        return agree(attempt(o.matrix_path, [&] {
            if (rank0)
                write_standard_output(text);
        }));
    }

    int binary = 0;
    if (rank0)
        binary = is_petsc_binary(o.matrix_path) ? 1 : 0;
    MPI_Bcast(&binary, 1, MPI_INT, 0, PETSC_COMM_WORLD);

    run_report report;
    report.file = o.matrix_path;
    matrix_holder m;
    int code = binary ? load_binary(o, report, m) : load_market(o, report, m);
    if (code != exit_ok)
        return code;
    code = agree(attempt_collective(o.matrix_path,
                                    [&] { report.stored_entries = lower_entries(m.a); }));
    if (code != exit_ok)
        return code;

    report.highest = o.highest;
    report.wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(o.count, report.rows));
    report.relative_tolerance = o.relative_tolerance;
    // As varnel-eigs: a matrix far outside the range of double's squares is
    // solved on a copy scaled by a power of two (exact, in place); the floor
    // of the tolerance scales with the matrix, the relative tolerance times
    // its largest row sum (at least the smallest normal number, for the
    // zero matrix).
    int scale = 0;
    PetscReal largest_row_sum = 0;
    code = agree(attempt_collective(o.matrix_path, [&] {
        scale = matrix_scale_exponent(m.a);
        if (scale != 0)
            petsc_check(MatScale(m.a, std::ldexp(1.0, scale)), "MatScale");
        petsc_check(MatNorm(m.a, NORM_INFINITY, &largest_row_sum), "MatNorm");
    }));
    if (code != exit_ok)
        return code;
    const double floor = std::max(o.relative_tolerance * static_cast<double>(largest_row_sum),
                                  std::numeric_limits<double>::min());
    report.absolute_tolerance = unscaled(floor, scale);
    report.max_steps = o.max_steps != 0
                           ? o.max_steps
                           : varnel::default_max_steps(report.rows,
                                                       o.standard_analysis
                                                           ? varnel::analysis_kind::standard
                                                           : varnel::analysis_kind::fast,
                                                       report.wanted);
    report.seed = o.seed;
    // Progress on rank 0 only; every rank's control calls the display alike.
    progress_display display(start, program, rank0 && standard_error_reaches_terminal());
    if (o.standard_analysis)
        return o.highest ? run<true, false>(o, m.a, scale, floor, report, display, start)
                         : run<false, false>(o, m.a, scale, floor, report, display, start);
    return o.highest ? run<true, true>(o, m.a, scale, floor, report, display, start)
                     : run<false, true>(o, m.a, scale, floor, report, display, start);
}

/// True when path names a complex matrix: a Matrix Market file whose banner
/// declares the complex field, or a PETSc binary file of complex size.
/// Reads the first line or the header; O(1).
bool is_complex_input(const std::string& path)
{
    if (is_petsc_binary(path))
        return is_complex_binary(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status = {};
    char head[256] = {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const ssize_t got = regular ? ::read(fd, head, sizeof head - 1) : 0;
    ::close(fd);
    if (got <= 0)
        return false;
    const std::string first_line(head, std::find(head, head + got, '\n'));
    const auto words = split_words(lower_case(first_line));
    return words.size() == 5 && words[0] == "%%matrixmarket" && words[3] == "complex";
}

/// In the real build, hands a complex matrix over to the complex build
/// installed beside this program, before MPI starts: each rank replaces
/// itself by it, with the same arguments.  Returns when there is nothing to
/// hand over or the complex build cannot be started (the real build then
/// refuses the matrix).
void hand_over_complex_input(int argc, char** argv)
{
    if (complex_build)
        return;
    options o;
    try {
        o = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const usage_error&) {
        return;
    }
    if (o.help || !is_complex_input(o.matrix_path))
        return;
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0)
        return;
    self.resize(static_cast<std::size_t>(length));
    const std::string other = self.substr(0, self.rfind('/') + 1) + complex_program;
    ::execv(other.c_str(), argv);
}

} // namespace
} // namespace varnel_eigs

int main(int argc, char** argv)
{
    varnel_eigs::hand_over_complex_input(argc, argv);
    // PETSc reads no options from the command line (they are varnel-eigs's),
    // and prints nothing of its own on an error: the messages are ours.
    if (PetscInitializeNoArguments() != 0)
        return varnel_eigs::exit_failed;
    PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
    const int code = varnel_eigs::main_program(argc, argv);
    PetscFinalize();
    return code;
}
