// A sparse Hermitian matrix in compressed rows and a vector space whose
// operations run on all the threads of a pool, with results that do not
// depend on the number of threads.
//
//     #include <varnel/parallel_csr.hpp>
//     using Space = varnel::parallel_space<double>;       // or std::complex<double>
//     Space space(n, 8);                                  // 8 threads (0: all)
//     varnel::parallel_csr<double> a = ...;               // full storage, n x n
//     varnel::lanczos<varnel::parallel_csr<double>, Space> engine(a, space);
//
// Bit-identical for every thread count, and from run to run:
// - apply_matrix splits the rows among the threads; each row is one sum of
//   its stored entries times x, in ascending column order, whichever thread
//   forms it.
// - inner_product and vector_norm sum fixed chunks of reduction_chunk
//   elements each, ascending within a chunk, and then add the chunks'
//   partial sums in ascending order on the calling thread.  How the chunks
//   are shared among threads never changes a bit; a vector of at most one
//   chunk is summed exactly as a plain ascending loop would.
// - the element-wise operations (subtract_scaled, add_scaled, divide_by,
//   a scaled copy) compute each element alone.
// Complex products are written out in real arithmetic, (a + ib)(c + id) =
// (ac - bd) + i(ad + bc), so no library call for complex multiplication
// sits in a loop; the code must be built without contraction of multiplies
// and adds (-ffp-contract=off, which the varnel target carries), or a
// compiler could fuse them differently in differently inlined copies.
#ifndef VARNEL_PARALLEL_CSR_HPP
#define VARNEL_PARALLEL_CSR_HPP

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "thread_pool.hpp"
#include "vectorspace.hpp"

namespace varnel {

/// Elements of one partial sum in inner products and norms: fixed, so that
/// the sums never depend on the number of threads.
constexpr std::size_t reduction_chunk = 4096;

namespace detail {

/// std::allocator whose element construction without arguments leaves the
/// memory as it is: a parallel_vector then zeroes its fresh elements on the
/// threads of its pool, so that each thread first touches (and the system
/// maps) the pages of the blocks it works on, in parallel.  For double and
/// std::complex<double> only, both trivially copyable and destructible.
template <class T>
struct untouched_allocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = untouched_allocator<U>;
    };
    untouched_allocator() = default;
    template <class U>
    untouched_allocator(const untouched_allocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U*) noexcept
    {
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

} // namespace detail

/// A dense vector of double or std::complex<double> whose operations run on
/// the threads of a shared pool (a vector without one runs on the calling
/// thread).  Copies share the pool.
template <class Scalar>
class parallel_vector {
    static_assert(std::is_same_v<Scalar, double> || std::is_same_v<Scalar, std::complex<double>>,
                  "parallel_vector holds double or std::complex<double>");

public:
    using value_type = Scalar;
    using size_type = std::size_t;
    using storage_type = std::vector<Scalar, detail::untouched_allocator<Scalar>>;
    using iterator = typename storage_type::iterator;
    using const_iterator = typename storage_type::const_iterator;

    /// An empty vector.  O(1), throws nothing.
    parallel_vector() = default;

    /// n zero elements, worked on by `pool` (none: the calling thread), which
    /// also writes the zeros, each thread those of its blocks.  O(n);
    /// throws std::bad_alloc.
    explicit parallel_vector(std::size_t n, std::shared_ptr<thread_pool> pool = nullptr)
        : elements(n), workers(std::move(pool))
    {
        double* out = parts();
        const std::size_t count = part_count();
        const std::size_t blocks = workers ? workers->blocks_for(count) : 1;
        auto zero = [out, count, blocks](std::size_t b) {
            const std::size_t first = count / blocks * b + std::min(b, count % blocks);
            const std::size_t last = first + count / blocks + (b < count % blocks ? 1 : 0);
            std::fill(out + first, out + last, 0.0);
        };
        if (blocks == 1)
            zero(0);
        else
            workers->run(blocks, zero);
    }

