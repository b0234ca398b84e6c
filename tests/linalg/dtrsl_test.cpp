// Triangular solves: all four systems against direct products, only the named triangle
// read, and the refusal of a singular matrix.
#include "linalg/dtrsl.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "linalg/dense_oracle.hpp"

namespace kalvent {
namespace {

using test::Dense;
using Vector = std::vector<double>;

// A well-conditioned triangle (diagonal of magnitude 2 to 3, alternating in sign) with NaN in
// the other triangle, so that reading it would spoil the solution.
Dense triangle(int n, bool upper, unsigned seed) {
    Dense t = test::random_dense(n, n, seed, n + 1);
    test::poison_other_half(t, upper);
    for (int j = 1; j <= n; ++j) t(j, j) = (j % 2 == 0 ? -1.0 : 1.0) * (2.0 + std::abs(t(j, j)));
    return t;
}

TEST(Dtrsl, SolvesEachTriangleAndTranspose) {
    const int n = 6;
    for (int job : {0, 1, 10, 11}) {
        SCOPED_TRACE(testing::Message() << "trijob " << job);
        const bool upper = job % 10 != 0;
        const bool transposed = job / 10 != 0;
        const Dense t = triangle(n, upper, 100 + job);
        const Dense full = test::triangle_of(t, upper);
        const Dense op = transposed ? test::transpose(full) : full;
        const Vector want = test::random_vector(n, 200 + job);
        Vector x = test::multiply(op, want);
        int zerodiag = -1;
        dtrsl(t.a.data(), t.ld, n, x.data(), job, zerodiag);
        EXPECT_EQ(zerodiag, 0);
        EXPECT_LE(test::max_abs_diff(x, want), 1e-14);
    }
}

// Only the two digits are read: 101 and 111 act as 01 and 11.
TEST(Dtrsl, ReadsTheLowerTwoDigits) {
    const int n = 4;
    const Dense t = triangle(n, true, 7);
    const Vector b = test::random_vector(n, 8);
    for (int job : {1, 11}) {
        Vector x1 = b, x2 = b;
        int z1 = -1, z2 = -1;
        dtrsl(t.a.data(), t.ld, n, x1.data(), job, z1);
        dtrsl(t.a.data(), t.ld, n, x2.data(), job + 100, z2);
        EXPECT_EQ(x1, x2);
    }
}

TEST(Dtrsl, FirstZeroDiagonalReportedAndRightHandSideKept) {
    const int n = 4;
    for (int job : {0, 1, 10, 11}) {
        SCOPED_TRACE(testing::Message() << "trijob " << job);
        Dense t = triangle(n, job % 10 != 0, 9);
        t(2, 2) = 0.0;
        t(3, 3) = 0.0;
        const Vector b = test::random_vector(n, 10);
        Vector x = b;
        int zerodiag = -1;
        dtrsl(t.a.data(), t.ld, n, x.data(), job, zerodiag);
        EXPECT_EQ(zerodiag, 2);
        EXPECT_EQ(x, b);
    }
}

}  // namespace
}  // namespace kalvent
