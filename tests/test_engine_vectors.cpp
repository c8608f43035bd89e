// What the engine does with its vectors, seen through a vector type that
// counts how often one is made and copied: a run makes one work vector per
// call however many steps it takes, and the Ritz vectors cost a fixed number
// of vectors each, however long the re-run.  A distributed or very long
// vector must never be made or copied per step.
#include <varnel/lanczos.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <vector>

#include <boost/random/lagged_fibonacci.hpp>
#include <gtest/gtest.h>

namespace counted {

int made = 0;
int copied = 0;

/// A vector of doubles that counts its constructions and copies, not its
/// moves.
struct vector {
    using value_type = double;

    explicit vector(std::size_t n) : entries(n, 0.0) { ++made; }
    vector(const vector& other) : entries(other.entries) { ++copied; }
    vector(vector&&) noexcept = default;
    vector& operator=(const vector& other)
    {
        entries = other.entries;
        ++copied;
        return *this;
    }
    vector& operator=(vector&&) noexcept = default;

    std::size_t size() const { return entries.size(); }
    double* begin() { return entries.data(); }
    double* end() { return entries.data() + entries.size(); }

    std::vector<double> entries;
};

using space = varnel::vectorspace<vector>;

/// Squares 0, 1, 4, ... on the diagonal and 1 beside it: its highest
/// eigenvalues lie far apart and converge in few steps.
struct path_matrix {
    std::size_t n;
};

std::size_t matrix_dimension(const path_matrix& a) { return a.n; }

void apply_matrix(const path_matrix& a, const vector& x, vector& y)
{
    for (std::size_t i = 0; i < a.n; ++i) {
        double sum = static_cast<double>(i * i) * x.entries[i];
        if (i > 0)
            sum += x.entries[i - 1];
        if (i + 1 < a.n)
            sum += x.entries[i + 1];
        y.entries[i] = sum;
    }
}

template <class Generator>
void generate(vector& v, Generator& gen)
{
    Generator copy(gen);
    for (double& x : v.entries)
        x = copy();
}

double inner_product(const vector& x, const vector& y)
{
    double sum = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        sum += x.entries[i] * y.entries[i];
    return sum;
}

double vector_norm(const vector& x) { return std::sqrt(inner_product(x, x)); }

void subtract_scaled(vector& y, double a, const vector& x)
{
    for (std::size_t i = 0; i < y.size(); ++i)
        y.entries[i] -= a * x.entries[i];
}

void add_scaled(vector& y, double a, const vector& x)
{
    for (std::size_t i = 0; i < y.size(); ++i)
        y.entries[i] += a * x.entries[i];
}

void divide_by(vector& x, double a)
{
    for (double& e : x.entries)
        e /= a;
}

vector operator*(double a, const vector& x)
{
    vector y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        y.entries[i] = a * x.entries[i];
    return y;
}

TEST(EngineVectors, NoVectorIsMadeOrCopiedPerStep)
{
    const path_matrix a{120};
    varnel::lanczos<path_matrix, space> engine(a, space(a.n));
    boost::lagged_fibonacci607 gen;
    // A run in three calls of growing length, as a long run continued by
    // the caller: one work vector per call.
    for (const std::uint32_t steps : {10u, 40u, 90u}) {
        const int made_before = made;
        varnel::fixed_lanczos_iteration<double> control(steps);
        engine.generate_tmatrix(control, gen);
        EXPECT_EQ(made - made_before, 1) << steps << " steps";
    }
    EXPECT_EQ(copied, 0);

    const std::vector<double> wanted(engine.eigenvalues().end() - 3, engine.eigenvalues().end());
    std::vector<vector> vectors;
    vectors.reserve(wanted.size());
    varnel::Info<double> info;
    const int made_before = made;
    engine.eigenvectors(wanted.begin(), wanted.end(), std::back_inserter(vectors), info, gen);
    ASSERT_EQ(vectors.size(), wanted.size());
    int longest = 0;
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        EXPECT_EQ(info.error_info(k), varnel::Info<double>::ok);
        longest = std::max(longest, info.ma(k));
    }
    // Per wanted vector its accumulator, its first term and the delivered
    // copy; one work vector; nothing per step of the re-run.
    const int k = static_cast<int>(wanted.size());
    EXPECT_LE(made - made_before + copied, 3 * k + 1);
    EXPECT_GT(longest, 3 * k + 1);
}

} // namespace counted