    /// Element access and iteration as for std::vector; O(1), no throws.
    std::size_t size() const { return elements.size(); }
    Scalar* data() { return elements.data(); }
    const Scalar* data() const { return elements.data(); }
    Scalar& operator[](std::size_t i) { return elements[i]; }
    const Scalar& operator[](std::size_t i) const { return elements[i]; }
    iterator begin() { return elements.begin(); }
    iterator end() { return elements.end(); }
    const_iterator begin() const { return elements.begin(); }
    const_iterator end() const { return elements.end(); }

    /// The pool the vector's operations run on (may be null).  O(1).
    const std::shared_ptr<thread_pool>& pool() const { return workers; }

    /// The elements as doubles: real and imaginary parts interleaved for
    /// complex elements (as std::complex guarantees).  O(1).
    double* parts() { return reinterpret_cast<double*>(elements.data()); }
    const double* parts() const { return reinterpret_cast<const double*>(elements.data()); }
    std::size_t part_count() const { return elements.size() * (sizeof(Scalar) / sizeof(double)); }

private:
    storage_type elements;
    std::shared_ptr<thread_pool> workers;
};

/// The space of parallel vectors of one dimension sharing one pool.  Copies
/// (the engine keeps one) share the pool.
template <class Scalar>
class parallel_space : public vectorspace<parallel_vector<Scalar>> {
public:
    /// Vectors of `dimension` elements on an existing pool.  O(1); throws
    /// std::invalid_argument when pool is null.
    parallel_space(std::size_t dimension, std::shared_ptr<thread_pool> pool)
        : vectorspace<parallel_vector<Scalar>>(dimension), workers(std::move(pool))
    {
        if (!workers)
            throw std::invalid_argument("parallel_space: no thread pool");
    }

    /// Vectors of `dimension` elements on a new pool of `threads` threads
    /// (0: one per hardware thread).  Starts threads - 1 threads; throws
    /// std::system_error when one cannot be started.
    explicit parallel_space(std::size_t dimension, unsigned threads = 0)
        : parallel_space(dimension, std::make_shared<thread_pool>(threads))
    {
    }

