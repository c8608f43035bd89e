// eigsh() with a start generator of the caller's: the seeded default is the
// same run, and a caller's start vector is the one the run starts from.
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include <varnel/eigsh.hpp>

#include "dense_reference.hpp"

namespace {

/// Yields the entries of one vector, in order; every copy starts again at
/// entry 0, as the engine's by-value draws need.
struct fixed_start {
    const std::vector<double>* entries;
    std::size_t next = 0;
    double operator()() { return (*entries)[next++]; }
};

TEST(eigsh_generator, the_default_generator_gives_the_default_run)
{
    const dense::real_matrix a = dense::random_symmetric(80, 3);
    varnel::eigsh_options o;
    o.vectors = true;
    o.seed = 77;
    const auto plain = varnel::eigsh(a, 3, varnel::highest, o);
    const auto given = varnel::eigsh(a, 3, varnel::highest, o, varnel::eigsh_start_generator(o));
    ASSERT_TRUE(plain.ok()) << plain.message;
    EXPECT_EQ(given.eigenvalues, plain.eigenvalues); // bit for bit
    EXPECT_EQ(given.steps, plain.steps);
    EXPECT_EQ(given.products, plain.products);
    ASSERT_EQ(given.eigenvectors.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 80; ++j)
            EXPECT_EQ(given.eigenvectors[i](j), plain.eigenvectors[i](j));
}

// A start vector in one eigenspace ends the run after one step, with that
// eigenvalue and its eigenvector, exactly.
TEST(eigsh_generator, the_run_starts_from_the_callers_vector)
{
    dense::real_matrix a(4, 4);
    a.clear();
    for (std::size_t i = 0; i < 4; ++i)
        a(i, i) = static_cast<double>(i + 1);
    const std::vector<double> start{0.0, 0.0, 2.0, 0.0};
    varnel::eigsh_options o;
    o.vectors = true;
    const auto r = varnel::eigsh(a, 1, varnel::lowest, o, fixed_start{&start});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.steps, 1u);
    ASSERT_EQ(r.eigenvalues.size(), 1u);
    EXPECT_EQ(r.eigenvalues[0], 3.0);
    ASSERT_EQ(r.eigenvectors.size(), 1u);
    EXPECT_EQ(r.eigenvectors[0](2), 1.0);
    EXPECT_EQ(r.residuals[0], 0.0);
}

} // namespace
