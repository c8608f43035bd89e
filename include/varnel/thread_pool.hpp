// A small pool of persistent threads that runs one job of numbered blocks.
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
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace varnel {

/// A fixed set of threads that share out the blocks of one job at a time.
///
/// run(blocks, f) calls f(0), ..., f(blocks - 1), each once, and returns when
/// all have returned.  The calling thread and the pool's threads take the
/// next block not yet taken, so a thread the system has paused holds up at
/// most the block it has begun.  Which thread runs which block never
/// affects a result of the kernels built on it: they fix what each block
/// computes, and how partial results combine, by the data alone.  One thread
/// at a time may call run() on a pool, and a block must not call run() on
/// its own pool.
class thread_pool {
public:
    /// The least work per thread a pool has unless told otherwise: below
    /// it, waking a thread costs more than the thread saves.
    static constexpr std::size_t default_least_work = 16384;

    /// A pool of `threads` threads, the caller's included (0: one per
    /// hardware thread, as std::thread::hardware_concurrency() reports, or
    /// 1 when that is unknown).  least_work is the fewest units of work (for
    /// the kernels: vector elements or stored matrix entries) worth a block
    /// of its own.  Starts threads - 1 threads.  Throws std::system_error
    /// when a thread cannot be started (the threads already started are
    /// stopped first).
    explicit thread_pool(unsigned threads = 0, std::size_t least_work = default_least_work)
        : least_work(std::max<std::size_t>(1, least_work))
    {
        if (threads == 0)
            threads = std::max(1u, std::thread::hardware_concurrency());
        count = threads;
        workers.reserve(threads - 1);
        try {
            for (unsigned i = 1; i < threads; ++i)
                workers.emplace_back([this] { serve(); });
        } catch (...) {
            stop_workers();
            throw;
        }
    }

    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;

    /// Stops and joins the threads.  O(threads); throws nothing.
    ~thread_pool() { stop_workers(); }

    /// Number of threads, the caller's included.  O(1), throws nothing.
    unsigned size() const { return count; }

    /// How many blocks `work` units make: work / least_work, at least 1,
    /// and 1 on a pool of one thread.  O(1), throws nothing.
    std::size_t blocks_for(std::size_t work) const
    {
        return count == 1 ? 1 : std::max<std::size_t>(1, work / least_work);
    }

    /// Runs f(b) for every b in [0, blocks), shared out among the threads,
    /// and waits for all.  One block, or a pool of one thread: on the
    /// calling thread alone.  O(blocks) besides the blocks' own work and one
    /// wake-up of the threads.  When blocks throw, rethrows the first
    /// exception caught, after every block has ended (the blocks not yet
    /// begun then still run); std::bad_alloc for the job's state.
    template <class Function>
    void run(std::size_t blocks, Function&& f)
    {
        if (blocks == 0)
            return;
        if (blocks == 1 || workers.empty()) {
            for (std::size_t b = 0; b < blocks; ++b)
                f(b);
            return;
        }
        auto job = std::make_shared<job_state>();
        job->call = &call<std::remove_reference_t<Function>>;
        job->context = &f;
        job->blocks = blocks;
        {
            std::lock_guard<std::mutex> lock(mutex);
            current = job;
            generation.fetch_add(1, std::memory_order_release);
        }
        start.notify_all();
        work_on(*job);
        // A short spin first: most blocks end within microseconds of each
        // other, and a sleep and wake-up cost more than that.
        for (unsigned i = 0; i < spin_limit && !job->finished(); ++i)
            std::this_thread::yield();
        {
            std::unique_lock<std::mutex> lock(mutex);
            done.wait(lock, [&] { return job->finished(); });
            if (current == job)
                current = nullptr;
        }
        if (job->error)
            std::rethrow_exception(job->error);
    }

private:
    /// How many times a waiting thread yields before it sleeps.
    static constexpr unsigned spin_limit = 2000;

    /// One job: shared with the threads that take part, so that a thread
    /// that comes late finds its blocks all taken and leaves without
    /// touching f, which may be gone by then.
    struct job_state {
        void (*call)(void*, std::size_t) = nullptr;
        void* context = nullptr;
        std::size_t blocks = 0;
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> ended{0};
        std::exception_ptr error; // the first, under the pool's mutex
        bool finished() const { return ended.load(std::memory_order_acquire) == blocks; }
    };

    template <class Function>
    static void call(void* context, std::size_t block)
    {
        (*static_cast<Function*>(context))(block);
    }

    /// Takes and runs blocks of job until none is left.
    void work_on(job_state& job)
    {
        for (;;) {
            const std::size_t b = job.next.fetch_add(1, std::memory_order_relaxed);
            if (b >= job.blocks)
                return;
            try {
                job.call(job.context, b);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!job.error)
                    job.error = std::current_exception();
            }
            if (job.ended.fetch_add(1, std::memory_order_acq_rel) + 1 == job.blocks) {
                std::lock_guard<std::mutex> lock(mutex);
                done.notify_all();
            }
        }
    }

    void serve()
    {
        std::uint64_t seen = 0;
        for (;;) {
            for (unsigned i = 0; i < spin_limit && !stopping.load(std::memory_order_acquire)
                                 && generation.load(std::memory_order_acquire) == seen;
                 ++i)
                std::this_thread::yield();
            std::shared_ptr<job_state> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                start.wait(lock, [&] {
                    return stopping.load(std::memory_order_acquire)
                           || generation.load(std::memory_order_acquire) != seen;
                });
                if (stopping.load(std::memory_order_acquire))
                    return;
                seen = generation.load(std::memory_order_acquire);
                job = current;
            }
            if (job)
                work_on(*job);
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
    std::atomic<bool> stopping{false};
    std::shared_ptr<job_state> current; // under mutex
};

} // namespace varnel

#endif
