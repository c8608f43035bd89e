// How much memory varnel-eigs may take, and its refusal of a declared matrix
// that would not fit.
#ifndef VARNEL_EIGS_MEMORY_HPP
#define VARNEL_EIGS_MEMORY_HPP

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "matrix_market.hpp"
#include "report.hpp"

namespace varnel_eigs {

/// Bytes this process may take: the machine's physical memory, and no more
/// than the address-space limit (ulimit -v, RLIMIT_AS) leaves beside what the
/// process maps already.  The same on every run on one machine under one
/// limit, unlike the memory free at the moment.  Reads /proc/self/statm;
/// throws nothing.
inline std::uint64_t memory_budget()
{
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
    std::uint64_t budget = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) * page;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        std::uint64_t mapped_pages = 0;
        std::ifstream("/proc/self/statm") >> mapped_pages;
        const std::uint64_t mapped = mapped_pages * page;
        const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
        budget = std::min(budget, cap > mapped ? cap - mapped : 0);
    }
    return budget;
}

/// Bytes of memory the machine has free now (MemAvailable), else the
/// physical memory.  Reads /proc/meminfo; throws nothing.
inline std::uint64_t free_memory()
{
    std::ifstream meminfo("/proc/meminfo");
    for (std::string key; meminfo >> key;) {
        std::uint64_t kib = 0;
        meminfo >> kib;
        if (key == "MemAvailable:")
            return kib * 1024;
        meminfo.ignore(1 << 10, '\n');
    }
    return static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES))
           * static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
}

/// Refuses (source.fail, exit_too_large) the declared matrix h when the
/// bytes needed to read and solve it exceed memory_budget(); where names the
/// process that needs them in the message ("" for this one).  O(1).
inline void check_fits(const market_source& source, const market_header& h, double needed,
                       const std::string& where = "")
{
    const double available = static_cast<double>(memory_budget());
    if (needed > available)
        source.fail(exit_too_large,
                    "the declared " + std::to_string(h.rows) + " x " + std::to_string(h.rows)
                        + " matrix with " + std::to_string(h.entries) + " entries needs about "
                        + number(needed / 1e9, 3) + " GB of memory" + where + "; "
                        + number(available / 1e9, 3)
                        + " GB are available (physical memory and the address-space limit)");
}

} // namespace varnel_eigs

#endif