    /// The shared pool.  O(1), throws nothing.
    const std::shared_ptr<thread_pool>& pool() const { return workers; }

private:
    std::shared_ptr<thread_pool> workers;
};

namespace detail {

/// The pool of the first of two vectors that has one (null: none has).
template <class Scalar>
thread_pool* pool_of(const parallel_vector<Scalar>& a, const parallel_vector<Scalar>& b)
{
    return a.pool() ? a.pool().get() : b.pool().get();
}

/// How many blocks `work` units make on pool (1 without a pool).
inline std::size_t blocks_for(const thread_pool* pool, std::size_t work)
{
    return pool == nullptr ? 1 : pool->blocks_for(work);
}

/// Calls f(begin, end) on contiguous ranges of [0, n) in `blocks` blocks
/// shared out among the pool's threads (all on the calling thread without a
/// pool).  O(n) work as f does it; rethrows what f throws.
template <class Function>
void for_blocks(thread_pool* pool, std::size_t n, std::size_t blocks, Function f)
{
    if (pool == nullptr || blocks <= 1) {
        f(std::size_t{0}, n);
        return;
    }
    const std::size_t length = (n + blocks - 1) / blocks;
    pool->run(blocks, [&](std::size_t b) { f(std::min(n, b * length), std::min(n, (b + 1) * length)); });
}

/// for_blocks with as many blocks as n units of work are worth.
template <class Function>
void for_ranges(thread_pool* pool, std::size_t n, Function f)
{
    for_blocks(pool, n, blocks_for(pool, n), f);
}

/// The chunk sums partial[0], partial[1], ... added in ascending order.
/// O(partial.size()), throws nothing; partial must not be empty.
template <class Partial>
Partial sum_of_chunks(const std::vector<Partial>& partial)
{
    Partial total = partial[0];
    for (std::size_t c = 1; c < partial.size(); ++c)
        total += partial[c];
    return total;
}

/// Number of chunks of reduction_chunk elements in n elements.  O(1).
inline std::size_t chunk_count(std::size_t n) { return (n + reduction_chunk - 1) / reduction_chunk; }

/// The sum over [0, n) as chunk_sum(begin, end) gives it for each chunk of
/// reduction_chunk elements, the chunks' sums added in ascending order on
/// the calling thread.  One chunk: chunk_sum(0, n) itself.  O(n) work in
/// chunk_sum, O(n / reduction_chunk) here; throws std::bad_alloc.
template <class Partial, class ChunkSum>
Partial chunked_sum(thread_pool* pool, std::size_t n, ChunkSum chunk_sum)
{
    const std::size_t chunks = (n + reduction_chunk - 1) / reduction_chunk;
    if (chunks <= 1)
        return chunk_sum(std::size_t{0}, n);
    std::vector<Partial> partial(chunks);
    auto sum_chunks = [&](std::size_t first, std::size_t last) {
        for (std::size_t c = first; c < last; ++c)
            partial[c] = chunk_sum(c * reduction_chunk, std::min(n, (c + 1) * reduction_chunk));
    };
    for_blocks(pool, chunks, std::min(blocks_for(pool, n), chunks), sum_chunks);
    return sum_of_chunks(partial);
}

} // namespace detail

/// A new zero vector of the space, on the space's pool.  O(n); throws
/// std::bad_alloc.
template <class Scalar>
parallel_vector<Scalar> make_vector(const parallel_space<Scalar>& space)
{
    return parallel_vector<Scalar>(space.size(), space.pool());
}

/// Fills v with consecutive values of a private copy of gen, element 0
/// first, on the calling thread; the caller's generator does not advance.
/// Complex elements get the drawn value as real part and 0 as imaginary
/// part.  O(n); throws what the generator throws.
template <class Scalar, class Generator>
void generate(parallel_vector<Scalar>& v, Generator& gen)
{
    Generator copy(gen);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = Scalar(copy());
}

namespace detail {

/// Sum of x_i y_i over [first, last), ascending: one chunk of an inner
/// product.  O(last - first), throws nothing.
inline double chunk_inner_product(const double* a, const double* b, std::size_t first,
                                  std::size_t last)
{
    double sum = 0.0;
    for (std::size_t i = first; i < last; ++i)
        sum += a[i] * b[i];
    return sum;
}

/// Sum of conj(x_i) y_i over the complex elements [first, last), their
/// parts interleaved in a and b.  O(last - first), throws nothing.
inline std::complex<double> chunk_inner_product(const std::complex<double>* x,
                                                const std::complex<double>* y,
                                                std::size_t first, std::size_t last)
{
    const double* a = reinterpret_cast<const double*>(x);
    const double* b = reinterpret_cast<const double*>(y);
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = first; i < last; ++i) {
        const double ar = a[2 * i];
        const double ai = a[2 * i + 1];
        const double br = b[2 * i];
        const double bi = b[2 * i + 1];
        // conj(a) b = (ar br + ai bi) + i (ar bi - ai br)
        re += ar * br + ai * bi;
        im += ar * bi - ai * br;
    }
    return std::complex<double>(re, im);
}

/// Sum of |x_i|^2 = re^2 + im^2 over the elements [first, last) of a
/// vector of Scalar whose parts are a.  O(last - first), throws nothing.
template <class Scalar>
double chunk_square_sum(const double* a, std::size_t first, std::size_t last)
{
    // Both parts of a complex element are squared and summed in the order
    // stored, so one loop over the doubles serves both kinds.
    double s = 0.0;
    for (std::size_t i = first; i < last; ++i) {
        if constexpr (std::is_same_v<Scalar, double>) {
            s += a[i] * a[i];
        } else {
            s += a[2 * i] * a[2 * i] + a[2 * i + 1] * a[2 * i + 1];
        }
    }
    return s;
}

} // namespace detail

