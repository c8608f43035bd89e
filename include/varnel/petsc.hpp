// PETSc vectors and matrices for the Lanczos engine: runs over MPI.
//
// petsc_space is the space of PETSc vectors with one distribution of rows
// over the ranks of a communicator; petsc_vector is a value type around one
// PETSc Vec; apply_matrix multiplies by a PETSc Mat (any type: AIJ, shell,
// ...).  Usage, after PetscInitialize():
//
//     #include <varnel/petsc.hpp>
//     Mat a = ...;                              // assembled, Hermitian
//     const varnel::petsc_space space(a);       // its row distribution
//     varnel::lanczos<Mat, varnel::petsc_space> engine(a, space);
//
// Every rank runs the same engine on its own rows.  The reductions (inner
// products and norms) sum each rank's rows in ascending order, gather the
// partial sums and add them in ascending rank order on every rank, so all
// ranks hold the same T-matrix, bit for bit, and take the same decisions.
// On one rank the arithmetic is that of the serial Eigen path.  The start
// vector's global entries do not depend on the number of ranks.
//
// A failed PETSc call throws petsc_error.  The PETSc build, real or complex,
// decides the scalar (PetscScalar).
//
// The engine names these operations unqualified.  A Mat is a pointer to a
// PETSc struct and leads argument-dependent lookup nowhere, so the overloads
// for Mat must be seen before the engine is: include this header before
// <varnel/lanczos.hpp> and <varnel/eigen.hpp>; it refuses to come after them.
#ifndef VARNEL_PETSC_HPP
#define VARNEL_PETSC_HPP

#ifdef VARNEL_LANCZOS_HPP
#error "include <varnel/petsc.hpp> before <varnel/lanczos.hpp> and <varnel/eigen.hpp>"
#endif

#include <cmath>
#include <complex>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <petscmat.h>
#include <petscvec.h>

namespace varnel {

/// A PETSc call that returned an error; the text is PETSc's own.
struct petsc_error : std::runtime_error {
    petsc_error(PetscErrorCode code, const std::string& call)
        : std::runtime_error(call + ": " + text(code)), code(code)
    {
    }
    PetscErrorCode code;

private:
    static std::string text(PetscErrorCode code)
    {
        const char* message = nullptr;
        PetscErrorMessage(code, &message, nullptr);
        return message ? message : "PETSc error " + std::to_string(code);
    }
};

namespace detail {

/// Throws petsc_error when a PETSc call failed.  O(1).
inline void petsc_check(PetscErrorCode code, const char* call)
{
    if (code != 0)
        throw petsc_error(code, call);
}

inline PetscReal squared_magnitude(PetscReal x) { return x * x; }
inline PetscReal squared_magnitude(const std::complex<PetscReal>& x)
{
    const PetscReal m = std::abs(x);
    return m * m;
}
inline PetscReal conjugate_entry(PetscReal x) { return x; }
inline std::complex<PetscReal> conjugate_entry(const std::complex<PetscReal>& x)
{
    return std::conj(x);
}

/// The MPI type of one PETSc real or scalar.
inline MPI_Datatype mpi_type(PetscReal) { return MPIU_REAL; }
#if defined(PETSC_USE_COMPLEX)
inline MPI_Datatype mpi_type(PetscScalar) { return MPIU_SCALAR; }
#endif

/// The sum over the ranks of comm of one value each, added in ascending
/// rank order: the same bits on every rank, whatever the reduction
/// algorithm of the MPI library.  One all-gather of one value per rank; the
/// buffer is kept between calls, so a run allocates it once.  Collective;
/// throws petsc_error when MPI fails.
template <class T>
T global_sum(MPI_Comm comm, T local)
{
    thread_local std::vector<T> parts;
    PetscMPIInt ranks = 0;
    petsc_check(MPI_Comm_size(comm, &ranks) == MPI_SUCCESS ? 0 : PETSC_ERR_MPI, "MPI_Comm_size");
    parts.resize(static_cast<std::size_t>(ranks));
    const int status = MPI_Allgather(&local, 1, mpi_type(local), parts.data(), 1, mpi_type(local),
                                     comm);
    petsc_check(status == MPI_SUCCESS ? 0 : PETSC_ERR_MPI, "MPI_Allgather");
    T sum = parts[0];
    for (std::size_t r = 1; r < parts.size(); ++r)
        sum += parts[r];
    return sum;
}

} // namespace detail

/// One PETSc vector, owned: copies copy the entries, moves and swap pass the
/// Vec on without touching them.  A moved-from vector holds no Vec and may
/// only be assigned to or destroyed.
class petsc_vector {
public:
    petsc_vector() = default;

