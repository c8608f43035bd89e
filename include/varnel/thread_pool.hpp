// A small pool of persistent threads that runs one job split into parts.
//
// The pool starts its threads once, in the constructor, and keeps them until
// it is destroyed; a job costs a wake-up, not a thread creation.  It is the
// only place where the parallel kernels (parallel_csr.hpp) touch threads.
#ifndef VARNEL_THREAD_POOL_HPP
#define VARNEL_THREAD_POOL_HPP

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace varnel {

/// A fixed set of threads that run the parts of one job at a time.
///
/// run(parts, f) calls f(0), ..., f(parts - 1), part p on thread p (the
/// calling thread takes part 0), and returns when all have returned.  Which
/// thread runs which part never affects a result of the kernels built on it:
/// they fix what each part computes, and how partial results combine, by
/// the data alone.  One thread at a time may call run() on a pool, and a
/// part must not call run() on its own pool (it would wait for itself).
class thread_pool {
public:
    /// A pool of `threads` threads, the caller's included (0: one per
    /// hardware thread, as std::thread::hardware_concurrency() reports, or
    /// 1 when that is unknown).  least_work is the fewest units of work (for
    /// the kernels: vector elements or stored matrix entries) worth a thread
    /// of their own; kernels give smaller jobs fewer threads (at least 1).
    /// Starts threads - 1 threads.  Throws std::system_error when a thread
    /// cannot be started (the threads already started are stopped first).
    explicit thread_pool(unsigned threads = 0, std::size_t least_work = default_least_work)
        : least_work(std::max<std::size_t>(1, least_work))
    {
        if (threads == 0)
            threads = std::max(1u, std::thread::hardware_concurrency());
        count = threads;
        workers.reserve(threads - 1);
        try {
            for (unsigned i = 1; i < threads; ++i)
                workers.emplace_back([this, i] { serve(i); });
        } catch (...) {
            stop_workers();
            throw;
        }
    }

    /// The least work per thread a pool has unless told otherwise: below
    /// it, waking a thread costs more than the thread saves.
    static constexpr std::size_t default_least_work = 16384;

    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;

    /// Stops and joins the threads.  O(threads); throws nothing.
    ~thread_pool() { stop_workers(); }

    /// Number of threads, the caller's included.  O(1), throws nothing.
    unsigned size() const { return count; }

    /// How many of its threads `work` units are worth: work / least_work,
    /// at least 1 and at most size().  O(1), throws nothing.
    unsigned parts_for(std::size_t work) const
    {
        const std::size_t worth = std::max<std::size_t>(1, work / least_work);
        return static_cast<unsigned>(std::min<std::size_t>(worth, count));
    }

    /// Runs f(p) for every p in [0, parts), at most size() parts, each on
    /// its own thread, and waits for all.  O(1) besides the parts' own work
    /// and one wake-up of parts - 1 threads.  Throws std::invalid_argument
    /// when parts > size(); when parts throw, rethrows the first exception
    /// caught, after every part has ended.
    template <class Function>
    void run(unsigned parts, Function&& f)
    {
        if (parts > count)
            throw std::invalid_argument("thread_pool::run: more parts than threads");
        if (parts <= 1) {
            if (parts == 1)
                f(0u);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            job = &call<std::remove_reference_t<Function>>;
            job_context = &f;
            job_parts = parts;
            error = nullptr;
            remaining.store(parts - 1, std::memory_order_relaxed);
            generation.fetch_add(1, std::memory_order_release);
        }
        start.notify_all();
        run_part(0);
        // A short spin first: most parts end within microseconds of each
        // other, and a sleep and wake-up cost more than that.
        for (unsigned i = 0; i < spin_limit && remaining.load(std::memory_order_acquire) != 0; ++i)
            std::this_thread::yield();
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [this] { return remaining.load(std::memory_order_acquire) == 0; });
        if (error)
            std::rethrow_exception(std::exchange(error, nullptr));
    }

private:
    /// How many times a waiting thread yields before it sleeps.
    static constexpr unsigned spin_limit = 2000;

    template <class Function>
    static void call(void* context, unsigned part)
    {
        (*static_cast<Function*>(context))(part);
    }

    void run_part(unsigned part)
    {
        try {
            job(job_context, part);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!error)
                error = std::current_exception();
        }
    }

    void serve(unsigned index)
    {
        std::uint64_t seen = 0;
        for (;;) {
            for (unsigned i = 0; i < spin_limit && !stopping.load(std::memory_order_acquire)
                                 && generation.load(std::memory_order_acquire) == seen;
                 ++i)
                std::this_thread::yield();
            {
                std::unique_lock<std::mutex> lock(mutex);
                start.wait(lock, [&] {
                    return stopping.load(std::memory_order_acquire)
                           || generation.load(std::memory_order_acquire) != seen;
                });
                if (stopping.load(std::memory_order_acquire))
                    return;
                seen = generation.load(std::memory_order_acquire);
                if (index >= job_parts)
                    continue;
            }
            run_part(index);
            if (remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                std::lock_guard<std::mutex> lock(mutex);
                done.notify_one();
            }
        }
    }

    void stop_workers() noexcept
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping.store(true, std::memory_order_release);
        }
        start.notify_all();
        for (auto& w : workers)
            w.join();
        workers.clear();
    }

    std::size_t least_work;
    unsigned count = 1;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable start;
    std::condition_variable done;
    std::atomic<std::uint64_t> generation{0};
    std::atomic<unsigned> remaining{0};
    std::atomic<bool> stopping{false};
    void (*job)(void*, unsigned) = nullptr;
    void* job_context = nullptr;
    unsigned job_parts = 0;
    std::exception_ptr error;
};

} // namespace varnel

#endif