/// Sum of conj(x_i) y_i (x_i y_i for real vectors) in fixed chunks, as the
/// header comment describes; x and y must have the same size.  O(n) on the
/// pool's threads; throws std::bad_alloc for the partial sums of more than
/// one chunk.
template <class Scalar>
Scalar inner_product(const parallel_vector<Scalar>& x, const parallel_vector<Scalar>& y)
{
    const Scalar* a = x.data();
    const Scalar* b = y.data();
    return detail::chunked_sum<Scalar>(detail::pool_of(x, y), x.size(),
                                       [a, b](std::size_t first, std::size_t last) {
                                           return detail::chunk_inner_product(a, b, first, last);
                                       });
}

/// Square root of the sum of |x_i|^2 in fixed chunks, |x_i|^2 formed as
/// re^2 + im^2 (so it overflows for elements beyond about 1e154, where the
/// uBLAS and Eigen forms do not).  O(n) on the pool's threads; throws
/// std::bad_alloc for the partial sums of more than one chunk.
template <class Scalar>
double vector_norm(const parallel_vector<Scalar>& x)
{
    const double* a = x.parts();
    const double sum = detail::chunked_sum<double>(
        x.pool().get(), x.size(), [a](std::size_t first, std::size_t last) {
            return detail::chunk_square_sum<Scalar>(a, first, last);
        });
    return std::sqrt(sum);
}

/// The vector work of a Lanczos step in one pass over the elements:
/// w := w - alpha v - beta u, then the norm of w; the same bits as
/// subtract_scaled(w, alpha, v), subtract_scaled(w, beta, u) and
/// vector_norm(w) one after the other (each element is formed by the same
/// two operations, the norm's chunks alike).  w, v and u have the same size.
/// O(n) on the pool's threads, one parallel pass instead of three; throws
/// std::bad_alloc for the partial sums of more than one chunk.
template <class Scalar>
double subtract_both_and_norm(parallel_vector<Scalar>& w, double alpha,
                              const parallel_vector<Scalar>& v, double beta,
                              const parallel_vector<Scalar>& u)
{
    thread_pool* pool = detail::pool_of(w, v);
    const std::size_t chunks = detail::chunk_count(w.size());
    if (&w == &v || &w == &u || pool == nullptr || chunks <= 1) {
        subtract_scaled(w, alpha, v);
        subtract_scaled(w, beta, u);
        return vector_norm(w);
    }
    constexpr std::size_t width = sizeof(Scalar) / sizeof(double);
    const double minus_alpha = -alpha;
    const double minus_beta = -beta;
    double* out = w.parts();
    const double* x = v.parts();
    const double* y = u.parts();
    const std::size_t n = w.size();
    std::vector<double> partial(chunks);
    auto chunk_range = [&](std::size_t first, std::size_t last) {
        for (std::size_t c = first; c < last; ++c) {
            const std::size_t begin = c * reduction_chunk;
            const std::size_t end = std::min(n, begin + reduction_chunk);
            for (std::size_t k = begin * width; k < end * width; ++k) {
                double t = out[k] + minus_alpha * x[k];
                t = t + minus_beta * y[k];
                out[k] = t;
            }
            partial[c] = detail::chunk_square_sum<Scalar>(out, begin, end);
        }
    };
    detail::for_blocks(pool, chunks, std::min(pool->blocks_for(w.part_count()), chunks),
                       chunk_range);
    return std::sqrt(detail::sum_of_chunks(partial));
}

/// y := a x + y, element by element (both parts of complex elements scaled
/// by the real a).  x and y must have the same size and may be the same
/// vector.  O(n) on the pool's threads; throws nothing.
template <class Scalar, class Real>
void add_scaled(parallel_vector<Scalar>& y, Real a, const parallel_vector<Scalar>& x)
{
    const double factor = a;
    double* out = y.parts();
    const double* in = x.parts();
    detail::for_ranges(detail::pool_of(y, x), y.part_count(),
                       [=](std::size_t first, std::size_t last) {
                           for (std::size_t k = first; k < last; ++k)
                               out[k] += factor * in[k];
                       });
}

