// Cholesky factorization of symmetric (semi)definite matrices.
#include "engine/dfctr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/dmprec.hpp"

namespace kalvent {
namespace {

// Rᵀ·R of the upper triangle of the n by n factor r (leading dimension ld).
std::vector<double> rtr(const std::vector<double>& r, int n, int ld) {
    std::vector<double> a(n * n, 0.0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k <= std::min(i, j); ++k) a[i + j * n] += r[k + i * ld] * r[k + j * ld];
        }
    }
    return a;
}

TEST(Dfctr, FactorsAPositiveDefiniteMatrix) {
    // A = [4 2 -2; 2 10 5; -2 5 9] stored with leading dimension 4; the lower triangle
    // holds junk that must be zeroed.
    std::vector<double> a = {4, 77, 77, 99, 2, 10, 77, 99, -2, 5, 9, 99};
    int info = -1;
    dfctr(false, a.data(), 4, 3, info);
    ASSERT_EQ(info, 0);
    const std::vector<double> want = {4, 2, -2, 2, 10, 5, -2, 5, 9};
    const std::vector<double> got = rtr(a, 3, 4);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(got[k], want[k], 1e-14) << k;
    EXPECT_EQ(a[0], 2.0);  // R(1,1) = sqrt(4)
    EXPECT_EQ(a[1], 0.0);
    EXPECT_EQ(a[2], 0.0);
    EXPECT_EQ(a[6], 0.0);
    EXPECT_EQ(a[3], 99.0);  // outside the matrix
}

TEST(Dfctr, SemidefiniteMatricesOnlyWhenAsked) {
    std::vector<double> a = {1, 0, 1, 1};  // (1, 1; 1, 1): singular
    int info = -1;
    dfctr(true, a.data(), 2, 2, info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(a, (std::vector<double>{1, 0, 1, 0}));
    a = {1, 0, 1, 1};
    dfctr(false, a.data(), 2, 2, info);
    EXPECT_EQ(info, 2);

    std::vector<double> zero = {0.0};
    dfctr(false, zero.data(), 1, 1, info);
    EXPECT_EQ(info, 1);
    dfctr(true, zero.data(), 1, 1, info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(zero[0], 0.0);
}

TEST(Dfctr, ZeroPivotZeroesItsRow) {
    // Column 1 is zero: row 1 of R is zero, the rest factors (4 2; 2 5) = (2 1; 0 2)ᵀ(2 1; 0 2).
    std::vector<double> a = {0, 0, 0, 0, 4, 0, 0, 2, 5};
    int info = -1;
    dfctr(true, a.data(), 3, 3, info);
    ASSERT_EQ(info, 0);
    EXPECT_EQ(a, (std::vector<double>{0, 0, 0, 0, 2, 0, 0, 1, 2}));
}

TEST(Dfctr, NegativePivotToleranceIsTenEpsilonOfTheDiagonal) {
    // (1, t; t, 1) with t = 1 + k·2^-52 leaves the second pivot 1 - t² = -2k·2^-52: the
    // smallest negative pivot a diagonal of 1 can show (k = 1, -4.4e-16) up to -1e-10.
    struct Case {
        int k;
        int info;
    };
    const Case cases[] = {{1, 0}, {4, 0}, {5, 0}, {6, 2}, {225180, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        const double t = 1.0 + c.k * dmprec();
        std::vector<double> a = {1, 0, t, 1};
        int info = -1;
        dfctr(true, a.data(), 2, 2, info);
        EXPECT_EQ(info, c.info);
        if (c.info == 0) {
            EXPECT_EQ(a[3], 0.0);  // within tolerance: a zero pivot
        }
    }
}

TEST(Dfctr, NegativeOrNotANumberDiagonalFails) {
    std::vector<double> a = {1, 0, 0, -1e-300};
    int info = 0;
    dfctr(true, a.data(), 2, 2, info);
    EXPECT_EQ(info, 2);
    a = {4, 0, 1, NAN};
    dfctr(true, a.data(), 2, 2, info);
    EXPECT_EQ(info, 2);
    a = {NAN};
    dfctr(false, a.data(), 1, 1, info);
    EXPECT_EQ(info, 1);
}

TEST(Dfctr, ZeroPivotNeedsAZeroRowToItsRight) {
    // v·vᵀ with v = (2, 1, 3) is semidefinite of rank one: R has v as its first row and
    // zero rows below, and Rᵀ·R gives A back. Changing A(2,3) to 5 (or to a not-a-number)
    // leaves the zero pivot of column 2 with a nonzero row: indefinite, refused at column 3.
    // A zero diagonal with a nonzero element in its row is refused the same way.
    struct Case {
        std::vector<double> a;  // 3 by 3, column by column, upper triangle read
        int info;
    };
    const std::vector<double> rank1 = {4, 0, 0, 2, 1, 0, 6, 3, 9};
    const Case cases[] = {
        {rank1, 0},
        {{4, 0, 0, 2, 1, 0, 6, 5, 9}, 3},
        {{4, 0, 0, 2, 1, 0, 6, NAN, 9}, 3},
        {{0, 0, 0, 5, 2, 0, 0, 0, 1}, 2},
        {{1, 0, 0, 0, 0, 0, 0, 1e-300, 1}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        std::vector<double> a = c.a;
        int info = -1;
        dfctr(true, a.data(), 3, 3, info);
        EXPECT_EQ(info, c.info);
        if (c.info == 0) {
            const std::vector<double> got = rtr(a, 3, 3);
            const std::vector<double> want = {4, 2, 6, 2, 1, 3, 6, 3, 9};
            EXPECT_EQ(got, want);
        }
    }
}

}  // namespace
}  // namespace kalvent
