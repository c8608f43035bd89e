// Pieces shared by the benchmark programs: the counted matrix the engine
// sees, a clock, a control with a time limit, and ARPACK's entry points.
#ifndef VARNEL_BENCH_HARNESS_HPP
#define VARNEL_BENCH_HARNESS_HPP

#include <chrono>
#include <cstddef>

#include <boost/numeric/ublas/vector.hpp>

#include "problems.hpp"

namespace bench {

using vector = boost::numeric::ublas::vector<double>;
using clock_type = std::chrono::steady_clock;

/// Seconds from start to now.  O(1), nothing thrown.
inline double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

/// The CSR matrix as the engine sees it; counts its products.
struct counted_matrix {
    const csr_matrix& a;
    mutable long products = 0;
};

/// Rows of m.  O(1).
inline std::size_t matrix_dimension(const counted_matrix& m) { return m.a.rows; }

/// y := A x, counted.  O(nonzeros), nothing thrown.
inline void apply_matrix(const counted_matrix& m, const vector& x, vector& y)
{
    ++m.products;
    multiply(m.a, &x[0], &y[0]);
}

/// A control that gives up once a time limit has passed (looked at every
/// 32 steps: O(1) on top of the control's own test).
template <class Control>
struct limited : Control {
    template <class... Args>
    limited(double limit, Args... args) : Control(args...), limit(limit)
    {
    }
    template <class Engine>
    bool should_stop(const Engine& engine)
    {
        if (this->iteration_count % 32 == 0 && seconds_since(start) > limit) {
            timed_out = true;
            return true;
        }
        return Control::should_stop(engine);
    }
    double limit;
    clock_type::time_point start = clock_type::now();
    bool timed_out = false;
};

} // namespace bench

#ifdef VARNEL_BENCH_ARPACK
extern "C" void dsaupd_(int* ido, const char* bmat, const int* n, const char* which,
                        const int* nev, const double* tol, double* resid, const int* ncv,
                        double* v, const int* ldv, int* iparam, int* ipntr, double* workd,
                        double* workl, const int* lworkl, int* info, std::size_t, std::size_t);
extern "C" void dseupd_(const int* rvec, const char* howmny, int* select, double* d, double* z,
                        const int* ldz, const double* sigma, const char* bmat, const int* n,
                        const char* which, const int* nev, const double* tol, double* resid,
                        const int* ncv, double* v, const int* ldv, int* iparam, int* ipntr,
                        double* workd, double* workl, const int* lworkl, int* info,
                        std::size_t, std::size_t, std::size_t);
#endif

#endif