/// y := y - a x, as add_scaled with -a: y + (-a) x rounds exactly as
/// y - a x, signed zeros included.  O(n) on the pool's threads; throws
/// nothing.
template <class Scalar, class Real>
void subtract_scaled(parallel_vector<Scalar>& y, Real a, const parallel_vector<Scalar>& x)
{
    add_scaled(y, -static_cast<double>(a), x);
}

/// y := y - a x for a complex a (the Gram-Schmidt coefficients of
/// re-orthogonalised steps), element by element.  O(n) on the pool's
/// threads; throws nothing.
inline void subtract_scaled(parallel_vector<std::complex<double>>& y, std::complex<double> a,
                            const parallel_vector<std::complex<double>>& x)
{
    const double re = a.real(), im = a.imag();
    double* out = y.parts();
    const double* in = x.parts();
    detail::for_ranges(detail::pool_of(y, x), y.size(), [=](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k) {
            const double xr = in[2 * k], xi = in[2 * k + 1];
            out[2 * k] -= re * xr - im * xi;
            out[2 * k + 1] -= re * xi + im * xr;
        }
    });
}

/// x_i := x_i / a, a true division of each part by the real a.  O(n) on
/// the pool's threads; throws nothing.
template <class Scalar, class Real>
void divide_by(parallel_vector<Scalar>& x, Real a)
{
    const double divisor = a;
    double* out = x.parts();
    detail::for_ranges(x.pool().get(), x.part_count(), [=](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k)
            out[k] /= divisor;
    });
}

/// a x as a new vector on x's pool.  O(n); throws std::bad_alloc.
template <class Scalar>
parallel_vector<Scalar> operator*(double a, const parallel_vector<Scalar>& x)
{
    parallel_vector<Scalar> result(x.size(), x.pool());
    double* out = result.parts();
    const double* in = x.parts();
    detail::for_ranges(x.pool().get(), x.part_count(), [=](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k)
            out[k] = a * in[k];
    });
    return result;
}

/// accumulators[j] := the sum of coefficients[j][i] *sources[i] over i below
/// the size of coefficients[j] (untouched when it is empty): on each tile of
/// reduction_chunk parts, coefficients[j][0] times sources[0], then each
/// further term added in ascending i, the tiles shared among the threads.
/// Each element gets the operations a scaled copy and add_scaled one after
/// the other would give it, so the same bits, but the sources are read once
/// and the accumulators' tiles stay in cache.  Every vector has the size of
/// sources[0]; accumulators has one per coefficient list.  O(n) per
/// coefficient on the pool's threads; throws nothing.
template <class Scalar>
void combine_vectors(const std::vector<std::vector<double>>& coefficients,
                     const std::vector<const parallel_vector<Scalar>*>& sources,
                     std::vector<parallel_vector<Scalar>>& accumulators)
{
    if (sources.empty())
        return;
    thread_pool* pool = sources[0]->pool().get();
    const std::size_t parts = sources[0]->part_count();
    const std::size_t tiles = (parts + reduction_chunk - 1) / reduction_chunk;
    auto combine_tiles = [&](std::size_t first_tile, std::size_t last_tile) {
        for (std::size_t t = first_tile; t < last_tile; ++t) {
            const std::size_t first = t * reduction_chunk;
            const std::size_t last = std::min(parts, first + reduction_chunk);
            for (std::size_t j = 0; j < coefficients.size(); ++j) {
                if (coefficients[j].empty())
                    continue;
                const double a = coefficients[j][0];
                double* out = accumulators[j].parts();
                const double* in = sources[0]->parts();
                for (std::size_t k = first; k < last; ++k)
                    out[k] = a * in[k];
            }
            for (std::size_t i = 1; i < sources.size(); ++i) {
                const double* in = sources[i]->parts();
                for (std::size_t j = 0; j < coefficients.size(); ++j) {
                    if (coefficients[j].size() <= i)
                        continue;
                    const double factor = coefficients[j][i];
                    double* out = accumulators[j].parts();
                    for (std::size_t k = first; k < last; ++k)
                        out[k] += factor * in[k];
                }
            }
        }
    };
    detail::for_blocks(pool, tiles,
                       std::min(detail::blocks_for(pool, parts * sources.size()), tiles),
                       combine_tiles);
}

