// Triangular solves: the four systems against the products they invert, strides, and the
// handling of zero diagonal elements.
#include "engine/dsolve.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kalvent {
namespace {

constexpr int kOrder = 4;

// A 4 by 4 matrix whose lower and upper triangles are both usable, with a nonzero diagonal;
// dsolve must read only the triangle its case names, so the other one is filled too.
const double kTri[kOrder * kOrder] = {
    2.0,   0.5,  -1.0,  0.25,  // column 1
    -0.75, 3.0,  0.5,   1.5,   // column 2
    1.25,  -2.0, 1.5,   -0.5,  // column 3
    0.5,   1.0,  -0.25, 4.0,   // column 4
};

double tri(int i, int j) {
    return kTri[(i - 1) + (j - 1) * kOrder];
}

// b = op(T)·x for the triangle and the transposition of the case.
std::vector<double> product(int tricase, const std::vector<double>& x) {
    const bool lower = (tricase == 1 || tricase == 3);
    const bool transposed = (tricase == 3 || tricase == 4);
    std::vector<double> b(kOrder, 0.0);
    for (int i = 1; i <= kOrder; ++i)
        for (int j = 1; j <= kOrder; ++j) {
            const int r = transposed ? j : i;  // element of T that op(T)(i, j) is
            const int c = transposed ? i : j;
            const bool inTriangle = lower ? (r >= c) : (r <= c);
            if (inTriangle) b[i - 1] += tri(r, c) * x[j - 1];
        }
    return b;
}

TEST(Dsolve, EachCaseInvertsItsProduct) {
    const std::vector<double> x = {1.0, -2.0, 0.5, 3.0};
    for (int tricase = 1; tricase <= 4; ++tricase) {
        for (int inc : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "case " << tricase << ", stride " << inc);
            const std::vector<double> b = product(tricase, x);
            std::vector<double> v(kOrder * inc, -99.0);
            for (int i = 0; i < kOrder; ++i) v[i * inc] = b[i];
            dsolve(kOrder, kTri, kOrder, v.data(), inc, tricase);
            for (int i = 0; i < kOrder; ++i) EXPECT_NEAR(v[i * inc], x[i], 1e-14);
            if (inc > 1) {
                EXPECT_EQ(v[1], -99.0);  // elements between the strided ones
            }
        }
    }
}

TEST(Dsolve, OnlyTheBlockWithNonzeroDiagonalIsSolved) {
    // Diagonal (0, 2, 0): only the middle unknown is solved, the other two are zero.
    const double t[9] = {0.0, 5.0, 7.0, 3.0, 2.0, 11.0, 13.0, 17.0, 0.0};
    for (int tricase = 1; tricase <= 4; ++tricase) {
        SCOPED_TRACE(tricase);
        double v[3] = {1.0, 4.0, 7.0};
        dsolve(3, t, 3, v, 1, tricase);
        EXPECT_EQ(v[0], 0.0);
        EXPECT_EQ(v[1], 2.0);
        EXPECT_EQ(v[2], 0.0);
    }
}

TEST(Dsolve, UnknownsAboveTheBlockStayZero) {
    // Upper triangle with diagonal (0, 2, 4): x1 is undetermined and must stay zero even
    // though column 3 has an element in row 1; x2, x3 solve the lower right 2 by 2 system.
    const double t[9] = {0.0, 0.0, 0.0, 1.0, 2.0, 0.0, 5.0, 1.0, 4.0};
    double v[3] = {3.0, 4.0, 8.0};
    dsolve(3, t, 3, v, 1, 2);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[2], 2.0);
    EXPECT_EQ(v[1], 1.0);  // (4 - 1·2) / 2
}

TEST(Dsolve, ZeroDiagonalInsideTheBlockGivesZero) {
    // Lower triangle, diagonal (1, 0, 2): x2 = 0 and takes no part in row 3.
    const double t[9] = {1.0, 3.0, 1.0, 0.0, 0.0, 5.0, 0.0, 0.0, 2.0};
    double v[3] = {2.0, 9.0, 8.0};
    dsolve(3, t, 3, v, 1, 1);
    EXPECT_EQ(v[0], 2.0);
    EXPECT_EQ(v[1], 0.0);
    EXPECT_EQ(v[2], 3.0);  // (8 - 1·2) / 2
}

TEST(Dsolve, AllZeroDiagonalGivesZero) {
    const double t[4] = {0.0, 1.0, 1.0, 0.0};
    double v[2] = {5.0, 6.0};
    dsolve(2, t, 2, v, 1, 4);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[1], 0.0);
}

}  // namespace
}  // namespace kalvent
