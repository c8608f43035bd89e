// Pieces shared by the benchmark programs: the counted matrix the engine
// sees, a clock, a control with a time limit, and ARPACK's entry points.
#ifndef VARNEL_BENCH_HARNESS_HPP
#define VARNEL_BENCH_HARNESS_HPP

#include <chrono>
#include <cstddef>
#include <vector>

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

namespace bench {

/// ARPACK's implicitly restarted Lanczos for the nev lowest eigenvalues of
/// a ("SA"), ncv basis vectors, from the start vector given, with
/// tolerance tol.  Holds ARPACK's workspace: n ncv + ncv (ncv + 8) + 4 n
/// doubles.
class arpack_lowest {
public:
    arpack_lowest(const csr_matrix& a, int nev, int ncv, const vector& start, double tol)
        : a(a), n(static_cast<int>(a.rows)), nev(nev), ncv(ncv), lworkl(ncv * (ncv + 8)),
          tol(tol), resid(start.begin(), start.end()),
          v(static_cast<std::size_t>(n) * static_cast<std::size_t>(ncv)),
          workd(3 * static_cast<std::size_t>(n)), workl(static_cast<std::size_t>(lworkl))
    {
    }

    /// Runs dsaupd to its end, one product of a per request; every 16
    /// products give_up() is asked, and a true answer ends the run
    /// (returns false).  Then info() is dsaupd's, restarts() its count.
    /// Cost: ARPACK's, O(n ncv^2) per restart, plus the products.
    template <class GiveUp>
    bool iterate(GiveUp give_up)
    {
        int ido = 0;
        for (;;) {
            dsaupd_(&ido, "I", &n, "SA", &nev, &tol, resid.data(), &ncv, v.data(), &n, iparam,
                    ipntr, workd.data(), workl.data(), &lworkl, &status, 1, 2);
            if (ido != -1 && ido != 1)
                return true;
            multiply(a, &workd[static_cast<std::size_t>(ipntr[0] - 1)],
                     &workd[static_cast<std::size_t>(ipntr[1] - 1)]);
            if (++count % 16 == 0 && give_up())
                return false;
        }
    }

    /// dseupd after a successful iterate(): the nev eigenvalues into values
    /// (ascending) and, when vectors is not null, the eigenvectors into it
    /// (n nev doubles, column by column).  Returns dseupd's info.
    int extract(std::vector<double>& values, std::vector<double>* vectors)
    {
        const int rvec = vectors ? 1 : 0;
        std::vector<int> select(static_cast<std::size_t>(ncv));
        values.assign(static_cast<std::size_t>(nev), 0.0);
        std::vector<double> none(1);
        if (vectors)
            vectors->assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(nev), 0.0);
        const double sigma = 0.0;
        dseupd_(&rvec, "A", select.data(), values.data(), vectors ? vectors->data() : none.data(),
                &n, &sigma, "I", &n, "SA", &nev, &tol, resid.data(), &ncv, v.data(), &n, iparam,
                ipntr, workd.data(), workl.data(), &lworkl, &status, 1, 1, 2);
        return status;
    }

    /// After iterate(): extract() when dsaupd succeeded.  Returns "" or the
    /// failure: "dsaupd info N" (nothing extracted) or "dseupd info N".
    std::string finish(std::vector<double>& values, std::vector<double>* vectors)
    {
        if (status != 0)
            return "dsaupd info " + std::to_string(status);
        const int info = extract(values, vectors);
        return info != 0 ? "dseupd info " + std::to_string(info) : "";
    }

    int info() const { return status; }
    int restarts() const { return iparam[2]; }
    long products() const { return count; }

private:
    const csr_matrix& a;
    int n, nev, ncv, lworkl;
    double tol;
    std::vector<double> resid, v, workd, workl;
    int iparam[11] = {1, 0, 1000000, 1, 0, 0, 1, 0, 0, 0, 0};
    int ipntr[11] = {};
    int status = 1; // start from resid
    long count = 0;
};

} // namespace bench
#endif

#endif