/// A square sparse matrix in compressed rows with every stored entry of
/// every row, both triangles (full storage), so that a row of a product is
/// one sum.  For the Lanczos engine it must be Hermitian; the constructor
/// checks the structure, not the symmetry (csr_from_lower_columns builds a
/// Hermitian one from one triangle).
template <class Scalar>
class parallel_csr {
public:
    using value_type = Scalar;
    using index_type = std::uint32_t;

    /// The 0 x 0 matrix.  O(1), throws nothing.
    parallel_csr() : starts(1, 0) {}

    /// Takes the arrays of a rows x rows matrix: row i's entries are at
    /// [row_start[i], row_start[i + 1]) of column and value, columns
    /// strictly ascending within a row.  O(rows + entries) to check; throws
    /// std::invalid_argument when the arrays do not describe such a matrix
    /// (std::length_error when rows does not fit index_type).
    parallel_csr(std::size_t rows, std::vector<std::size_t> row_start,
                 std::vector<index_type> column, std::vector<Scalar> value)
        : row_total(rows), starts(std::move(row_start)), columns(std::move(column)),
          values(std::move(value))
    {
        if (rows > std::numeric_limits<index_type>::max())
            throw std::length_error("parallel_csr: " + std::to_string(rows)
                                    + " rows are more than 32-bit column indices can address");
        if (starts.size() != rows + 1 || starts.front() != 0 || starts.back() != columns.size()
            || columns.size() != values.size())
            throw std::invalid_argument("parallel_csr: row starts, columns and values do not "
                                        "fit together");
        // Ascending starts ending at the entry count keep every row in range.
        for (std::size_t i = 0; i < rows; ++i)
            if (starts[i] > starts[i + 1])
                throw std::invalid_argument("parallel_csr: row starts decrease at row "
                                            + std::to_string(i));
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t k = starts[i]; k < starts[i + 1]; ++k)
                if (columns[k] >= rows || (k > starts[i] && columns[k] <= columns[k - 1]))
                    throw std::invalid_argument(
                        "parallel_csr: row " + std::to_string(i)
                        + " has a column out of range or out of ascending order");
        }
    }

    /// Sizes and the stored arrays.  O(1), throw nothing.
    std::size_t rows() const { return row_total; }
    std::size_t nonzeros() const { return values.size(); }
    const std::vector<std::size_t>& row_start() const { return starts; }
    const std::vector<index_type>& column() const { return columns; }
    const std::vector<Scalar>& value() const { return values; }

private:
    std::size_t row_total = 0;
    std::vector<std::size_t> starts;
    std::vector<index_type> columns;
    std::vector<Scalar> values;
};

/// Number of rows.  O(1), throws nothing.
template <class Scalar>
std::size_t matrix_dimension(const parallel_csr<Scalar>& a)
{
    return a.rows();
}