    /// Takes ownership of v (destroyed with this object).  O(1).
    explicit petsc_vector(Vec v) noexcept : vec(v) {}

    /// A vector of the same layout and entries.  O(local rows); collective
    /// on the vector's communicator; throws petsc_error.
    petsc_vector(const petsc_vector& other)
    {
        if (!other.vec)
            return;
        Vec copy = nullptr;
        detail::petsc_check(VecDuplicate(other.vec, &copy), "VecDuplicate");
        petsc_vector owner(copy);
        detail::petsc_check(VecCopy(other.vec, copy), "VecCopy");
        swap(owner);
    }

    petsc_vector(petsc_vector&& other) noexcept : vec(std::exchange(other.vec, nullptr)) {}

    /// Into this vector's storage when the layouts agree, else into a new
    /// Vec.  O(local rows); throws petsc_error, leaving this unchanged.
    petsc_vector& operator=(const petsc_vector& other)
    {
        if (this == &other)
            return *this;
        if (vec && other.vec && same_layout(other)) {
            detail::petsc_check(VecCopy(other.vec, vec), "VecCopy");
            return *this;
        }
        petsc_vector copy(other);
        swap(copy);
        return *this;
    }

    petsc_vector& operator=(petsc_vector&& other) noexcept
    {
        petsc_vector taken(std::move(other));
        swap(taken);
        return *this;
    }

    ~petsc_vector()
    {
        if (vec)
            VecDestroy(&vec);
    }

    /// Exchanges the Vecs: O(1), no entry is touched.
    void swap(petsc_vector& other) noexcept { std::swap(vec, other.vec); }
    friend void swap(petsc_vector& a, petsc_vector& b) noexcept { a.swap(b); }

    /// The Vec, still owned by this object.
    Vec get() const noexcept { return vec; }

    /// Global number of entries.  O(1).
    PetscInt size() const
    {
        PetscInt n = 0;
        detail::petsc_check(VecGetSize(vec, &n), "VecGetSize");
        return n;
    }

    /// Global index of this rank's first entry, and one past its last.  O(1).
    std::pair<PetscInt, PetscInt> ownership() const
    {
        PetscInt first = 0;
        PetscInt end = 0;
        detail::petsc_check(VecGetOwnershipRange(vec, &first, &end), "VecGetOwnershipRange");
        return {first, end};
    }

    MPI_Comm communicator() const { return PetscObjectComm(reinterpret_cast<PetscObject>(vec)); }

private:
    bool same_layout(const petsc_vector& other) const
    {
        return size() == other.size() && ownership() == other.ownership();
    }

    Vec vec = nullptr;
};

namespace detail {

inline PetscErrorCode get_array(Vec v, const PetscScalar** a) { return VecGetArrayRead(v, a); }
inline PetscErrorCode get_array(Vec v, PetscScalar** a) { return VecGetArray(v, a); }
inline PetscErrorCode restore_array(Vec v, const PetscScalar** a)
{
    return VecRestoreArrayRead(v, a);
}
inline PetscErrorCode restore_array(Vec v, PetscScalar** a) { return VecRestoreArray(v, a); }

/// This rank's entries of a vector, read-only when Entry is const;
/// released on destruction.  O(1); throws petsc_error.
template <class Entry>
class local_array {
public:
    using vector_reference
        = std::conditional_t<std::is_const_v<Entry>, const petsc_vector&, petsc_vector&>;

