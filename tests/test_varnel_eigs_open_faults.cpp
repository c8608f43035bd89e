// Runs that varnel-eigs still gets wrong, kept as disabled tests so that
// the cases stay at hand (run them with --gtest_also_run_disabled_tests).
// Each expectation comes from a dense solve of the file (LAPACK dsyevd).
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eigs_runner.hpp"

namespace {

using namespace eigs_runner;

const std::string data_dir = std::string(VARNEL_SOURCE_DIR) + "/tests/data/";

// 4002 rows: the lowest eigenvalue 21.260762585493083 lies 3.6e-9 (3e-11
// ||A||, within the copies' width eps^(2/3) ||T||) below a cluster from
// 21.260762589105937.  --lowest 4 reports 21.260762589275757 as converged
// with bound 5.8e-12, 1.7e-10 from every eigenvalue.
TEST(VarnelEigsOpenFaults, DISABLED_ValueOfACopyGroupAcrossTwoEigenvaluesIsWithinItsBound)
{
    const std::vector<double> cluster_ends{21.260762585493083, 21.260762589105937};
    const outcome r
        = eigs("'" + data_dir + "pair-within-copy-width-4002.mtx' --lowest 4 --format json");
    const auto values = json_numbers(r.out, "eigenvalue");
    const auto bounds = json_numbers(r.out, "error_bound");
    ASSERT_EQ(values.size(), bounds.size()) << r.out;
    const double tolerance = 1.6e-11;
    for (std::size_t i = 0; i < values.size() && values[i] < 21.27; ++i) {
        double nearest = 1e300;
        for (const double e : cluster_ends)
            nearest = std::fmin(nearest, std::fabs(values[i] - e));
        // Past the cluster's lower end the eigenvalues lie 1e-13 apart up
        // to 21.26076258910694.
        if (values[i] > cluster_ends[1] && values[i] < 21.26076258910694)
            nearest = 0.0;
        EXPECT_LE(nearest, bounds[i] + tolerance) << "value " << i << "\n" << r.out;
    }
}

} // namespace
