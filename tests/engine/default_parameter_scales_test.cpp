// Default scales of the parameters and of DELTA.
#include "engine/default_parameter_scales.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "engine/default_delta_scales.hpp"

namespace kalvent {
namespace {

struct Case {
    std::vector<double> beta, scale;
};

const Case kCases[] = {
    {{0, 0}, {1, 1}},        // all zero
    {{2, 4}, {0.25, 0.25}},  // less than a decade: one common magnitude
    {{1, 100}, {1, 0.01}},   // wide: each its own
    {{0, 5}, {2, 0.2}},      // a zero: a tenth of the smallest nonzero
    {{1, 10}, {1, 0.1}},     // exactly one decade counts as wide
    {{-30, 0.5, 0}, {1.0 / 30, 2, 20}},
    {{-8, 5}, {0.125, 0.125}},  // magnitudes, not signs
};

TEST(DefaultParameterScales, DefaultRules) {
    for (const Case& c : kCases) {
        std::vector<double> s(c.beta.size(), -1);
        default_parameter_scales(static_cast<int>(c.beta.size()), c.beta.data(), s.data());
        for (size_t k = 0; k < s.size(); ++k) {
            SCOPED_TRACE(testing::Message() << c.beta[0] << ", " << c.beta[1] << " #" << k);
            EXPECT_DOUBLE_EQ(s[k], c.scale[k]);
        }
    }
}

TEST(DefaultParameterScales, ScalesThatWouldOverflowAreTheLargestFiniteDouble) {
    // 1/1e-320 and 10/1e-310 overflow; the scales stay finite and positive.
    const double beta[] = {1e-320, 0.0, 1.0};
    double s[3];
    default_parameter_scales(3, beta, s);
    EXPECT_EQ(s[0], DBL_MAX);
    EXPECT_EQ(s[1], DBL_MAX);
    EXPECT_EQ(s[2], 1.0);
    const double narrow[] = {1e-310, 2e-310};  // less than a decade: 1/BIGGEST overflows too
    default_parameter_scales(2, narrow, s);
    EXPECT_EQ(s[0], DBL_MAX);
    EXPECT_EQ(s[1], DBL_MAX);
}

TEST(DefaultDeltaScales, EachColumnByTheSameRule) {
    // 3 by 3 X with leading dimension 4; the scales with leading dimension 3.
    const double nan = NAN;
    const double x[] = {2, 4, 3, nan, 0, 0, 0, nan, 1, 0, 100, nan};
    std::vector<double> s(9, -1);
    default_delta_scales(3, 3, x, 4, s.data(), 3);
    const double want[] = {0.25, 0.25, 0.25, 1, 1, 1, 1, 10, 0.01};
    for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(s[k], want[k]) << k;
}

}  // namespace
}  // namespace kalvent
