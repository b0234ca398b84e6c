// The BLAS adapters: strides and 1-based indices reach the system library correctly.
#include "linalg/blas.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kalvent {
namespace {

TEST(Blas, StridedLevelOneCalls) {
    double x[] = {1, -9, 2, -9, 3};
    double y[] = {4, 5, 6};
    EXPECT_EQ(blas::dot(3, x, 2, y, 1), 1 * 4 + 2 * 5 + 3 * 6);
    EXPECT_DOUBLE_EQ(blas::nrm2(3, x, 2), std::sqrt(14.0));
    EXPECT_EQ(blas::asum(5, x, 1), 24);
    EXPECT_EQ(blas::iamax(5, x, 1), 2);  // first of the largest magnitudes, 1-based
    EXPECT_EQ(blas::iamax(0, x, 1), 0);
    blas::axpy(3, 2.0, x, 2, y, 1);
    EXPECT_EQ(y[2], 12);
    blas::scal(3, -1.0, y, 1);
    EXPECT_EQ(y[0], -6);
}

TEST(Blas, GivensRotationZeroesSecondComponent) {
    double a = 3, b = 4, c = 0, s = 0;
    blas::rotg(a, b, c, s);
    EXPECT_DOUBLE_EQ(a, 5);  // r takes the sign of b when |b| >= |a|
    EXPECT_DOUBLE_EQ(c, 0.6);
    EXPECT_DOUBLE_EQ(s, 0.8);
    double x[] = {3}, y[] = {4};
    blas::rot(1, x, 1, y, 1, c, s);
    EXPECT_DOUBLE_EQ(x[0], 5);
    EXPECT_NEAR(y[0], 0, 1e-15);
    double za = 0, zb = 0;
    blas::rotg(za, zb, c, s);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(s, 0);
}

}  // namespace
}  // namespace kalvent