    explicit local_array(vector_reference v) : vec(v.get())
    {
        petsc_check(get_array(vec, &data), "VecGetArray");
        PetscInt n = 0;
        const PetscErrorCode e = VecGetLocalSize(vec, &n);
        if (e != 0) {
            restore_array(vec, &data);
            petsc_check(e, "VecGetLocalSize");
        }
        count = static_cast<std::size_t>(n);
    }
    local_array(const local_array&) = delete;
    local_array& operator=(const local_array&) = delete;
    ~local_array() { restore_array(vec, &data); }

    Entry& operator[](std::size_t i) const { return data[i]; }
    std::size_t size() const { return count; }

private:
    Vec vec;
    Entry* data = nullptr;
    std::size_t count = 0;
};

using local_entries = local_array<const PetscScalar>;
using writable_entries = local_array<PetscScalar>;

} // namespace detail

/// The space of PETSc vectors with a given global dimension and number of
/// rows on this rank.  A small value type (the engine keeps a copy); the
/// communicator is referred to, not duplicated, and must outlive it.
class petsc_space {
public:
    using vector_type = petsc_vector;
    using size_type = PetscInt;

    /// local_rows = PETSC_DECIDE lets PETSc split the rows evenly.
    /// Collective; throws petsc_error, or std::invalid_argument when the
    /// local rows do not add up to the dimension.
    petsc_space(MPI_Comm comm, PetscInt dimension, PetscInt local_rows = PETSC_DECIDE)
        : comm(comm), global(dimension), local(local_rows)
    {
        PetscInt requested = dimension;
        detail::petsc_check(PetscSplitOwnership(comm, &local, &requested), "PetscSplitOwnership");
        if (requested != dimension)
            throw std::invalid_argument("petsc_space: the local rows add up to "
                                        + std::to_string(requested) + ", not "
                                        + std::to_string(dimension));
    }

    /// The space of a's rows, distributed as a's rows are.  O(1); throws
    /// petsc_error.
    explicit petsc_space(Mat a) : comm(PetscObjectComm(reinterpret_cast<PetscObject>(a)))
    {
        detail::petsc_check(MatGetSize(a, &global, nullptr), "MatGetSize");
        detail::petsc_check(MatGetLocalSize(a, &local, nullptr), "MatGetLocalSize");
    }

