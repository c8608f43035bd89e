// Heap accounting for the benchmark: every malloc-family call of the process
// (C++ new, Eigen, Fortran) is counted, so that a solver's peak memory above
// what was live when it started can be read off.  Include in one file only.
#ifndef VARNEL_BENCH_MEMORY_HPP
#define VARNEL_BENCH_MEMORY_HPP

#include <atomic>
#include <cstddef>
#include <cstring>
#include <malloc.h>

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);

namespace bench {

inline std::atomic<std::size_t> live_bytes{0};
inline std::atomic<std::size_t> peak_bytes{0};

inline void note_allocated(void* p)
{
    if (!p)
        return;
    const std::size_t now = live_bytes += malloc_usable_size(p);
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}

inline void note_freed(void* p)
{
    if (p)
        live_bytes -= malloc_usable_size(p);
}

/// Peak heap bytes above the level at construction.
class heap_watermark {
public:
    heap_watermark() : base(live_bytes.load()) { peak_bytes = base; }
    std::size_t peak_above_start() const { return peak_bytes.load() - base; }

private:
    std::size_t base;
};

} // namespace bench

extern "C" {
void* malloc(std::size_t n) noexcept
{
    void* p = __libc_malloc(n);
    bench::note_allocated(p);
    return p;
}
void* calloc(std::size_t count, std::size_t n) noexcept
{
    void* p = __libc_calloc(count, n);
    bench::note_allocated(p);
    return p;
}
void* realloc(void* old, std::size_t n) noexcept
{
    bench::note_freed(old);
    void* p = __libc_realloc(old, n);
    bench::note_allocated(p ? p : (n == 0 ? nullptr : old));
    return p;
}
void free(void* p) noexcept
{
    bench::note_freed(p);
    __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t n) noexcept
{
    void* p = __libc_memalign(alignment, n);
    bench::note_allocated(p);
    return p;
}
void* aligned_alloc(std::size_t alignment, std::size_t n) noexcept { return memalign(alignment, n); }
int posix_memalign(void** out, std::size_t alignment, std::size_t n) noexcept
{
    *out = memalign(alignment, n);
    return *out ? 0 : 12;
}
}

#endif