namespace detail {

/// Rows [first, last) of y := a x into out.
inline void multiply_rows(const parallel_csr<double>& a, const double* x, double* out,
                          std::size_t first, std::size_t last)
{
    const std::size_t* start = a.row_start().data();
    const std::uint32_t* column = a.column().data();
    const double* value = a.value().data();
    for (std::size_t i = first; i < last; ++i) {
        double sum = 0.0;
        for (std::size_t k = start[i]; k < start[i + 1]; ++k)
            sum += value[k] * x[column[k]];
        out[i] = sum;
    }
}

inline void multiply_rows(const parallel_csr<std::complex<double>>& a, const double* x,
                          double* out, std::size_t first, std::size_t last)
{
    const std::size_t* start = a.row_start().data();
    const std::uint32_t* column = a.column().data();
    const double* value = reinterpret_cast<const double*>(a.value().data());
    for (std::size_t i = first; i < last; ++i) {
        double re = 0.0;
        double im = 0.0;
        for (std::size_t k = start[i]; k < start[i + 1]; ++k) {
            const double ar = value[2 * k];
            const double ai = value[2 * k + 1];
            const double xr = x[2 * column[k]];
            const double xi = x[2 * column[k] + 1];
            re += ar * xr - ai * xi;
            im += ar * xi + ai * xr;
        }
        out[2 * i] = re;
        out[2 * i + 1] = im;
    }
}

/// True for a negative index (never for an unsigned one).  O(1).
template <class Index>
bool is_negative(Index i)
{
    if constexpr (std::is_signed_v<Index>)
        return i < 0;
    else
        return false;
}

} // namespace detail

/// y := a x, on x's pool.  Row i is the sum of a(i, j) x_j over its stored
/// entries in ascending j, from zero; the rows are split among the threads
/// by stored entries.  y takes a's number of rows and x's pool when it has
/// none; y may be x (the product is then formed apart and moved in).
/// O(rows + entries); throws std::invalid_argument when x's size is not
/// a's number of rows, std::bad_alloc when y must grow or y is x.
template <class Scalar>
void apply_matrix(const parallel_csr<Scalar>& a, const parallel_vector<Scalar>& x,
                  parallel_vector<Scalar>& y)
{
    if (x.size() != a.rows())
        throw std::invalid_argument("apply_matrix: the vector has " + std::to_string(x.size())
                                    + " elements, the matrix " + std::to_string(a.rows())
                                    + " rows");
    if (&x == &y) {
        parallel_vector<Scalar> product(a.rows(), x.pool());
        apply_matrix(a, x, product);
        y = std::move(product);
        return;
    }
    if (y.size() != a.rows())
        y = parallel_vector<Scalar>(a.rows(), y.pool() ? y.pool() : x.pool());
    const std::vector<std::size_t>& start = a.row_start();
    const double* in = x.parts();
    double* out = y.parts();
    thread_pool* pool = x.pool().get();
    const std::size_t blocks = detail::blocks_for(pool, a.nonzeros() + a.rows());
    if (blocks == 1) {
        detail::multiply_rows(a, in, out, 0, a.rows());
        return;
    }
    // Block b starts at the first row whose entries begin at or after b /
    // blocks of all stored entries: about equal work per block.
    const std::size_t per_block = (a.nonzeros() + blocks - 1) / blocks;
    auto row_at = [&](std::size_t b) {
        if (b == blocks)
            return a.rows();
        const std::size_t target = std::min(a.nonzeros(), b * per_block);
        return static_cast<std::size_t>(std::lower_bound(start.begin(), start.end() - 1, target)
                                        - start.begin());
    };
    pool->run(blocks, [&](std::size_t b) { detail::multiply_rows(a, in, out, row_at(b), row_at(b + 1)); });
}

