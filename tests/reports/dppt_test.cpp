// Percentage points: the listed values at 0.975, symmetry, and the degenerate degrees of
// freedom.
#include "reports/dppt.hpp"

#include <gtest/gtest.h>

namespace kalvent {
namespace {

// The printed confidence intervals carry at most eight digits; these quantiles are given
// to eight significant digits (dof = 1 to 6 are the exact t quantiles, dof >= 7 the values
// of the expansion, 2.3705337 against the exact 2.3646 for 7).
TEST(Dppt, QuantilesAtNinetySevenAndAHalfPercent) {
    const struct {
        int dof;
        double want;
    } kCases[] = {{1, 12.7062047}, {2, 4.3026527}, {3, 3.1824463},  {4, 2.7764451}, {5, 2.5705818},
                  {6, 2.4469119},  {7, 2.3705337}, {10, 2.2295615}, {30, 2.0422901}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.dof);
        EXPECT_NEAR(dppt(0.975, c.dof), c.want, 5e-8);
        EXPECT_NEAR(dppt(0.025, c.dof), -c.want, 5e-8);  // odd about 0.5
    }
}

TEST(Dppt, NoDegreesOfFreedomGivesZero) {
    EXPECT_EQ(dppt(0.975, 0), 0.0);
    EXPECT_EQ(dppt(0.975, -3), 0.0);
}

TEST(Dppnml, NormalQuantiles) {
    EXPECT_NEAR(dppnml(0.975), 1.9599640, 5e-8);
    EXPECT_NEAR(dppnml(0.025), -1.9599640, 5e-8);
    EXPECT_EQ(dppnml(0.5), 0.0);
    EXPECT_NEAR(dppnml(0.8413447460685429), 1.0, 1e-7);  // Phi(1)
}

}  // namespace
}  // namespace kalvent