    PetscInt size() const { return global; }
    PetscInt local_size() const { return local; }
    MPI_Comm communicator() const { return comm; }

private:
    MPI_Comm comm;
    PetscInt global = 0;
    PetscInt local = 0;
};

/// Global dimension of the space.  O(1).
inline PetscInt space_dimension(const petsc_space& space) { return space.size(); }

/// A new vector of the space, every entry zero.  O(local rows); collective;
/// throws petsc_error.
inline petsc_vector make_vector(const petsc_space& space)
{
    Vec v = nullptr;
    detail::petsc_check(VecCreate(space.communicator(), &v), "VecCreate");
    petsc_vector owner(v);
    detail::petsc_check(VecSetSizes(v, space.local_size(), space.size()), "VecSetSizes");
    detail::petsc_check(VecSetType(v, VECSTANDARD), "VecSetType");
    detail::petsc_check(VecSet(v, 0.0), "VecSet");
    return owner;
}

/// Fills v with consecutive values of a private copy of gen, global entry 0
/// first: each rank draws and drops the values of the entries before its
/// own, so the vector is the one a single rank would draw, on any number of
/// ranks.  The caller's generator does not advance.  Complex entries get the
/// value as real part.  O(global index of this rank's last entry); throws
/// petsc_error.
template <class Generator>
void generate(petsc_vector& v, Generator& gen)
{
    Generator copy(gen);
    for (PetscInt i = 0; i < v.ownership().first; ++i)
        copy();
    detail::writable_entries x(v);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = PetscScalar(copy());
}

/// Sum over i of conj(x_i) y_i: each rank's rows in ascending order, then
/// the ranks' sums in ascending rank order; the same on every rank.
/// O(local rows) plus one all-gather; collective; throws petsc_error.
inline PetscScalar inner_product(const petsc_vector& x, const petsc_vector& y)
{
    PetscScalar sum(0);
    {
        const detail::local_entries a(x);
        const detail::local_entries b(y);
        for (std::size_t i = 0; i < a.size(); ++i)
            sum += detail::conjugate_entry(a[i]) * b[i];
    }
    return detail::global_sum(x.communicator(), sum);
}

/// Euclidean norm: the square root of the sum of |x_i|^2, summed as
/// inner_product sums, |x_i| by std::abs for complex entries.  The same on
/// every rank.  O(local rows) plus one all-gather; collective; throws
/// petsc_error.
inline PetscReal vector_norm(const petsc_vector& x)
{
    PetscReal sum = 0;
    {
        const detail::local_entries a(x);
        for (std::size_t i = 0; i < a.size(); ++i)
            sum += detail::squared_magnitude(a[i]);
    }
    return std::sqrt(detail::global_sum(x.communicator(), sum));
}

/// y_i := y_i - a x_i, each product rounded before the subtraction (no
/// fused multiply-add, as in the serial path).  x and y must have one
/// layout.  O(local rows); throws petsc_error.
template <class Real>
void subtract_scaled(petsc_vector& y, Real a, const petsc_vector& x)
{
    const detail::local_entries from(x);
    detail::writable_entries to(y);
    for (std::size_t i = 0; i < to.size(); ++i)
        to[i] -= a * from[i];
}

/// y_i := y_i + a x_i, as subtract_scaled.  O(local rows); throws
/// petsc_error.
template <class Real>
void add_scaled(petsc_vector& y, Real a, const petsc_vector& x)
{
    const detail::local_entries from(x);
    detail::writable_entries to(y);
    for (std::size_t i = 0; i < to.size(); ++i)
        to[i] += a * from[i];
}

/// x_i := x_i / a, a true division of each part by the real a (not a
/// multiplication by 1 / a).  O(local rows); throws petsc_error.
template <class Real>
void divide_by(petsc_vector& x, Real a)
{
    detail::writable_entries to(x);
    const PetscReal divisor = a;
    for (std::size_t i = 0; i < to.size(); ++i)
        to[i] /= divisor;
}

/// The vector a x: a new vector of x's layout.  O(local rows); collective;
/// throws petsc_error.
template <class Real>
petsc_vector operator*(Real a, const petsc_vector& x)
{
    petsc_vector y(x);
    detail::writable_entries to(y);
    for (std::size_t i = 0; i < to.size(); ++i)
        to[i] = a * to[i];
    return y;
}

/// Global number of rows of a.  O(1); throws petsc_error.
inline PetscInt matrix_dimension(Mat a)
{
    PetscInt rows = 0;
    detail::petsc_check(MatGetSize(a, &rows, nullptr), "MatGetSize");
    return rows;
}

/// y := a x by MatMult, whose sums for an AIJ matrix run over each row's
/// stored columns in ascending order.  y may be x.  Costs one MatMult (the
/// exchange of the entries of x that other ranks' rows need, then
/// O(local stored entries)), plus a copy of x when y is x; collective;
/// throws petsc_error.
inline void apply_matrix(Mat a, const petsc_vector& x, petsc_vector& y)
{
    if (&x == &y) {
        const petsc_vector copy(x);
        detail::petsc_check(MatMult(a, copy.get(), y.get()), "MatMult");
        return;
    }
    detail::petsc_check(MatMult(a, x.get(), y.get()), "MatMult");
}

} // namespace varnel

#endif