/// y := a x and the inner product of x and y, in one pass over the rows:
/// each chunk of reduction_chunk rows is multiplied and at once summed into
/// its partial inner product, while it is in cache.  The same bits as
/// apply_matrix(a, x, y) followed by inner_product(x, y): the rows are the
/// same sums, the chunks the same chunks, added in the same order.  A block
/// of the work is a run of whole chunks, about equal in stored entries.
/// O(rows + entries) on x's pool; throws as apply_matrix does, and
/// std::bad_alloc for the partial sums.
template <class Scalar>
Scalar apply_and_inner_product(const parallel_csr<Scalar>& a, const parallel_vector<Scalar>& x,
                               parallel_vector<Scalar>& y)
{
    thread_pool* pool = x.pool().get();
    const std::size_t n = a.rows();
    const std::size_t chunks = detail::chunk_count(n);
    const std::size_t blocks = std::min(detail::blocks_for(pool, a.nonzeros() + n), chunks);
    if (&x == &y || y.size() != n || x.size() != n || blocks <= 1) {
        apply_matrix(a, x, y);
        return inner_product(x, y);
    }
    const std::vector<std::size_t>& start = a.row_start();
    const double* in = x.parts();
    double* out = y.parts();
    const Scalar* left = x.data();
    const Scalar* right = y.data();
    std::vector<Scalar> partial(chunks);
    // Block b begins with the chunk holding the first row whose entries
    // begin at or after b / blocks of all stored entries.
    const std::size_t per_block = (a.nonzeros() + blocks - 1) / blocks;
    auto chunk_at = [&](std::size_t b) {
        if (b == blocks)
            return chunks;
        const std::size_t target = std::min(a.nonzeros(), b * per_block);
        const auto row = static_cast<std::size_t>(
            std::lower_bound(start.begin(), start.end() - 1, target) - start.begin());
        return row / reduction_chunk;
    };
    pool->run(blocks, [&](std::size_t b) {
        const std::size_t last = chunk_at(b + 1);
        for (std::size_t c = chunk_at(b); c < last; ++c) {
            const std::size_t begin = c * reduction_chunk;
            const std::size_t end = std::min(n, begin + reduction_chunk);
            detail::multiply_rows(a, in, out, begin, end);
            partial[c] = detail::chunk_inner_product(left, right, begin, end);
        }
    });
    return detail::sum_of_chunks(partial);
}

/// The full-storage Hermitian matrix whose lower triangle is given column by
/// column (compressed columns, as a column-major sparse matrix holds it):
/// column j's entries (i, j), i >= j, ascending i, are at
/// [column_start[j], column_start[j + 1]) of row_index and value.  An entry
/// (i, j) below the diagonal also gives (j, i) = conj(value).  The rows of
/// the result come out in ascending column order.  O(n + entries) time,
/// O(n + 2 entries) memory; throws std::invalid_argument for an index above
/// the diagonal, out of range or not ascending, std::length_error when n
/// does not fit 32-bit indices, std::bad_alloc.
template <class Scalar, class Offset, class Index>
parallel_csr<Scalar> csr_from_lower_columns(std::size_t n, const Offset* column_start,
                                            const Index* row_index, const Scalar* value)
{
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("csr_from_lower_columns: too many rows for 32-bit indices");
    std::vector<std::size_t> start(n + 1, 0);
    for (std::size_t j = 0; j < n; ++j)
        for (auto k = column_start[j]; k < column_start[j + 1]; ++k) {
            const auto i = static_cast<std::size_t>(row_index[k]);
            if (detail::is_negative(row_index[k]) || i < j || i >= n
                || (k > column_start[j] && row_index[k] <= row_index[k - 1]))
                throw std::invalid_argument("csr_from_lower_columns: column " + std::to_string(j)
                                            + " has a row index above the diagonal, out of "
                                              "range or out of ascending order");
            ++start[i + 1];
            if (i != j)
                ++start[j + 1];
        }
    for (std::size_t i = 0; i < n; ++i)
        start[i + 1] += start[i];
    std::vector<std::uint32_t> column(start[n]);
    std::vector<Scalar> entries(start[n]);
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    // Row r receives (r, j), j < r, from the columns before r in ascending
    // order, then (r, r) and (r, i), i > r, from column r: ascending.
    for (std::size_t j = 0; j < n; ++j)
        for (auto k = column_start[j]; k < column_start[j + 1]; ++k) {
            const auto i = static_cast<std::size_t>(row_index[k]);
            column[next[i]] = static_cast<std::uint32_t>(j);
            entries[next[i]++] = value[k];
            if (i != j) {
                column[next[j]] = static_cast<std::uint32_t>(i);
                entries[next[j]++] = detail::conjugate(value[k]);
            }
        }
    return parallel_csr<Scalar>(n, std::move(start), std::move(column), std::move(entries));
}

} // namespace varnel

#endif
