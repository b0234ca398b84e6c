// Division of a matrix by scale values.
#include "engine/divide_by_scales.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kalvent {
namespace {

// 5·(1/3) and 5/3 differ in the last bit, which tells a reciprocal from a division.
constexpr double kA = 5.0, kS = 3.0;

TEST(DivideByScales, ScalarAndSharedScalesMultiplyByAReciprocal) {
    ASSERT_NE(kA * (1.0 / kS), kA / kS);
    const double mat[] = {kA, 1.0, -kA, 7.0};  // 2 by 2
    double out[4];
    const double scalar[] = {-kS};
    divide_by_scales(2, 2, scalar, 1, mat, 2, out, 2);
    EXPECT_EQ(out[0], kA * (1.0 / kS));
    EXPECT_EQ(out[2], -kA * (1.0 / kS));
    const double shared[] = {kS, 2.0};  // one row for both rows
    divide_by_scales(2, 2, shared, 1, mat, 2, out, 2);
    EXPECT_EQ(out[0], kA * (1.0 / kS));
    EXPECT_EQ(out[1], 1.0 * (1.0 / kS));
    EXPECT_EQ(out[3], 3.5);
}

TEST(DivideByScales, PerRowScalesDivide) {
    const double scales[] = {kS, 2.0, 4.0, kS};
    double mat[] = {kA, 1.0, 8.0, kA};
    divide_by_scales(2, 2, scales, 2, mat, 2, mat, 2);  // in place
    EXPECT_EQ(mat[0], kA / kS);
    EXPECT_EQ(mat[1], 0.5);
    EXPECT_EQ(mat[2], 2.0);
    EXPECT_EQ(mat[3], kA / kS);
}

TEST(DivideByScales, EmptyMatrixWritesNothing) {
    const double scales[] = {2.0};
    const double mat[] = {1.0};
    double out[] = {9.0};
    divide_by_scales(0, 1, scales, 1, mat, 1, out, 1);
    divide_by_scales(1, 0, scales, 1, mat, 1, out, 1);
    EXPECT_EQ(out[0], 9.0);
}

}  // namespace
}  // namespace kalvent
