// Checks of the eigenvectors an eigsh call delivers, shared by its tests.
#ifndef VARNEL_TESTS_EIGSH_CHECKS_HPP
#define VARNEL_TESTS_EIGSH_CHECKS_HPP

#include <cstddef>

#include <gtest/gtest.h>

#include <varnel/eigsh.hpp>

/// The result's count eigenvectors are unit, each with outcome ok and a
/// residual below 1e-8 of scale; the residual reported is that of the vector
/// delivered, as recomputed here with a.
template <class Result, class Matrix>
void expect_eigenvectors(const Result& r, std::size_t count, double scale, const Matrix& a)
{
    ASSERT_EQ(r.eigenvectors.size(), count);
    ASSERT_EQ(r.residuals.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(r.vector_outcomes[i], varnel::vector_outcome::ok);
        EXPECT_NEAR(varnel::vector_norm(r.eigenvectors[i]), 1.0, 1e-14);
        auto y = r.eigenvectors[i];
        using varnel::apply_matrix;
        apply_matrix(a, r.eigenvectors[i], y);
        varnel::subtract_scaled(y, r.eigenvalues[i], r.eigenvectors[i]);
        const double computed = varnel::vector_norm(y);
        EXPECT_NEAR(computed, r.residuals[i], 1e-6 * computed + 1e-14 * scale) << "vector " << i;
        EXPECT_LT(r.residuals[i], 1e-8 * scale) << "vector " << i;
    }
}

#endif
